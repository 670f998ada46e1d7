// The path helpers in both builds: one table each, and the four-unit limit of the
// absolute-path test.
#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <locale>
#include <string>

#include "kiv/Path.h"
#include "kiv/String.h"
#include "support/TestText.h"

namespace {

using vh::kiv::CombinePath;
using vh::kiv::GetFileName;
using vh::kiv::IsAbsolutePath;
using vh::kiv::IsFullyQualifiedPath;
using vh::kiv::WString;
using vhtest::Text;
using namespace std::string_literals;

WString Make(const std::u16string& text) { return WString(text.data(), text.data() + text.size()); }

TEST(IsAbsolutePath, Table) {
  struct Case {
    const char16_t* path;
    bool absolute;
  };
  const Case cases[] = {
      {u"", false},
      {u"\\\\", true},
      {u"\\\\server\\share", true},
      {u"\\\\?\\C:\\x", true},
      {u"\\", false},
      {u"\\name", false},
      {u"\\/", false},
      {u"//server/share", false},
      {u"C:\\", true},
      {u"c:\\dir\\file", true},
      {u"z:\\\\", true},
      {u"AB:\\", true},
      {u"ab:\\x", true},
      {u"ABC:\\", false},
      {u"C", false},
      {u"C:", false},
      {u"AB", false},
      {u"AB:", false},
      {u"C:name", false},
      {u"AB:name", false},
      {u"C:/", false},
      {u"C:/dir", false},
      {u"C\\", false},
      {u"C::\\", false},
      {u"1:\\", false},
      {u"C1:\\", false},
      {u":\\", false},
      {u"/:\\", false},
      {u"-:\\", false},
      {u"name", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.absolute, IsAbsolutePath(c.path)) << ::testing::PrintToString(c.path);
  }
}

// Every four-unit start, from units that matter to the test and some that do not,
// keeps its answer whatever follows it.
TEST(IsAbsolutePath, AnswerDependsOnlyOnTheFirstFourUnits) {
  const char16_t alphabet[] = {u'\\', u'/', u':', u'C', u'd', u'1', u'.'};
  const std::u16string tails[] = {u"\\", u":\\", u"\\\\", u"x", std::u16string(1000, u'\\')};
  std::size_t absoluteStarts = 0;
  for (char16_t a : alphabet) {
    for (char16_t b : alphabet) {
      for (char16_t c : alphabet) {
        for (char16_t d : alphabet) {
          const std::u16string start{a, b, c, d};
          const bool answer = IsAbsolutePath(start.c_str());
          if (answer) ++absoluteStarts;
          for (const std::u16string& tail : tails) {
            const std::u16string path = start + tail;
            EXPECT_EQ(answer, IsAbsolutePath(path.c_str())) << ::testing::PrintToString(path);
          }
        }
      }
    }
  }
  // Both answers occur, so the comparison above means something.
  EXPECT_GT(absoluteStarts, 0u);
  EXPECT_LT(absoluteStarts, 7u * 7 * 7 * 7);
}

// The letter test of a drive used to ask the classification facet of a module-wide
// locale: the user's default, or the classic one when that could not be built (always,
// under mingw-w64). Every UTF-16 unit, as a one-letter drive, as either letter of a
// two-letter drive and after a drive letter, gets the answer that rule gave. Natively
// the default locale was the tests' C.UTF-8, as the tests run.
std::locale FormerPathLocale() {
#ifdef _WIN32
  try {
    return std::locale("");
  } catch (const std::exception&) {
    return std::locale("C");
  }
#else
  return std::locale("C.UTF-8");
#endif
}

TEST(IsAbsolutePath, EveryUnitAsADriveLetterAsBefore) {
  const std::locale former = FormerPathLocale();
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(former);
  const auto formerLetter = [&ctype](char16_t unit) {
    return ctype.is(std::ctype_base::alpha, static_cast<wchar_t>(unit));
  };
  std::size_t letters = 0;
  std::size_t lettersBeyondAscii = 0;
  for (std::uint32_t code = 1; code <= 0xFFFF; ++code) {
    const auto u = static_cast<char16_t>(code);
    const bool letter = formerLetter(u);
    if (letter) ++letters;
    if (letter && code > 0x7F) ++lettersBeyondAscii;
    const char16_t one[] = {u, u':', u'\\', 0};
    const char16_t first[] = {u, u'x', u':', u'\\', 0};
    const char16_t second[] = {u'C', u, u':', u'\\', 0};
    if (IsAbsolutePath(one) != letter || IsAbsolutePath(first) != letter ||
        IsAbsolutePath(second) != letter) {
      ADD_FAILURE() << "U+" << std::hex << code << ": the former rule says "
                    << (letter ? "letter" : "not a letter") << "; now " << IsAbsolutePath(one)
                    << IsAbsolutePath(first) << IsAbsolutePath(second);
    }
  }
  // Both answers occur; the classification knows the 52 ASCII letters at least, and
  // letters beyond ASCII, as Windows' runtime does, so the table covers more than the
  // drives that a plain A-Z test would give.
  EXPECT_GE(letters, 52u);
  EXPECT_LT(letters, 0xFFFFu);
  EXPECT_GT(lettersBeyondAscii, 0u);
}

// The loader's view of a path, beside the foundation's own: where the two differ
// (forward slashes, UNC with slashes, two-letter drives) is the reason for the second.
TEST(IsFullyQualifiedPath, Table) {
  struct Case {
    const char16_t* path;
    bool fullyQualified;
  };
  const Case cases[] = {
      // A drive letter, a colon and either separator.
      {u"C:\\", true},
      {u"C:/", true},
      {u"c:\\dir\\file", true},
      {u"z:/dir/file", true},
      {u"C:/a.b/vhssl/vhsslinit", true},
      {u"C:/dir\\mixed/file", true},
      {u"C:\\dir/mixed\\file", true},
      {u"C://", true},
      // Two separators and a server name, in any mix of separators.
      {u"\\\\server\\share", true},
      {u"//server/share", true},
      {u"\\/server/share", true},
      {u"/\\server\\share", true},
      {u"\\\\?\\C:\\x", true},
      {u"\\\\.\\pipe\\x", true},
      {u"\\\\s", true},
      // Two separators and no server name.
      {u"\\\\", false},
      {u"//", false},
      {u"\\\\\\server", false},
      {u"///server", false},
      // Rooted on the current drive.
      {u"\\", false},
      {u"/", false},
      {u"\\dir\\file", false},
      {u"/dir/file", false},
      // Relative to the current directory, or to a drive's.
      {u"", false},
      {u"vhssl\\vhsslinit", false},
      {u".\\x", false},
      {u"..\\x", false},
      {u"./x", false},
      {u"C", false},
      {u"C:", false},
      {u"C:x", false},
      {u"C:.\\x", false},
      {u"C:..", false},
      // No drive letter: digits, two letters, other characters, a letter beyond ASCII.
      {u"1:\\", false},
      {u"AB:\\", false},
      {u"ab:/x", false},
      {u":\\", false},
      {u"-:\\", false},
      {u"\u00C4:\\x", false},
      {u"C\\:x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fullyQualified, IsFullyQualifiedPath(c.path)) << ::testing::PrintToString(c.path);
  }
}

TEST(CombinePath, Table) {
  struct Case {
    std::u16string base;
    std::u16string relative;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"", u"name", u"name"},
      {u"", u"", u""},
      {u"", u"\\name", u"\\name"},
      {u"C:\\base", u"D:\\abs", u"D:\\abs"},
      {u"C:\\base", u"AB:\\abs", u"AB:\\abs"},
      {u"C:\\base", u"\\\\server\\share", u"\\\\server\\share"},
      {u"", u"C:\\abs", u"C:\\abs"},
      {u"C:\\base\\", u"name", u"C:\\base\\name"},
      {u"C:\\base", u"name", u"C:\\base\\name"},
      {u"C:\\base", u"sub\\name.dll", u"C:\\base\\sub\\name.dll"},
      {u"C:\\base", u"", u"C:\\base\\"},
      {u"C:\\base\\", u"", u"C:\\base\\"},
      {u"C:\\base\\", u"\\name", u"C:\\base\\\\name"},
      {u"C:\\base", u"\\name", u"C:\\base\\\\name"},
      {u"C:/base/", u"name", u"C:/base/\\name"},
      {u"C:\\base", u"C:name", u"C:\\base\\C:name"},
      {u"C:\\base", u"C:/name", u"C:\\base\\C:/name"},
      {u"C:\\base", u"//server/share", u"C:\\base\\//server/share"},
      {u"C:", u"name", u"C:\\name"},
      {u"\\\\server\\share", u"Varnholt\\Shared", u"\\\\server\\share\\Varnholt\\Shared"},
      // Lengths, not zeros, delimit the parts.
      {u"a\0b"s, u"c\0d"s, u"a\0b\\c\0d"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.base) + " + " + ::testing::PrintToString(c.relative));
    const WString base = Make(c.base);
    const WString relative = Make(c.relative);
    const WString combined = CombinePath(base, relative);
    EXPECT_EQ(c.expected, Text(combined));
    EXPECT_EQ(0u, combined.dataEnd()[0]);
    EXPECT_EQ(c.base, Text(base));
    EXPECT_EQ(c.relative, Text(relative));
  }
}

TEST(GetFileName, Table) {
  struct Case {
    std::u16string path;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"", u""},
      {u"C:", u""},
      {u"ab:", u""},
      {u"ABC:", u"ABC:"},
      {u"1:", u"1:"},
      {u":", u":"},
      {u"C", u"C"},
      {u"AB", u"AB"},
      {u"C:\\", u""},
      {u"AB:\\x", u"x"},
      {u"C:\\dir\\file.txt", u"file.txt"},
      {u"dir\\", u""},
      {u"\\", u""},
      {u"\\\\server\\share", u"share"},
      {u"file", u"file"},
      {u"a/b/c.dll", u"a/b/c.dll"},
      {u"C:\\dir/file", u"dir/file"},
      {u"C:name", u"C:name"},
      {u"C:x:", u"C:x:"},
      // A letter beyond ASCII is a drive's letter here, as in IsAbsolutePath.
      {u"\u00C4:", u""},
      {u"\u00C4\u00E9:", u""},
      {u"1\u00E9:", u"1\u00E9:"},
      {u"C:\\dir\\x:", u"x:"},
      {u"dir\\a\0b"s, u"a\0b"s},
      {u"C:\0"s, u"C:\0"s},
  };
  for (const Case& c : cases) {
    const WString path = Make(c.path);
    const WString name = GetFileName(path);
    EXPECT_EQ(c.expected, Text(name)) << ::testing::PrintToString(c.path);
    EXPECT_EQ(0u, name.dataEnd()[0]);
    EXPECT_EQ(c.path, Text(path));
  }
}

}  // namespace
