// The text renderer: the registry's values a line each, one line a step with its mark,
// label and detail in their columns, notes and fixes wrapped below, every control
// character from outside escaped, and the result last, where a chain someone else may
// change ends in a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FindingsFixtures.h"
#include "tools/vhsslcheck/report/TextReport.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::Mark;
using vh::vhsslcheck::RegistryValue;
using vh::vhsslcheck::RenderText;
using vh::vhsslcheck::Step;
using vhtest::View;

// Findings with awkward text in every field: each shown on its line, escaped, and the
// long value cut.
TEST(TextReport, TextOfAwkwardFindings) {
  const std::string text = RenderText(vhtest::Awkward());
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
TEST(TextReport, ControlCharactersFromOutsideAreEscaped) {
  Findings f;
  f.views = {View(32, true, false)};
  f.views[0].keyProblem = "denied\x1b]0;title\x07";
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

// A step a line: its mark, its label padded to its column (a longer one kept whole),
// its detail with the spaces kept together as spaces; in the order of the steps.
TEST(TextReport, StepLinesInTheirColumns) {
  const struct {
    Step step;
    const char* line;
  } cases[] = {
      {{Mark::Fact, "search flags", "missing", {}, {}}, "        search flags       missing\n"},
      {{Mark::Ok, "load", "loaded", {}, {}}, "  ok    load               loaded\n"},
      {{Mark::Fail, "machine", "PE32+", {}, {}}, "  FAIL  machine            PE32+\n"},
      {{Mark::NotReached, "VHSSLINIT_Init", "not looked up", {}, {}},
       "  --    VHSSLINIT_Init     not looked up\n"},
      {{Mark::Ok, "a label of nineteen", "d", {}, {}}, "  ok    a label of nineteen d\n"},
      {{Mark::Ok,
        "file",
        "in C:\\Program\x1f"
        "Files\x1f(x86)",
        {},
        {}},
       "  ok    file               in C:\\Program Files (x86)\n"},
  };
  Findings f;
  std::string lines;
  for (const auto& c : cases) {
    f.steps.push_back(c.step);
    lines += c.line;
  }
  const std::string text = RenderText(f);
  EXPECT_NE(text.find("\n\n" + lines + "\n"), std::string::npos) << lines << "\n" << text;
}

// A registry value a line, by what it holds; in the view the module reads, what the
// module made of it after it.
TEST(TextReport, RegistryValuesByWhatTheyHold) {
  struct Case {
    const char* name;
    void (*set)(RegistryValue&);
    const char* shown;  // after the name's column
    const char* mark;   // after that, in the module's view
  } const cases[] = {
      {"not present", [](RegistryValue&) {}, "not present", ""},
      {"unreadable",
       [](RegistryValue& v) {
         v.present = true;
         v.readProblem = "it kept changing while it was read";
         v.moduleError = "More data is available.";
       },
       "present, but it kept changing while it was read",
       "  <- passed over: More data is available."},
      {"the text that gave the directory",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 1;
         v.size = 10;
         v.text = "C:\\V";
         v.moduleReads = true;
         v.used = true;
       },
       "REG_SZ \"C:\\V\"", "  <- used"},
      {"a text read but not needed",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 2;
         v.size = 34;
         v.text = "%ProgramFiles%\\V";
         v.moduleReads = true;
       },
       "REG_EXPAND_SZ \"%ProgramFiles%\\V\"", "  (readable, not needed: VHSHAREDDIR comes first)"},
      // The module reads only the two string types: any other is shown as it sees it.
      {"a number",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 4;
         v.size = 4;
         v.moduleError = "Unsupported type";
       },
       "not a string: REG_DWORD, 4 bytes", "  <- passed over: Unsupported type"},
      {"a large number",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 11;
         v.size = 8;
       },
       "not a string: REG_QWORD, 8 bytes", "  <- passed over: "},
      {"a list of texts",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 7;
         v.size = 24;
       },
       "not a string: REG_MULTI_SZ, 24 bytes", "  <- passed over: "},
      {"no bytes",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 3;
       },
       "not a string: REG_BINARY, 0 bytes", "  <- passed over: "},
      {"one byte",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 3;
         v.size = 1;
       },
       "not a string: REG_BINARY, 1 byte", "  <- passed over: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryValue value;
    value.name = "VHDIR";
    c.set(value);
    Findings f;
    f.views = {View(32, true, true, {value}), View(64, false, true, {value})};
    const std::string text = RenderText(f);
    const std::string read =
        "Registry, HKLM\\Software\\Varnholt\\Common\\Installer, 32-bit view (read by a 32-bit "
        "mod_vhssl.dll, as this check):\n";
    const std::string other =
        "Registry, HKLM\\Software\\Varnholt\\Common\\Installer, 64-bit view (read by a 64-bit "
        "mod_vhssl.dll; not this check's):\n";
    const std::string line = std::string("    VHDIR        ") + c.shown;
    EXPECT_NE(text.find(read + line + c.mark + "\n" + other + line + "\n"), std::string::npos)
        << text;
  }
  // A key not there, or one that cannot be opened, stands for its values.
  Findings f;
  f.views = {View(32, true, false), View(64, false, false)};
  f.views[1].keyProblem = "Access is denied.";
  const std::string text = RenderText(f);
  EXPECT_NE(text.find("check):\n    the key is not present\nRegistry"), std::string::npos) << text;
  EXPECT_NE(text.find("check's):\n    the key cannot be opened: Access is denied.\n"),
            std::string::npos)
      << text;
}

// Each hint on a line of its own after the steps, in order, and before the result.
TEST(TextReport, HintsAreFixLinesBeforeTheResult) {
  Findings f;
  f.steps = {{Mark::Fail, "load", "failed", {}, {}}};
  f.hints = {"write the path out in full, as REG_SZ.", "use a drive letter."};
  f.wouldStart = true;
  f.initResult = 1;
  const std::string text = RenderText(f);
  EXPECT_NE(text.find("  FAIL  load               failed\n\n"
                      "Fix: write the path out in full, as REG_SZ.\n"
                      "Fix: use a drive letter.\n\n"
                      "Result: OK"),
            std::string::npos)
      << text;
  f.hints.clear();
  EXPECT_EQ(RenderText(f).find("Fix: "), std::string::npos);
}

// The result in a safe chain, from the outcome and what it rests on: a start, one whose
// VHSSLINIT_Init was not called, an outcome the tool cannot know, a fault, the server's
// side, --no-server, the log line.
TEST(TextReport, TheResultLine) {
  using vh::vhsslcheck::LibraryFault;
  struct Case {
    const char* name;
    void (*set)(Findings&);
    const char* ending;  // the text's last lines
  };
  const Case cases[] = {
      {"started",
       [](Findings& f) {
         f.wouldStart = true;
         f.libraryStarts = true;
         f.initResult = 1;
       },
       "\nResult: OK, the module would start.\n"},
      {"not called",
       [](Findings& f) {
         f.wouldStart = true;
         f.libraryStarts = true;
       },
       "\nResult: the library would load and exports VHSSLINIT_Init, but VHSSLINIT_Init was not "
       "called\n(--init calls it, as the server does): whether the module starts is not known.\n"},
      {"not known",
       [](Findings& f) {
         f.libraryStarts = true;
         f.initResult = 1;
         f.unknown = "an <If> this tool cannot evaluate";
       },
       "\nResult: NOT KNOWN whether the server would start the module: an <If> this tool cannot "
       "evaluate.\n"},
      // Only a module whose own steps pass leaves the server's side to decide.
      {"not known, where the module's steps fail",
       [](Findings& f) {
         f.unknown = "an <If> this tool cannot evaluate";
         f.expectedLogText = "load() failed";
       },
       "\nResult: the module would NOT start. The server's error log would say:\n"
       "    Could not load VhSslInit shared library: load() failed\n"},
      {"a fault", [](Findings& f) { f.fault.emplace().code = 0xC0000005; },
       "\nResult: the module would NOT start. The start-up library faulted: the server would end "
       "with it, and its log would say nothing.\n"},
      {"no end", [](Findings& f) { f.fault.emplace().timedOut = true; },
       "\nResult: the module would NOT start. The start-up library does not finish: the server "
       "would hang.\n"},
      {"a fault the loader caught",
       [](Findings& f) {
         f.fault.emplace().caught = true;
         f.expectedLogText = "load() failed";
       },
       "\nResult: the module would NOT start. The server's error log would say:\n"
       "    Could not load VhSslInit shared library: load() failed\n"},
      {"the server's side",
       [](Findings& f) {
         f.serverLoadsModule = false;
         f.expectedLogText = "load() failed";
       },
       "\nResult: the module would NOT start. The server would not load it: see the FAIL lines "
       "above.\n"},
      {"--no-server, started",
       [](Findings& f) {
         f.serverChecked = false;
         f.libraryStarts = true;
         f.initResult = 1;
       },
       "\nResult: the module's own steps pass and VHSSLINIT_Init started (--no-server: the "
       "server's side was not checked).\n"},
      {"--no-server, where the module's steps fail",
       [](Findings& f) {
         f.serverChecked = false;
         f.expectedLogText = "load() failed";
       },
       "\nResult: the module would NOT start. The server's error log would say:\n"
       "    Could not load VhSslInit shared library: load() failed\n"},
      {"--no-server, not called",
       [](Findings& f) {
         f.serverChecked = false;
         f.libraryStarts = true;
       },
       "\nResult: the module's own steps pass; VHSSLINIT_Init was not called (--init calls it)\n"
       "and the server's side was not checked (--no-server).\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    c.set(f);
    const std::string text = RenderText(f);
    const std::string ending = c.ending;
    ASSERT_GE(text.size(), ending.size()) << text;
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending) << text;
  }
}

// Columns a UTF-8 line takes: one a character.
std::size_t Columns(const std::string& line) {
  std::size_t columns = 0;
  for (const char c : line) columns += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  return columns;
}

// A step's notes and fix are wrapped at spaces, to 100 columns counted in characters;
// a found value (a path with blanks, a command line) stays whole on one line, even
// where it is longer than that; a paragraph keeps its own indent.
TEST(TextReport, NotesAreWrappedAtSpacesAndValuesStayWhole) {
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
}

// The report's last line, which an administrator reads as the answer: a chain someone
// else may change ends in a stop whatever the module itself would do, and that verdict
// stays above it in words that are no "Result: OK".
TEST(TextReport, AnUnsafeReportEndsInAStop) {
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
    vhtest::SafeChain(f);
    c.setUp(f);
    if (!c.safe) vhtest::Sign(f, 0x80096010);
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
