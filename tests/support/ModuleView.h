// The registry view that the module of this build's size reads, and the other one:
// each size reads its own.
#pragma once

#include <windows.h>

namespace vhtest {

#if defined(_WIN64)
inline constexpr REGSAM kModuleView = KEY_WOW64_64KEY;
inline constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
inline constexpr REGSAM kModuleView = KEY_WOW64_32KEY;
inline constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

}  // namespace vhtest
