// The report's way out: UTF-8 text to the tool's standard output, which may be a
// console, a pipe or a file.
#pragma once

#include <windows.h>

#include <string>

namespace vh::vhsslcheck {

// A console gets the text as UTF-16 through WriteConsoleW, so that it shows right in any
// console code page and the console's code page, which other programs share, stays as
// it is; WriteFile to a console in code page 65001 also answered in characters, not
// bytes, on Windows 7. Anything else gets the UTF-8 bytes. False when a write failed.
bool WriteReport(HANDLE out, const std::string& utf8);

}  // namespace vh::vhsslcheck
