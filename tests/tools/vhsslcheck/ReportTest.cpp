// The check tool's reports: JSON that a strict reader accepts, with every string
// coming back as it went in (or with U+FFFD for bytes that are not UTF-8), and text
// lines that show control characters and cut long values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "JsonReader.h"
#include "tools/vhsslcheck/findings/StepList.h"
#include "tools/vhsslcheck/report/JsonReport.h"
#include "tools/vhsslcheck/report/TextReport.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::kMachineI386;
using vh::vhsslcheck::Mark;
using vh::vhsslcheck::PeImage;
using vh::vhsslcheck::RegistryValue;
using vh::vhsslcheck::RegistryView;
using vh::vhsslcheck::RenderJson;
using vh::vhsslcheck::RenderText;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::ParseJson;

// Findings with awkward text in every string field a registry value or file can feed.
Findings Awkward() {
  Findings f;
  f.version = "1.0.0";
  f.commit = "unknown";
  f.tool.machine = vh::vhsslcheck::kMachineI386;
  f.serverDir = "C:\\srv\\\"bin\"";
  RegistryView view;
  view.bits = vh::vhsslcheck::ViewSize::Bits32;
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
  f.dependencies->push_back({"bad\x80name\x01.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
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
  EXPECT_EQ(bytes.at("size")->number, 40);
  EXPECT_EQ(bytes.at("firstBytesHex"), nullptr);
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
  EXPECT_NE(text.find("VHDIR        not a string: type 74565, 40 bytes  <- passed over: "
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

// Text from outside (a system's message, a file's error) with terminal sequences and
// line ends in it: the text report shows each control character escaped, wherever the
// text is put.
TEST(Report, ControlCharactersFromOutsideAreEscaped) {
  Findings f;
  RegistryView view;
  view.bits = vh::vhsslcheck::ViewSize::Bits32;
  view.used = true;
  view.keyProblem = "denied\x1b]0;title\x07";
  f.views = {view};
  f.sharedDir = "C:\\s";
  f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = "C:\\s\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.file = vh::vhsslcheck::FileState::Missing;
  f.fileError =
      "gone\x1b[2J\rFAIL\xc2\x9b"
      "2J\xe2\x80\xa8!";
  Judge(f);
  const std::string text = RenderText(f);
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(c == '\n' || (u >= 0x20 && u != 0x7f)) << static_cast<int>(u) << "\n" << text;
  }
  EXPECT_NE(text.find("the key cannot be opened: denied\\x1b]0;title\\x07"), std::string::npos)
      << text;
  EXPECT_NE(text.find("not present: gone\\x1b[2J\\x0dFAIL\\u009b2J\\u2028!"), std::string::npos)
      << text;
  // The C1 controls and the separators, written as UTF-8, are escaped too.
  EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xe2\x80\xa8"), std::string::npos) << text;
}

// A registry value as each writer shows it: by what it holds, the bytes of a value
// that holds neither text nor a number in full up to 16 of them, and past that the
// first 16.
TEST(Report, RegistryValuesByWhatTheyHold) {
  std::vector<unsigned char> sixteen;
  for (unsigned char b = 0; b < 16; ++b) sixteen.push_back(b);
  struct Case {
    const char* name;
    void (*set)(RegistryValue&, const std::vector<unsigned char>&);
    const char* text;  // after the name's column
    std::vector<std::pair<const char*, const char*>> json;
  } const cases[] = {
      {"not present",
       [](RegistryValue&, const std::vector<unsigned char>&) {},
       "not present",
       {{"present", "false"}, {"type", "(missing)"}, {"text", "(missing)"}}},
      {"unreadable",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.readProblem = "it kept changing while it was read";
       },
       "present, but it kept changing while it was read",
       {{"readProblem", "it kept changing while it was read"}}},
      {"text",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.type = 1;
         v.size = 10;
         v.text = "C:\\V";
       },
       "REG_SZ \"C:\\V\"",
       {{"text", "C:\\V"}, {"firstBytesHex", "(missing)"}}},
      // The module reads only the two string types: any other is shown as it sees it.
      {"a number",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.type = 4;
         v.size = 4;
       },
       "not a string: REG_DWORD, 4 bytes",
       {{"type", "REG_DWORD"}, {"size", "4"}, {"text", "(missing)"}, {"number", "(missing)"}}},
      {"a large number",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.type = 11;
         v.size = 8;
       },
       "not a string: REG_QWORD, 8 bytes",
       {{"typeCode", "11"}, {"size", "8"}}},
      {"no bytes",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.type = 3;
       },
       "not a string: REG_BINARY, 0 bytes",
       {{"firstBytesHex", "(missing)"}, {"size", "0"}}},
      {"one byte",
       [](RegistryValue& v, const std::vector<unsigned char>&) {
         v.present = true;
         v.type = 3;
         v.size = 1;
       },
       "not a string: REG_BINARY, 1 byte",
       {{"size", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    RegistryValue value;
    value.name = "VHDIR";
    c.set(value, sixteen);
    // In the view the module does not read: no mark of the module's after it.
    f.views = {RegistryView{vh::vhsslcheck::ViewSize::Bits64, false, true, {}, {value}}};
    vh::vhsslcheck::Judge(f);
    const std::string text = RenderText(f);
    EXPECT_NE(text.find(std::string("\n    VHDIR        ") + c.text + "\n"), std::string::npos)
        << text;
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
    ASSERT_NE(root.at("registry"), nullptr);
    ASSERT_EQ(root.at("registry")->items.size(), 1u);
    const Json* values = root.at("registry")->items[0].at("values");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->items.size(), 1u);
    for (const auto& [path, shown] : c.json) {
      EXPECT_EQ(JsonAsText(values->items[0].at(path)), shown) << path;
    }
  }
}

// The module's second load, where the search flags were refused: both writers say
// which load decided.
TEST(Report, TheSecondLoadIsNamed) {
  Findings f;
  f.searchFlags = false;
  f.sharedDir = "C:\\s";
  f.libraryPath = "C:\\s\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.load =
      vh::vhsslcheck::LoadResult{0, "", true, vh::kiv::osdep::LibrarySearch::AlteredSearchPath};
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
  // Filled apart and then moved in: gcc's -O2 takes the members of an optional built in
  // place for maybe uninitialised.
  vh::vhsslcheck::ServerFindings s;
  s.program = "C:\\srv\\appweb.exe";
  s.programImage.emplace();
  s.programImage->machine = vh::vhsslcheck::kMachineI386;
  s.conf = "C:\\srv\\appweb.conf";
  s.scan.line = 7;
  s.scan.text = "LoadModule vhSslInitModule mod_vhssl";
  s.scan.file = "mod_vhssl";
  s.scan.listen = vh::vhsslcheck::ConfigLine{"C:\\srv\\appweb.conf", 1, "Listen 80"};
  s.moduleLooked = {"mod_vhssl", "mod_vhssl.dll"};
  s.module = "mod_vhssl.dll";
  s.moduleImage.emplace();
  s.moduleImage->machine = vh::vhsslcheck::kMachineAmd64;
  s.moduleImage->pe32Plus = true;
  s.moduleImage->isDll = true;
  s.exportsEntry = true;
  f.server = std::move(s);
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
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two parts
        "Result: the module would NOT start. The server would not load it: see the FAIL lines "
        "above.\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("module entry"), std::string::npos) << text;
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_FALSE(root.at("server.loadsModule")->boolean);
  EXPECT_FALSE(root.at("server.moduleImage.matchesServer")->boolean);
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
  // 193 for a 64-bit library in the folder a registry value names, to a 32-bit tool
  // and server: that folder is the other size's install, so the value is what to change.
  // From the Program Files fallback the library itself is the wrong one.
  using vh::kiv::osdep::VHSharedDirSource;
  const struct {
    std::optional<VHSharedDirSource> source;
    const char* inHint;
    const char* notInHint;
  } otherSize[] = {
      {VHSharedDirSource::SharedDirValue,
       "VHSHAREDDIR names the other size's shared directory, and the value is the mistake",
       "install the vhssl library"},
      {VHSharedDirSource::VhDirValue, "VHDIR names the other size's shared directory",
       "install the vhssl library"},
      {VHSharedDirSource::ProgramFiles, "install the vhssl library of the server's size",
       "the value is the mistake"},
  };
  for (const auto& c : otherSize) {
    SCOPED_TRACE(c.inHint);
    Findings f;
    f.tool = {kMachineI386, false};
    f.libraryPath = "C:\\Program Files\\Varnholt\\Shared\\vhssl\\vhsslinit.dll";
    f.sharedDir = "C:\\Program Files\\Varnholt\\Shared";
    f.source = c.source;
    f.file = vh::vhsslcheck::FileState::Present;
    f.image.emplace();
    f.image->machine = kMachineAmd64;
    f.image->pe32Plus = true;
    f.image->isDll = true;
    f.load = vh::vhsslcheck::LoadResult{193, "text", false};
    Judge(f);
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_NE(f.hints[0].find(c.inHint), std::string::npos) << f.hints[0];
    EXPECT_EQ(f.hints[0].find(c.notInHint), std::string::npos) << f.hints[0];
    if (c.source != VHSharedDirSource::ProgramFiles) {
      EXPECT_NE(f.hints[0].find("/v VHSHAREDDIR /t REG_SZ /d \"<folder>\" /reg:32 /f"),
                std::string::npos)
          << f.hints[0];
    }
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
    const char* hint;        // null: none
    bool collapsed = false;  // the join says it made a network name's pair one separator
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
       "local folder, or the share mapped to a drive).",
       true},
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
    RegistryView used{vh::vhsslcheck::ViewSize::Bits32, true, true, {}, {}};
    RegistryView other{vh::vhsslcheck::ViewSize::Bits64, false, true, {}, {}};
    (c.only64 ? other : used).values.push_back(value);
    f.views = {used, other};
    f.sharedDir = c.only64 ? "C:\\PF\\Varnholt\\Shared" : c.text;
    f.libraryPath = c.libraryPath;
    f.networkNameCollapsed = c.collapsed;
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

PeImage Image(std::uint16_t machine, bool dll) {
  PeImage image;
  image.machine = machine;
  image.pe32Plus = machine == kMachineAmd64;
  image.isDll = dll;
  return image;
}

// A 32-bit server's folder, its configuration and module, and a library that loads
// and starts: every step passes.
Findings Sound() {
  Findings f;
  f.version = "1.0.0";
  f.tool.machine = kMachineI386;
  f.serverDir = "C:\\srv";
  f.serverDirGiven = true;
  vh::vhsslcheck::ServerFindings& s = f.server.emplace();
  s.program = "C:\\srv\\appweb.exe";
  s.programImage = Image(kMachineI386, false);
  s.confLooked = {"C:\\srv\\appweb.conf"};
  s.conf = "C:\\srv\\appweb.conf";
  s.scan.line = 3;
  s.scan.text = "LoadModule vhSslInitModule mod_vhssl";
  s.scan.file = "mod_vhssl";
  s.scan.listen = vh::vhsslcheck::ConfigLine{"C:\\srv\\appweb.conf", 1, "Listen 80"};
  s.moduleLooked = {"mod_vhssl", "mod_vhssl.dll"};
  s.module = "mod_vhssl.dll";
  s.moduleImage = Image(kMachineI386, true);
  s.moduleImage->exports = {vh::vhsslcheck::kModuleEntry};
  s.exportsEntry = true;
  RegistryValue shared;
  shared.name = "VHSHAREDDIR";
  shared.present = true;
  shared.type = 1;
  shared.text = "C:\\V";
  shared.moduleReads = true;
  RegistryValue vhDir;
  vhDir.name = "VHDIR";
  f.views = {RegistryView{vh::vhsslcheck::ViewSize::Bits32, true, true, {}, {shared, vhDir}},
             RegistryView{vh::vhsslcheck::ViewSize::Bits64, false, false, {}, {}}};
  f.sharedDir = "C:\\V";
  f.source = vh::kiv::osdep::VHSharedDirSource::SharedDirValue;
  f.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
  f.pathFullyQualified = true;
  f.file = vh::vhsslcheck::FileState::Present;
  f.fileSize = 4096;
  f.image = Image(kMachineI386, true);
  f.image->imports = {"KERNEL32.dll"};
  f.dependencies.emplace();
  f.dependencies->push_back({"KERNEL32.dll", "vhsslinit.dll", "System32", {}, {}, false, {}, {}});
  f.load = vh::vhsslcheck::LoadResult{0, "", false};
  f.symbolFound = true;
  f.initResult = 1;
  f.libraryStarts = true;
  return f;
}

// The facts of a load that failed with `error`: nothing was looked up or called.
void LoadFails(Findings& f, std::uint32_t error, const char* text) {
  f.load = vh::vhsslcheck::LoadResult{error, text, false};
  f.symbolFound.reset();
  f.initResult.reset();
  f.libraryStarts = false;
  f.expectedLogText = "load() failed";
}

// Every step from the library's path on was not reached.
void NoLibraryPath(Findings& f) {
  f.libraryPath.reset();
  f.pathFullyQualified = false;
  f.file = vh::vhsslcheck::FileState::NotChecked;
  f.image.reset();
  f.dependencies.reset();
  f.load.reset();
  f.symbolFound.reset();
  f.initResult.reset();
  f.libraryStarts = false;
}

void NoModuleFile(Findings& f) {
  f.server->module.reset();
  f.server->moduleImage.reset();
  f.server->exportsEntry = false;
}

// The verdicts in the order the report shows them, a character each ('o' ok, 'F'
// FAIL, '-' not reached): the server's side (program, configuration, LoadModule line,
// module file, its machine, its entry, the tool's size against the server's), a
// blank, then the module's steps (shared directory, library path, file, machine,
// dependencies, load, VHSSLINIT_Init, its call).
std::string Marks(const vh::vhsslcheck::Verdicts& v) {
  const auto mark = [](Mark m) { return m == Mark::Ok ? 'o' : m == Mark::Fail ? 'F' : '-'; };
  std::string text;
  for (Mark m :
       {v.program, v.conf, v.loadModule, v.module, v.moduleMachine, v.moduleEntry, v.bitness}) {
    text += mark(m);
  }
  text += ' ';
  for (Mark m :
       {v.sharedDir, v.libraryPath, v.file, v.machine, v.dependencies, v.load, v.symbol, v.init}) {
    text += mark(m);
  }
  return text;
}

struct VerdictCase {
  const char* name;
  void (*change)(Findings&);  // from Sound()
  const char* marks;          // as Marks() writes them
  bool wouldStart;
  std::vector<std::pair<const char*, const char*>> json;  // members by path, as JsonAsText()
  std::vector<const char*> text;                          // each part of one line
};

const VerdictCase kVerdictCases[] = {
    {"every step passes",
     [](Findings&) {},
     "ooooooo oooooooo",
     true,
     {{"image.problem", "null"},
      {"image.importProblem", "null"},
      {"image.matchesServer", "true"},
      {"server.programImage.problem", "null"},
      {"server.toolMatchesServer", "true"},
      {"server.loadModuleText", "LoadModule vhSslInitModule mod_vhssl"},
      {"server.moduleFile", "mod_vhssl"},
      {"server.moduleImage.matchesServer", "true"},
      {"server.exportsEntry", "true"},
      {"server.loadsModule", "true"},
      {"tool.commit", "null"},
      {"load.errorText", "null"},
      {"VHSSLINIT_Init.called", "true"},
      {"VHSSLINIT_Init.result", "1"},
      {"expectedLogLine", "null"}},
     {"  ok    module entry       exports maVhSslInitModuleInit",
      "  ok    dependencies       all found: KERNEL32.dll\n",
      "  ok    VHSSLINIT_Init()   returned 1 (started)", "Result: OK, the module would start."}},
    {"the import table is damaged",
     [](Findings& f) {
       f.image->importProblem = "the import table runs past the end of the file";
       LoadFails(f, 193, "Bad EXE format.");
     },
     "ooooooo ooooFF--",
     false,
     {{"image.problem", "null"},
      {"image.importProblem", "the import table runs past the end of the file"}},
     {"  FAIL  dependencies       the import table runs past the end of the file",
      "found: KERNEL32.dll"}},
    {"a dependency of the other machine",
     [](Findings& f) {
       f.dependencies->push_back({"vhssldep.dll",
                                  "vhsslinit.dll",
                                  "library directory",
                                  "C:\\V\\vhssl\\vhssldep.dll",
                                  "it is built for x86-64 (PE32+)",
                                  false,
                                  {},
                                  {}});
       LoadFails(f, 193, "Bad EXE format.");
     },
     "ooooooo ooooFF--",
     false,
     {{"dependencies.missing", "[]"}},
     {"  FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): found in the library "
      "directory, but it is built for x86-64 (PE32+)"}},
    {"a dependency not found",
     [](Findings& f) {
       f.dependencies->push_back({"vhssldep.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
       LoadFails(f, 126, "The specified module could not be found.");
     },
     "ooooooo ooooFF--",
     false,
     {{"dependencies.missing", "[vhssldep.dll]"}, {"load.error", "126"}},
     {"  FAIL  load               failed: error 126, The specified module could not be found."}},
    // Where the search flags are refused, the second load's search decides: the server's
    // folder is not among its places, and the report names the ones it has.
    {"a dependency not found by the second load",
     [](Findings& f) {
       f.searchFlags = false;
       f.dependencies->push_back({"vhssldep.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
       LoadFails(f, 126, "The specified module could not be found.");
       f.load->retried = true;
       f.load->search = vh::kiv::osdep::LibrarySearch::AlteredSearchPath;
     },
     "ooooooo ooooFF--",
     false,
     {{"load.flags", "LOAD_WITH_ALTERED_SEARCH_PATH"}, {"load.retried", "true"}},
     {"  FAIL  dependency         vhssldep.dll (needed by vhsslinit.dll): not found beside the "
      "library, in System32, in the 16-bit system folder, in the Windows folder, in the server's "
      "working directory or in the folders of PATH\n",
      "        search flags       missing: kernel32 has no AddDllDirectory",
      "by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH: the"}},
    {"a dependency not found by the first load",
     [](Findings& f) {
       f.dependencies->push_back({"vhssldep.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
       LoadFails(f, 126, "The specified module could not be found.");
     },
     "ooooooo ooooFF--",
     false,
     {{"load.flags", "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"}},
     {"not found beside the library, in the server directory or in System32\n"}},
    {"the library is a program",
     [](Findings& f) {
       f.image->isDll = false;
       f.symbolFound = false;
       f.symbolError = "The specified procedure could not be found.";
       f.initResult.reset();
       f.libraryStarts = false;
     },
     "ooooooo oooFooF-",
     false,
     {{"image.isDll", "false"}, {"VHSSLINIT_Init.found", "false"}},
     {"  FAIL  machine            PE32, i386 program (EXE), not a DLL, as the server"}},
    {"the library is of the other machine",
     [](Findings& f) {
       f.image = Image(kMachineAmd64, true);
       f.dependencies.reset();
       LoadFails(f, 193, "Bad EXE format.");
     },
     "ooooooo oooF-F--",
     false,
     {{"image.matchesServer", "false"},
      {"image.format", "PE32+"},
      {"dependencies.checked", "false"}},
     {"  FAIL  machine            PE32+, x86-64 DLL; the server is PE32, i386, a 32-bit server",
      "  --    dependencies       not checked"}},
    {"the library could not be loaded",
     [](Findings& f) { LoadFails(f, 126, "The specified module could not be found."); },
     "ooooooo oooooF--",
     false,
     {{"load.loaded", "false"},
      {"load.errorText", "The specified module could not be found."},
      {"VHSSLINIT_Init.lookedUp", "false"},
      {"expectedLogLine", "Could not load VhSslInit shared library: load() failed"}},
     {"  --    VHSSLINIT_Init     not looked up",
      "The server's error log would say:\n    Could not load VhSslInit shared library: load() "
      "failed\n"}},
    {"no start function",
     [](Findings& f) {
       f.symbolFound = false;
       f.symbolError = "The specified procedure could not be found.";
       f.initResult.reset();
       f.libraryStarts = false;
       f.expectedLogText = "The specified procedure could not be found.";
     },
     "ooooooo ooooooF-",
     false,
     {{"VHSSLINIT_Init.found", "false"},
      {"VHSSLINIT_Init.error", "The specified procedure could not be found."},
      {"VHSSLINIT_Init.called", "false"}},
     {"  FAIL  VHSSLINIT_Init     not exported: The specified procedure could not be found."}},
    // The module takes any result but 0 as a start.
    {"VHSSLINIT_Init returned -1",
     [](Findings& f) { f.initResult = -1; },
     "ooooooo oooooooo",
     true,
     {{"VHSSLINIT_Init.result", "-1"}},
     {"  ok    VHSSLINIT_Init()   returned -1 (started)"}},
    {"VHSSLINIT_Init returned 0",
     [](Findings& f) {
       f.initResult = 0;
       f.libraryStarts = false;
       f.expectedLogText = "VHSSLINIT failed";
     },
     "ooooooo oooooooF",
     false,
     {{"VHSSLINIT_Init.result", "0"},
      {"expectedLogLine", "Could not load VhSslInit shared library: VHSSLINIT failed"}},
     {"  FAIL  VHSSLINIT_Init()   returned 0 (its own start failed)"}},
    {"VHSSLINIT_Init not called",
     [](Findings& f) { f.initResult.reset(); },
     "ooooooo ooooooo-",
     true,
     {{"VHSSLINIT_Init.callRequested", "false"},
      {"VHSSLINIT_Init.called", "false"},
      {"VHSSLINIT_Init.result", "null"}},
     {"  ok    VHSSLINIT_Init     exported (not called; --init calls it)",
      "Result: the library would load and exports VHSSLINIT_Init, but VHSSLINIT_Init was not "
      "called"}},
    {"the library file is missing",
     [](Findings& f) {
       f.file = vh::vhsslcheck::FileState::Missing;
       f.image.reset();
       f.dependencies.reset();
       LoadFails(f, 126, "The specified module could not be found.");
     },
     "ooooooo ooF--F--",
     false,
     {{"library.file", "missing"}, {"image", "null"}},
     {"  FAIL  file               not present", "  --    machine            not checked"}},
    {"an empty shared directory",
     [](Findings& f) {
       NoLibraryPath(f);
       f.sharedDir = "";
       f.libraryPath = "vhssl\\vhsslinit.dll";
       f.expectedLogText = "load() failed";
     },
     "ooooooo FF------",
     false,
     {{"library.fullyQualified", "false"},
      {"load.tried", "false"},
      {"load.error", "0"},
      {"load.flags", "null"},
      {"image", "null"},
      {"dependencies.checked", "false"}},
     {"  FAIL  shared directory   (empty)", "  FAIL  library path       vhssl\\vhsslinit.dll",
      "  --    load               not tried"}},
    {"no shared directory",
     [](Findings& f) {
       NoLibraryPath(f);
       f.sharedDir.reset();
       f.source.reset();
       f.sharedDirError = "Not found: Varnholt Shared Directory";
       f.expectedLogText = "Not found: Varnholt Shared Directory";
     },
     "ooooooo F-------",
     false,
     {{"sharedDirectory.found", "false"},
      {"sharedDirectory.source", "null"},
      {"sharedDirectory.error", "Not found: Varnholt Shared Directory"},
      {"library.path", "null"}},
     {"  FAIL  shared directory   none found: Not found: Varnholt Shared Directory"}},
    // The server's side.
    {"the server's program cannot be read",
     [](Findings& f) {
       f.server->programImage->problem = "truncated: the file ends inside its COFF header";
     },
     "Fooooo- oooooooo",
     false,
     {{"server.programImage.valid", "false"},
      {"server.programImage.problem", "truncated: the file ends inside its COFF header"},
      {"server.toolMatchesServer", "null"},
      {"server.loadsModule", "false"}},
     {"  FAIL  server program     C:\\srv\\appweb.exe: truncated: the file ends inside its COFF "
      "header",
      "The server would not load it"}},
    {"a server of the other size",
     [](Findings& f) { f.server->programImage = Image(kMachineAmd64, false); },
     "ooooF-F oooFoooo",
     false,
     {{"server.toolMatchesServer", "false"},
      {"server.moduleImage.matchesServer", "false"},
      {"server.exportsEntry", "null"},
      {"image.matchesServer", "false"}},
     {"  FAIL  tool               this tool is 32-bit, the server 64-bit",
      "fix: run the vhsslcheck.exe of the win64 package",
      "  FAIL  module machine     PE32, i386 DLL; the server is PE32+, x86-64, a 64-bit server"}},
    {"no appweb.exe, a configuration named",
     [](Findings& f) {
       f.server->program.reset();
       f.server->programImage.reset();
       f.server->confGiven = true;
     },
     "-ooooo- oooooooo",
     true,
     {{"server.program", "null"}, {"server.toolMatchesServer", "null"}},
     {"  --    server program     no appweb.exe in the server directory",
      "  ok    configuration      C:\\srv\\appweb.conf (--conf)"}},
    {"no configuration",
     [](Findings& f) {
       f.server->conf.reset();
       f.server->scan = vh::vhsslcheck::ConfigScan();
       NoModuleFile(f);
     },
     "oF----o oooooooo",
     false,
     {{"server.conf", "null"},
      {"server.loadModuleLine", "null"},
      {"server.loadModuleText", "null"},
      {"server.moduleFile", "null"},
      {"server.module", "null"},
      {"server.exportsEntry", "null"}},
     {"  FAIL  configuration      not found; looked at C:\\srv\\appweb.conf"}},
    {"no LoadModule line",
     [](Findings& f) {
       f.server->scan = vh::vhsslcheck::ConfigScan();
       NoModuleFile(f);
     },
     "ooF---o oooooooo",
     false,
     {{"server.loadModuleLine", "null"},
      {"server.loadModuleText", "null"},
      {"server.moduleFile", "null"}},
     {"  FAIL  LoadModule line    none for vhSslInitModule"}},
    {"the module file not found",
     [](Findings& f) { NoModuleFile(f); },
     "oooF--o oooooooo",
     false,
     {{"server.module", "null"}, {"server.moduleImage", "null"}, {"server.exportsEntry", "null"}},
     {"  FAIL  module file        not found: mod_vhssl"}},
    {"the module file does not export the entry",
     [](Findings& f) {
       f.server->moduleImage->exports.clear();
       f.server->exportsEntry = false;
     },
     "oooooFo oooooooo",
     false,
     {{"server.exportsEntry", "false"}, {"server.moduleImage.matchesServer", "true"}},
     {"  FAIL  module entry       does not export maVhSslInitModuleInit"}},
    {"the module file is a program",
     [](Findings& f) { f.server->moduleImage->isDll = false; },
     "ooooF-o oooooooo",
     false,
     {{"server.moduleImage.matchesServer", "true"},
      {"server.moduleImage.isDll", "false"},
      {"server.exportsEntry", "null"}},
     {"  FAIL  module machine     PE32, i386 program; the server is PE32, i386, a 32-bit server"}},
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class ReportVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// Each step's verdict, the outcome, and what both writers make of them.
TEST_P(ReportVerdicts, JudgedOnceAndRenderedByBoth) {
  const VerdictCase& c = GetParam();
  Findings f = Sound();
  c.change(f);
  vh::vhsslcheck::Judge(f);
  EXPECT_EQ(Marks(f.verdicts), c.marks);
  EXPECT_EQ(f.wouldStart, c.wouldStart);
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.wouldStart ? "true" : "false");
  for (const auto& [path, value] : c.json) EXPECT_EQ(JsonAsText(root.at(path)), value) << path;
  const std::string text = RenderText(f);
  for (const char* part : c.text) EXPECT_NE(text.find(part), std::string::npos) << part << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportVerdicts, ::testing::ValuesIn(kVerdictCases),
                         [](const auto& info) {
                           // "a server of the other size": AServerOfTheOtherSize
                           std::string name;
                           bool raise = true;
                           for (const char* p = info.param.name; *p != 0; ++p) {
                             const unsigned char c = static_cast<unsigned char>(*p);
                             if (std::isalnum(c))
                               name += raise ? static_cast<char>(std::toupper(c)) : *p;
                             raise = c == ' ';
                           }
                           return name;
                         });

// Only the value that gave the directory, and only in the view the module reads, is
// marked used; in both writers.
TEST(Report, OnlyTheSourcesValueInTheModulesViewIsUsed) {
  using Source = vh::kiv::osdep::VHSharedDirSource;
  struct Case {
    std::optional<Source> source;
    bool sharedUsed;
    bool vhDirUsed;
  } const cases[] = {{Source::SharedDirValue, true, false},
                     {Source::VhDirValue, false, true},
                     {Source::ProgramFiles, false, false},
                     {std::nullopt, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(vh::vhsslcheck::SourceName(c.source));
    Findings f = Sound();
    RegistryValue& vhDir = f.views[0].values[1];
    vhDir.present = true;
    vhDir.type = 1;
    vhDir.text = "C:\\R";
    vhDir.moduleReads = true;
    // The same values in the other view.
    f.views[1].keyPresent = true;
    f.views[1].values = f.views[0].values;
    f.source = c.source;
    vh::vhsslcheck::Judge(f);
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
    const Json* views = root.at("registry");
    ASSERT_NE(views, nullptr);
    ASSERT_EQ(views->items.size(), 2u);
    for (std::size_t view = 0; view < 2; ++view) {
      const Json* values = views->items[view].at("values");
      ASSERT_NE(values, nullptr);
      ASSERT_EQ(values->items.size(), 2u);
      const bool read = view == 0;
      EXPECT_EQ(f.views[view].values[0].used, read && c.sharedUsed) << view;
      EXPECT_EQ(f.views[view].values[1].used, read && c.vhDirUsed) << view;
      EXPECT_EQ(JsonAsText(values->items[0].at("used")), read && c.sharedUsed ? "true" : "false");
      EXPECT_EQ(JsonAsText(values->items[1].at("used")), read && c.vhDirUsed ? "true" : "false");
    }
    const std::string text = RenderText(f);
    const std::size_t marked = text.find("<- used");
    EXPECT_EQ(marked != std::string::npos, c.sharedUsed || c.vhDirUsed) << text;
    if (marked != std::string::npos) {
      EXPECT_EQ(text.find("<- used", marked + 1), std::string::npos) << "used twice:\n" << text;
    }
  }
}

}  // namespace

namespace {

// A module that would start, in a chain whose vhssl folder Everyone may add files to
// and whose library's signature is damaged: both reports say so, and neither passes.
TEST(Report, AnUnsafeChainFailsWhileTheModuleWouldStart) {
  using vh::vhsslcheck::ChainObject;
  using vh::vhsslcheck::FolderUse;
  using vh::vhsslcheck::ObjectKind;
  Findings f;
  f.libraryStarts = true;
  f.permissions.checked = true;
  ChainObject& safe = f.permissions.objects.emplace_back();
  safe.path = "C:\\";
  safe.roles = {{vh::vhsslcheck::ChainRole::DriveRoot}};
  safe.security.emplace().owner = "S-1-5-18";
  ChainObject& vhssl = f.permissions.objects.emplace_back();
  vhssl.path = "C:\\V\\vhssl";
  vhssl.roles = {{vh::vhsslcheck::ChainRole::VhsslFolder}};
  vhssl.use = FolderUse::Searched;
  vhssl.kind = ObjectKind::Folder;
  vhssl.security.emplace().owner = "S-1-5-32-544";
  vhssl.security->aces.push_back({true, 0, 0x2, "S-1-1-0"});
  ChainObject& locked = f.permissions.objects.emplace_back();
  locked.path = "C:\\V";
  locked.roles = {{vh::vhsslcheck::ChainRole::FolderOnTheWay}};
  locked.readError = "Access is denied.";
  vh::vhsslcheck::SignatureFinding& signature = f.signatures.emplace_back();
  signature.file = "C:\\V\\vhssl\\vhsslinit.dll";
  signature.role = vh::vhsslcheck::SignedFile::Library;
  signature.trustResult = 0x80096010;
  signature.signer = "CN=Someone";
  vh::vhsslcheck::Judge(f);
  EXPECT_TRUE(f.wouldStart);
  EXPECT_FALSE(f.chainSafe);
  EXPECT_FALSE(f.passed);

  const std::string text = RenderText(f);
  for (const char* line :
       {"  FAIL  permissions        C:\\V\\vhssl (the vhssl folder, searched first)\n",
        "                           Everyone may add file\n",
        "                           fix: icacls \"C:\\V\\vhssl\" /remove:g *S-1-1-0\n",
        "        permissions        C:\\V (folder on the way): not read: Access is denied.\n",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two parts
        "  FAIL  signature          vhsslinit.dll: signed by \"CN=Someone\", but its digest does "
        "not match\n",
        "Result: NOT SAFE: "}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("  ok    permissions"), std::string::npos) << text;

  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_FALSE(root.at("passed")->boolean);
  EXPECT_TRUE(root.at("wouldStart")->boolean);
  EXPECT_FALSE(root.at("permissions.ok")->boolean);
  const Json* objects = root.at("permissions.objects");
  ASSERT_NE(objects, nullptr);
  ASSERT_EQ(objects->items.size(), 3u);
  EXPECT_TRUE(objects->items[0].at("mayChange")->items.empty());
  ASSERT_EQ(objects->items[1].at("mayChange")->items.size(), 1u);
  EXPECT_EQ(objects->items[1].at("mayChange")->items[0].at("sid")->text, "S-1-1-0");
  EXPECT_EQ(objects->items[2].at("readError")->text, "Access is denied.");
  EXPECT_FALSE(root.at("signatures.library.digestIntact")->boolean);
  EXPECT_TRUE(root.at("signatures.library.damaged")->boolean);
}

// An owner who is no administrator, named as the system names the account, with a
// right of its own besides the one every owner has; and an object without a DACL.
TEST(Report, OwnersAndObjectsWithoutADacl) {
  using vh::vhsslcheck::ChainObject;
  using vh::vhsslcheck::ObjectKind;
  Findings f;
  f.libraryStarts = true;
  f.permissions.checked = true;
  f.permissions.names = {{"S-1-5-21-1-2-3-1001", "HOST\\ann"}};
  ChainObject& owned = f.permissions.objects.emplace_back();
  owned.path = "C:\\V\\vhssl\\vhsslinit.dll";
  owned.roles = {{vh::vhsslcheck::ChainRole::Library}};
  owned.kind = ObjectKind::File;
  owned.security.emplace().owner = "S-1-5-21-1-2-3-1001";
  owned.security->aces.push_back({true, 0x10, 0x2, "S-1-5-21-1-2-3-1001"});
  ChainObject& open = f.permissions.objects.emplace_back();
  open.path = "C:\\V";
  open.roles = {{vh::vhsslcheck::ChainRole::FolderOnTheWay}};
  open.security.emplace().owner = "S-1-5-32-544";
  open.security->hasDacl = false;
  vh::vhsslcheck::Judge(f);
  const std::string text = RenderText(f);
  for (const char* line :
       {"                           HOST\\ann owns it (an owner may always rewrite the DACL); it "
        "may also write data (inherited)\n",
        "                           fix: icacls \"C:\\V\\vhssl\\vhsslinit.dll\" /setowner "
        "*S-1-5-32-544 && icacls \"C:\\V\\vhssl\\vhsslinit.dll\" /inheritance:d && icacls "
        "\"C:\\V\\vhssl\\vhsslinit.dll\" /remove:g *S-1-5-21-1-2-3-1001\n",
        "                           has no DACL: everyone may do anything\n",
        "                           fix: icacls \"C:\\V\" /grant:r *S-1-5-18:(OI)(CI)F "
        "*S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_FALSE(f.passed);
}

}  // namespace

namespace {

// Columns a UTF-8 line takes: one a character.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return columns;
}

}  // namespace

// A step's notes and fix are wrapped at spaces, to 100 columns counted in characters;
// a found value (a path with blanks, a command line) stays whole on one line, even
// where it is longer than that; a paragraph keeps its own indent; JSON has each
// paragraph whole, with plain spaces.
TEST(Report, NotesAreWrappedAtSpacesAndValuesStayWhole) {
  using vh::vhsslcheck::kUnbroken;
  Findings f;
  Judge(f);
  std::string prose;
  for (int i = 0; i < 40; ++i) prose += (i ? " " : "") + std::string("word") + std::to_string(i);
  std::string accented;
  for (int i = 0; i < 30; ++i) accented += (i ? " " : "") + std::string("\xc3\xa9\xc3\xa9\xc3\xa9");
  std::string path = "C:\\Program Files (x86)\\" + std::string(90, 'p') + "\\vhsslinit.dll";
  std::string unbroken = path;
  std::replace(unbroken.begin(), unbroken.end(), ' ', kUnbroken);
  // A command line is one value: all of it stays on its line.
  std::string command = "icacls \"" + path + "\" /remove:g *S-1-1-0";
  std::replace(command.begin(), command.end(), ' ', kUnbroken);
  f.steps = {{Mark::Fail,
              "library path",
              "in " + unbroken,
              {prose, "  " + unbroken, accented, "a short one"},
              command}};
  const std::string text = RenderText(f);
  const std::string indent(27, ' ');
  std::vector<std::string> lines;
  const std::size_t first = text.find("  FAIL  library path");
  const std::size_t last = text.find("\n\n", first);
  for (std::size_t at = first; at < last;) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_GE(lines.size(), 6u) << text;
  EXPECT_EQ(lines[0], "  FAIL  library path       in " + path);
  std::string words;
  bool pathAlone = false;
  bool accentedWrapped = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    SCOPED_TRACE(line);
    ASSERT_EQ(line.compare(0, indent.size(), indent), 0) << text;
    if (line.find(path) == std::string::npos) {
      EXPECT_LE(Columns(line), 100u);
    }
    pathAlone = pathAlone || line == indent + "  " + path;
    accentedWrapped = accentedWrapped || (line.size() > 100 && Columns(line) <= 100);
    if (line.rfind(indent + "word", 0) == 0) words += (words.empty() ? "" : " ") + line.substr(27);
  }
  EXPECT_EQ(words, prose);
  EXPECT_TRUE(pathAlone) << text;
  EXPECT_TRUE(accentedWrapped) << "a line of two-byte letters is cut by its bytes\n" << text;
  EXPECT_EQ(lines.back(), indent + "fix: icacls \"" + path + "\" /remove:g *S-1-1-0");
  EXPECT_EQ(lines[lines.size() - 2], indent + "a short one");

  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  const Json* steps = root.at("steps");
  ASSERT_NE(steps, nullptr);
  ASSERT_EQ(steps->items.size(), 1u);
  const Json& step = steps->items[0];
  EXPECT_EQ(step.at("mark")->text, "fail");
  EXPECT_EQ(step.at("detail")->text, "in " + path);
  ASSERT_EQ(step.at("notes")->items.size(), 4u);
  EXPECT_EQ(step.at("notes")->items[0].text, prose);
  EXPECT_EQ(step.at("notes")->items[1].text, "  " + path);
  EXPECT_EQ(step.at("fix")->text, "icacls \"" + path + "\" /remove:g *S-1-1-0");
}

namespace {

// A chain of one object that only SYSTEM may change.
void SafeChain(Findings& f) {
  f.permissions.checked = true;
  vh::vhsslcheck::ChainObject& root = f.permissions.objects.emplace_back();
  root.path = "C:\\";
  root.roles = {{vh::vhsslcheck::ChainRole::DriveRoot}};
  root.security.emplace().owner = "S-1-5-18";
}

// The library signed by CN=Someone, with WinVerifyTrust's answer `result`.
void Sign(Findings& f, std::uint32_t result) {
  vh::vhsslcheck::SignatureFinding& s = f.signatures.emplace_back();
  s.file = "C:\\V\\vhssl\\vhsslinit.dll";
  s.role = vh::vhsslcheck::SignedFile::Library;
  s.trustResult = result;
  s.signer = "CN=Someone";
}

// Each verdict of the JSON report from its own verdict: a module that would not start
// in a safe chain, a signature intact but untrusted, a damaged one, a library that
// faults in its start or in a DllMain the loader catches, or does not finish.
TEST(Report, EachJsonVerdictFromItsOwn) {
  using vh::vhsslcheck::LibraryFault;
  using vh::vhsslcheck::LoadResult;
  struct VerdictCase {
    const char* name;
    void (*setUp)(Findings& f);
    std::vector<std::pair<const char*, const char*>> json;
    std::vector<const char*> lines;  // each part of one line of the text report
  };
  const VerdictCase cases[] = {
      {"a module that would not start, in a safe chain",
       [](Findings& f) {
         SafeChain(f);
         f.libraryStarts = false;
       },
       {{"wouldStart", "false"}, {"chainSafe", "true"}, {"passed", "false"}},
       {"Result: the module would NOT start."}},
      {"a signature intact but untrusted",
       [](Findings& f) {
         SafeChain(f);
         f.libraryStarts = true;
         Sign(f, 0x800B0109);
       },
       {{"signatures.library.damaged", "false"},
        {"signatures.library.digestIntact", "true"},
        {"chainSafe", "true"},
        {"passed", "true"}},
       {"signature          vhsslinit.dll: signed by \"CN=Someone\""}},
      {"a damaged signature",
       [](Findings& f) {
         SafeChain(f);
         f.libraryStarts = true;
         Sign(f, 0x80096010);
       },
       {{"signatures.library.damaged", "true"},
        {"wouldStart", "true"},
        {"chainSafe", "false"},
        {"passed", "false"}},
       {"Result: NOT SAFE"}},
      {"a fault in VHSSLINIT_Init",
       [](Findings& f) {
         SafeChain(f);
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         f.fault = LibraryFault{LibraryFault::Stage::Init, 0xC0000005, "0x6A001234",
                                "C:\\V\\vhssl\\vhsslinit.dll"};
       },
       {{"load.loaded", "true"},
        {"load.fault.stage", "init"},
        {"load.fault.caught", "false"},
        {"load.fault.code", "3221225477"},
        {"load.fault.address", "0x6A001234"},
        {"VHSSLINIT_Init.called", "false"},
        {"wouldStart", "false"},
        {"chainSafe", "true"}},
       {"ok    load",
        "FAIL  VHSSLINIT_Init()   faulted with exception 0xC0000005 at 0x6A001234 in "
        "C:\\V\\vhssl\\vhsslinit.dll",
        "The start-up library faulted: the server would end with it"}},
      {"a fault in DllMain that the loader caught",
       [](Findings& f) {
         SafeChain(f);
         f.load = LoadResult{998, "Invalid access to memory location."};
         LibraryFault& fault = f.fault.emplace();
         fault.code = 0xC0000005;
         fault.caught = true;
         f.expectedLogText = "load() failed";
       },
       {{"load.loaded", "false"},
        {"load.error", "998"},
        {"load.fault.caught", "true"},
        {"load.fault.stage", "load"},
        {"load.fault.timedOut", "false"},
        {"wouldStart", "false"}},
       {"FAIL  load               failed: error 998, Invalid access to memory location.",
        "the library faulted with exception 0xC0000005 in its DllMain, which the"}},
      {"a start that does not finish",
       [](Findings& f) {
         SafeChain(f);
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         LibraryFault& fault = f.fault.emplace();
         fault.stage = LibraryFault::Stage::Init;
         fault.timedOut = true;
       },
       {{"load.fault.timedOut", "true"}, {"load.fault.code", "0"}, {"wouldStart", "false"}},
       {"FAIL  VHSSLINIT_Init()   did not finish within 60 s",
        "The start-up library does not finish: the server would hang."}},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    c.setUp(f);
    Judge(f);
    Json root;
    std::string error;
    ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
    for (const auto& [path, value] : c.json) {
      EXPECT_EQ(JsonAsText(root.at(path)), value) << path;
    }
    const std::string text = RenderText(f);
    for (const char* line : c.lines) EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

// The report's last line, which an administrator reads as the answer: a chain someone
// else may change ends in a stop whatever the module itself would do, and that verdict
// stays above it in words that are no "Result: OK".
TEST(Report, AnUnsafeReportEndsInAStop) {
  struct LastLineCase {
    const char* name;
    bool safe;
    void (*setUp)(Findings& f);
    const char* moduleVerdict;  // a line of the text, the module's own verdict
  };
  const LastLineCase cases[] = {
      {"started", false,
       [](Findings& f) {
         f.libraryStarts = true;
         f.initResult = 1;
       },
       "Apart from who may change it, the module itself: it would start.\n"},
      {"not called", false, [](Findings& f) { f.libraryStarts = true; },
       "Apart from who may change it, the module itself: the library would load and exports "
       "VHSSLINIT_Init, but VHSSLINIT_Init was not called\n"},
      {"would not start", false,
       [](Findings& f) {
         f.libraryStarts = false;
         f.expectedLogText = "load() failed";
       },
       "Apart from who may change it, the module itself: the module would NOT start. The "
       "server's error log would say:\n"},
      {"--no-server", false,
       [](Findings& f) {
         f.serverChecked = false;
         f.libraryStarts = true;
         f.initResult = 1;
       },
       "Apart from who may change it, the module itself: the module's own steps pass and "
       "VHSSLINIT_Init started"},
      {"safe and started", true,
       [](Findings& f) {
         f.libraryStarts = true;
         f.initResult = 1;
       },
       "Result: OK, the module would start.\n"},
  };
  for (const LastLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    SafeChain(f);
    c.setUp(f);
    if (!c.safe) Sign(f, 0x80096010);
    Judge(f);
    ASSERT_EQ(f.chainSafe, c.safe);
    const std::string text = RenderText(f);
    ASSERT_FALSE(text.empty());
    const std::size_t lastStart = text.rfind('\n', text.size() - 2);
    const std::string last = text.substr(lastStart == std::string::npos ? 0 : lastStart + 1);
    EXPECT_NE(text.find(c.moduleVerdict), std::string::npos) << text;
    if (c.safe) {
      EXPECT_EQ(last, c.moduleVerdict) << text;
      continue;
    }
    EXPECT_EQ(last, "NOT SAFE: do not start the server until those FAIL lines are fixed.\n")
        << text;
    EXPECT_NE(text.find("\nResult: NOT SAFE: someone other than the administrators may change"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Result: OK"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nOK"), std::string::npos) << text;
  }
}

}  // namespace
