// The module's own steps, run by the module's own start-up path: the installer's key
// in both views as the locator reads it, the library's path as the module composes
// it, the file, the load and the start function in a child process, and the DLLs the
// library needs, looked for as the load that decided searched.
#include "tools/vhsslcheck/module/ModuleSteps.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "tools/vhsslcheck/module/LoadChild.h"
#include "tools/vhsslcheck/server/ModelServer.h"
#include "tools/vhsslcheck/system/Files.h"
#include "vhSslInitModule/LogText.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

using kiv::String;
using kiv::WString;

constexpr std::size_t kMaxDependencies = 256;

// The installer's key in one view, as the locator's trace of it found each value; in
// the view the module reads (`used`), also whether the module takes it.
RegistryView ViewOf(const kiv::osdep::VHSharedDirTrace& trace, bool is64, bool used) {
  using kiv::osdep::VHSharedDirReading;
  RegistryView view;
  view.name = is64 ? "64-bit" : "32-bit";
  view.used = used;
  const VHSharedDirReading& first = trace.readings[0];
  if (!first.keyOpened) {
    if (first.osError != ERROR_FILE_NOT_FOUND) view.keyProblem = Utf8(first.passedOver);
    return view;
  }
  view.keyPresent = true;
  for (const VHSharedDirReading& r : trace.readings) {
    if (r.source == kiv::osdep::VHSharedDirSource::ProgramFiles) break;
    RegistryValue& value = view.values.emplace_back();
    value.name = SourceName(r.source);
    // A value is there unless the size query said it is not.
    value.present = r.value.found || (r.keyOpened && r.osError != ERROR_FILE_NOT_FOUND);
    if (!value.present) continue;
    if (r.value.read) {
      value.type = r.value.type;
      value.size = r.value.size;
      value.text = Utf8(r.read);
    } else {
      value.readProblem = "it cannot be read: " + Utf8(r.passedOver).value_or("");
    }
    if (used) {
      value.moduleReads = r.read.has_value();
      if (!value.moduleReads) value.moduleError = Utf8(r.passedOver);
    }
  }
  return view;
}

bool ImportNameUsable(const std::string& name) {
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\' || c == '/' || c == ':') return false;
  }
  return !name.empty();
}

// The folders the server's load looks in, by the places of the search it used; the
// server's own folder stands for its program's, and it adds none of its own.
struct SearchFolders {
  std::wstring library;
  std::wstring server;
  std::wstring cwd;

  std::vector<std::wstring> of(kiv::osdep::SearchPlace place) const {
    using kiv::osdep::SearchPlace;
    switch (place) {
      case SearchPlace::LibraryFolder:
        return {library};
      case SearchPlace::ProgramFolder:
        return {server};
      case SearchPlace::AddedFolders:
        return {};
      case SearchPlace::System32:
        return {SystemFolder(::GetSystemDirectoryW)};
      case SearchPlace::System16:
        return {Join(SystemFolder(::GetWindowsDirectoryW), L"System")};
      case SearchPlace::WindowsFolder:
        return {SystemFolder(::GetWindowsDirectoryW)};
      case SearchPlace::CurrentDirectory:
        return {cwd};
      case SearchPlace::PathFolders:
        return PathFolders();
    }
    return {};
  }

  static std::vector<std::wstring> PathFolders() {
    std::wstring path(32767, L'\0');
    path.resize(::GetEnvironmentVariableW(L"PATH", &path[0], static_cast<DWORD>(path.size())));
    std::vector<std::wstring> folders;
    for (std::size_t at = 0; at <= path.size();) {
      const std::size_t end = std::min(path.find(L';', at), path.size());
      if (end > at) folders.push_back(path.substr(at, end - at));
      at = end + 1;
    }
    return folders;
  }
};

bool IsApiSetName(const std::wstring& name) {
  const std::wstring lower = Lower(name);
  return lower.rfind(L"api-", 0) == 0 || lower.rfind(L"ext-", 0) == 0;
}

// The DLLs a library imports, and theirs, looked for in the order of the search the
// load used.
struct DependencyWalk {
  Machine target;  // the server's: every DLL it loads must have it
  kiv::osdep::LibrarySearch search;
  SearchFolders folders;
  std::vector<Dependency>& found;
  std::set<std::wstring> seen;

  void walk(const PeImage& image, const std::string& neededBy) {
    const kiv::osdep::LibrarySearchOrder order = kiv::osdep::SearchOrder(search);
    for (const std::string& name : image.imports) {
      if (found.size() >= kMaxDependencies) return;
      const std::wstring wide(name.begin(), name.end());
      const bool usable = ImportNameUsable(name);
      if (usable && !seen.insert(Lower(wide)).second) continue;
      Dependency& d = found.emplace_back();
      d.name = name;
      d.neededBy = neededBy;
      if (!usable) continue;
      // An API set is no file: the loader resolves it, asked as the search lets it be.
      if (IsApiSetName(wide) &&
          kiv::osdep::SharedLibrary(WString(reinterpret_cast<const char16_t*>(wide.c_str())), true,
                                    order.forSystemNames)
              .isLoaded()) {
        d.foundIn = NamesOf(kiv::osdep::SearchPlace::System32).foundIn;
        continue;
      }
      std::wstring path;
      kiv::osdep::SearchPlace at = kiv::osdep::SearchPlace::System32;
      for (std::size_t i = 0; i < order.count && path.empty(); ++i) {
        for (const std::wstring& folder : folders.of(order.places[i])) {
          if (folder.empty()) continue;
          if (IsFile(Join(folder, wide))) {
            path = Join(folder, wide);
            d.folder = Utf8(folder);
            at = order.places[i];
            break;
          }
          d.searchedBefore.push_back(Utf8(folder));
        }
      }
      if (path.empty()) {
        d.searchedBefore.clear();
        continue;
      }
      d.foundIn = NamesOf(at).foundIn;
      // The system's own DLLs are the system's business.
      if (at == kiv::osdep::SearchPlace::System32) continue;
      d.path = Utf8(path);
      std::string error;
      const std::optional<PeImage> dependency = ReadImage(path, error);
      if (!dependency) {
        d.problem = "it cannot be read: " + error;
      } else if (!dependency->valid()) {
        d.problem = dependency->problem;
      } else if (!target.fits(*dependency)) {
        d.problem = "it is built for " + MachineName(dependency->machine) + " (" +
                    FormatName(dependency->pe32Plus) + ")";
      } else {
        walk(*dependency, name);  // `d` may move as the list grows
      }
    }
  }
};

void CheckFile(Findings& f, const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  const DWORD error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
  std::string problem;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    f.file = FileState::Missing;
    if (error == ERROR_PATH_NOT_FOUND) f.fileError = "its directory does not exist either";
  } else if (attributes == INVALID_FILE_ATTRIBUTES) {
    f.file = FileState::Unreadable;
    f.fileError = SystemText(error);
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    f.file = FileState::Directory;
  } else {
    f.image = ReadImage(path, problem, &f.fileSize);
    f.file = f.image ? FileState::Present : FileState::Unreadable;
    if (!f.image) f.fileError = problem;
  }
}

// The first word of a child's line, and the rest after one blank.
std::pair<std::string, std::string> Split(const std::string& line) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return {line, ""};
  return {line.substr(0, blank), line.substr(blank + 1)};
}

std::uint32_t Number(const std::string& text) {
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
}

// The load and the start function, in a child process: what each step gave, or that
// the library faulted, and where.
void LoadAndStart(Findings& f, const WString& loaderPath, const Options& options) {
  const std::wstring library = Wide(loaderPath);
  const std::wstring serverDir = f.serverDirGiven ? FromUtf8(f.serverDir) : L"";
  ChildLoad child = LoadInChild(library, options.callInit, serverDir);
  // A process that Wine could not start says nothing at all: once more.
  if (child.error.empty() && child.lines.empty() && !child.timedOut) {
    child = LoadInChild(library, options.callInit, serverDir);
  }
  if (!child.error.empty()) throw std::runtime_error(child.error);
  std::string stage;
  std::optional<LibraryFault> fault;
  for (const std::string& line : child.lines) {
    const auto [word, rest] = Split(line);
    if (word == "stage") {
      stage = rest;
    } else if (word == "load") {
      const auto [errorText, more] = Split(rest);
      const auto [retriedText, searchText] = Split(more);
      const std::uint32_t error = Number(errorText);
      const bool retried = Number(retriedText) != 0;
      const int search = static_cast<int>(Number(searchText));
      f.load = LoadResult{error, error == 0 ? "" : SystemText(error), retried,
                          static_cast<kiv::osdep::LibrarySearch>(search)};
      // Some system texts name the file as "%1", which the caller fills in.
      std::string& text = f.load->errorText;
      const std::size_t at = text.find("%1");
      if (at != std::string::npos) text.replace(at, 2, Utf8(library));
      stage.clear();
    } else if (word == "symbol") {
      f.symbolFound = rest.rfind('1', 0) == 0;
      if (!*f.symbolFound) f.symbolError = rest.size() > 2 ? rest.substr(2) : "";
    } else if (word == "init") {
      f.initResult = static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
      stage.clear();
    } else if (word == "fault" || (word == "seen" && !stage.empty())) {
      const auto [code, where] = Split(rest);
      const auto [address, module] = Split(where);
      fault.emplace();
      fault->code = Number(code);
      if (!address.empty()) fault->address = address;
      if (!module.empty()) fault->module = module;
      fault->caught = word == "seen";
    }
  }
  // A fault in DllMain that the loader caught: the load failed, as the module sees it.
  if (fault && fault->caught && stage.empty() && f.load && f.load->error != 0) {
    f.fault = fault;
    f.expectedLogText = vhSslInitModule::kLoadFailed;
    return;
  }
  if (fault && fault->caught && stage.empty()) fault.reset();
  // A step begun and not ended: the library ended the child, or held it.
  if (!stage.empty() || fault || child.timedOut) {
    if (!fault) fault.emplace();
    fault->caught = false;
    fault->stage = stage == "init" ? LibraryFault::Stage::Init : LibraryFault::Stage::Load;
    fault->timedOut = child.timedOut;
    if (!child.timedOut && fault->code == 0) fault->code = child.exitCode;
    if (child.timedOut) fault->code = 0;
    if (fault->stage == LibraryFault::Stage::Load) {
      const std::uint32_t error = child.timedOut ? ERROR_TIMEOUT : fault->code;
      f.load = LoadResult{error, child.timedOut ? SystemText(ERROR_TIMEOUT) : FaultText(*fault),
                          false, kiv::osdep::LibrarySearch::BesideLibrary};
    }
    f.fault = fault;
    return;
  }
  if (!f.load) {
    throw std::runtime_error("the child process that loads the library ended with " +
                             std::to_string(child.exitCode) + " before it loaded it");
  }
  if (f.load->error != 0) {
    f.expectedLogText = vhSslInitModule::kLoadFailed;
    return;
  }
  if (!f.symbolFound) {
    throw std::runtime_error("the child process that loads the library ended with " +
                             std::to_string(child.exitCode) +
                             " before it looked up "
                             "VHSSLINIT_Init");
  }
  if (!*f.symbolFound) {
    f.expectedLogText = f.symbolError;
    return;
  }
  if (!options.callInit) {
    f.libraryStarts = true;
    return;
  }
  if (!f.initResult) {
    throw std::runtime_error("the child process that started the library ended with " +
                             std::to_string(child.exitCode) + " before VHSSLINIT_Init returned");
  }
  f.libraryStarts = *f.initResult != 0;
  if (!f.libraryStarts) f.expectedLogText = vhSslInitModule::kStartFailed;
}

// The installer's key in both views and the shared directory, each as the module's
// locator reads it.
std::optional<WString> ReadSharedDirectory(Findings& f) {
  const bool is64 = sizeof(void*) == 8;
  const kiv::osdep::VHSharedDirTrace trace =
      kiv::osdep::TraceVHSharedDir(vhSslInitModule::kModuleRegistryRoot);
  f.views.push_back(ViewOf(trace, is64, true));
  f.views.push_back(
      ViewOf(kiv::osdep::TraceVHSharedDir(vhSslInitModule::kOtherSizeRegistryRoot), !is64, false));
  for (const kiv::osdep::VHSharedDirReading& r : trace.readings) {
    f.sources.push_back(
        {r.source, r.reached, r.gave, Utf8(r.read), Utf8(r.path), Utf8(r.passedOver)});
  }
  if (!trace.found) {
    f.sharedDirError = Utf8(trace.error);
    f.expectedLogText = f.sharedDirError;
    return std::nullopt;
  }
  f.sharedDir = Utf8(trace.found->path);
  f.source = trace.found->source;
  return trace.found->path;
}

}  // namespace

void CheckModuleSteps(Findings& f, const std::wstring& serverDir, const Options& options) {
  const std::optional<WString> found = ReadSharedDirectory(f);
  if (!found) return;
  const WString& sharedDir = *found;

  ModelServer server;
  std::optional<vhSslInitModule::LibraryPath> path;
  try {
    path.emplace(vhSslInitModule::ComposeLibraryPath(sharedDir, server));
  } catch (const kiv::exception::Exception& e) {
    // A conversion the module makes failed: it would log exactly this.
    f.expectedLogText = AnsiToUtf8(e.what());
    return;
  }
  f.sharedDirChanged = path->changedByAnsiCodePage;
  f.joinedInUtf16 = path->joinedInUtf16;
  f.ansiLookalike = path->ansi == vhSslInitModule::AnsiDirectory::AsciiLookalike;
  f.pathFullyQualified = path->fullyQualified;
  // A refused path is shown as the loader would have been handed it.
  f.libraryPath = Utf8(Wide(
      path->fullyQualified ? path->loaderPath : vhSslInitModule::LoaderPath(path->libraryJoined)));
  if (!path->fullyQualified) {
    f.expectedLogText = vhSslInitModule::kLoadFailed;
    return;
  }

  const std::wstring file = Wide(path->loaderPath);
  CheckFile(f, file);
  LoadAndStart(f, path->loaderPath, options);
  // The imports of a library for another machine would be looked for in the wrong
  // System32: it cannot load anyway. The rest are looked for as the load that decided
  // searched, once it is known.
  const Machine target = ServerMachine(f);
  if (f.image && target.fits(*f.image)) {
    const std::wstring cwd = f.server ? FromUtf8(f.server->cwd) : CurrentDirectory();
    DependencyWalk{
        target, f.load->search, {DirectoryOf(file), serverDir, cwd}, f.dependencies.emplace(), {}}
        .walk(*f.image, Utf8(FileNameOf(file)));
  }
}

}  // namespace vh::vhsslcheck
