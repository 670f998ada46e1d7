// A Windows code page by its number, as a type of its own: a conversion that takes
// one cannot be handed an encoding's name, a count or a flag by mistake.
#pragma once

#include <cstdint>

namespace vh::kiv::osdep {

enum class CodePage : std::uint32_t {};

// The system's ANSI code page, whatever it is set to when the conversion runs (CP_ACP).
inline constexpr CodePage kAnsiCodePage = CodePage{0};
// UTF-8 (CP_UTF8).
inline constexpr CodePage kUtf8 = CodePage{65001};

}  // namespace vh::kiv::osdep
