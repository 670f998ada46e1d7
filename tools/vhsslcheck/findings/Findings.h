// Everything the check found, step by step, as plain data, and each step's verdict,
// judged once here: the check fills in the facts on Windows, Judge adds the verdicts,
// and the two writers only render them. Text is UTF-8 throughout. The facts of each
// domain have a header of their own, included here: the registry's, the server's, the
// library's, the audit's, the steps, and the names the report gives them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/AuditFacts.h"
#include "tools/vhsslcheck/findings/LibraryFacts.h"
#include "tools/vhsslcheck/findings/Names.h"
#include "tools/vhsslcheck/findings/RegistryFacts.h"
#include "tools/vhsslcheck/findings/ServerFacts.h"
#include "tools/vhsslcheck/findings/Step.h"

namespace vh::vhsslcheck {

struct Verdicts {
  Mark program = Mark::NotReached;
  Mark conf = Mark::NotReached;
  Mark confRead = Mark::NotReached;  // the server reads it to its end
  Mark loadModule = Mark::NotReached;
  Mark listen = Mark::NotReached;  // it listens once it has started the modules
  Mark module = Mark::NotReached;
  Mark moduleMachine = Mark::NotReached;
  Mark moduleEntry = Mark::NotReached;
  Mark bitness = Mark::NotReached;  // the tool's against the server's
  Mark sharedDir = Mark::NotReached;
  Mark libraryPath = Mark::NotReached;
  Mark file = Mark::NotReached;
  Mark machine = Mark::NotReached;
  Mark dependencies = Mark::NotReached;
  Mark load = Mark::NotReached;
  Mark symbol = Mark::NotReached;
  Mark init = Mark::NotReached;
  Mark permissions = Mark::NotReached;
  Mark signatures = Mark::NotReached;
};

struct Findings {
  // The tool itself.
  std::string version;
  std::string commit;  // empty when not known
  Machine tool;
  std::string serverDir;
  bool serverDirGiven = false;

  // kernel32 has AddDllDirectory: the system has the loader's search flags (Windows 8,
  // or 7 / Server 2008 R2 with KB2533623).
  bool searchFlags = true;

  std::optional<ServerFindings> server;

  std::vector<RegistryView> views;  // the view the module reads first
  std::vector<SourceReading> sources;

  // The shared directory, chosen by the module's own locator, and its source; or the
  // locator's error.
  std::optional<std::string> sharedDir;
  std::optional<kiv::osdep::VHSharedDirSource> source;
  std::optional<std::string> sharedDirError;
  bool sharedDirChanged = false;  // the ANSI code page could not hold it unchanged
  // The server's byte join could not read it (a character replaced, or one written with
  // a byte that reads as ASCII), so the module joined over UTF-16.
  bool joinedInUtf16 = false;
  bool ansiLookalike = false;  // why: a byte that reads as ASCII, not a replacement

  // The path the module hands the loader, after the server's join and the ".dll".
  std::optional<std::string> libraryPath;
  bool pathFullyQualified = false;
  // The server's join made the leading pair of a network name (\\server\share) one
  // separator, as the join itself says.
  bool networkNameCollapsed = false;

  // The file at that path.
  FileState file = FileState::NotChecked;
  std::uint64_t fileSize = 0;
  std::optional<std::string> fileError;
  std::optional<PeImage> image;  // read when the file could be

  std::optional<std::vector<Dependency>> dependencies;  // every DLL looked for

  std::optional<LoadResult> load;  // the real load, with the module's search
  // Looked up once loaded: found, or the text the module would log.
  std::optional<bool> symbolFound;
  std::optional<std::string> symbolError;
  bool initRequested = false;     // --init
  std::optional<int> initResult;  // VHSSLINIT_Init's, when called
  std::optional<LibraryFault> fault;

  PermissionFindings permissions;
  std::vector<SignatureFinding> signatures;

  bool libraryStarts = false;  // the module's steps all passed
  // The text after the log line's prefix that the server's log would show; none
  // when the module would start or the outcome is unknown.
  std::optional<std::string> expectedLogText;

  // Verdicts, set by Judge. The machine the libraries must have: the server's, or this
  // tool's when the server's program is not known.
  Machine serverMachine;
  bool machineMatches = false;  // vhsslinit.dll's
  Verdicts verdicts;
  std::vector<Step> steps;  // in the report's order
  // What to do about a value the module refuses or does not read, in plain words: a
  // REG_EXPAND_SZ with %...%, a value only in the 64-bit view, a value in quotes, a UNC
  // directory that the server's join collapses.
  std::vector<std::string> hints;
  bool serverLoadsModule = true;  // no step of the server's side failed
  // The server's side has a construct this tool does not model: the verdict is not
  // known, and says why.
  std::optional<std::string> unknown;
  bool serverChecked = true;  // false with --no-server
  // The module would start: its steps passed and the server's side failed nowhere.
  bool wouldStart = false;
  // Nobody but the administrators may change the chain, and no signature is damaged.
  bool chainSafe = true;
  // Every step passed: the tool's exit code 0.
  bool passed = false;
};

// The machine the libraries must have, as Judge sets it in serverMachine: the server's
// program's when that is known, else this tool's.
Machine ServerMachine(const Findings& findings);

// "cgiHandler (mod_cgi, line 3) and espHandler (mod_esp, line 4)": the other modules
// the server loads before ours.
std::string ModulesBefore(const ConfigScan& scan);

// Sets every verdict from the facts, and the steps.
void Judge(Findings& findings);
// "faulted with exception 0xC0000005 at 0x6A001234 in C:\...\vhsslinit.dll", or that it
// did not finish in time.
std::string FaultText(const LibraryFault& fault);

// The entry point the server calls in the module.
inline constexpr const char* kModuleEntry = "maVhSslInitModuleInit";

}  // namespace vh::vhsslcheck
