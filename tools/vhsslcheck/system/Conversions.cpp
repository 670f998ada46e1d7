#include "tools/vhsslcheck/system/Conversions.h"

#include "kiv/osdep/OSException.h"
#include "kiv/osdep/TextConversion.h"

namespace vh::vhsslcheck {

using kiv::String;
using kiv::WString;

std::wstring Wide(const WString& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.length());
}
// Text in the system's ANSI code page, as the server reads its configuration and takes
// its folder, to wide text and back, as the module converts.
std::wstring FromAnsi(const std::string& text) {
  return Wide(WString(text.data(), text.size(), ""));
}
std::string ToAnsi(const std::wstring& text) {
  const String ansi(reinterpret_cast<const char16_t*>(text.data()), text.size(), "");
  return std::string(ansi.data(), ansi.length());
}

std::string AnsiToUtf8(const std::string& text) { return Utf8(FromAnsi(text)); }

std::string SystemText(DWORD error) {
  return AnsiToUtf8(kiv::osdep::WinError(static_cast<std::int32_t>(error)).what());
}

// The foundation's conversion: its guard on lengths, its flags.
std::wstring FromUtf8(const std::string& text) {
  const std::u16string units = kiv::osdep::ToUtf16(text, kiv::osdep::kUtf8);
  return std::wstring(units.begin(), units.end());
}
std::string Utf8(const WString& text) { return Utf8(Wide(text)); }
std::optional<std::string> Utf8(const std::optional<WString>& text) {
  if (!text) return std::nullopt;
  return Utf8(*text);
}
std::optional<std::string> Utf8(const std::optional<String>& text) {
  if (!text) return std::nullopt;
  return AnsiToUtf8(std::string(text->data(), text->length()));
}

std::string Utf8(const std::wstring& text) {
  return kiv::osdep::FromUtf16(std::u16string(text.begin(), text.end()), kiv::osdep::kUtf8);
}

}  // namespace vh::vhsslcheck
