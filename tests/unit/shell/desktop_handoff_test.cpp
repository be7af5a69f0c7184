#include "shell/navigation/desktop_handoff.hpp"

#include <gtest/gtest.h>

namespace tessellon::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Url url_of(std::string_view text) {
  auto url = parse_url(text);
  EXPECT_TRUE(url) << text;
  return url.value_or(Url{});
}

TEST(DesktopHandoff, OnlyAddressesTheDesktopCannotMisreadGoOut) {
  struct Case {
    std::string_view address;
    std::string expected;  // empty: refused
  };
  const Case cases[] = {
      {"https://example.com/docs?a=1#top", "https://example.com/docs?a=1#top"},
      {"http://example.com/", "http://example.com/"},
      {"https://user:secret@example.com/", ""},
      {"https://user@example.com/", ""},
      {"https:///no-host", ""},
      {"file:///etc/passwd", ""},
      {"javascript:alert(1)", ""},
      {"mailto:a@x", "mailto:a@x"},
      {"mailto:a@x?subject=Hi%20there&body=Line", "mailto:a@x?subject=Hi%20there&body=Line"},
      {"mailto:a@x?attach=/etc/passwd&subject=Hi&attachment=file:///etc/shadow",
       "mailto:a@x?subject=Hi"},
      {"mailto:?to=a@x&cc=b@x&bcc=c@x&X-Mailer=evil", "mailto:?to=a@x&cc=b@x&bcc=c@x"},
      {"mailto:a@x?SUBJECT=Hi&%61ttach=/etc/passwd", "mailto:a@x?SUBJECT=Hi"},
      {"mailto:a@x%3Fattach=/etc/passwd", ""},
      {"mailto:a@x%26attach=/etc/passwd", ""},
  };
  for (const auto& c : cases) {
    const auto out = desktop_address(url_of(c.address));
    if (c.expected.empty()) {
      EXPECT_FALSE(out) << c.address;
    } else {
      ASSERT_TRUE(out) << c.address << ": " << out.error();
      EXPECT_EQ(out->address, c.expected) << c.address;
    }
  }
}

TEST(DesktopHandoff, TheDroppedMailFieldsAreNamed) {
  const auto out = desktop_address(url_of("mailto:a@x?attach=/x&subject=Hi&Attachment=y"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->dropped, (std::vector<std::string>{"attach", "attachment"}));
}

TEST(DesktopHandoff, OnlyAClickInThePageItselfHandsOffAndAtMostOnceASecond) {
  const Url docs = url_of("https://example.com/docs");
  const auto t0 = Clock::time_point{} + 100s;
  struct Case {
    std::string_view name;
    HandoffAsk ask;
    std::optional<Clock::time_point> last;
    bool opens;
  };
  const Case cases[] = {
      {"a click in the page", {true, true}, std::nullopt, true},
      {"no click", {false, true}, std::nullopt, false},
      {"a click in a frame", {true, false}, std::nullopt, false},
      {"a second one at once", {true, true}, t0 - 999ms, false},
      {"a second one a second later", {true, true}, t0 - 1000ms, true},
  };
  for (const auto& c : cases) {
    auto last = c.last;
    const auto out = judge_handoff(docs, c.ask, t0, last);
    EXPECT_EQ(out.has_value(), c.opens) << c.name;
    EXPECT_EQ(last, c.opens ? std::optional(t0) : c.last) << c.name;
  }
}

TEST(DesktopHandoff, ARefusedAddressDoesNotCountTowardsTheSecond) {
  std::optional<Clock::time_point> last;
  const auto t0 = Clock::time_point{} + 100s;
  EXPECT_FALSE(judge_handoff(url_of("https://u:p@example.com/"), {true, true}, t0, last));
  EXPECT_TRUE(judge_handoff(url_of("https://example.com/"), {true, true}, t0 + 1ms, last));
}

}  // namespace
}  // namespace tessellon::shell
