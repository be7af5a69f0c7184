#pragma once
// Formatting runs in the shared libfmt. Without this declaration every translation unit that
// formats compiles its own copy of fmt's formatting loop (float formatting and all) into the
// program beside the library's; the build includes this header first in every file.

#include <fmt/format.h>

FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to(buffer<char>&, string_view,
                                        basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
