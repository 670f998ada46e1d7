// The module's own steps, run by the module's own start-up path: the installer's key
// in both views as the locator reads it, the library's path as the module composes
// it, the file, the load and the start function in a child process, and the DLLs the
// library needs, looked for as the load that decided searched.
#include "tools/vhsslcheck/module/ModuleSteps.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "tools/vhsslcheck/module/DependencyWalk.h"
#include "tools/vhsslcheck/module/LoadChild.h"
#include "tools/vhsslcheck/module/SystemFolderProbe.h"
#include "tools/vhsslcheck/server/ModelServer.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"
#include "vhSslInitModule/LogText.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

using kiv::String;
using kiv::WString;

// The installer's key in one view, as the locator's trace of it found each value; in
// the view the module reads (`used`), also whether the module takes it.
RegistryView ViewOf(const kiv::osdep::VHSharedDirTrace& trace, vhSslInitModule::ModuleSize size,
                    bool used) {
  using kiv::osdep::VHSharedDirReading;
  RegistryView view;
  view.bits = size == vhSslInitModule::ModuleSize::Bits64 ? ViewSize::Bits64 : ViewSize::Bits32;
  view.used = used;
  const VHSharedDirReading& first = trace.readings[0];
  if (first.key != kiv::osdep::RegPresence::Present) {
    if (first.key == kiv::osdep::RegPresence::Unreadable) view.keyProblem = Utf8(first.passedOver);
    return view;
  }
  view.keyPresent = true;
  for (const VHSharedDirReading& r : trace.readings) {
    if (r.source == kiv::osdep::VHSharedDirSource::ProgramFiles) break;
    RegistryValue& value = view.values.emplace_back();
    value.name = SourceName(r.source);
    value.present = r.value.presence != kiv::osdep::RegPresence::NotFound;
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

void CheckFile(Findings& f, const std::wstring& path) {
  using kiv::osdep::FileKind;
  const kiv::osdep::PathKind at = KindAt(path);
  std::string problem;
  if (at.error == ERROR_FILE_NOT_FOUND || at.error == ERROR_PATH_NOT_FOUND) {
    f.file = FileState::Missing;
    if (at.error == ERROR_PATH_NOT_FOUND) f.fileError = "its directory does not exist either";
  } else if (at.kind == FileKind::None) {
    f.file = FileState::Unreadable;
    f.fileError = SystemText(at.error);
  } else if (at.kind == FileKind::Folder) {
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
  // A process that Wine could not start says nothing at all, or its start fails
  // (Wine's "Internal error" under load): once more.
  if ((child.startFailed || child.error.empty()) && child.lines.empty() && !child.timedOut) {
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
  const kiv::osdep::VHSharedDirTrace trace =
      kiv::osdep::TraceVHSharedDir(vhSslInitModule::kModuleRegistryRoot);
  f.views.push_back(ViewOf(trace, vhSslInitModule::kThisModuleSize, true));
  f.views.push_back(ViewOf(kiv::osdep::TraceVHSharedDir(vhSslInitModule::kOtherSizeRegistryRoot),
                           vhSslInitModule::kOtherModuleSize, false));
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
  f.networkNameCollapsed = path->networkNameCollapsed;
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
    const std::string cwd = f.server ? f.server->cwd : Utf8(CurrentDirectory());
    f.dependencies =
        WalkDependencies(*f.image, Utf8(FileNameOf(file)), target, f.load->search,
                         {Utf8(DirectoryOf(file)), Utf8(serverDir), cwd}, SystemFolderProbe());
  }
}

}  // namespace vh::vhsslcheck
