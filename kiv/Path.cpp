#include "kiv/Path.h"

#include <cwctype>
#include <exception>
#include <locale>

namespace vh::kiv {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kColon = u':';

// The module-wide locale of the path test: the user's default, or the classic one
// when the default cannot be built.
const std::locale& ModuleLocale() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::exception&) {
      return std::locale("C");
    }
  }();
  return locale;
}

// Built while the module loads, before any path function runs.
const std::locale& moduleLocaleAtLoad = ModuleLocale();

bool IsLetter(char16_t unit) { return std::iswalpha(static_cast<std::wint_t>(unit)) != 0; }

bool IsEitherSeparator(char16_t unit) { return unit == kBackslash || unit == u'/'; }

// Drive letters are ASCII whatever the locale says.
bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

bool IsAbsolutePath(const char16_t* p) {
  if (p[0] == 0) return false;
  if (p[0] == kBackslash) return p[1] == kBackslash;
  // One copy of the locale (a reference) and one facet lookup per call.
  const std::locale locale = ModuleLocale();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  const auto isLetter = [&ctype](char16_t unit) {
    return ctype.is(std::ctype_base::alpha, static_cast<wchar_t>(unit));
  };
  if (!isLetter(p[0])) return false;
  if (p[1] == 0) return false;
  const std::size_t colonAt = isLetter(p[1]) ? 2 : 1;
  // p[colonAt] is read only after p[colonAt - 1] was seen to be non-zero.
  return p[colonAt] == kColon && p[colonAt + 1] == kBackslash;
}

bool IsFullyQualifiedPath(const char16_t* p) {
  if (IsDriveLetter(p[0])) return p[1] == kColon && IsEitherSeparator(p[2]);
  // p[2] is read only after p[1] was seen to be a separator, not a zero.
  return IsEitherSeparator(p[0]) && IsEitherSeparator(p[1]) && p[2] != 0 &&
         !IsEitherSeparator(p[2]);
}

WString CombinePath(const WString& base, const WString& relative) {
  if (IsAbsolutePath(relative.data())) return WString(relative);
  if (base.empty()) return WString(relative);
  if (base.dataEnd()[-1] == kBackslash) return base + relative;
  return base + WString(1, kBackslash) + relative;
}

WString GetFileName(const WString& path) {
  const char16_t* first = path.data();
  const char16_t* last = path.dataEnd();
  const char16_t* p = first;
  if (p != last && IsLetter(*p)) {
    ++p;
    if (p != last && IsLetter(*p)) ++p;
    if (p != first && p != last && *p == kColon && p + 1 == last) return WString();
  }
  const char16_t* nameStart = last;
  while (nameStart != first && nameStart[-1] != kBackslash) --nameStart;
  return WString(nameStart, last);
}

}  // namespace vh::kiv
