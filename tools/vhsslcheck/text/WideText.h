// A wide text (a command line, a service's configuration) as the code points it holds,
// and in UTF-8: UTF-16 where wchar_t has 16 bits (Windows), UTF-32 elsewhere (the
// stand-in), so that the same code reads both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

// The code points of `text`; a lone surrogate is given as itself.
std::vector<std::uint32_t> CodePoints(const std::wstring& text);
// `code` written in UTF-8.
void AppendUtf8(std::string& out, std::uint32_t code);
// `text` in UTF-8, a lone surrogate or a value beyond Unicode as U+FFFD.
std::string WideToUtf8(const std::wstring& text);

}  // namespace vh::vhsslcheck
