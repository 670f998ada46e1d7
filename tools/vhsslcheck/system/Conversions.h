// Text between the forms the check meets: wide text as the system gives it, the ANSI
// code page (as the server reads its files and names, and as the system's and the
// foundation's messages are written), and UTF-8, which the report is written in.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "kiv/String.h"

namespace vh::vhsslcheck {

std::wstring Wide(const kiv::WString& text);
// Through the ANSI code page, as the module and the server convert.
std::wstring FromAnsi(const std::string& text);
std::string ToAnsi(const std::wstring& text);
// Text in the ANSI code page (what the system's and the foundation's messages, and the
// server's files, are written in) as UTF-8.
std::string AnsiToUtf8(const std::string& text);
std::wstring FromUtf8(const std::string& text);
std::string Utf8(const std::wstring& text);
std::string Utf8(const kiv::WString& text);
std::optional<std::string> Utf8(const std::optional<kiv::WString>& text);
// Text in the ANSI code page, as the foundation's exceptions say what they mean.
std::optional<std::string> Utf8(const std::optional<kiv::String>& text);
// The system's text for an error number.
std::string SystemText(DWORD error);

}  // namespace vh::vhsslcheck
