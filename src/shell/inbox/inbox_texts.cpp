/*
 * Builds the wording of an inbox alert from a row's kind, actor and optional JSON detail.
 * inbox_title() picks the sentence by kind and takes its subject from inbox_agent_name() for plan,
 * interview and build kinds, or from inbox_person_name() for session kinds. A missing or wrongly
 * typed detail member leads to a more general wording, not an error.
 */
#include "shell/inbox/inbox_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "util/text.hpp"

namespace tessellon::shell {
namespace {

// inbox_title() has a branch for each of these kinds; a kind added here needs one there too, or it
// counts as an alert but gets no title.
constexpr std::array<std::string_view, 6> kAlertKinds{
    "plan.ready",         "interview.round",   "interview.agreement",
    "build.check-in",     "session.mentioned", "session.assigned",
};

// Keys must be lower case, since the lookup lowers the harness name before comparing.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kAgentNames{{
    {"claude", "Claude"},
    {"claude-code", "Claude"},
    {"codex", "Codex"},
    {"codex-cli", "Codex"},
    {"cursor", "Cursor"},
    {"cursor-agent", "Cursor"},
    {"gemini", "Gemini"},
    {"copilot", "Copilot"},
    {"aider", "Aider"},
    {"deepseek", "DeepSeek"},
    {"deepseek-cli", "DeepSeek"},
}};

// A member of `detail`, when `detail` is an object that has it.
const util::Json* detail_member(const std::optional<util::Json>& detail, const char* key) {
  if (!detail || !detail->is_object()) return nullptr;
  auto it = detail->find(key);
  return it == detail->end() ? nullptr : &*it;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for most negative values, so each character passes through unsigned
  // char first.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string questions_title(const cli::InboxRow& row, const std::string& agent) {
  const util::Json* questions = detail_member(row.detail, "questions");
  std::optional<std::uint64_t> n;
  // A whole number may be held as unsigned or signed, so both are accepted. A negative, fractional
  // or non-numeric count leaves n empty and gives the title without a number.
  if (questions && questions->is_number_unsigned()) {
    n = questions->get<std::uint64_t>();
  } else if (questions && questions->is_number_integer() && questions->get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(questions->get<std::int64_t>());
  }
  if (!n) return fmt::format("{} asked you questions", agent);
  if (*n == 1) return fmt::format("{} asked 1 question", agent);
  return fmt::format("{} asked {} questions", agent, *n);
}

}  // namespace

bool is_alert_kind(std::string_view kind) {
  return std::find(kAlertKinds.begin(), kAlertKinds.end(), kind) != kAlertKinds.end();
}

std::string inbox_agent_name(const cli::InboxActor& actor) {
  if (!actor.harness || actor.harness->empty()) return "The agent";
  // Only the lookup key is trimmed and lowered: " Codex-CLI " matches codex-cli and shows Codex,
  // while an unlisted harness comes back as written.
  const std::string key = lower_ascii(util::trim(*actor.harness));
  for (const auto& [harness, name] : kAgentNames) {
    if (harness == key) return std::string(name);
  }
  return *actor.harness;
}

std::string inbox_person_name(const cli::InboxActor& actor,
                              const std::optional<util::Json>& detail) {
  // A name that is present but empty settles it as "A teammate"; the "by" member is read only when
  // the name is absent.
  if (actor.name) return actor.name->empty() ? "A teammate" : *actor.name;
  const util::Json* by = detail_member(detail, "by");
  if (by && by->is_string() && !by->get_ref<const std::string&>().empty()) {
    return by->get<std::string>();
  }
  return "A teammate";
}

std::optional<std::string> inbox_title(const cli::InboxRow& row) {
  const std::string_view kind = row.kind;
  if (kind == "plan.ready") return fmt::format("{} finished the plan", inbox_agent_name(row.actor));
  if (kind == "interview.round") return questions_title(row, inbox_agent_name(row.actor));
  if (kind == "interview.agreement") {
    return fmt::format("{} proposed the agreement", inbox_agent_name(row.actor));
  }
  if (kind == "build.check-in") {
    const util::Json* check_in = detail_member(row.detail, "checkInKind");
    // Anything but the exact string "question", a missing member included, reads as a plain
    // check-in.
    const bool question = check_in && check_in->is_string() && *check_in == "question";
    const std::string agent = inbox_agent_name(row.actor);
    return question ? fmt::format("{} needs your call", agent)
                    : fmt::format("{} checked in", agent);
  }
  if (kind == "session.mentioned") {
    return fmt::format("{} mentioned you", inbox_person_name(row.actor, row.detail));
  }
  if (kind == "session.assigned") {
    const util::Json* handed = detail_member(row.detail, "handedOff");
    // Only a JSON true counts; the string "true" or the number 1 reads as an ordinary assignment.
    const bool handed_off = handed && handed->is_boolean() && handed->get<bool>();
    const std::string person = inbox_person_name(row.actor, row.detail);
    return handed_off ? fmt::format("{} handed it off to you", person)
                      : fmt::format("{} assigned you", person);
  }
  return std::nullopt;
}

std::string inbox_body(const cli::InboxLabel& label) {
  if (label.ref) return fmt::format("{} · {}", *label.ref, label.title);
  return label.title;
}

}  // namespace tessellon::shell
