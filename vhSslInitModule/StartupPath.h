// The module's start-up path, step by step: the shared directory, its trip through the
// ANSI code page, the server's join of "vhssl" and "vhsslinit" onto it, the guard
// against paths the loader would search for, the name handed to the loader and the
// search it loads with, the load, and the start function. The module runs it whole
// (StartLibrary); the check tool runs the same steps one by one, to show each outcome,
// and so makes no decision of its own.
#pragma once

#include <windows.h>

#include <string>

#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/SharedLibrary.h"

namespace vh::vhSslInitModule {

// The server's two path services, as the start-up path calls them. The module passes
// the server's own (sclone, mprJoinPath); the check tool passes the model of them. A
// result is text that stays valid until the start-up path is done (the server's
// memory, or the model's own store); null when there was none to give.
class ServerJoin {
 public:
  // A copy of `text`.
  virtual const char* clone(const char* text) = 0;
  // `name` joined onto `base` as a path.
  virtual const char* join(const char* base, const char* name) = 0;

 protected:
  ~ServerJoin() = default;
};

// The two sizes the module is built in, and the size of this build.
enum class ModuleSize { Bits32, Bits64 };
#if defined(_WIN64)
inline constexpr ModuleSize kThisModuleSize = ModuleSize::Bits64;
#else
inline constexpr ModuleSize kThisModuleSize = ModuleSize::Bits32;
#endif

// The root under which the module of `size` reads the installer's key, as code of this
// build asks for it: each size reads its own view, as the registry redirector intends,
// so that two servers of different sizes on one machine keep their own shared
// directories. This build's own size reads the process's own view, except that the
// 32-bit view is asked for by name, so that the 32-bit build reads it whatever process
// it is in; the other size's view is asked for by name.
constexpr kiv::osdep::RegRoot RegistryRootOf(ModuleSize size) noexcept {
  if (size == ModuleSize::Bits32) return kiv::osdep::LocalMachine32;
  return size == kThisModuleSize ? kiv::osdep::LocalMachine : kiv::osdep::LocalMachine64;
}
inline constexpr ModuleSize kOtherModuleSize =
    kThisModuleSize == ModuleSize::Bits64 ? ModuleSize::Bits32 : ModuleSize::Bits64;
// The root FindSharedDirectory reads the installer's key under, and the one the module
// of the other size reads.
inline constexpr kiv::osdep::RegRoot kModuleRegistryRoot = RegistryRootOf(kThisModuleSize);
inline constexpr kiv::osdep::RegRoot kOtherSizeRegistryRoot = RegistryRootOf(kOtherModuleSize);

// Step 1: the shared directory and the source that gave it: LocateVHSharedDir under
// kModuleRegistryRoot. Raises what the locator raises (NotFound2 when no source gives
// one).
kiv::osdep::VHSharedDir FindSharedDirectory();

// Steps 2 to 5: from the shared directory to the path handed to the loader.
//
// The server joins bytes: it takes every 0x5C and 0x2F byte for a separator and every
// 0x2E for a dot. That reads the directory right only when its ANSI text is exact (no
// character replaced) and every byte below 0x80 in it is the ASCII character of the
// directory it stands for. Otherwise (a character the code page lacks; a double-byte
// character whose second byte is 0x5C, as in code pages 932, 936 and 950) the same
// join is made over the directory's UTF-16 text, so that the library is always the
// one below the directory the locator found, character for character.
enum class AnsiDirectory {
  Exact,           // the server's join reads it right
  Replaced,        // the code page lacks a character of it
  AsciiLookalike,  // a character's bytes hold one the join reads as ASCII
};

struct LibraryPath {
  // The directory in the system's ANSI code page, as handed to the server.
  kiv::String sharedDirAnsi{""};
  AnsiDirectory ansi = AnsiDirectory::Exact;
  // The trip through the ANSI code page changed the directory: characters it cannot
  // hold were replaced (ansi == Replaced).
  bool changedByAnsiCodePage = false;
  // The server's first join ("vhssl" onto the directory) and second ("vhsslinit" onto
  // the first), a null result taken as empty text. Always made, in the module's order.
  kiv::String subDirJoined{""};
  kiv::String joined{""};
  // The join the library is loaded from: the server's (back in UTF-16) when ansi is
  // Exact, else the same join made over the UTF-16 directory.
  bool joinedInUtf16 = false;
  kiv::WString libraryJoined;
  // The join of "vhssl" made the directory's network name ("\\server\share") a
  // folder below the root of the current drive, which the guard then refuses: the
  // join's own note (server::JoinNotes), over the directory's UTF-16 text, which the
  // server's join reads alike where it reads the directory right.
  bool networkNameCollapsed = false;
  // The guard's verdict on `libraryJoined`: only a fully qualified path is loaded, as
  // any other would let the loader search the working directory and PATH for the name.
  bool fullyQualified = false;
  // What the loader is handed (LoaderPath(libraryJoined)); empty when the guard refused.
  kiv::WString loaderPath;
};

// Raises what the conversions raise; the server's calls are made in the module's order
// (clone, join, join).
LibraryPath ComposeLibraryPath(const kiv::WString& sharedDir, ServerJoin& server);

// The name the loader is handed for a joined path: every separator a backslash (the
// loader searches a library's own folder for its imports only when its path is written
// with backslashes), unless the path starts with "\\?\", which is passed as it stands;
// then ".dll" added when the last part of the path has no dot.
kiv::WString LoaderPath(const kiv::WString& joined);

// Step 6: the load. First with the search beside the library (its own folder, the
// program's, System32; never the working directory or PATH). A system without the
// search flags (Windows 7 and Server 2008 R2 without KB2533623) refuses them with
// ERROR_INVALID_PARAMETER: then, and only then, once more with the search that starts
// in the library's own folder (LOAD_WITH_ALTERED_SEARCH_PATH).
struct LoadOutcome {
  // The first load's error; 0 when it loaded.
  DWORD flaggedError = 0;
  // The second load was made.
  bool retried = false;
  // The search and error of the load that decided: the second, when it was made.
  kiv::osdep::LibrarySearch search = kiv::osdep::LibrarySearch::BesideLibrary;
  DWORD error = 0;
  bool loaded() const noexcept { return error == 0; }
};

// Loads `loaderPath` into `library` (which must hold nothing), unloading it on
// destruction or not as asked. Writes the retry to the debug output.
LoadOutcome LoadLibraryForStart(const kiv::WString& loaderPath, bool unloadOnDestroy,
                                kiv::osdep::SharedLibrary& library);

// Step 7: the start function "VHSSLINIT_Init" of a loaded library. Raises the WinError
// of the failed lookup.
using StartFunction = int (*)();
StartFunction FindStartFunction(const kiv::osdep::SharedLibrary& library);

// The whole path, as the module runs it: loads the library into `library` (which must
// hold nothing, and is built not to unload) and calls its start function. Null when it
// started; kLoadFailed for a refused or failed load, kStartFailed when the start
// function gave 0 (the text for the log). Raises what the steps raise. Why a load was
// refused or failed goes to the debug output.
const char* StartLibrary(ServerJoin& server, kiv::osdep::SharedLibrary& library);

// The debug-output lines, each with kDebugPrefix and a line feed.
std::string Utf16JoinLine(const kiv::WString& sharedDir, AnsiDirectory why);
std::string RefusedLine(const kiv::WString& joined);
std::string RetryLine(const kiv::WString& loaderPath);
std::string LoadFailedLine(const kiv::WString& loaderPath, DWORD error);

}  // namespace vh::vhSslInitModule
