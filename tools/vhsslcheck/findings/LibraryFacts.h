// The start-up library's side: the DLLs it needs, its file, its load and how it ended,
// and the machine every library must have.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/SharedLibrary.h"
#include "tools/vhsslcheck/module/PeImage.h"

namespace vh::vhsslcheck {

struct Dependency {
  std::string name;
  std::string neededBy;  // the file name of the DLL that imports it
  // Where the search of the load found it ("library directory", "server directory",
  // "System32", ...); none when it was found nowhere.
  std::optional<std::string> foundIn;
  std::optional<std::string> path;     // where it was found, when it is a file there
  std::optional<std::string> problem;  // found, but unusable (another machine, not a DLL)
  bool usable = false;                 // verdict
  // The folder it lies in, and the folders the search looked in before.
  std::optional<std::string> folder;
  std::vector<std::string> searchedBefore;
};

enum class FileState { NotChecked, Missing, Directory, Unreadable, Present };

struct LoadResult {
  std::uint32_t error = 0;  // of the load that decided; 0: loaded
  std::string errorText;
  // The first load, with the search flags, was refused with ERROR_INVALID_PARAMETER
  // (a system without them), and the module's second load, with
  // LOAD_WITH_ALTERED_SEARCH_PATH, decided.
  bool retried = false;
  // The search of the load that decided, which the dependencies are looked for by.
  kiv::osdep::LibrarySearch search = kiv::osdep::LibrarySearch::BesideLibrary;
};

// How long the check waits for its child process to load the library and start it: a
// start that takes longer would not be a start, and a loaded machine under Wine starts
// a process in a few seconds.
inline constexpr int kLibraryWaitSeconds = 60;

// A start-up library that faulted, or did not finish, while the check's child process
// loaded it or called VHSSLINIT_Init: in the server it would end the server.
struct LibraryFault {
  enum class Stage { Load, Init } stage = Stage::Load;  // Load: its DllMain, or the loader
  std::uint32_t code = 0;              // the exception's; 0 when it did not finish in time
  std::optional<std::string> address;  // where, as 0x...
  std::optional<std::string> module;   // the file that address lies in
  bool timedOut = false;
  // The loader caught it (in DllMain), and the load failed with its own error.
  bool caught = false;
};

// The machine and format of a program, and those every library it loads must have.
struct Machine {
  std::uint16_t machine = 0;
  bool pe32Plus = false;
  bool fits(const PeImage& image) const {
    return image.valid() && image.machine == machine && image.pe32Plus == pe32Plus;
  }
};

}  // namespace vh::vhsslcheck
