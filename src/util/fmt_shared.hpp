#pragma once
// Formatting runs in the shared libfmt. Without this declaration every translation unit that
// formats compiles its own copy of fmt's formatting loop (float formatting and all) into the
// program beside the library's; the build includes this header first in every file.
//
// The declaration names an internal of fmt 9 (Debian 12's), whose form differs in other releases:
// with another fmt the program builds as it is, only without the saving.

#include <fmt/format.h>

#if FMT_VERSION >= 90000 && FMT_VERSION < 100000
FMT_BEGIN_NAMESPACE
namespace detail {
extern template FMT_API void vformat_to(buffer<char>&, string_view,
                                        basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);
}  // namespace detail
FMT_END_NAMESPACE
#endif
