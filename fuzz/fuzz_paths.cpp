// The path helpers and the library-name rule on arbitrary UTF-16. Each text lives in
// a heap block of exactly its units and the zero, so reading past the zero is caught.
// Results are checked against a direct reading of the rules.
#include <locale.h>
#include <wctype.h>

#include <cstdint>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "kiv/Path.h"
#include "kiv/osdep/SharedLibrary.h"

namespace {

using vh::kiv::WString;
using vhfuzz::ExactCopy;
using vhfuzz::UpToZero;

std::u16string Text(const WString& s) { return std::u16string(s.data(), s.length()); }

// The letter test of IsAbsolutePath and GetFileName: Windows' iswalpha, which does not
// depend on the locale and knows letters beyond ASCII; here, C.UTF-8's classes (a
// locale made for this reading alone, whatever the caller's).
bool IsLocaleLetter(char16_t unit) {
  static const locale_t classes = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (classes == locale_t{}) vhfuzz::Fail("no C.UTF-8 locale", __LINE__);
  return ::iswalpha_l(static_cast<wint_t>(unit), classes) != 0;
}

bool IsAsciiLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

// The three absolute forms, read from the zero-terminated text: \\..., L:\..., LL:\...
bool ReadsAbsolute(const std::u16string& zeroTerminated, bool (*isLetter)(char16_t)) {
  const std::u16string& p = zeroTerminated;
  auto at = [&](std::size_t i) { return i < p.size() ? p[i] : u'\0'; };
  if (at(0) == u'\\') return at(1) == u'\\';
  if (p.empty() || !isLetter(at(0))) return false;
  if (p.size() >= 2 && isLetter(at(1))) return at(2) == u':' && at(3) == u'\\';
  return at(1) == u':' && at(2) == u'\\';
}

bool IsAscii(const std::u16string& text) {
  for (char16_t unit : text) {
    if (unit >= 0x80) return false;
  }
  return true;
}

void CheckIsAbsolutePath(const std::u16string& units) {
  const ExactCopy<char16_t> text(units);
  const bool absolute = vh::kiv::IsAbsolutePath(text.get());
  const std::u16string read = UpToZero(units);
  // At most four units are looked at.
  const std::u16string head = read.substr(0, 4);
  if (IsAscii(head)) VH_FUZZ_CHECK(absolute == ReadsAbsolute(read, IsAsciiLetter));
  VH_FUZZ_CHECK(absolute == ReadsAbsolute(read, IsLocaleLetter));
  VH_FUZZ_CHECK(absolute == vh::kiv::IsAbsolutePath(text.get()));
}

void CheckCombinePath(const std::u16string& baseUnits, const std::u16string& relativeUnits) {
  const ExactCopy<char16_t> baseText(baseUnits);
  const ExactCopy<char16_t> relativeText(relativeUnits);
  const WString base(baseText.get(), baseText.end());
  const WString relative(relativeText.get(), relativeText.end());
  const std::u16string combined = Text(vh::kiv::CombinePath(base, relative));
  // The arguments are left as they were.
  VH_FUZZ_CHECK(Text(base) == baseUnits && Text(relative) == relativeUnits);
  const bool absolute = vh::kiv::IsAbsolutePath(relative.data());
  if (absolute || baseUnits.empty()) {
    VH_FUZZ_CHECK(combined == relativeUnits);
    return;
  }
  VH_FUZZ_CHECK(combined.compare(0, baseUnits.size(), baseUnits) == 0);
  const bool endsInBackslash = baseUnits.back() == u'\\';
  VH_FUZZ_CHECK(combined == baseUnits + (endsInBackslash ? u"" : u"\\") + relativeUnits);
}

void CheckGetFileName(const std::u16string& units) {
  const ExactCopy<char16_t> text(units);
  const WString path(text.get(), text.end());
  const std::u16string name = Text(vh::kiv::GetFileName(path));
  VH_FUZZ_CHECK(name.find(u'\\') == std::u16string::npos);
  // A bare drive: one or two letters and a colon, nothing else.
  const std::size_t n = units.size();
  const bool bareDrive =
      (n == 2 && IsLocaleLetter(units[0]) && units[1] == u':') ||
      (n == 3 && IsLocaleLetter(units[0]) && IsLocaleLetter(units[1]) && units[2] == u':');
  if (bareDrive) {
    VH_FUZZ_CHECK(name.empty());
    return;
  }
  const std::size_t slash = units.rfind(u'\\');
  VH_FUZZ_CHECK(name == (slash == std::u16string::npos ? units : units.substr(slash + 1)));
}

void CheckNormalizeLibraryName(const std::u16string& units) {
  const ExactCopy<char16_t> text(units);
  const WString name(text.get(), text.end());
  const std::u16string normal = Text(vh::kiv::osdep::NormalizeLibraryName(name));
  VH_FUZZ_CHECK(normal == units || normal == units + u".dll");
  // ".dll" goes on exactly when the file-name part is not empty and has no dot.
  const std::u16string fileName = Text(vh::kiv::GetFileName(name));
  const bool extend = !fileName.empty() && fileName.find(u'.') == std::u16string::npos;
  VH_FUZZ_CHECK(normal == (extend ? units + u".dll" : units));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vhfuzz::LeakCheck leaks;
  vhfuzz::Input input(data, size);
  // The first unit count goes to the base, the rest to the relative path.
  const std::u16string first = input.units();
  std::u16string rest;
  while (input.left() >= 2 && rest.size() < 512) rest.push_back(input.unit());
  CheckIsAbsolutePath(first);
  CheckIsAbsolutePath(rest);
  CheckCombinePath(first, rest);
  CheckGetFileName(first);
  CheckGetFileName(rest);
  CheckNormalizeLibraryName(first);
  CheckNormalizeLibraryName(rest);
  return 0;
}
