// The server's configuration as the check tool reads it, against what Appweb 4 does
// with the same lines: which LoadModule line loads vhSslInitModule, which file it names,
// the LoadModulePath in effect there, and the paths the server's module search tries.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/ServerConfig.h"

namespace {

using vh::vhsslcheck::ConfigScan;
using vh::vhsslcheck::ModuleProbes;
using vh::vhsslcheck::NamesTheModule;
using vh::vhsslcheck::ScanConfig;

struct ScanCase {
  const char* name;
  const char* text;
  std::optional<int> line;
  const char* file;  // "" when no line was found
  std::optional<std::string> loadModulePath;
  std::optional<std::string> otherNameLine;
};

TEST(ServerConfig, FindsTheLoadModuleLineAsTheServerReadsIt) {
  const ScanCase cases[] = {
      {"plain", "Listen 80\nLoadModule vhSslInitModule mod_vhssl\n", 2, "mod_vhssl", {}, {}},
      {"blanks, CR LF, any case of the directive",
       "\r\n  \tloadmodule  vhSslInitModule\tmod_vhssl\r\n",
       2,
       "mod_vhssl",
       {},
       {}},
      // The server raises the name's first letter to find maVhSslInitModuleInit.
      {"first letter raised",
       "LoadModule VhSslInitModule mod_vhssl.dll\n",
       1,
       "mod_vhssl.dll",
       {},
       {}},
      {"a comment is no line", "# LoadModule vhSslInitModule mod_vhssl\n", {}, "", {}, {}},
      {"no file: the server's default",
       "LoadModule vhSslInitModule\n",
       1,
       "mod_vhSslInitModule.dll",
       {},
       {}},
      {"a file in quotes",
       "LoadModule vhSslInitModule \"C:\\my mods\\mod_vhssl.dll\"\n",
       1,
       "C:\\my mods\\mod_vhssl.dll",
       {},
       {}},
      {"the LoadModulePath before the line counts",
       "LoadModulePath \"C:\\a\"\nLoadModule vhSslInitModule mod_vhssl\nLoadModulePath C:\\b\n",
       2,
       "mod_vhssl",
       std::string("C:\\a"),
       {}},
      {"the first line loads it",
       "LoadModule vhSslInitModule first\nLoadModule vhSslInitModule second\n",
       1,
       "first",
       {},
       {}},
      // Any other case of the name gives another entry point, which mod_vhssl lacks.
      {"another name for mod_vhssl",
       "LoadModule vhsslinitmodule mod_vhssl\n",
       {},
       "",
       {},
       std::string("line 1: LoadModule vhsslinitmodule mod_vhssl")},
      {"other modules are not ours", "LoadModule sslModule mod_ssl\n", {}, "", {}, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ConfigScan scan = ScanConfig(c.text);
    EXPECT_EQ(scan.line, c.line);
    EXPECT_EQ(scan.file, c.file);
    EXPECT_EQ(scan.loadModulePath, c.loadModulePath);
    EXPECT_EQ(scan.otherNameLine, c.otherNameLine);
  }
}

TEST(ServerConfig, SaysWhenItHasIncludeLines) {
  EXPECT_TRUE(ScanConfig("Listen 80\n  include conf/*.conf\n").includes);
  EXPECT_FALSE(ScanConfig("Listen 80\n# Include conf/*.conf\n").includes);
}

TEST(ServerConfig, NamesTheModuleWhateverItsFolderCaseAndExtension) {
  for (const char* file : {"mod_vhssl", "MOD_VHSSL.DLL", "C:\\x\\mod_vhssl.dll", "a/mod_vhssl"}) {
    EXPECT_TRUE(NamesTheModule(file)) << file;
  }
  for (const char* file : {"mod_vhssl2", "vhssl", "mod_vhssl.dll.bak", ""}) {
    EXPECT_FALSE(NamesTheModule(file)) << file;
  }
}

TEST(ServerConfig, ProbesInTheServersOrder) {
  // The name as it stands, then each folder of the search path: LoadModulePath's, the
  // server's own, its build's folder; ".dll" tried after each name that has none.
  EXPECT_EQ(
      ModuleProbes("mod_vhssl", std::nullopt, "C:\\srv\\bin"),
      (std::vector<std::string>{"mod_vhssl", "mod_vhssl.dll", "C:\\srv\\bin\\mod_vhssl",
                                "C:\\srv\\bin\\mod_vhssl.dll",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl.dll"}));
  EXPECT_EQ(
      ModuleProbes("mod_vhssl.dll", std::string("C:\\a;;C:\\b"), "C:\\srv"),
      (std::vector<std::string>{"mod_vhssl.dll", "C:\\a\\mod_vhssl.dll", "C:\\b\\mod_vhssl.dll",
                                "C:\\srv\\mod_vhssl.dll",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl.dll"}));
  // ".dll" is added where the whole path holds no ".dll", as the server's strstr
  // decides: a dot in a folder's name does not count, ".dll" in one does, and so does
  // no other case of it.
  EXPECT_EQ(ModuleProbes("mod_vhssl", std::string("C:\\v4.1 mods;C:\\x.dll"), "C:\\srv"),
            (std::vector<std::string>{
                "mod_vhssl", "mod_vhssl.dll", "C:\\v4.1 mods\\mod_vhssl",
                "C:\\v4.1 mods\\mod_vhssl.dll", "C:\\x.dll\\mod_vhssl", "C:\\srv\\mod_vhssl",
                "C:\\srv\\mod_vhssl.dll", "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl",
                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl.dll"}));
  EXPECT_EQ(
      ModuleProbes("MOD_VHSSL.DLL", std::nullopt, "C:\\srv"),
      (std::vector<std::string>{"MOD_VHSSL.DLL", "MOD_VHSSL.DLL.dll", "C:\\srv\\MOD_VHSSL.DLL",
                                "C:\\srv\\MOD_VHSSL.DLL.dll",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/MOD_VHSSL.DLL",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/MOD_VHSSL.DLL.dll"}));
  // A name with a folder of its own stands as the server's join leaves it.
  const std::vector<std::string> absolute =
      ModuleProbes("C:\\m\\mod_vhssl.dll", std::nullopt, "C:\\srv");
  ASSERT_FALSE(absolute.empty());
  EXPECT_EQ(absolute.front(), "C:\\m\\mod_vhssl.dll");
}

}  // namespace
