// Text conversion in both directions for every known encoding name, through the
// measuring and converting functions and through the string constructors. Inputs
// sit in exact-size heap blocks. Checked: measuring and converting agree, no encoding
// ever fails on content, ASCII round-trips exactly everywhere, and in the ANSI code
// page (1252 in the stand-in) every byte and every character the page holds
// round-trips too.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/WideToAnsi.h"

namespace {

using vh::kiv::String;
using vh::kiv::WString;
using vhfuzz::ExactCopy;

constexpr const char* kEncodings[] = {"", "US-ASCII", "cp932"};

// Code page 1252 between 0x80 and 0x9F; the five bytes it leaves undefined stand
// for the C1 controls of the same value, as Windows converts them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t FromWindows1252(unsigned char byte) {
  return byte >= 0x80 && byte < 0xA0 ? kWindows1252High[byte - 0x80] : char16_t{byte};
}

// The byte for a character of code page 1252, or -1 when the page has none.
int ToWindows1252(char16_t unit) {
  if (unit < 0x80 || (unit >= 0xA0 && unit <= 0xFF)) return unit;
  for (int i = 0; i < 32; ++i) {
    if (kWindows1252High[i] == unit) return 0x80 + i;
  }
  return -1;
}

bool IsAscii(const std::string& bytes) {
  for (unsigned char c : bytes) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::u16string Widened(const std::string& bytes) {
  std::u16string units;
  for (unsigned char c : bytes) units.push_back(c);
  return units;
}

std::u16string Text(const WString& s) { return std::u16string(s.data(), s.length()); }
std::string Text(const String& s) { return std::string(s.data(), s.length()); }

// Bytes to UTF-16 through both forms of AnsiToWide; the converted units.
std::u16string ToWide(const std::string& bytes, const char* encoding) {
  const ExactCopy<char> in(bytes);
  const std::size_t n = vh::kiv::osdep::AnsiToWide(in.get(), in.end(), encoding);
  VH_FUZZ_CHECK(bytes.empty() ? n == 0 : n != 0);
  // Never more than one unit for a byte, in any of these pages.
  VH_FUZZ_CHECK(n <= bytes.size());
  std::unique_ptr<char16_t[]> out(new char16_t[n == 0 ? 1 : n]);
  char16_t* outEnd = out.get() + n;
  const std::size_t written =
      vh::kiv::osdep::AnsiToWide(in.get(), in.end(), encoding, out.get(), outEnd);
  VH_FUZZ_CHECK(written == n);
  VH_FUZZ_CHECK(outEnd == out.get() + n);
  std::u16string units(out.get(), n);
  // The string constructor gives the same text in an exact block.
  const WString s(in.get(), in.size(), encoding);
  VH_FUZZ_CHECK(Text(s) == units);
  VH_FUZZ_CHECK(s.capacity() == n);
  return units;
}

// UTF-16 to bytes through both forms of WideToAnsi; the converted bytes.
std::string ToNarrow(const std::u16string& units, const char* encoding) {
  const ExactCopy<char16_t> in(units);
  const std::size_t n = vh::kiv::osdep::WideToAnsi(in.get(), in.end(), encoding);
  VH_FUZZ_CHECK(units.empty() ? n == 0 : n != 0);
  std::unique_ptr<char[]> out(new char[n == 0 ? 1 : n]);
  char* outEnd = out.get() + n;
  const std::size_t written =
      vh::kiv::osdep::WideToAnsi(in.get(), in.end(), encoding, out.get(), outEnd);
  VH_FUZZ_CHECK(written == n);
  VH_FUZZ_CHECK(outEnd == out.get() + n);
  std::string bytes(out.get(), n);
  const String s(in.get(), in.size(), encoding);
  VH_FUZZ_CHECK(Text(s) == bytes);
  VH_FUZZ_CHECK(s.capacity() == n);
  return bytes;
}

void CheckEncoding(const std::string& bytes, const std::u16string& units, const char* encoding) {
  const std::u16string wide = ToWide(bytes, encoding);
  const std::string narrow = ToNarrow(units, encoding);
  if (IsAscii(bytes)) {
    VH_FUZZ_CHECK(wide == Widened(bytes));
    VH_FUZZ_CHECK(ToNarrow(wide, encoding) == bytes);
  }
  // What one direction made, the other must take without failing.
  ToNarrow(wide, encoding);
  ToWide(narrow, encoding);
}

// The ANSI code page: the constructors without an encoding name use it.
void CheckAnsiCodePage(const std::string& bytes, const std::u16string& units) {
  // Every byte stands for one character of the page, and comes back.
  std::u16string expected;
  for (unsigned char c : bytes) expected.push_back(FromWindows1252(c));
  const ExactCopy<char> in(bytes);
  String s("");  // the bytes as a String, zeros kept
  s.assign(in.get(), in.size());
  const WString wide(s);
  VH_FUZZ_CHECK(Text(wide) == expected);
  VH_FUZZ_CHECK(Text(String(wide)) == bytes);
  // From a zero-terminated pointer the text stops at the first zero.
  const WString fromPointer(in.get());
  VH_FUZZ_CHECK(Text(fromPointer) == vhfuzz::UpToZero(expected));

  // The characters of the input that the page holds come back exactly.
  std::u16string representable;
  std::string representableBytes;
  for (char16_t unit : units) {
    const int byte = ToWindows1252(unit);
    if (byte < 0) continue;
    representable.push_back(unit);
    representableBytes.push_back(static_cast<char>(byte));
  }
  const ExactCopy<char16_t> wideIn(representable);
  const WString source(wideIn.get(), wideIn.end());
  const String converted(source);
  VH_FUZZ_CHECK(Text(converted) == representableBytes);
  VH_FUZZ_CHECK(Text(WString(converted)) == representable);
}

// Names outside the table: the measuring and converting forms refuse them even for
// an empty range; the constructors never look at the name of empty input.
void CheckUnknownEncoding(const std::string& bytes) {
  const ExactCopy<char> in(bytes);
  bool refused = false;
  try {
    vh::kiv::osdep::AnsiToWide(in.get(), in.end(), "us-ascii");
  } catch (const vh::kiv::exception::InvalidLocale&) {
    refused = true;
  }
  VH_FUZZ_CHECK(refused);
  if (bytes.empty()) {
    VH_FUZZ_CHECK(WString(in.get(), 0, "CP932").empty());
    return;
  }
  refused = false;
  try {
    const WString s(in.get(), in.size(), "CP932");
  } catch (const vh::kiv::exception::InvalidLocale&) {
    refused = true;
  }
  VH_FUZZ_CHECK(refused);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::LeakCheck leaks;
  // The same input read as bytes and as UTF-16 units.
  const std::string bytes(reinterpret_cast<const char*>(data), size < 1024 ? size : 1024);
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  for (const char* encoding : kEncodings) CheckEncoding(bytes, units, encoding);
  CheckAnsiCodePage(bytes, units);
  CheckUnknownEncoding(bytes);
  return 0;
}
