#include "kiv/osdep/TextConversion.h"

#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/WideToAnsi.h"

namespace vh::kiv::osdep {

std::u16string ToUtf16(std::string_view bytes, CodePage codePage) {
  const char* first = bytes.data();
  const char* last = first + bytes.size();
  std::u16string units(AnsiToWide(first, last, codePage), u'\0');
  char16_t* end = units.data() + units.size();
  units.resize(AnsiToWide(first, last, codePage, units.data(), end));
  return units;
}

std::string FromUtf16(std::u16string_view units, CodePage codePage) {
  const char16_t* first = units.data();
  const char16_t* last = first + units.size();
  std::string bytes(WideToAnsi(first, last, codePage), '\0');
  char* end = bytes.data() + bytes.size();
  bytes.resize(WideToAnsi(first, last, codePage, bytes.data(), end));
  return bytes;
}

}  // namespace vh::kiv::osdep
