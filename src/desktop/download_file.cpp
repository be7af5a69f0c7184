#include "desktop/download_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "util/utf8.hpp"

namespace tessellon::desktop {
namespace {

constexpr std::size_t kMaxNameBytes = 200;
constexpr std::size_t kMaxExtensionBytes = 16;
constexpr int kMaxNumber = 9999;

// The length of the UTF-8 character that starts with `lead`.
std::size_t char_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

// C0 and C1 control characters, and DEL.
bool is_control(std::string_view ch) {
  const auto lead = static_cast<unsigned char>(ch.front());
  if (lead < 0x20 || lead == 0x7F) return true;
  return ch.size() == 2 && lead == 0xC2 && static_cast<unsigned char>(ch[1]) < 0xA0;
}

// At most `limit` bytes of `text`, cut between whole characters.
std::string_view cut(std::string_view text, std::size_t limit) {
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t next = end + char_length(static_cast<unsigned char>(text[end]));
    if (next > limit) break;
    end = next;
  }
  return text.substr(0, end);
}

// Where the extension begins (its dot), or npos when there is none to keep.
std::size_t extension_start(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return std::string_view::npos;
  }
  return dot;
}

}  // namespace

std::filesystem::path download_folder(std::string_view configured,
                                      const std::filesystem::path& home) {
  if (!configured.empty()) return std::filesystem::path(configured);
  return home / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
  const std::string text = util::decode_utf8_lossy(suggested);
  std::string_view last = text;
  if (const auto slash = last.find_last_of("/\\"); slash != std::string_view::npos) {
    last = last.substr(slash + 1);
  }
  std::string clean;
  for (std::size_t i = 0; i < last.size();) {
    const std::size_t n = char_length(static_cast<unsigned char>(last[i]));
    const std::string_view ch = last.substr(i, n);
    if (!is_control(ch)) clean += ch;
    i += n;
  }
  const auto first = clean.find_first_not_of(". ");
  clean.erase(0, first == std::string::npos ? clean.size() : first);
  while (!clean.empty() && (clean.back() == ' ' || clean.back() == '.')) clean.pop_back();
  if (clean.empty()) return "download";
  if (clean.size() <= kMaxNameBytes) return clean;
  const std::string_view whole = clean;
  const auto dot = extension_start(whole);
  std::string_view extension;
  if (dot != std::string_view::npos && whole.size() - dot <= kMaxExtensionBytes) {
    extension = whole.substr(dot);
  }
  const std::string_view stem = whole.substr(0, whole.size() - extension.size());
  return std::string(cut(stem, kMaxNameBytes - extension.size())) + std::string(extension);
}

std::string numbered_name(std::string_view name, int n) {
  const auto dot = extension_start(name);
  if (dot == std::string_view::npos) return fmt::format("{} ({})", name, n);
  return fmt::format("{} ({}){}", name.substr(0, dot), n, name.substr(dot));
}

std::expected<std::filesystem::path, std::string> reserve_download_file(
    const std::filesystem::path& folder, std::string_view name) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(fmt::format("could not make {}: {}", folder.string(), ec.message()));
  for (int n = 0; n <= kMaxNumber; ++n) {
    const std::filesystem::path candidate =
        folder / (n == 0 ? std::string(name) : numbered_name(name, n));
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) {
      return std::unexpected(fmt::format("could not create {}: {}", candidate.string(),
                                         std::strerror(errno)));
    }
  }
  return std::unexpected(fmt::format("no free name for {} in {}", name, folder.string()));
}

}  // namespace tessellon::desktop
