// The server's path join, which the runtime's stand-in uses: one table of joins and
// one of the normalisation alone. Windows code by nature, tested natively.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/JoinPath.h"

namespace {

using vh::server::JoinNotes;
using vh::server::JoinPath;
using vh::server::NormalizePath;

// The same ASCII text in UTF-16.
std::u16string Units(const char* ascii) {
  return std::u16string(ascii, ascii + std::strlen(ascii));
}

TEST(ServerJoinPath, Table) {
  struct Case {
    const char* base;
    const char* name;
    const char* joined;
    // The join's note: a network name lost its leading pair.
    bool networkNameCollapsed = false;
  };
  const Case cases[] = {
      // The module's two joins, as the shared directory is written.
      {"C:\\X\\Shared", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"C:\\X\\Shared\\vhssl", "vhsslinit", "C:\\X\\Shared\\vhssl\\vhsslinit"},
      {"C:\\X\\Shared\\", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"C:/X/Shared", "vhssl", "C:/X/Shared/vhssl"},
      {"C:/X/Shared/", "vhssl", "C:/X/Shared/vhssl"},
      {"C:/X/Shared/vhssl", "vhsslinit", "C:/X/Shared/vhssl/vhsslinit"},
      {"C:/a.b/vhssl", "vhsslinit", "C:/a.b/vhssl/vhsslinit"},
      // Mixed: the first separator of the base is used throughout.
      {"C:/X\\Shared", "vhssl", "C:/X/Shared/vhssl"},
      {"C:\\X/Shared/", "vhssl", "C:\\X\\Shared\\vhssl"},
      // Doubled separators collapse, a UNC name's leading pair too.
      {"C:\\X\\\\Shared", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"C:\\X/\\/Shared", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"\\\\server\\share", "vhssl", "\\server\\share\\vhssl", true},
      {"//server/share", "vhssl", "/server/share/vhssl", true},
      {"/\\server/share", "vhssl", "/server/share/vhssl", true},
      {"\\\\?x\\share", "vhssl", "\\?x\\share\\vhssl", true},
      // The same collapse, but of no network name: the verbatim and device prefixes, and
      // a third separator where the server's name would begin.
      {"\\\\?\\C:\\X", "vhssl", "\\?\\C:\\X\\vhssl"},
      {"\\\\.\\pipe", "x", "\\pipe\\x"},
      {"\\\\\\x", "y", "\\x\\y"},
      // "." goes; ".." takes the segment before it, a drive too, never the root.
      {"C:\\X\\.\\Shared", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"C:\\X\\Y\\..\\Shared", "vhssl", "C:\\X\\Shared\\vhssl"},
      {"C:\\X", "..", "C:\\"},
      {"C:\\..", "vhssl", "vhssl"},
      {"\\..\\X", "vhssl", "\\X\\vhssl"},
      {"..\\X", "vhssl", "..\\X\\vhssl"},
      {"a\\..\\..", "b", "..\\b"},
      {"x", "..", "."},
      // No separator in the base: the name's first, else the backslash.
      {"Shared", "vhssl", "Shared\\vhssl"},
      {"Shared", "a/b", "Shared/a/b"},
      {"C:", "x", "C:\\x"},
      {"C:\\", "x", "C:\\x"},
      // An empty base gives the name, normalised.
      {"", "vhssl", "vhssl"},
      {"", "a//b/", "a/b"},
      {"", "C:", "C:."},
      // An empty name or "." gives the base as it is, not normalised.
      {"C:\\X\\\\", "", "C:\\X\\\\"},
      {"C:\\X\\\\", ".", "C:\\X\\\\"},
      {"", "", ""},
      // An absolute name: with a drive it stands alone; without one it takes the
      // base's drive, as it is.
      {"C:\\X", "D:\\Y", "D:\\Y"},
      {"C:\\X", "D:/Y//Z", "D:/Y/Z"},
      {"C:\\X", "\\Y", "C:\\Y"},
      {"C:\\X", "/Y//Z", "C:/Y//Z"},
      {"\\X", "\\Y\\\\Z", "\\Y\\Z"},
      {"C:\\X", "\\\\server\\share", "C:\\\\server\\share"},
      {"\\X", "\\\\server\\share", "\\server\\share", true},
      {"", "//server/share", "/server/share", true},
      // Drive-relative names are not absolute: joined like any other.
      {"C:\\X", "C:Y", "C:\\X\\C:Y"},
      // A last segment of one space goes.
      {"C:\\X", " ", "C:\\X"},
      {"C:\\X\\ ", "vhssl", "C:\\X\\ \\vhssl"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.joined, JoinPath(c.base, c.name)) << "base " << ::testing::PrintToString(c.base)
                                                  << ", name " << ::testing::PrintToString(c.name);
    EXPECT_EQ(Units(c.joined), JoinPath(Units(c.base), Units(c.name)))
        << "in UTF-16: base " << ::testing::PrintToString(c.base);
    // A note left from an earlier join must not stand: each starts from the opposite.
    JoinNotes notes{!c.networkNameCollapsed};
    EXPECT_EQ(c.joined, JoinPath(c.base, c.name, notes));
    EXPECT_EQ(c.networkNameCollapsed, notes.networkNameCollapsed)
        << "base " << ::testing::PrintToString(c.base) << ", name "
        << ::testing::PrintToString(c.name);
    JoinNotes units{!c.networkNameCollapsed};
    EXPECT_EQ(Units(c.joined), JoinPath(Units(c.base), Units(c.name), units));
    EXPECT_EQ(c.networkNameCollapsed, units.networkNameCollapsed)
        << "in UTF-16: base " << ::testing::PrintToString(c.base);
  }
}

// Over bytes, the second byte 0x5C of a double-byte character (code page 932: 能 is
// 94 5C) is a separator, and runs of separators collapse; over UTF-16 every character
// is itself.
TEST(ServerJoinPath, Utf16KeepsWhatBytesWouldBreak) {
  EXPECT_EQ("C:\\x\\\x8B\x40\x94\\vhssl", JoinPath("C:\\x\\\x8B\x40\x94\x5C", "vhssl"));
  EXPECT_EQ(u"C:\\x\\\u6a5f\u80fd\\vhssl", JoinPath(u"C:\\x\\\u6a5f\u80fd", u"vhssl"));
  EXPECT_EQ(u"C:/x/\u30bd\u30d5\u30c8/Shared/vhssl",
            JoinPath(u"C:/x/\u30bd\u30d5\u30c8/Shared", u"vhssl"));
  EXPECT_EQ(u"C:\\\u0141\u00f3d\u017a\\vhssl", JoinPath(u"C:\\\u0141\u00f3d\u017a\\", u"vhssl"));
}

TEST(ServerNormalizePath, Table) {
  struct Case {
    const char* path;
    const char* normalized;
  };
  const Case cases[] = {
      {"", ""},
      {"name", "name"},
      {"C:", "C:."},
      {"C:.", "C:."},
      {"a.b", "a.b"},
      {".", "."},
      {"./", "."},
      {"./.", "."},
      {"..", ".."},
      {"\\", "\\"},
      {"\\\\\\", "\\"},
      {"/.", "/"},
      {"\\..", "\\"},
      {"C:\\", "C:\\"},
      {"C:/", "C:/"},
      {"C:\\.", "C:\\"},
      {"a\\", "a"},
      {"a/./b", "a/b"},
      {"/\\a", "/a"},
      {"a\\/b", "a\\b"},
      {"a/b\\c", "a/b/c"},
      {"a/b/../../..", ".."},
      {" ", " "},
      {"a\\ ", "a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.normalized, NormalizePath(c.path)) << ::testing::PrintToString(c.path);
    EXPECT_EQ(Units(c.normalized), NormalizePath(Units(c.path)))
        << "in UTF-16: " << ::testing::PrintToString(c.path);
  }
}

}  // namespace
