// The system's text for an error number, asked with the flags the module's WinError
// uses, so tests compare against the platform (Wine's, or the stand-in's) rather
// than against copies of its texts.
#pragma once

#include <windows.h>

#include <string>

namespace vhtest {

// The whole text as the system gives it; false (and `text` untouched) when the
// system has none for the number.
bool SystemRawText(DWORD error, std::string* text);

// The first line less the one character before its carriage return, as WinError
// keeps a text; a text without a carriage return stays whole.
std::string FirstLineAsKept(const std::string& text);

// The system's text as a WinError carries it; empty when the system has none.
std::string SystemErrorText(DWORD error);

}  // namespace vhtest
