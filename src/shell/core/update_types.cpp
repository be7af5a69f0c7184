#include "shell/core/update_types.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace tessellon::shell {

std::string update_status_text(const UpdateStatus& status) {
  namespace s = update_status;
  return std::visit(
      [](const auto& st) -> std::string {
        using T = std::decay_t<decltype(st)>;
        if constexpr (std::is_same_v<T, s::NotConfigured>) return "not configured";
        if constexpr (std::is_same_v<T, s::UpToDate>) return "up to date";
        if constexpr (std::is_same_v<T, s::Available>) return "available " + st.version;
        if constexpr (std::is_same_v<T, s::Downloading>) {
          return fmt::format("downloading {} ({}%)", st.version, st.percent);
        }
        if constexpr (std::is_same_v<T, s::Ready>) return "ready " + st.version;
        if constexpr (std::is_same_v<T, s::Failed>) return "failed: " + st.message;
        if constexpr (std::is_same_v<T, s::DownloadFailed>) {
          return fmt::format("download of {} failed: {}", st.version, st.message);
        }
      },
      status);
}

}  // namespace tessellon::shell
