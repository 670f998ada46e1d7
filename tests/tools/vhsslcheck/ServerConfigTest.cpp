// The server's configuration as the check tool reads it, against what Appweb 4 does
// with the same lines: which LoadModule line loads vhSslInitModule, which file it names,
// the LoadModulePath in effect there, and the paths the server's module search tries.
#include <gtest/gtest.h>
#if defined(_WIN32)
#include <windows.h>
#endif

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/server/IncludePattern.h"
#include "tools/vhsslcheck/server/ServerConfig.h"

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

// A file's text that makes it a folder, and one too large to read whole.
const char* const kFolder = "\x01folder";
const char* const kTooLarge = "\x01too large";

// Files by name, listed in the order given, as the server's working directory shows them;
// with `cwd`, a relative path made full is that folder's.
class Files final : public ConfigFiles {
 public:
  explicit Files(std::vector<std::pair<std::string, std::string>> files, std::string cwd = "")
      : files(std::move(files)), cwd(std::move(cwd)) {}
  std::optional<std::string> read(const std::string& path) const override {
    const std::string* text = find(path);
    if (text == nullptr || *text == kFolder || *text == kTooLarge) return std::nullopt;
    return *text;
  }
  std::string absolute(const std::string& path) const override {
    if (cwd.empty() || path.find(':') != std::string::npos || path[0] == '/') return path;
    return cwd + "/" + (path.rfind("./", 0) == 0 ? path.substr(2) : path);
  }
  std::optional<std::string> unwritable(const std::string& path) const override {
    if (std::find(noLog.begin(), noLog.end(), path) == noLog.end()) return std::nullopt;
    return std::string("there is no folder");
  }
  ModuleLoad loadModule(const std::string& file, const std::optional<std::string>&,
                        const std::string& entry) const override {
    using Outcome = ModuleLoad::Outcome;
    if (std::find(noModule.begin(), noModule.end(), file) != noModule.end()) {
      return {Outcome::NotFound, ""};
    }
    if (std::find(badModule.begin(), badModule.end(), file) != badModule.end()) {
      return {Outcome::Fails, "no " + entry};
    }
    return {Outcome::NotKnown, ""};
  }
  std::optional<Unread> unread(const std::string& path) const override {
    const std::string* text = find(path);
    if (text != nullptr && *text == kFolder) return Unread{"is a folder", false};
    if (text != nullptr && *text == kTooLarge) return Unread{"is too large", true};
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
  const std::string* find(const std::string& path) const {
    // Either separator, as the system takes them.
    std::string wanted = path;
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (const auto& [name, text] : files) {
      if (name == wanted) return &text;
    }
    return nullptr;
  }

  std::vector<std::pair<std::string, std::string>> files;
  std::string cwd;

 public:
  std::vector<std::string> noLog;      // full paths whose folder is missing
  std::vector<std::string> noModule;   // module files the search does not find
  std::vector<std::string> badModule;  // module files it cannot load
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
  std::string cwd = "";  // the server's working directory, when relative names are made full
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
      // maSetPlatform's "windows-x86-vs": its parts and the whole, in any case.
      {"the platform's own names are true",
       {{"appweb.conf", std::string("<If WINDOWS>\n<If x86>\n<If Vs>\n<If windows-x86-vs>\n") +
                            load + "</If>\n</If>\n</If>\n</If>\n"}},
       ConfigStop::None,
       {},
       "",
       5,
       "appweb.conf",
       {},
       false},
      {"another platform, or a name it does not know, is false",
       {{"appweb.conf", std::string("<If x64>\n") + load + "<else>\n<If windows-x86-debug>\n" +
                            load + "</If>\n</If>\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       2,
       false},
      {"BIT_DEBUG is not known here",
       {{"appweb.conf", std::string("<If BIT_DEBUG>\n") + load + "</If>\n"}},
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
      {"a pattern is matched against full paths: one not led by * matches nothing",
       {{"appweb.conf", "Include conf.d/[ab].conf\nInclude conf.d/b*\n"}, {"conf.d/b.conf", load}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       false},
      {"classes, groups and repeats as the server's regular expression has them",
       {{"appweb.conf", "Include conf.d/*[ab](x|y)+.conf\n"},
        {"conf.d/cxy.conf", "Bogus\n"},
        {"conf.d/a.conf", "Bogus\n"},
        {"conf.d/byyx.conf", load}},
       ConfigStop::None,
       {},
       "",
       1,
       "conf.d\\byyx.conf",
       {},
       false},
      {"a name that starts with . is not listed",
       {{"appweb.conf", std::string("Include conf.d/*.conf\n") + load},
        {"conf.d/.hidden.conf", "Bogus\n"}},
       ConfigStop::None,
       {},
       "",
       2,
       "appweb.conf",
       {},
       false},
      {"a folder that a pattern matches stops it",
       {{"appweb.conf", "Include conf.d/*.conf\n"}, {"conf.d/old.conf", kFolder}},
       ConfigStop::IncludeMissing,
       1,
       "conf.d\\old.conf",
       {},
       "",
       {},
       false},
      {"a pattern the server cannot compile includes nothing, and it reads on",
       {{"appweb.conf", std::string("Include conf.d/*(.conf\n") + load},
        {"conf.d/(.conf", "Bogus\n"}},
       ConfigStop::None,
       {},
       "",
       2,
       "appweb.conf",
       {},
       false},
      {"a possessive repeat is not matched here",
       {{"appweb.conf", "Include conf.d/*+.conf\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       true},
      {"a relative Include in a folder with ( is a pattern, and matches nothing",
       {{"C:/Program Files (x86)/Embedthis Appweb/appweb.conf",
         std::string("Include conf/mods.conf\n")},
        {"C:/Program Files (x86)/Embedthis Appweb/conf/mods.conf", load}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       false,
       "C:/Program Files (x86)/Embedthis Appweb"},
      {"the same Include in a folder without one reads the file",
       {{"C:/Appweb/appweb.conf", std::string("Include conf/mods.conf\n")},
        {"C:/Appweb/conf/mods.conf", load}},
       ConfigStop::None,
       {},
       "",
       1,
       "C:/Appweb/conf/mods.conf",
       {},
       false,
       "C:/Appweb"},
      // maConfigureServer opens the full path it makes of the name it found.
      {"a configuration whose full path is another file is not opened",
       {{"appweb.conf", load}},
       ConfigStop::CannotOpen,
       0,
       "C:/x/appweb.conf",
       {},
       "",
       {},
       false,
       "C:/x"},
      {"a name with a colon before its first separator, not right before it, is relative",
       {{"appweb.conf", "ServerRoot C:/srv\nInclude ab:c/x.conf\n"}, {"C:/srv/ab:c/x.conf", load}},
       ConfigStop::None,
       {},
       "",
       1,
       "C:/srv/ab:c/x.conf",
       {},
       false},
      {"an Include of a folder stops it",
       {{"appweb.conf", std::string("Include conf\n") + load}, {"conf", kFolder}},
       ConfigStop::IncludeMissing,
       1,
       "conf",
       {},
       "",
       {},
       false},
      {"a file too large to read whole is not known",
       {{"appweb.conf", std::string("Include big.conf\n") + load}, {"big.conf", kTooLarge}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       true},
      {"a NUL ends the line, as the server reads it",
       {{"appweb.conf",
         std::string("Listen 80\0 junk\n\0Bogus\nLoadModule vhSslInitModule mod_vhssl\0Bogus\n",
                     66)}},
       ConfigStop::None,
       {},
       "",
       3,
       "appweb.conf",
       {},
       false},
      {"CTRL+Z ends the file, as the server's text mode reads it",
       {{"appweb.conf", std::string("Listen 80\n\x1a") + "Bogus\n" + load}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       {},
       false},
      {"an <If> inside a skipped block is skipped, whatever it asks",
       {{"appweb.conf",
         std::string("<If SSL_MODULE>\n<If DIR_MODULE>\n") + load + "</If>\n</If>\n"}},
       ConfigStop::None,
       {},
       "",
       {},
       "",
       3,
       false},
      {"a block opened in an included file ends with that file",
       {{"appweb.conf", std::string("Include skip.conf\n") + load},
        {"skip.conf", "<If SSL_MODULE>\n"}},
       ConfigStop::None,
       {},
       "",
       2,
       "appweb.conf",
       {},
       false},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Files files(c.files, c.cwd);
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

// stemplate over the route's variables, as LoadModulePath, ServerRoot, DocumentRoot,
// Include and ErrorLog take their values (Set stores its value expanded).
TEST(ServerConfig, ExpandsVariablesAsTheServerDoes) {
  const char* const load = "LoadModule vhSslInitModule mod_vhssl\n";
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> loadModulePath;
    bool platformKnown;
    bool unknown;
  } cases[] = {
      {"a Set variable, braced or not",
       std::string("Set DIR C:/mods\nLoadModulePath ${DIR};$DIR/b\n") + load,
       std::string("C:/mods;C:/mods/b"), true, false},
      {"Set expands its value as it stores it",
       std::string("Set A C:/x\nSet B ${A}/y\nSet A C:/z\nLoadModulePath ${B}\n") + load,
       std::string("C:/x/y"), true, false},
      {"a name with no value stays as written",
       std::string("LoadModulePath ${NONE}/m;$NONE\n") + load, std::string("${NONE}/m;$NONE"), true,
       false},
      {"the server's own: SERVER_ROOT, OS, PRODUCT, VERSION",
       std::string(
           "ServerRoot C:/srv\nLoadModulePath ${SERVER_ROOT}/${OS}-${PRODUCT}-${VERSION}\n") +
           load,
       std::string("C:/srv/windows-appweb-4.1.0"), true, false},
      {"LIBDIR where the server knows its platform",
       std::string("LoadModulePath ${LIBDIR}\n") + load,
       std::string("C:\\Program Files (x86)\\Embedthis Appweb\\bin"), true, false},
      {"LIBDIR where it does not",
       std::string("LoadModulePath ${LIBDIR}\n") + load,
       {},
       false,
       true},
      {"a Set in a route block ends with it",
       std::string("Set D C:/out\n<Route /x>\nSet D C:/in\n</Route>\nLoadModulePath ${D}\n") + load,
       std::string("C:/out"), true, false},
      {"a Set in an <If> block does not",
       std::string("<If DIR_MODULE>\nSet D C:/in\n</If>\nLoadModulePath ${D}\n") + load,
       std::string("C:/in"), true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServerBuild build{false, false, false, false};
    build.platformKnown = c.platformKnown;
    const ConfigScan scan = ScanConfig("appweb.conf", Files({{"appweb.conf", c.text}}), build);
    EXPECT_EQ(scan.unknown.has_value(), c.unknown) << scan.unknown.value_or("");
    EXPECT_EQ(scan.loadModulePath, c.loadModulePath);
  }
  // An Include names its file through them too.
  const ConfigScan included =
      ScanConfig("appweb.conf", Files({{"appweb.conf", "Set C conf\nInclude ${C}/m.conf\n"},
                                       {"conf/m.conf", std::string(load)}}));
  EXPECT_EQ(included.where, "conf/m.conf");
}

// What else of the start decides whether the server runs with the module: other
// modules' LoadModule lines before ours (main's maLoadModule), its Listen lines
// (maStartAppweb), and the error logs it opens (errorLogDirective).
TEST(ServerConfig, FollowsTheWholeStart) {
  const char* const load = "LoadModule vhSslInitModule mod_vhssl\n";
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> noModule, badModule, noLog;
    ConfigStop stop;
    std::optional<int> stopLine;
    std::vector<std::string> before;  // "name file"
    std::optional<int> listen;
    std::vector<std::string> errorLogs;
    bool stopInUtf8 = false;
  } cases[] = {
      {"modules before ours; a built-in one, a repeat and one after it are not",
       std::string("Listen 80\nLoadModule cgiHandler mod_cgi\nLoadModule fileHandler mod_file\n"
                   "LoadModule cgiHandler mod_cgi\nLoadModule espHandler\n") +
           load + "LoadModule later mod_later\n",
       {},
       {},
       {},
       ConfigStop::None,
       {},
       {"cgiHandler mod_cgi", "espHandler mod_espHandler.dll"},
       1,
       {}},
      // mprLoadNativeModule: "Can't find module" is logged, and the server reads on.
      {"one whose file the search does not find is passed over",
       std::string("LoadModule goneHandler mod_gone\n") + load + "Listen 80\n",
       {"mod_gone"},
       {},
       {},
       ConfigStop::None,
       {},
       {},
       3,
       {}},
      {"one it cannot load stops the server there, its entry point named as it calls it",
       std::string("LoadModule badHandler mod_bad\n") + load + "Listen 80\n",
       {},
       {"mod_bad"},
       {},
       ConfigStop::ModuleFails,
       1,
       {},
       {},
       {}},
      {"the same after ours is not looked at",
       std::string("Listen 80\n") + load + "LoadModule badHandler mod_bad\n",
       {},
       {"mod_bad"},
       {},
       ConfigStop::None,
       {},
       {},
       1,
       {}},
      {"no Listen line, or one in a skipped block",
       std::string("<If SSL_MODULE>\nListen 443\n</If>\n") + load,
       {},
       {},
       {},
       ConfigStop::None,
       {},
       {},
       {},
       {}},
      {"a Listen line after ours counts",
       std::string(load) + "Listen 80\n",
       {},
       {},
       {},
       ConfigStop::None,
       {},
       {},
       2,
       {}},
      // gettok keeps a quoted path with blanks whole; the options after it are its own.
      {"error logs, made full; stdout and stderr are not files",
       "ErrorLog \"C:/Program Files/x/error.log\" level=2\nErrorLog stderr\nSet L C:/l\n"
       "ErrorLog ${L}/e.log\nListen 80\n",
       {},
       {},
       {},
       ConfigStop::None,
       {},
       {},
       5,
       {"C:/Program Files/x/error.log", "C:/l/e.log"}},
      {"an error log it cannot open stops it",
       std::string("ErrorLog C:/no/error.log\n") + load + "Listen 80\n",
       {},
       {},
       {"C:/no/error.log"},
       ConfigStop::ErrorLog,
       1,
       {},
       {},
       {"C:/no/error.log"}},
      {"its path in UTF-8 is named so",
       "ErrorLog C:/caf\xC3\xA9/error.log\n",
       {},
       {},
       {"C:/caf\xC3\xA9/error.log"},
       ConfigStop::ErrorLog,
       1,
       {},
       {},
       {"C:/caf\xC3\xA9/error.log"},
       true},
      {"in ANSI it is not",
       "ErrorLog C:/caf\xE9/error.log\n",
       {},
       {},
       {"C:/caf\xE9/error.log"},
       ConfigStop::ErrorLog,
       1,
       {},
       {},
       {"C:/caf\xE9/error.log"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Files files({{"appweb.conf", c.text}});
    files.noModule = c.noModule;
    files.badModule = c.badModule;
    files.noLog = c.noLog;
    const ConfigScan scan = ScanConfig("appweb.conf", files);
    EXPECT_EQ(scan.stop, c.stop);
    EXPECT_EQ(scan.stopAt ? std::optional<int>(scan.stopAt->number) : std::nullopt, c.stopLine);
    if (c.stop == ConfigStop::ModuleFails) {
      EXPECT_EQ(scan.stopWhy, "no maBadHandlerInit");
    }
    std::vector<std::string> before;
    for (const auto& m : scan.before) before.push_back(m.name + " " + m.file);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(scan.listen ? std::optional<int>(scan.listen->number) : std::nullopt, c.listen);
    std::vector<std::string> logs;
    for (const auto& log : scan.errorLogs) logs.push_back(log.path);
    EXPECT_EQ(logs, c.errorLogs);
    EXPECT_EQ(scan.stopInUtf8, c.stopInUtf8);
    EXPECT_FALSE(scan.unknown.has_value()) << *scan.unknown;
  }
}

TEST(ServerConfig, TellsUtf8BeyondAsciiFromAnsi) {
  for (const char* utf8 : {"caf\xC3\xA9", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80 x"}) {
    EXPECT_TRUE(vh::vhsslcheck::IsUtf8BeyondAscii(utf8)) << utf8;
  }
  // ASCII alone, cp1252's é, cp932's 表 (0x95 0x5C), a cut sequence, an overlong lead.
  for (const char* other : {"C:/x", "caf\xE9", "\x95\x5C", "\xE8\xA1", "\xC0\xAF", ""}) {
    EXPECT_FALSE(vh::vhsslcheck::IsUtf8BeyondAscii(other)) << other;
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

// The server's regular expression for a pattern, and whether it matches a full path.
TEST(ServerConfig, MatchesIncludePatternsAsTheServersRegularExpression) {
  using vh::vhsslcheck::IncludePattern;
  using State = IncludePattern::State;
  struct PatternCase {
    const char* pattern;
    const char* subject;
    State state;
    bool matches;
  };
  const PatternCase cases[] = {
      {"*.conf", "C:/a/conf.d/x.conf", State::Ready, true},
      {"*.conf", "C:/a/conf.d/xconf", State::Ready, false},  // "." is a dot
      {"x.conf", "x.conf", State::Ready, true},
      {"x.conf", "C:/a/x.conf", State::Ready, false},  // anchored at the path's start
      {"*x.conf", "C:/a/x.conf.off", State::Ready, false},
      {"*[a-c]?.conf", "C:/d/x.conf", State::Ready, true},  // "?" is the class's, once or not
      {"*[^a-c].conf", "C:/d/a.conf", State::Ready, false},
      {"*(ab|cd)+.conf", "C:/d/abcdab.conf", State::Ready, true},
      {"*(ab|cd)+.conf", "C:/d/abc.conf", State::Ready, false},
      {"*a{2,3}.conf", "C:/d/aaa.conf", State::Ready, true},
      {"*/a{2}.conf", "C:/d/aaa.conf", State::Ready, false},
      {"*a{x}.conf", "C:/d/a{x}.conf", State::Ready, true},  // no count: "{" as itself
      {"*a|nothing", "C:/d/x.txt", State::Ready, false},
      {"nothing|b*", "C:/d/abc", State::Ready, true},  // an alternative need not start at 0
      {"*(.conf", "", State::NotCompiled, false},
      {"*).conf", "", State::NotCompiled, false},
      {"*[.conf", "", State::NotCompiled, false},
      {"*[z-a].conf", "", State::NotCompiled, false},
      {"*a{3,2}", "", State::NotCompiled, false},
      {"*+.conf", "", State::NotModelled, false},
      {"*(?=x).conf", "", State::NotModelled, false},
      {"*[[:alpha:]].conf", "", State::NotModelled, false},
      {"+x", "", State::NotModelled, false},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    const IncludePattern pattern(c.pattern);
    EXPECT_EQ(pattern.state(), c.state) << pattern.why();
    std::uint64_t steps = 0;
    EXPECT_EQ(pattern.matches(c.subject, steps), c.matches) << pattern.expression();
  }
}

// The processor time this process has used: what the work costs, whatever else the
// machine runs (a loaded machine stretched the wall-clock time of this test fourfold).
double CpuSeconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
#else
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
#endif
}

// Shapes that once took minutes or without end: each gives its answer at once, or says
// it cannot tell.
TEST(ServerConfig, HostileShapesGiveAnAnswerInSeconds) {
  const double started = CpuSeconds();
  const char* const load = "LoadModule vhSslInitModule mod_vhssl\n";
  {
    // Eight "*a" against a 60-letter name, and forty "*" against a folder.
    std::string eight;
    for (int i = 0; i < 8; ++i) eight += "*a";
    std::vector<std::pair<std::string, std::string>> files = {
        {"appweb.conf", "Include d/" + eight + "b\nInclude d/" + std::string(40, '*') + "\n"},
        {"d/" + std::string(60, 'a'), "Bogus\n"}};
    for (int i = 0; i < 200; ++i) files.push_back({"d/file" + std::to_string(i), "Listen 80\n"});
    const Files tree(files);
    const ConfigScan scan = ScanConfig("appweb.conf", tree);
    EXPECT_EQ(scan.stop, ConfigStop::UnknownDirective);  // the 60-letter file, by "*"
    EXPECT_EQ(scan.filesRead.size(), 2u);
  }
  {
    // 48 files that include each other 16 levels deep, three a level: 3^16 reads
    // unbounded; a bound on what the Include lines make it read stops it.
    std::vector<std::pair<std::string, std::string>> files = {
        {"appweb.conf", "Include c/*_L0x*\n"}};
    for (int level = 0; level < 16; ++level) {
      for (int i = 0; i < 3; ++i) {
        files.push_back({"c/_L" + std::to_string(level) + "x" + std::to_string(i),
                         "Include c/*_L" + std::to_string(level + 1) + "x*\n"});
      }
    }
    const Files tree(files);
    const ConfigScan scan = ScanConfig("appweb.conf", tree);
    ASSERT_TRUE(scan.unknown.has_value());
    EXPECT_NE(scan.unknown->find("the Include "), std::string::npos) << *scan.unknown;
  }
  {
    // A name of 3 MB (a file of one long line): its nearest directive is none.
    const ConfigScan scan = ScanConfig(std::string(3u << 20, 'x') + "\n" + load);
    EXPECT_EQ(scan.stop, ConfigStop::UnknownDirective);
    EXPECT_EQ(scan.nearest, "");
  }
  {
    // A folder of more entries than the bound.
    std::vector<std::pair<std::string, std::string>> files = {{"appweb.conf", "Include m/*.x\n"}};
    for (std::size_t i = 0; i <= vh::vhsslcheck::kMaxIncludeEntries; ++i) {
      files.push_back({"m/" + std::to_string(i), ""});
    }
    const ConfigScan scan = ScanConfig("appweb.conf", Files(files));
    ASSERT_TRUE(scan.unknown.has_value());
    EXPECT_NE(scan.unknown->find("folder entries"), std::string::npos) << *scan.unknown;
  }
  {
    // Patterns whose matching work passes its bound.
    std::string star;
    for (int i = 0; i < 2000; ++i) star += "*a";
    std::vector<std::pair<std::string, std::string>> files = {
        {"appweb.conf", "Include p/" + star + "b\n"}};
    for (int i = 0; i < 300; ++i)
      files.push_back({"p/" + std::string(250, 'a') + std::to_string(i), ""});
    const ConfigScan scan = ScanConfig("appweb.conf", Files(files));
    ASSERT_TRUE(scan.unknown.has_value());
    EXPECT_NE(scan.unknown->find("steps"), std::string::npos) << *scan.unknown;
  }
  EXPECT_LT(CpuSeconds() - started, 20.0);
}

// A configuration in UTF-16 or UTF-32 is named so; the server reads its bytes as ANSI.
TEST(ServerConfig, NamesWideEncodings) {
  using namespace std::string_literals;
  using vh::vhsslcheck::WideEncoding;
  const std::pair<std::string, const char*> cases[] = {
      {"\xFF\xFEL\0i\0"s, "UTF-16 (little-endian, with a byte-order mark)"},
      {"\xFE\xFF\0L\0i"s, "UTF-16 (big-endian, with a byte-order mark)"},
      {"\xFF\xFE\0\0L\0\0\0"s, "UTF-32 (little-endian, with a byte-order mark)"},
      {"\0\0\xFE\xFF\0\0\0L"s, "UTF-32 (big-endian, with a byte-order mark)"},
      {"L\0i\0s\0"s, "UTF-16 (little-endian)"},
      {"\0L\0i\0s"s, "UTF-16 (big-endian)"},
      {"Listen 80\n"s, ""},
      {"\xEF\xBB\xBFListen 80\n"s, ""},  // UTF-8's mark is a case of its own
      {"L\0"s, ""},
      {""s, ""},
  };
  for (const auto& [bytes, name] : cases) EXPECT_EQ(WideEncoding(bytes), name) << bytes.size();
  // The server stops at the first name, the mark's bytes and the first letter.
  const Files files({{"appweb.conf", "\xFF\xFEL\0i\0s\0t\0e\0n\0 \0\x38\0\x30\0\r\0\n\0"s}});
  const ConfigScan scan = ScanConfig("appweb.conf", files);
  EXPECT_EQ(scan.stop, ConfigStop::UnknownDirective);
  EXPECT_EQ(scan.stopName, "\xFF\xFEL");
  EXPECT_EQ(scan.encoding, "UTF-16 (little-endian, with a byte-order mark)");
  EXPECT_EQ(scan.encodingFile, "appweb.conf");
}

}  // namespace
