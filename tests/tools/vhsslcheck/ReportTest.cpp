// The check tool's reports: JSON that a strict reader accepts, with every string
// coming back as it went in (or with U+FFFD for bytes that are not UTF-8), and text
// lines that show control characters and cut long values.
#include <gtest/gtest.h>

#include <string>

#include "JsonReader.h"
#include "tools/vhsslcheck/Report.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::JsonString;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::Printable;
using vh::vhsslcheck::RegistryValue;
using vh::vhsslcheck::RegistryView;
using vh::vhsslcheck::RenderJson;
using vh::vhsslcheck::RenderText;
using vhtest::Json;
using vhtest::ParseJson;

struct Escape {
  std::string in;
  std::string json;       // the literal JsonString gives
  std::string readsBack;  // what a JSON reader makes of that literal
};

TEST(Report, JsonStringLiterals) {
  const Escape cases[] = {
      {"", "\"\"", ""},
      {"C:\\Program Files (x86)\\\"x\"", "\"C:\\\\Program Files (x86)\\\\\\\"x\\\"\"",
       "C:\\Program Files (x86)\\\"x\""},
      {std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"\n\t\r\x01\x1f\x7f", "\"\\n\\t\\r\\u0001\\u001f\\u007f\"", "\n\t\r\x01\x1f\x7f"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"",
       "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A lone continuation byte, a lead byte at the end, an overlong form, an encoded
      // surrogate: each byte that is not part of a UTF-8 sequence becomes U+FFFD.
      {"a\x80z", "\"a\xef\xbf\xbdz\"", "a\xef\xbf\xbdz"},
      {"a\xc3", "\"a\xef\xbf\xbd\"", "a\xef\xbf\xbd"},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Escape& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.in), c.json);
    Json value;
    std::string error;
    ASSERT_TRUE(ParseJson(c.json, value, error)) << error;
    EXPECT_EQ(value.text, c.readsBack);
  }
}

TEST(Report, PrintableText) {
  EXPECT_EQ(Printable("C:\\x y", 100), "C:\\x y");
  EXPECT_EQ(Printable(std::string("a\0b\n\x7f", 5), 100), "a\\0b\\x0a\\x7f");
  EXPECT_EQ(Printable("a\xff"
                      "b",
                      100),
            "a\\xffb");
  EXPECT_EQ(Printable("\xc3\xbc\xc3\xbc\xc3\xbc", 2), "\xc3\xbc\xc3\xbc... (3 characters in all)");
  EXPECT_EQ(Printable(std::string(1000, 'x'), 10), "xxxxxxxxxx... (1000 characters in all)");
  EXPECT_EQ(Printable(std::string(10, 'x'), 10), "xxxxxxxxxx");
}

// Findings with awkward text in every string field a registry value or file can feed.
Findings Awkward() {
  Findings f;
  f.version = "1.0.0";
  f.commit = "unknown";
  f.tool.machine = vh::vhsslcheck::kMachineI386;
  f.serverDir = "C:\\srv\\\"bin\"";
  RegistryView view;
  view.name = "32-bit";
  view.used = true;
  view.keyPresent = true;
  RegistryValue text;
  text.name = "VHSHAREDDIR";
  text.present = true;
  text.type = 1;
  text.text = std::string("C:\\a\0\"b\"\n\x01", 10) + std::string(5000, 'z');
  text.moduleReads = true;
  RegistryValue bytes;
  bytes.name = "VHDIR";
  bytes.present = true;
  bytes.type = 0x12345;
  bytes.size = 40;
  bytes.firstBytes = {0x00, 0xff, 0x10};
  bytes.moduleError = "Unsupported type\t\xff";
  view.values = {text, bytes};
  f.views = {view};
  f.sharedDir = *text.text;
  f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = *text.text + "\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.file = vh::vhsslcheck::FileState::Present;
  f.image.emplace();
  f.image->machine = vh::vhsslcheck::kMachineAmd64;
  f.image->pe32Plus = true;
  f.image->isDll = true;
  f.image->imports = {"KERNEL32.dll", "bad\x80name\x01.dll"};
  f.dependencies.emplace();
  f.dependencies->push_back({"bad\x80name\x01.dll", "vhsslinit.dll", {}, {}, {}, false});
  f.load = vh::vhsslcheck::LoadResult{193, "Bad EXE format for %1"};
  f.expectedLogText = "load() failed";
  vh::vhsslcheck::Judge(f);
  return f;
}

TEST(Report, JsonOfAwkwardFindingsReadsBack) {
  const Findings f = Awkward();
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;

  const Json* values = root.at("registry");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->items.size(), 1u);
  const Json& view = values->items[0];
  ASSERT_EQ(view.at("values")->items.size(), 2u);
  const Json& text = view.at("values")->items[0];
  EXPECT_EQ(text.at("text")->text, *f.views[0].values[0].text);
  EXPECT_TRUE(text.at("used")->boolean);
  const Json& bytes = view.at("values")->items[1];
  EXPECT_EQ(bytes.at("type")->text, "type 74565");
  EXPECT_EQ(bytes.at("firstBytesHex")->text, "00 ff 10");
  EXPECT_EQ(bytes.at("moduleError")->text, "Unsupported type\t\xef\xbf\xbd");
  EXPECT_FALSE(bytes.at("used")->boolean);

  EXPECT_EQ(root.at("sharedDirectory.path")->text, *f.sharedDir);
  EXPECT_EQ(root.at("sharedDirectory.source")->text, "VHSHAREDDIR");
  EXPECT_EQ(root.at("library.path")->text, *f.libraryPath);
  EXPECT_EQ(root.at("image.machine")->text, "x86-64");
  EXPECT_EQ(root.at("image.format")->text, "PE32+");
  ASSERT_EQ(root.at("dependencies.missing")->items.size(), 1u);
  EXPECT_EQ(root.at("dependencies.missing")->items[0].text, "bad\xef\xbf\xbdname\x01.dll");
  EXPECT_EQ(root.at("load.error")->number, 193);
  EXPECT_FALSE(root.at("wouldStart")->boolean);
  EXPECT_EQ(root.at("expectedLogLine")->text,
            "Could not load VhSslInit shared library: load() failed");
  EXPECT_EQ(root.at("VHSSLINIT_Init.result")->kind, Json::Kind::Null);
}

TEST(Report, TextOfAwkwardFindings) {
  const std::string text = RenderText(Awkward());
  // One line a value: the control characters are shown, the long value is cut.
  EXPECT_NE(text.find("VHSHAREDDIR  REG_SZ \"C:\\a\\0\"b\"\\x0a\\x01zzz"), std::string::npos)
      << text;
  EXPECT_NE(text.find("... (5010 characters in all)\"  <- used\n"), std::string::npos) << text;
  EXPECT_NE(text.find("VHDIR        type 74565, 40 bytes, starting 00 ff 10  <- passed over: "
                      "Unsupported type\\x09\\xff\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("FAIL  machine            PE32+, x86-64 DLL; this tool and its server are "
                      "PE32, i386\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("FAIL  dependency         bad\\x80name\\x01.dll (needed by vhsslinit.dll)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("FAIL  load               failed: error 193, Bad EXE format for %1\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Result: the module would NOT start. The server's error log would say:\n"
                      "    Could not load VhSslInit shared library: load() failed\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

// The module's second load, where the search flags were refused: both writers say
// which load decided.
TEST(Report, TheSecondLoadIsNamed) {
  Findings f;
  f.searchFlags = false;
  f.sharedDir = "C:\\s";
  f.libraryPath = "C:\\s\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.load = vh::vhsslcheck::LoadResult{0, "", true};
  f.symbolFound = true;
  f.libraryStarts = true;
  vh::vhsslcheck::Judge(f);
  const std::string text = RenderText(f);
  EXPECT_NE(text.find("  ok    load               loaded by the module's second load, with "
                      "LOAD_WITH_ALTERED_SEARCH_PATH"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("search flags       missing: kernel32 has no AddDllDirectory"),
            std::string::npos)
      << text;
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_TRUE(root.at("load.retried")->boolean);
  EXPECT_EQ(root.at("load.flags")->text, "LOAD_WITH_ALTERED_SEARCH_PATH");
  EXPECT_FALSE(root.at("system.searchFlags")->boolean);
  EXPECT_TRUE(root.at("wouldStart")->boolean);
}

// The server's side judged: a 64-bit module named by the configuration of a 32-bit
// server is a FAIL, and so the whole check, whatever the library's own steps say.
TEST(Report, AModuleOfTheOtherMachineFailsTheServersSide) {
  Findings f;
  f.tool.machine = vh::vhsslcheck::kMachineI386;
  vh::vhsslcheck::ServerFindings& s = f.server.emplace();
  s.program = "C:\\srv\\appweb.exe";
  s.programImage.emplace();
  s.programImage->machine = vh::vhsslcheck::kMachineI386;
  s.conf = "C:\\srv\\appweb.conf";
  s.scan.line = 7;
  s.scan.text = "LoadModule vhSslInitModule mod_vhssl";
  s.scan.file = "mod_vhssl";
  s.moduleLooked = {"mod_vhssl", "mod_vhssl.dll"};
  s.module = "mod_vhssl.dll";
  s.moduleImage.emplace();
  s.moduleImage->machine = vh::vhsslcheck::kMachineAmd64;
  s.moduleImage->pe32Plus = true;
  s.moduleImage->isDll = true;
  s.exportsEntry = true;
  f.libraryStarts = true;
  vh::vhsslcheck::Judge(f);
  EXPECT_FALSE(f.wouldStart);
  const std::string text = RenderText(f);
  for (const char* line :
       {"  ok    server program     C:\\srv\\appweb.exe: PE32, i386, a 32-bit server\n",
        "  ok    LoadModule line    line 7: LoadModule vhSslInitModule mod_vhssl\n",
        "  ok    module file        mod_vhssl.dll\n",
        "  FAIL  module machine     PE32+, x86-64 DLL; the server is PE32, i386, a 32-bit server\n",
        "fix: use mod_vhssl.dll of the win32 package\n",
        "Result: the module would NOT start. The server would not load it: see the FAIL lines "
        "above.\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("module entry"), std::string::npos) << text;
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_FALSE(root.at("server.loadsModule")->boolean);
  EXPECT_FALSE(root.at("server.moduleImage.matchesTool")->boolean);
  EXPECT_EQ(root.at("server.loadModuleLine")->number, 7);
  EXPECT_FALSE(root.at("wouldStart")->boolean);
}

// What to do about a value the module refuses or does not read: judged from the
// registry's values and the joined path, shown by both writers.
// A failed load's error gets its meaning and the fix: what a signature check or a
// policy refuses (577, 1260) as well as a missing import (126) and the wrong size (193).
// A construct the tool cannot read leaves the verdict open only where the module's own
// steps pass; where they fail, the module would not start whatever the server does.
TEST(Report, NotKnownOnlyWhereTheModulesStepsPass) {
  for (const bool moduleStarts : {true, false}) {
    SCOPED_TRACE(moduleStarts);
    Findings f;
    f.server.emplace();
    f.server->conf = "C:\\srv\\appweb.conf";
    f.server->scan.unknown = "appweb.conf, line 2: an <If> this tool cannot evaluate";
    f.libraryStarts = moduleStarts;
    f.initResult = 1;
    f.expectedLogText = moduleStarts ? std::nullopt : std::optional<std::string>("load() failed");
    Judge(f);
    EXPECT_FALSE(f.wouldStart);
    EXPECT_EQ(f.unknown.has_value(), moduleStarts);
    const std::string text = RenderText(f);
    EXPECT_EQ(text.find("Result: NOT KNOWN") != std::string::npos, moduleStarts) << text;
    EXPECT_EQ(text.find("Result: the module would NOT start.") != std::string::npos, !moduleStarts)
        << text;
  }
}

TEST(Report, HintsForLoadErrors) {
  const struct {
    std::uint32_t error;
    const char* inHint;  // null: no hint
  } cases[] = {
      {126, "a DLL it imports was not found"},
      {193, "built for the other size"},
      {577, "Windows refused the library's signature"},
      {1260, "ask whoever runs the policy for a rule that allows C:\\V\\vhssl\\vhsslinit.dll."},
      {5, nullptr},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Findings f;
    f.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
    f.load = vh::vhsslcheck::LoadResult{c.error, "text", false};
    f.file = vh::vhsslcheck::FileState::Present;
    Judge(f);
    if (c.inHint == nullptr) {
      EXPECT_TRUE(f.hints.empty());
      continue;
    }
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_NE(f.hints[0].find(c.inHint), std::string::npos) << f.hints[0];
    EXPECT_NE(RenderText(f).find(c.inHint), std::string::npos);
  }
  // 126 for a library that is not there is about the library, not its imports.
  Findings missing;
  missing.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
  missing.load = vh::vhsslcheck::LoadResult{126, "text", false};
  missing.file = vh::vhsslcheck::FileState::Missing;
  Judge(missing);
  EXPECT_TRUE(missing.hints.empty());
}

TEST(Report, HintsForValuesTheModuleRefuses) {
  struct HintCase {
    const char* name;
    std::uint32_t type;
    const char* text;
    bool only64;
    const char* libraryPath;
    const char* hint;  // null: none
  };
  const HintCase cases[] = {
      {"expand", 2, "%ProgramFiles(x86)%\\V", false, "%ProgramFiles(x86)%\\V\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is a REG_EXPAND_SZ value with %...%, which the module does not expand: write "
       "the path out in full, as REG_SZ."},
      {"expand without a pair", 2, "C:\\100%\\V", false, "C:\\100%\\V\\vhssl\\vhsslinit.dll",
       nullptr},
      {"quotes", 1, "\"C:\\V\"", false, "\"C:\\V\"\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is written in quotes, which are part of the value: write it without them."},
      {"64-bit view only", 1, "C:\\V", true, "C:\\PF\\Varnholt\\Shared\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is only in the 64-bit view, which a 32-bit mod_vhssl.dll does not read: write "
       "it in the 32-bit view: reg add \"HKLM\\Software\\Varnholt\\Common\\Installer\" /v "
       "VHSHAREDDIR /t "
       "REG_SZ /d \"C:\\V\" /reg:32 /f"},
      {"UNC collapsed", 1, "\\\\host\\share", false, "\\host\\share\\vhssl\\vhsslinit.dll",
       "The shared directory is a UNC path (\\\\server\\share\\...), which the server's join "
       "collapses to one leading separator, so the module refuses it: use a drive letter (a "
       "local folder, or the share mapped to a drive)."},
      {"a trailing blank", 1, "C:\\V ", false, "C:\\V \\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR begins or ends with a blank, which is part of the value (no folder has that "
       "name): write it without."},
      // Taken as it stands, it keeps the later sources from being read.
      {"empty", 1, "", false, "vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is empty: the module takes it as it stands, so it never reads VHDIR or falls "
       "back on Program Files: delete the empty value, or write the shared directory into it."},
      {"UNC kept", 1, "\\\\host\\share", false, "\\\\host\\share\\vhssl\\vhsslinit.dll", nullptr},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    RegistryValue value;
    value.name = "VHSHAREDDIR";
    value.present = true;
    value.type = c.type;
    value.text = c.text;
    value.moduleReads = true;
    RegistryView used{"32-bit", true, true, {}, {}};
    RegistryView other{"64-bit", false, true, {}, {}};
    (c.only64 ? other : used).values.push_back(value);
    f.views = {used, other};
    f.sharedDir = c.only64 ? "C:\\PF\\Varnholt\\Shared" : c.text;
    f.libraryPath = c.libraryPath;
    vh::vhsslcheck::Judge(f);
    if (c.hint == nullptr) {
      EXPECT_TRUE(f.hints.empty());
      continue;
    }
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_EQ(f.hints[0], c.hint);
    EXPECT_NE(RenderText(f).find(std::string("\nFix: ") + c.hint + "\n"), std::string::npos);
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
    ASSERT_EQ(root.at("hints")->items.size(), 1u);
    EXPECT_EQ(root.at("hints")->items[0].text, c.hint);
  }
}

}  // namespace
