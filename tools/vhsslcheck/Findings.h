// Everything the check found, step by step, as plain data: the check fills it on
// Windows, the report turns it into text for a person or JSON for a script. Text is
// UTF-8 throughout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vhsslcheck/PeImage.h"

namespace vh::vhsslcheck {

struct RegistryValue {
  std::string name;
  bool present = false;
  std::string readProblem;  // the value is there but could not be read in full
  std::uint32_t type = 0;
  std::uint64_t size = 0;  // bytes of data
  // What the data holds, by type: text for the string types, a number for
  // REG_DWORD and REG_QWORD of their proper size, the first bytes otherwise.
  bool hasText = false;
  std::string text;
  bool hasNumber = false;
  std::uint64_t number = 0;
  std::vector<unsigned char> firstBytes;
  // What the module's own reading of the value gives: usable as a directory, or
  // the text of the error it passes over.
  bool moduleReads = false;
  std::string moduleError;
};

struct RegistryView {
  std::string name;   // "32-bit" or "64-bit"
  bool used = false;  // the view the module reads
  bool keyPresent = false;
  std::string keyProblem;  // the key is there but cannot be opened (access denied, ...)
  std::vector<RegistryValue> values;
};

enum class Source { None, SharedDirValue, VhDirValue, ProgramFiles };

struct Dependency {
  std::string name;
  std::string neededBy;  // the file name of the DLL that imports it
  // "library directory", "server directory", "System32", or empty when not found.
  std::string foundIn;
  std::string path;     // where it was found, when it is a file there
  std::string problem;  // found, but unusable (another machine, not a DLL)
};

struct Findings {
  // The tool itself.
  std::string version;
  std::string commit;
  std::uint16_t toolMachine = 0;
  bool toolPe32Plus = false;
  std::string serverDir;
  bool serverDirGiven = false;

  std::vector<RegistryView> views;  // the view the module reads first

  // The shared directory, chosen by the module's own locator.
  bool sharedDirFound = false;
  std::string sharedDir;
  Source source = Source::None;
  std::string sharedDirError;     // the locator's error text when nothing was found
  bool sharedDirChanged = false;  // the ANSI code page could not hold it unchanged

  // The path the server would load, after the server's join and the loader's ".dll".
  bool pathKnown = false;
  std::string libraryPath;
  bool pathFullyQualified = false;

  // The file at that path.
  enum class FileState { NotChecked, Missing, Directory, Unreadable, Present };
  FileState file = FileState::NotChecked;
  std::uint64_t fileSize = 0;
  std::string fileError;

  bool imageRead = false;
  PeImage image;
  bool machineMatches = false;

  bool dependenciesChecked = false;
  std::vector<Dependency> dependencies;  // every DLL looked for, found or not

  // The real load, with the module's search flags.
  bool loadTried = false;
  bool loaded = false;
  std::uint32_t loadError = 0;
  std::string loadErrorText;

  bool symbolLooked = false;
  bool symbolFound = false;
  std::string symbolError;  // the text the module would log

  bool initRequested = false;
  bool initCalled = false;
  int initResult = 0;

  bool wouldStart = false;
  // The text after "Could not load VhSslInit shared library: " that the server's
  // log would show; empty when the module would start or the outcome is unknown.
  std::string expectedLogText;
};

// "REG_SZ", "REG_DWORD", ... or "type 1234".
std::string RegistryTypeName(std::uint32_t type);
const char* SourceName(Source source);

}  // namespace vh::vhsslcheck
