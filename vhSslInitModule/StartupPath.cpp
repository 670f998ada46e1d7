#include "vhSslInitModule/StartupPath.h"

#include <cstdint>
#include <string>

#include "kiv/Path.h"
#include "kiv/osdep/OSException.h"
#include "server/JoinPath.h"
#include "vhSslInitModule/LogText.h"

namespace vh::vhSslInitModule {

namespace {

using kiv::String;
using kiv::WString;
using kiv::osdep::LibrarySearch;
using kiv::osdep::SharedLibrary;

const char* OrEmpty(const char* serverText) noexcept {
  return serverText != nullptr ? serverText : "";
}

bool StartsWithVerbatimPrefix(const WString& path) {
  const char16_t* units = path.data();
  return path.length() >= 4 && units[0] == u'\\' && units[1] == u'\\' && units[2] == u'?' &&
         units[3] == u'\\';
}

// Best effort, so that it cannot change how the start ends: nothing raised while the
// line is made gets out.
template <typename MakeLine>
void Say(MakeLine makeLine) noexcept {
  try {
    ::OutputDebugStringA(makeLine().c_str());
  } catch (...) {
  }
}

std::string Quoted(const WString& path) { return "\"" + std::string(String(path).data()) + "\""; }

std::u16string Units(const WString& text) { return std::u16string(text.data(), text.length()); }

WString FromUnits(const std::u16string& units) {
  return WString(units.data(), units.data() + units.size());
}

// Whether the bytes below 0x80 of `ansi` are, in order, the ASCII characters of
// `wide`: every ANSI code page writes ASCII as itself, so any other such byte is part
// of a character that is not ASCII.
bool AsciiBytesAreAsciiCharacters(const String& ansi, const WString& wide) {
  const char* bytes = ansi.data();
  const char* const bytesEnd = bytes + ansi.length();
  const char16_t* units = wide.data();
  const char16_t* const unitsEnd = units + wide.length();
  for (;;) {
    while (bytes != bytesEnd && static_cast<unsigned char>(*bytes) >= 0x80) ++bytes;
    while (units != unitsEnd && *units >= 0x80) ++units;
    if (bytes == bytesEnd || units == unitsEnd) return bytes == bytesEnd && units == unitsEnd;
    if (static_cast<unsigned char>(*bytes) != *units) return false;
    ++bytes;
    ++units;
  }
}

}  // namespace

kiv::osdep::VHSharedDir FindSharedDirectory() {
  return kiv::osdep::LocateVHSharedDir(kModuleRegistryRoot);
}

LibraryPath ComposeLibraryPath(const WString& sharedDir, ServerJoin& server) {
  LibraryPath result;
  result.sharedDirAnsi = String(sharedDir);
  result.changedByAnsiCodePage = !(WString(result.sharedDirAnsi) == sharedDir);
  if (result.changedByAnsiCodePage) {
    result.ansi = AnsiDirectory::Replaced;
  } else if (!AsciiBytesAreAsciiCharacters(result.sharedDirAnsi, sharedDir)) {
    result.ansi = AnsiDirectory::AsciiLookalike;
  }
  const char* sharedDirClone = server.clone(result.sharedDirAnsi.data());
  result.subDirJoined = String(OrEmpty(server.join(OrEmpty(sharedDirClone), "vhssl")));
  result.joined = String(OrEmpty(server.join(result.subDirJoined.data(), "vhsslinit")));
  result.joinedInUtf16 = result.ansi != AnsiDirectory::Exact;
  server::JoinNotes notes;
  const std::u16string subDir = server::JoinPath(Units(sharedDir), u"vhssl", notes);
  result.networkNameCollapsed = notes.networkNameCollapsed;
  if (result.joinedInUtf16) {
    result.libraryJoined = FromUnits(server::JoinPath(subDir, u"vhsslinit"));
  } else {
    result.libraryJoined = WString(result.joined);
  }
  result.fullyQualified = kiv::IsFullyQualifiedPath(result.libraryJoined.data());
  if (result.fullyQualified) result.loaderPath = LoaderPath(result.libraryJoined);
  return result;
}

WString LoaderPath(const WString& joined) {
  if (StartsWithVerbatimPrefix(joined)) return kiv::osdep::NormalizeLibraryName(joined);
  std::u16string units(joined.data(), joined.length());
  for (char16_t& unit : units) {
    if (unit == u'/') unit = u'\\';
  }
  return kiv::osdep::NormalizeLibraryName(WString(units.data(), units.data() + units.size()));
}

LoadOutcome LoadLibraryForStart(const WString& loaderPath, bool unloadOnDestroy,
                                SharedLibrary& library) {
  LoadOutcome outcome;
  {
    SharedLibrary flagged(loaderPath, unloadOnDestroy, LibrarySearch::BesideLibrary);
    library.swap(flagged);
  }
  outcome.flaggedError = library.getLoadError();
  outcome.error = outcome.flaggedError;
  if (outcome.flaggedError != ERROR_INVALID_PARAMETER) return outcome;

  // The flags are refused where the system predates them; the altered search is how
  // such a system looks beside a library for its imports.
  Say([&] { return RetryLine(loaderPath); });
  {
    SharedLibrary altered(loaderPath, unloadOnDestroy, LibrarySearch::AlteredSearchPath);
    library.swap(altered);
  }
  outcome.retried = true;
  outcome.search = LibrarySearch::AlteredSearchPath;
  outcome.error = library.getLoadError();
  return outcome;
}

StartFunction FindStartFunction(const SharedLibrary& library) {
  return reinterpret_cast<StartFunction>(
      reinterpret_cast<void*>(library.getSymbol(String("VHSSLINIT_Init"), false)));
}

const char* StartLibrary(ServerJoin& server, SharedLibrary& library) {
  const kiv::osdep::VHSharedDir sharedDir = FindSharedDirectory();
  const LibraryPath path = ComposeLibraryPath(sharedDir.path, server);
  if (path.joinedInUtf16) Say([&] { return Utf16JoinLine(sharedDir.path, path.ansi); });
  if (!path.fullyQualified) {
    Say([&] { return RefusedLine(path.libraryJoined); });
    return kLoadFailed;
  }
  // Built not to unload: once started, the library stays for good.
  const LoadOutcome load = LoadLibraryForStart(path.loaderPath, false, library);
  if (!load.loaded()) {
    Say([&] { return LoadFailedLine(path.loaderPath, load.error); });
    return kLoadFailed;
  }
  if (FindStartFunction(library)() == 0) return kStartFailed;
  return nullptr;
}

std::string Utf16JoinLine(const WString& sharedDir, AnsiDirectory why) {
  const char* reason = why == AnsiDirectory::Replaced
                           ? "the ANSI code page lacks a character of it"
                           : "a character of it is written with a byte that reads as ASCII";
  return std::string(kDebugPrefix) + "joining " + Quoted(sharedDir) + " in UTF-16: " + reason +
         "\n";
}

std::string RefusedLine(const WString& joined) {
  return std::string(kDebugPrefix) + "not loading " + Quoted(joined) +
         ": not a fully qualified path\n";
}

std::string RetryLine(const WString& loaderPath) {
  return std::string(kDebugPrefix) + "the search flags were refused (error " +
         std::to_string(ERROR_INVALID_PARAMETER) + "): loading " + Quoted(loaderPath) +
         " again with LOAD_WITH_ALTERED_SEARCH_PATH\n";
}

std::string LoadFailedLine(const WString& loaderPath, DWORD error) {
  return std::string(kDebugPrefix) + "could not load " + Quoted(loaderPath) + ": error " +
         std::to_string(error) + ": " +
         kiv::osdep::WinError(static_cast<std::int32_t>(error)).what() + "\n";
}

}  // namespace vh::vhSslInitModule
