// The verdict of each step judged once, and what both renderers make of it: a table of
// situations, each a change to a sound install, with the marks Judge gives, the JSON's
// members and steps and the text's result for the same facts, so that neither renderer
// can say something else than the verdict.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FindingsFixtures.h"
#include "JsonReader.h"
#include "tools/vhsslcheck/report/JsonReport.h"
#include "tools/vhsslcheck/report/TextReport.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::Mark;
using vh::vhsslcheck::RenderJson;
using vh::vhsslcheck::RenderText;
using vhtest::Image;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::LoadFails;
using vhtest::NoLibraryPath;
using vhtest::NoModuleFile;
using vhtest::ParseJson;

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

// A step as the JSON's steps[] has it: its mark and label, a part of its detail (all of
// it where `whole`), and where given a part of one of its notes and of its fix.
struct StepPart {
  const char* mark;  // "ok", "fail", "notReached", "fact"
  const char* label;
  const char* detail;
  bool whole = false;
  const char* note = nullptr;
  const char* fix = nullptr;
};

bool Contains(const Json* text, const char* part) {
  return text != nullptr && text->kind == Json::Kind::String &&
         text->text.find(part) != std::string::npos;
}

bool Matches(const Json& step, const StepPart& e) {
  if (JsonAsText(step.at("mark")) != e.mark || JsonAsText(step.at("label")) != e.label) {
    return false;
  }
  if (e.whole ? JsonAsText(step.at("detail")) != e.detail
              : !Contains(step.at("detail"), e.detail)) {
    return false;
  }
  const Json* notes = step.at("notes");
  if (e.note != nullptr &&
      (notes == nullptr ||
       std::none_of(notes->items.begin(), notes->items.end(),
                    [&](const Json& note) { return Contains(&note, e.note); }))) {
    return false;
  }
  return e.fix == nullptr || Contains(step.at("fix"), e.fix);
}

std::string Listed(const Json& steps) {
  std::string out = "steps:\n";
  for (const Json& step : steps.items) {
    out += JsonAsText(step.at("mark")) + " | " + JsonAsText(step.at("label")) + " | " +
           JsonAsText(step.at("detail")) + "\n";
    for (const Json& note : step.at("notes")->items) out += "    note: " + note.text + "\n";
    if (JsonAsText(step.at("fix")) != "null")
      out += "    fix: " + JsonAsText(step.at("fix")) + "\n";
  }
  return out;
}

struct VerdictCase {
  const char* name;
  void (*change)(Findings&);  // from Sound()
  const char* marks;          // as Marks() writes them
  bool wouldStart;
  std::vector<std::pair<const char*, const char*>> json;  // members by path, as JsonAsText()
  std::vector<StepPart> steps;                            // each in the JSON's steps[]
  std::vector<const char*> text;  // each part of one line of the text, besides the steps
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
     {{"ok", "module entry", "exports maVhSslInitModuleInit"},
      {"ok", "dependencies", "all found: KERNEL32.dll", true},
      {"ok", "VHSSLINIT_Init()", "returned 1 (started)"}},
     {"Result: OK, the module would start."}},
    {"the import table is damaged",
     [](Findings& f) {
       f.image->importProblem = "the import table runs past the end of the file";
       LoadFails(f, 193, "Bad EXE format.");
     },
     "ooooooo ooooFF--",
     false,
     {{"image.problem", "null"},
      {"image.importProblem", "the import table runs past the end of the file"}},
     {{"fail", "dependencies", "the import table runs past the end of the file", true,
       "found: KERNEL32.dll"}},
     {}},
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
     {{"fail", "dependency",
       "vhssldep.dll (needed by vhsslinit.dll): found in the library directory, but it is built "
       "for x86-64 (PE32+)"}},
     {}},
    {"a dependency not found",
     [](Findings& f) {
       f.dependencies->push_back({"vhssldep.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
       LoadFails(f, 126, "The specified module could not be found.");
     },
     "ooooooo ooooFF--",
     false,
     {{"dependencies.missing", "[vhssldep.dll]"}, {"load.error", "126"}},
     {{"fail", "load", "failed: error 126, The specified module could not be found."}},
     {}},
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
     {{"fail", "dependency",
       "vhssldep.dll (needed by vhsslinit.dll): not found beside the library, in System32, in the "
       "16-bit system folder, in the Windows folder, in the server's working directory or in the "
       "folders of PATH",
       true},
      {"fact", "search flags", "missing: kernel32 has no AddDllDirectory"},
      {"fail", "load", "failed: error 126", false,
       "by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH: the"}},
     {}},
    {"a dependency not found by the first load",
     [](Findings& f) {
       f.dependencies->push_back({"vhssldep.dll", "vhsslinit.dll", {}, {}, {}, false, {}, {}});
       LoadFails(f, 126, "The specified module could not be found.");
     },
     "ooooooo ooooFF--",
     false,
     {{"load.flags", "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"}},
     {{"fail", "dependency",
       "vhssldep.dll (needed by vhsslinit.dll): not found beside the library, in the server "
       "directory or in System32",
       true}},
     {}},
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
     {{"fail", "machine", "PE32, i386 program (EXE), not a DLL, as the server"}},
     {}},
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
     {{"fail", "machine", "PE32+, x86-64 DLL; the server is PE32, i386, a 32-bit server"},
      {"notReached", "dependencies", "not checked"}},
     {}},
    {"the library could not be loaded",
     [](Findings& f) { LoadFails(f, 126, "The specified module could not be found."); },
     "ooooooo oooooF--",
     false,
     {{"load.loaded", "false"},
      {"load.errorText", "The specified module could not be found."},
      {"VHSSLINIT_Init.lookedUp", "false"},
      {"expectedLogLine", "Could not load VhSslInit shared library: load() failed"}},
     {{"notReached", "VHSSLINIT_Init", "not looked up"}},
     {"The server's error log would say:\n    Could not load VhSslInit shared library: load() "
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
     {{"fail", "VHSSLINIT_Init", "not exported: The specified procedure could not be found."}},
     {}},
    // The module takes any result but 0 as a start.
    {"VHSSLINIT_Init returned -1",
     [](Findings& f) { f.initResult = -1; },
     "ooooooo oooooooo",
     true,
     {{"VHSSLINIT_Init.result", "-1"}},
     {{"ok", "VHSSLINIT_Init()", "returned -1 (started)"}},
     {}},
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
     {{"fail", "VHSSLINIT_Init()", "returned 0 (its own start failed)"}},
     {}},
    {"VHSSLINIT_Init not called",
     [](Findings& f) { f.initResult.reset(); },
     "ooooooo ooooooo-",
     true,
     {{"VHSSLINIT_Init.callRequested", "false"},
      {"VHSSLINIT_Init.called", "false"},
      {"VHSSLINIT_Init.result", "null"}},
     {{"ok", "VHSSLINIT_Init", "exported (not called; --init calls it)"}},
     {"Result: the library would load and exports VHSSLINIT_Init, but VHSSLINIT_Init was not "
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
     {{"fail", "file", "not present"}, {"notReached", "machine", "not checked"}},
     {}},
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
     {{"fail", "shared directory", "(empty)"},
      {"fail", "library path", "vhssl\\vhsslinit.dll"},
      {"notReached", "load", "not tried"}},
     {}},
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
     {{"fail", "shared directory", "none found: Not found: Varnholt Shared Directory"}},
     {}},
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
     {{"fail", "server program",
       "C:\\srv\\appweb.exe: truncated: the file ends inside its COFF header"}},
     {"The server would not load it"}},
    {"a server of the other size",
     [](Findings& f) { f.server->programImage = Image(kMachineAmd64, false); },
     "ooooF-F oooFoooo",
     false,
     {{"server.toolMatchesServer", "false"},
      {"server.moduleImage.matchesServer", "false"},
      {"server.exportsEntry", "null"},
      {"image.matchesServer", "false"}},
     {{"fail", "tool", "this tool is 32-bit, the server 64-bit", false, nullptr,
       "run the vhsslcheck.exe of the win64 package"},
      {"fail", "module machine", "PE32, i386 DLL; the server is PE32+, x86-64, a 64-bit server"}},
     {}},
    {"no appweb.exe, a configuration named",
     [](Findings& f) {
       f.server->program.reset();
       f.server->programImage.reset();
       f.server->confGiven = true;
     },
     "-ooooo- oooooooo",
     true,
     {{"server.program", "null"}, {"server.toolMatchesServer", "null"}},
     {{"notReached", "server program", "no appweb.exe in the server directory"},
      {"ok", "configuration", "C:\\srv\\appweb.conf (--conf)"}},
     {}},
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
     {{"fail", "configuration", "not found; looked at C:\\srv\\appweb.conf"}},
     {}},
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
     {{"fail", "LoadModule line", "none for vhSslInitModule"}},
     {}},
    {"the module file not found",
     [](Findings& f) { NoModuleFile(f); },
     "oooF--o oooooooo",
     false,
     {{"server.module", "null"}, {"server.moduleImage", "null"}, {"server.exportsEntry", "null"}},
     {{"fail", "module file", "not found: mod_vhssl"}},
     {}},
    {"the module file does not export the entry",
     [](Findings& f) {
       f.server->moduleImage->exports.clear();
       f.server->exportsEntry = false;
     },
     "oooooFo oooooooo",
     false,
     {{"server.exportsEntry", "false"}, {"server.moduleImage.matchesServer", "true"}},
     {{"fail", "module entry", "does not export maVhSslInitModuleInit"}},
     {}},
    {"the module file is a program",
     [](Findings& f) { f.server->moduleImage->isDll = false; },
     "ooooF-o oooooooo",
     false,
     {{"server.moduleImage.matchesServer", "true"},
      {"server.moduleImage.isDll", "false"},
      {"server.exportsEntry", "null"}},
     {{"fail", "module machine", "PE32, i386 program; the server is PE32, i386, a 32-bit server"}},
     {}},
};

void PrintTo(const VerdictCase& c, std::ostream* out) { *out << c.name; }

class ReportVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// Each step's verdict, the outcome, and what both writers make of them.
TEST_P(ReportVerdicts, JudgedOnceAndRenderedByBoth) {
  const VerdictCase& c = GetParam();
  Findings f = vhtest::Sound();
  c.change(f);
  vh::vhsslcheck::Judge(f);
  EXPECT_EQ(Marks(f.verdicts), c.marks);
  EXPECT_EQ(f.wouldStart, c.wouldStart);
  Json root;
  std::string error;
  ASSERT_TRUE(ParseJson(RenderJson(f), root, error)) << error;
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), c.wouldStart ? "true" : "false");
  for (const auto& [path, value] : c.json) EXPECT_EQ(JsonAsText(root.at(path)), value) << path;
  const Json* steps = root.at("steps");
  ASSERT_NE(steps, nullptr);
  for (const StepPart& e : c.steps) {
    EXPECT_TRUE(std::any_of(steps->items.begin(), steps->items.end(),
                            [&](const Json& step) { return Matches(step, e); }))
        << "no step " << e.mark << " | " << e.label << " | " << e.detail
        << (e.note ? std::string(" | note: ") + e.note : "")
        << (e.fix ? std::string(" | fix: ") + e.fix : "") << "\n"
        << Listed(*steps);
  }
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

}  // namespace
