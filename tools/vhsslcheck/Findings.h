// Everything the check found, step by step, as plain data, and each step's verdict,
// judged once here: the check fills in the facts on Windows, Judge adds the verdicts,
// and the two writers only render them. Text is UTF-8 throughout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/vhsslcheck/PeImage.h"

namespace vh::vhsslcheck {

// A step's verdict: shown as "ok", "FAIL", "--" (not reached) or blank (a fact only).
enum class Mark { Fact, Ok, Fail, NotReached };

struct RegistryValue {
  std::string name;
  bool present = false;
  std::optional<std::string> readProblem;  // there, but could not be read in full
  std::uint32_t type = 0;
  std::uint64_t size = 0;  // bytes of data
  // What the data holds, by type: text for the string types, a number for
  // REG_DWORD and REG_QWORD of their proper size, the first bytes otherwise.
  std::optional<std::string> text;
  std::optional<std::uint64_t> number;
  std::vector<unsigned char> firstBytes;
  // The module's own reading of the value (in the view it reads): usable as a
  // directory, or the text of the error it passes over.
  bool moduleReads = false;
  std::optional<std::string> moduleError;

  bool used = false;  // verdict: the shared directory came from this value
};

struct RegistryView {
  std::string name;   // "32-bit" or "64-bit"
  bool used = false;  // the view the module reads
  bool keyPresent = false;
  std::optional<std::string> keyProblem;  // there, but cannot be opened
  std::vector<RegistryValue> values;
};

enum class Source { None, SharedDirValue, VhDirValue, ProgramFiles };

struct Dependency {
  std::string name;
  std::string neededBy;  // the file name of the DLL that imports it
  // "library directory", "server directory", "System32"; none when not found.
  std::optional<std::string> foundIn;
  std::optional<std::string> path;     // where it was found, when it is a file there
  std::optional<std::string> problem;  // found, but unusable (another machine, not a DLL)

  bool usable = false;  // verdict
};

enum class FileState { NotChecked, Missing, Directory, Unreadable, Present };

struct LoadResult {
  std::uint32_t error = 0;  // 0: loaded
  std::string errorText;
};

struct Verdicts {
  Mark sharedDir = Mark::NotReached;
  Mark libraryPath = Mark::NotReached;
  Mark file = Mark::NotReached;
  Mark machine = Mark::NotReached;
  Mark dependencies = Mark::NotReached;
  Mark load = Mark::NotReached;
  Mark symbol = Mark::NotReached;
  Mark init = Mark::NotReached;
};

struct Findings {
  // The tool itself.
  std::string version;
  std::string commit;  // empty when not known
  std::uint16_t toolMachine = 0;
  bool toolPe32Plus = false;
  std::string serverDir;
  bool serverDirGiven = false;

  std::vector<RegistryView> views;  // the view the module reads first

  // The shared directory, chosen by the module's own locator, or its error.
  std::optional<std::string> sharedDir;
  Source source = Source::None;
  std::optional<std::string> sharedDirError;
  bool sharedDirChanged = false;  // the ANSI code page could not hold it unchanged

  // The path the module hands the loader, after the server's join and the ".dll".
  std::optional<std::string> libraryPath;
  bool pathFullyQualified = false;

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
  bool initRequested = false;
  std::optional<int> initResult;  // VHSSLINIT_Init's, when called

  bool wouldStart = false;
  // The text after the log line's prefix that the server's log would show; none
  // when the module would start or the outcome is unknown.
  std::optional<std::string> expectedLogText;

  // Verdicts, set by Judge.
  bool machineMatches = false;
  Verdicts verdicts;
};

// Sets every verdict from the facts.
void Judge(Findings& findings);

// "REG_SZ", "REG_DWORD", ... or "type 1234".
std::string RegistryTypeName(std::uint32_t type);
const char* SourceName(Source source);
const char* FileStateName(FileState state);

}  // namespace vh::vhsslcheck
