// The start-up path's own steps, apart from the entry: the name the loader is handed
// for what the server joined, and the path composed through a server's join.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "ModelServer.h"
#include "server/JoinPath.h"
#include "vhSslInitModule/StartupPath.h"

namespace {

using vh::kiv::WString;
using vh::vhSslInitModule::AnsiDirectory;
using vh::vhSslInitModule::ComposeLibraryPath;
using vh::vhSslInitModule::LibraryPath;
using vh::vhSslInitModule::LoaderPath;

std::u16string Units(const WString& text) { return std::u16string(text.data(), text.length()); }

TEST(LoaderPath, BackslashesBeforeTheNameIsCompleted) {
  const struct {
    const char16_t* joined;
    const char16_t* handed;
  } cases[] = {
      {u"C:\\Apps\\Shared\\vhssl\\vhsslinit", u"C:\\Apps\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:/Apps/Shared/vhssl/vhsslinit", u"C:\\Apps\\Shared\\vhssl\\vhsslinit.dll"},
      // The dot of a directory on the way does not stand for an extension.
      {u"C:/Apps/v1.2/Shared/vhssl/vhsslinit", u"C:\\Apps\\v1.2\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\Apps/v1.2\\Shared/vhssl/vhsslinit", u"C:\\Apps\\v1.2\\Shared\\vhssl\\vhsslinit.dll"},
      {u"//server/share/vhssl/vhsslinit", u"\\\\server\\share\\vhssl\\vhsslinit.dll"},
      // A name with an extension keeps it.
      {u"C:/Apps/vhssl/vhsslinit.x", u"C:\\Apps\\vhssl\\vhsslinit.x"},
      // A verbatim path goes to the loader as it stands, but for the ".dll".
      {u"\\\\?\\C:\\Apps\\vhssl\\vhsslinit", u"\\\\?\\C:\\Apps\\vhssl\\vhsslinit.dll"},
      {u"\\\\?\\C:/Apps/vhssl/vhsslinit.dll", u"\\\\?\\C:/Apps/vhssl/vhsslinit.dll"},
      // Not verbatim: "\\.\" and "//?/" are turned like any other.
      {u"//?/C:/Apps/vhssl/vhsslinit", u"\\\\?\\C:\\Apps\\vhssl\\vhsslinit.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.joined)));
    EXPECT_EQ(Units(LoaderPath(WString(c.joined))), std::u16string(c.handed));
  }
}

using vhtest::ModelServer;

TEST(ComposeLibraryPath, TheGuardJudgesWhatTheServerJoined) {
  const struct {
    const char* sharedDir;
    const char* joined;
    bool fullyQualified;
    const char16_t* handed;  // empty when refused
    bool networkNameCollapsed = false;
  } cases[] = {
      {"C:\\X\\Shared", "C:\\X\\Shared\\vhssl\\vhsslinit", true,
       u"C:\\X\\Shared\\vhssl\\vhsslinit.dll"},
      {"C:/X/v1.2/Shared", "C:/X/v1.2/Shared/vhssl/vhsslinit", true,
       u"C:\\X\\v1.2\\Shared\\vhssl\\vhsslinit.dll"},
      // Rooted without a drive, and what the join makes of a network name: refused,
      // whichever separator.
      {"\\X\\Shared", "\\X\\Shared\\vhssl\\vhsslinit", false, u""},
      {"//host/share", "/host/share/vhssl/vhsslinit", false, u"", true},
      {"\\\\host\\share", "\\host\\share\\vhssl\\vhsslinit", false, u"", true},
      // A verbatim path loses its leading pair alike, but no network name.
      {"\\\\?\\C:\\X", "\\?\\C:\\X\\vhssl\\vhsslinit", false, u""},
      {"Shared", "Shared\\vhssl\\vhsslinit", false, u""},
      {"", "vhssl\\vhsslinit", false, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sharedDir);
    ModelServer server;
    const LibraryPath path = ComposeLibraryPath(WString(c.sharedDir), server);
    EXPECT_STREQ(path.sharedDirAnsi.data(), c.sharedDir);
    EXPECT_FALSE(path.changedByAnsiCodePage);
    EXPECT_STREQ(path.joined.data(), c.joined);
    EXPECT_EQ(path.fullyQualified, c.fullyQualified);
    EXPECT_EQ(Units(path.loaderPath), std::u16string(c.handed));
    EXPECT_EQ(path.networkNameCollapsed, c.networkNameCollapsed);
    EXPECT_EQ(server.clones, 1);
    ASSERT_EQ(server.joins.size(), 2u);
    EXPECT_EQ(server.joins[1], std::string(path.subDirJoined.data()) + " + vhsslinit");
  }
}

// A null from the server counts as empty text.
TEST(ComposeLibraryPath, NullsFromTheServerAreEmptyText) {
  class NullServer final : public vh::vhSslInitModule::ServerJoin {
   public:
    const char* clone(const char*) override { return nullptr; }
    const char* join(const char*, const char* name) override {
      return std::string(name) == "vhssl" ? nullptr : "vhsslinit";
    }
  } server;
  const LibraryPath path = ComposeLibraryPath(WString(u"C:\\X"), server);
  EXPECT_STREQ(path.subDirJoined.data(), "");
  EXPECT_STREQ(path.joined.data(), "vhsslinit");
  EXPECT_FALSE(path.fullyQualified);
  EXPECT_TRUE(path.loaderPath.empty());
}

// Whatever the ANSI code page makes of the directory, the loader is handed the
// library below the directory itself: through the server's join where that reads
// the directory's ANSI text right, else through the same join over UTF-16. The server
// is asked all the same.
TEST(ComposeLibraryPath, TheLibraryBelowTheDirectoryInAnyCodePage) {
  const struct {
    const char16_t* sharedDir;
    const char16_t* handed;
  } cases[] = {
      {u"C:\\x\\\u0141\u00F3d\u017A\\Shared",
       u"C:\\x\\\u0141\u00F3d\u017A\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\a\uFF0Fb\\Shared", u"C:\\x\\a\uFF0Fb\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\a\uFF3Cb\u2215c", u"C:\\x\\a\uFF3Cb\u2215c\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\a\u00A5b\\Shared", u"C:\\x\\a\u00A5b\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\\u6a5f\u80fd\\Shared", u"C:\\x\\\u6a5f\u80fd\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\\u6a5f\u80fd", u"C:\\x\\\u6a5f\u80fd\\vhssl\\vhsslinit.dll"},
      {u"C:/x/\u30bd\u30d5\u30c8/Shared",
       u"C:\\x\\\u30bd\u30d5\u30c8\\Shared\\vhssl\\vhsslinit.dll"},
      {u"C:/x/\u6a5f\u80fd/\u8868", u"C:\\x\\\u6a5f\u80fd\\\u8868\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\\u4e57\u529f\u20A9\\", u"C:\\x\\\u4e57\u529f\u20A9\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\\u0416\u6f22\\..\\y", u"C:\\x\\y\\vhssl\\vhsslinit.dll"},
      {u"C:\\x\\Caf\u00E9\\Shared", u"C:\\x\\Caf\u00E9\\Shared\\vhssl\\vhsslinit.dll"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.sharedDir)));
    ModelServer server;
    const LibraryPath path = ComposeLibraryPath(WString(c.sharedDir), server);
    EXPECT_TRUE(path.fullyQualified);
    EXPECT_FALSE(path.networkNameCollapsed);
    EXPECT_EQ(Units(path.loaderPath), std::u16string(c.handed));
    EXPECT_EQ(path.joinedInUtf16, path.ansi != AnsiDirectory::Exact);
    EXPECT_EQ(path.changedByAnsiCodePage, path.ansi == AnsiDirectory::Replaced);
    if (!path.joinedInUtf16) {
      EXPECT_EQ(Units(path.libraryJoined), Units(WString(path.joined)));
    }
    EXPECT_EQ(server.clones, 1);
    EXPECT_EQ(server.joins.size(), 2u);
  }
}

// A directory the server's join may read wrong is still refused when the join does
// not give a fully qualified path, as the server's join would have it.
TEST(ComposeLibraryPath, TheGuardJudgesTheUtf16JoinAlike) {
  const struct {
    const char16_t* sharedDir;
    const char16_t* joined;
    bool networkNameCollapsed = false;
  } cases[] = {
      {u"\\\\host\\\u0416\u6f22", u"\\host\\\u0416\u6f22\\vhssl\\vhsslinit", true},
      {u"\\x\\\u0416\u6f22", u"\\x\\\u0416\u6f22\\vhssl\\vhsslinit"},
      {u"\u0416\u6f22", u"\u0416\u6f22\\vhssl\\vhsslinit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.sharedDir)));
    ModelServer server;
    const LibraryPath path = ComposeLibraryPath(WString(c.sharedDir), server);
    if (!path.joinedInUtf16) GTEST_SKIP() << "this ANSI code page holds the name";
    EXPECT_EQ(Units(path.libraryJoined), std::u16string(c.joined));
    EXPECT_EQ(path.networkNameCollapsed, c.networkNameCollapsed);
    EXPECT_FALSE(path.fullyQualified);
    EXPECT_TRUE(path.loaderPath.empty());
  }
}

}  // namespace
