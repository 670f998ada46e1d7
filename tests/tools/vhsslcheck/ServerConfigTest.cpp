// The server's configuration as the check tool reads it, against what Appweb 4 does
// with the same lines: which LoadModule line loads vhSslInitModule, which file it names,
// the LoadModulePath in effect there, and the paths the server's module search tries.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/ServerConfig.h"

namespace {

using vh::vhsslcheck::ConfigFiles;
using vh::vhsslcheck::ConfigScan;
using vh::vhsslcheck::ConfigStop;
using vh::vhsslcheck::FindBinPrefix;
using vh::vhsslcheck::kServerBinPrefix32;
using vh::vhsslcheck::kServerBinPrefix64;
using vh::vhsslcheck::ModuleProbes;
using vh::vhsslcheck::NamesTheModule;
using vh::vhsslcheck::ScanConfig;
using vh::vhsslcheck::ServerBuild;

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
      // Any other case of the name gives another entry point, which mod_vhssl lacks: the
      // server stops at that line.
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
      ModuleProbes("mod_vhssl", std::nullopt, "C:\\srv\\bin", kServerBinPrefix32),
      (std::vector<std::string>{"mod_vhssl", "mod_vhssl.dll", "C:\\srv\\bin\\mod_vhssl",
                                "C:\\srv\\bin\\mod_vhssl.dll",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl.dll"}));
  EXPECT_EQ(
      ModuleProbes("mod_vhssl.dll", std::string("C:\\a;;C:\\b"), "C:\\srv", kServerBinPrefix64),
      (std::vector<std::string>{"mod_vhssl.dll", "C:\\a\\mod_vhssl.dll", "C:\\b\\mod_vhssl.dll",
                                "C:\\srv\\mod_vhssl.dll",
                                "C:/Program Files/Embedthis Appweb/bin/mod_vhssl.dll"}));
  // ".dll" is added where the whole path holds no ".dll", as the server's strstr
  // decides: a dot in a folder's name does not count, ".dll" in one does, and so does
  // no other case of it.
  EXPECT_EQ(ModuleProbes("mod_vhssl", std::string("C:\\v4.1 mods;C:\\x.dll"), "C:\\srv",
                         kServerBinPrefix32),
            (std::vector<std::string>{
                "mod_vhssl", "mod_vhssl.dll", "C:\\v4.1 mods\\mod_vhssl",
                "C:\\v4.1 mods\\mod_vhssl.dll", "C:\\x.dll\\mod_vhssl", "C:\\srv\\mod_vhssl",
                "C:\\srv\\mod_vhssl.dll", "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl",
                "C:/Program Files (x86)/Embedthis Appweb/bin/mod_vhssl.dll"}));
  EXPECT_EQ(
      ModuleProbes("MOD_VHSSL.DLL", std::nullopt, "C:\\srv", kServerBinPrefix32),
      (std::vector<std::string>{"MOD_VHSSL.DLL", "MOD_VHSSL.DLL.dll", "C:\\srv\\MOD_VHSSL.DLL",
                                "C:\\srv\\MOD_VHSSL.DLL.dll",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/MOD_VHSSL.DLL",
                                "C:/Program Files (x86)/Embedthis Appweb/bin/MOD_VHSSL.DLL.dll"}));
  // A name with a folder of its own stands as the server's join leaves it.
  const std::vector<std::string> absolute =
      ModuleProbes("C:\\m\\mod_vhssl.dll", std::nullopt, "C:\\srv", kServerBinPrefix32);
  ASSERT_FALSE(absolute.empty());
  EXPECT_EQ(absolute.front(), "C:\\m\\mod_vhssl.dll");
}

// Files by name, listed in the order given, as the server's working directory shows them.
class Files final : public ConfigFiles {
 public:
  explicit Files(std::vector<std::pair<std::string, std::string>> files)
      : files(std::move(files)) {}
  std::optional<std::string> read(const std::string& path) const override {
    // Either separator, as the system takes them.
    std::string wanted = path;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (const auto& [name, text] : files) {
      if (name == wanted) return text;
    }
    return std::nullopt;
  }
  std::vector<std::string> list(const std::string& dir) const override {
    std::vector<std::string> names;
    for (const auto& file : files) {
      const std::size_t cut = file.first.find_last_of("\\/");
      if (cut != std::string::npos && file.first.substr(0, cut) == dir) {
        names.push_back(file.first.substr(cut + 1));
      }
    }
    return names;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files;
};

// What the server does with a whole configuration, as Appweb 4.1's parseFileInner,
// includeDirective, ifDirective, elseDirective and conditionalDefinition read it: where
// it stops, whether it carries the LoadModule line out, and what this model cannot tell.
struct ReadCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // the first is the configuration
  ConfigStop stop;
  std::optional<int> stopLine;
  const char* stopName;        // the name it does not know, or the file it cannot open
  std::optional<int> line;     // the LoadModule line it carries out
  const char* where;           // the file of that line
  std::optional<int> skipped;  // a LoadModule line in a block it skips
  bool unknown;
};

TEST(ServerConfig, ReadsTheWholeConfigurationAsTheServerDoes) {
  const char* const load = "LoadModule vhSslInitModule mod_vhssl\n";
  const ServerBuild build{false, false, false, false};
  const ReadCase cases[] = {
      {"a byte-order mark stops the server at line 1",
       {{"appweb.conf", std::string("\xEF\xBB\xBF") + "ErrorLog x.log\n" + load}},
       ConfigStop::ByteOrderMark,
       1,
       "\xEF\xBB\xBF"
       "ErrorLog",
       {},
       "",
       {},
       false},
      {"a misspelt directive after the line still stops it",
       {{"appweb.conf", std::string(load) + "DocumentRot docs\n"}},
       ConfigStop::UnknownDirective,
       2,
       "DocumentRot",
       1,
       "appweb.conf",
       {},
       false},
      {"a misspelt LoadModule is a name it does not know",
       {{"appweb.conf", "Listen 80\nLoadModul vhSslInitModule mod_vhssl\n"}},
       ConfigStop::UnknownDirective,
       2,
       "LoadModul",
       {},
       "",
       {},
       false},
      {"directive names in any case, blocks closed with or without >",
       {{"appweb.conf",
         std::string("<VIRTUALHOST *:80>\n  documentroot x\n") + load + "</VirtualHost\n"}},
       ConfigStop::None,
       {},
       "",
       3,
       "appweb.conf",
       {},
       false},
      {"a skipped block is not read, so nothing in it stops the server",
       {{"appweb.conf", std::string("<if SSL_MODULE>\n  Bogus 1\n  ") + load + "</if>\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       3,
       false},
      {"a taken block is read",
       {{"appweb.conf", std::string("<If DIR_MODULE>\n") + load + "</If>\n"}},
       ConfigStop::None,
       {},
       "",
       2,
       "appweb.conf",
       {},
       false},
      {"! turns the answer over, <else> the block's state",
       {{"appweb.conf", std::string("<If ! DIR_MODULE>\nListen 1\n<else>\n") + load + "</If>\n"}},
       ConfigStop::None,
       {},
       "",
       4,
       "appweb.conf",
       {},
       false},
      {"a block's opening line is read even where skipped",
       {{"appweb.conf", "<If SSL_MODULE>\n<Nonsense>\n</If>\n"}},
       ConfigStop::UnknownDirective,
       2,
       "<Nonsense",
       {},
       "",
       {},
       false},
      {"a platform name is not known here",
       {{"appweb.conf", std::string("<If windows-x86-debug>\n") + load + "</If>\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       true},
      {"an unknown block that holds nothing that counts does not matter",
       {{"appweb.conf", std::string("<If BIT_DEBUG>\nListen 1\n</If>\n") + load}},
       ConfigStop::None,
       {},
       "",
       4,
       "appweb.conf",
       {},
       false},
      {"Include of one file",
       {{"appweb.conf", "Listen 80\nInclude conf/mods.conf\n"}, {"conf/mods.conf", load}},
       ConfigStop::None,
       {},
       "",
       1,
       "conf/mods.conf",
       {},
       false},
      {"Include of a file it cannot open stops it",
       {{"appweb.conf", "Include conf/missing.conf\n"}},
       ConfigStop::IncludeMissing,
       1,
       "conf/missing.conf",
       {},
       "",
       {},
       false},
      {"Include of a pattern, in the folder's order; no match is no error",
       {{"appweb.conf", "Include conf.d/*.conf\nInclude none/*.conf\n"},
        {"conf.d/b.conf", load},
        {"conf.d/a.conf.off", "Bogus\n"},
        {"conf.d/a.conf", "Listen 80\n"}},
       ConfigStop::None,
       {},
       "",
       1,
       "conf.d\\b.conf",
       {},
       false},
      {"Include resolves against ServerRoot",
       {{"appweb.conf", "ServerRoot C:/srv\nInclude extra.conf\n"}, {"C:/srv/extra.conf", load}},
       ConfigStop::None,
       {},
       "",
       1,
       "C:/srv/extra.conf",
       {},
       false},
      {"a pattern of more than * is not matched here",
       {{"appweb.conf", "Include conf.d/[ab].conf\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Files files(c.files);
    const ConfigScan scan = ScanConfig(c.files.front().first, files, build);
    EXPECT_EQ(scan.stop, c.stop);
    EXPECT_EQ(scan.stopAt ? std::optional<int>(scan.stopAt->number) : std::nullopt, c.stopLine);
    EXPECT_EQ(scan.stopName, c.stopName);
    EXPECT_EQ(scan.line, c.line);
    EXPECT_EQ(scan.where, c.where);
    EXPECT_EQ(scan.skipped ? std::optional<int>(scan.skipped->number) : std::nullopt, c.skipped);
    EXPECT_EQ(scan.unknown.has_value(), c.unknown) << scan.unknown.value_or("");
  }
}

TEST(ServerConfig, NamesTheKnownDirectiveNearestAMisspeltOne) {
  EXPECT_EQ(ScanConfig("LoadModul vhSslInitModule mod_vhssl\n").nearest, "LoadModule");
  EXPECT_EQ(ScanConfig("DocumentRot x\n").nearest, "DocumentRoot");
  EXPECT_EQ(ScanConfig("Frobnicate x\n").nearest, "");
}

TEST(ServerConfig, TheModuleBuildsAnswerTheirIfBlocks) {
  const std::string text = "<If CGI_MODULE>\nLoadModule vhSslInitModule mod_vhssl\n</If>\n";
  const Files files({{"appweb.conf", text}});
  EXPECT_EQ(ScanConfig("appweb.conf", files, ServerBuild{true, {}, {}, {}}).line, 2);
  EXPECT_EQ(ScanConfig("appweb.conf", files, ServerBuild{false, {}, {}, {}}).skipped->number, 2);
  EXPECT_TRUE(ScanConfig("appweb.conf", files, ServerBuild{}).unknown.has_value());
  // Outside its install folder the server has no platform to compare with.
  ServerBuild elsewhere{true, true, true, true};
  elsewhere.platformKnown = false;
  const Files dir(
      {{"appweb.conf", std::string("<If DIR_MODULE>\nLoadModule vhSslInitModule mod_vhssl\n")}});
  EXPECT_TRUE(ScanConfig("appweb.conf", dir, elsewhere).unknown.has_value());
}

TEST(ServerConfig, FindsTheModuleFolderTheRuntimeHolds) {
  using namespace std::string_literals;
  EXPECT_EQ(FindBinPrefix("\x01\x02junk\0C:/Program Files/Embedthis Appweb/bin\0more"s),
            std::optional<std::string>("C:/Program Files/Embedthis Appweb/bin"));
  EXPECT_EQ(FindBinPrefix("\0C:/Program Files (x86)/Embedthis Appweb/bin\0"s),
            std::optional<std::string>(kServerBinPrefix32));
  EXPECT_EQ(FindBinPrefix("C:/Program Files/Embedthis Appweb/binaries\0"s), std::nullopt);
}

}  // namespace
