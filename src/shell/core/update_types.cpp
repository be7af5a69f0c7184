/*
 * Renders an UpdateStatus as one piece of text by visiting the variant. Strings are printed with
 * {:?}, which quotes and escapes them, so a line break inside a failure message cannot split a log
 * line.
 */
#include "shell/core/update_types.hpp"

#include <fmt/format.h>

#include <type_traits>

namespace tessellon::shell {

std::string update_status_text(const UpdateStatus& status) {
  namespace s = update_status;
  return std::visit(
      [](const auto& st) -> std::string {
        using T = std::decay_t<decltype(st)>;
        // Each alternative needs its own branch: without one, the lambda would reach its end and
        // return no string.
        if constexpr (std::is_same_v<T, s::NotConfigured>) return "NotConfigured";
        if constexpr (std::is_same_v<T, s::UpToDate>) return "UpToDate";
        if constexpr (std::is_same_v<T, s::Available>) {
          return fmt::format("Available({:?})", st.version);
        }
        if constexpr (std::is_same_v<T, s::Downloading>) {
          // Doubled braces print as single ones.
          return fmt::format("Downloading {{ version: {:?}, percent: {} }}", st.version,
                             st.percent);
        }
        if constexpr (std::is_same_v<T, s::Ready>) return fmt::format("Ready({:?})", st.version);
        if constexpr (std::is_same_v<T, s::Failed>) return fmt::format("Failed({:?})", st.message);
        if constexpr (std::is_same_v<T, s::DownloadFailed>) {
          return fmt::format("DownloadFailed {{ version: {:?}, message: {:?} }}", st.version,
                             st.message);
        }
      },
      status);
}

}  // namespace tessellon::shell
