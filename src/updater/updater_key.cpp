#include "updater/updater_key.hpp"

#include <fstream>
#include <iterator>

#include "util/text.hpp"

namespace tessellon::updater {

std::optional<std::string> configured_key_text(const std::filesystem::path& resource_dir) {
  std::ifstream in(resource_dir / kUpdaterKeyFile, std::ios::binary);
  if (!in) return std::nullopt;
  // A key file is a line or two; anything far larger is not one.
  std::string text(4096, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  const std::string_view key = util::trim(text);
  if (key.empty() || key.starts_with("TODO")) return std::nullopt;
  return std::string(key);
}

}  // namespace tessellon::updater
