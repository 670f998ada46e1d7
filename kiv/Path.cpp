#include "kiv/Path.h"

#include <cwctype>

#if !defined(_WIN32)
#include <locale.h>
#include <wctype.h>
#endif

namespace vh::kiv {

namespace {

constexpr char16_t kBackslash = u'\\';
constexpr char16_t kColon = u':';

// The C runtime's classification: the same answers the classic locale's facet gave
// (the user's default locale cannot be built under mingw-w64), without a locale
// object built at load or a thrown exception to fall back to it. Windows' iswalpha
// does not depend on the locale and knows letters beyond ASCII; glibc's follows the
// C locale, which knows only ASCII, so the native build asks C.UTF-8's classes.
bool IsLetter(char16_t unit) {
#if defined(_WIN32)
  return std::iswalpha(static_cast<std::wint_t>(unit)) != 0;
#else
  static const locale_t classes = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (classes == locale_t{}) return std::iswalpha(static_cast<std::wint_t>(unit)) != 0;
  return ::iswalpha_l(static_cast<wint_t>(unit), classes) != 0;
#endif
}

bool IsEitherSeparator(char16_t unit) { return unit == kBackslash || unit == u'/'; }

// Drive letters are ASCII whatever the locale says.
bool IsDriveLetter(char16_t unit) {
  return (unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z');
}

}  // namespace

bool IsAbsolutePath(const char16_t* p) {
  if (p[0] == 0) return false;
  if (p[0] == kBackslash) return p[1] == kBackslash;
  if (!IsLetter(p[0])) return false;
  if (p[1] == 0) return false;
  const std::size_t colonAt = IsLetter(p[1]) ? 2 : 1;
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
