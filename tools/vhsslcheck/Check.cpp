#include "tools/vhsslcheck/Check.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"
#include "server/JoinPath.h"
#include "tools/vhsslcheck/ServerConfig.h"
#include "vhSslInitModule/LogText.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

using kiv::String;
using kiv::WString;

constexpr const wchar_t* kInstallerKey = L"Software\\Varnholt\\Common\\Installer";
constexpr const char16_t* kInstallerSubKey = u"Common\\Installer";
constexpr const wchar_t* kValueNames[] = {L"VHSHAREDDIR", L"VHDIR"};
// Files above this size are not read: no start-up library comes near it.
constexpr std::uint64_t kMaxImageSize = 256u << 20;
constexpr std::size_t kMaxDependencies = 256;
constexpr std::size_t kFirstBytes = 16;

// Wide text in a code page (UTF-8 for the report, ANSI as the server takes it), and back.
std::string Narrow(const std::wstring& text, UINT codePage = CP_UTF8) {
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0)
    ::WideCharToMultiByte(codePage, 0, text.data(), length, &out[0], size, nullptr, nullptr);
  return out;
}
std::wstring Widen(const std::string& text, UINT codePage = CP_ACP) {
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(codePage, 0, text.data(), length, &out[0], size);
  return out;
}
std::string Utf8(const std::wstring& text) { return Narrow(text); }
std::wstring Wide(const WString& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.length());
}
std::string Utf8(const WString& text) { return Narrow(Wide(text)); }

std::string SystemText(DWORD error) {
  return kiv::osdep::WinError(static_cast<std::int32_t>(error)).what();
}

// ----- registry -----

RegistryValue ReadRawValue(HKEY key, const wchar_t* name) {
  RegistryValue value;
  value.name = Utf8(std::wstring(name));
  DWORD type = 0;
  DWORD size = 0;
  LONG status = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) return value;
  value.present = true;
  std::vector<BYTE> data;
  // The value may change between the calls; a few rounds settle it.
  for (int round = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++round) {
    if (round == 4) {
      value.readProblem = "it kept changing while it was read";
      return value;
    }
    data.assign(static_cast<std::size_t>(size) + sizeof(wchar_t), 0);
    DWORD got = size;
    status = ::RegQueryValueExW(key, name, nullptr, &type, data.data(), &got);
    if (status == ERROR_SUCCESS) {
      size = got;
      break;
    }
    if (status == ERROR_MORE_DATA) size = got;
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    value.present = false;
    return value;
  }
  if (status != ERROR_SUCCESS) {
    value.readProblem = "it cannot be read: " + SystemText(static_cast<DWORD>(status));
    return value;
  }
  value.type = type;
  value.size = size;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_LINK) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    std::copy_n(data.data(), text.size() * sizeof(wchar_t), reinterpret_cast<BYTE*>(&text[0]));
    // The terminating zero is not part of the text; a value may lack it.
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    value.text = Utf8(text);
  } else if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) ? size == 4
                                                                 : type == REG_QWORD && size == 8) {
    std::uint64_t n = 0;
    for (DWORD i = 0; i < size; ++i)
      n = (n << 8) | data[type == REG_DWORD_BIG_ENDIAN ? i : size - 1 - i];
    value.number = n;
  } else {
    const std::size_t shown = std::min<std::size_t>(size, kFirstBytes);
    value.firstBytes.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(shown));
  }
  return value;
}

RegistryView ReadView(REGSAM view, bool used) {
  RegistryView result;
  result.name = view == KEY_WOW64_32KEY ? "32-bit" : "64-bit";
  result.used = used;
  HKEY key = nullptr;
  const LONG status =
      ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallerKey, 0, KEY_QUERY_VALUE | view, &key);
  if (status != ERROR_SUCCESS) {
    if (status != ERROR_FILE_NOT_FOUND) result.keyProblem = SystemText(static_cast<DWORD>(status));
    return result;
  }
  result.keyPresent = true;
  for (const wchar_t* name : kValueNames) result.values.push_back(ReadRawValue(key, name));
  ::RegCloseKey(key);
  return result;
}

// What the module's own key class makes of a value: the locator reads each source
// this way, so a value it reads is one the locator takes.
void JudgeAsModule(RegistryValue& value, const wchar_t* name) {
  try {
    const kiv::osdep::RegKey key(kiv::osdep::LocalMachine32, WString(kInstallerSubKey), true,
                                 false);
    key.getStringValue(WString(reinterpret_cast<const char16_t*>(name)));
    value.moduleReads = true;
  } catch (const kiv::exception::Exception& e) {
    value.moduleError = e.what();
  }
}

// ----- files -----

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return text;
}

std::wstring DirectoryOf(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? std::wstring() : path.substr(0, at);
}

std::wstring FileNameOf(const std::wstring& path) {
  const std::size_t at = path.find_last_of(L"\\/");
  return at == std::wstring::npos ? path : path.substr(at + 1);
}

std::wstring Join(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  const wchar_t last = dir.back();
  return last == L'\\' || last == L'/' ? dir + name : dir + L"\\" + name;
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Reads a whole file of at most kMaxImageSize bytes; false with `error` set otherwise.
bool ReadWholeFile(const std::wstring& path, std::vector<unsigned char>& bytes, std::uint64_t& size,
                   std::string& error) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemText(::GetLastError());
    return false;
  }
  LARGE_INTEGER length = {};
  bool ok = ::GetFileSizeEx(file, &length) != 0;
  if (!ok) error = SystemText(::GetLastError());
  size = ok ? static_cast<std::uint64_t>(length.QuadPart) : 0;
  if (ok && size > kMaxImageSize) {
    error = "it is too large to examine (" + std::to_string(size) + " bytes)";
    ok = false;
  }
  if (ok) {
    bytes.assign(static_cast<std::size_t>(size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      if (!::ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
        error = SystemText(::GetLastError());
        ok = false;
        break;
      }
      if (got == 0) break;  // shorter than it said: what there is, is the file
      done += got;
    }
    bytes.resize(done);
  }
  ::CloseHandle(file);
  return ok;
}

std::wstring SystemDirectory() {
  wchar_t buffer[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(buffer, length) : std::wstring();
}

bool IsApiSetName(const std::wstring& lowerName) {
  return lowerName.rfind(L"api-", 0) == 0 || lowerName.rfind(L"ext-", 0) == 0;
}

// Whether the loader finds `name` in System32: a file there, or one of the names the
// loader itself resolves there (API sets; Wine's builtin DLLs have files there too).
bool InSystem32(const std::wstring& name, std::wstring& path) {
  const std::wstring system = SystemDirectory();
  wchar_t found[MAX_PATH * 2] = {};
  const DWORD length = system.empty() ? 0
                                      : ::SearchPathW(system.c_str(), name.c_str(), nullptr,
                                                      MAX_PATH * 2, found, nullptr);
  if (length > 0 && length < MAX_PATH * 2) {
    path = found;
    return true;
  }
  if (!IsApiSetName(Lower(name))) return false;
  // A system without the search flags refuses them; it resolves API sets all the same.
  HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) {
    module = ::LoadLibraryExW(name.c_str(), nullptr, 0);
  }
  if (module == nullptr) return false;
  ::FreeLibrary(module);
  return true;
}

bool ImportNameUsable(const std::string& name) {
  for (const char c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7f || c == '\\' || c == '/' || c == ':') return false;
  }
  return !name.empty();
}

class DependencyWalk {
 public:
  DependencyWalk(std::uint16_t machine, bool pe32Plus, std::vector<Dependency>& found,
                 std::wstring libraryDir, std::wstring serverDir)
      : machine(machine),
        pe32Plus(pe32Plus),
        found(found),
        libraryDir(std::move(libraryDir)),
        serverDir(std::move(serverDir)) {}

  void walk(const PeImage& image, const std::string& neededBy) {
    for (const std::string& name : image.imports) {
      if (found.size() >= kMaxDependencies) return;
      const std::wstring wide(name.begin(), name.end());
      Dependency d{name, neededBy, {}, {}, {}, false};
      if (!ImportNameUsable(name)) {
        found.push_back(d);
        continue;
      }
      if (!seen.insert(Lower(wide)).second) continue;
      std::wstring path;
      if (IsFile(path = Join(libraryDir, wide))) {
        d.foundIn = "library directory";
      } else if (!serverDir.empty() && IsFile(path = Join(serverDir, wide))) {
        d.foundIn = "server directory";
      } else if (InSystem32(wide, path)) {
        d.foundIn = "System32";
        found.push_back(d);
        continue;  // the system's own DLLs are the system's business
      } else {
        found.push_back(d);
        continue;
      }
      d.path = Utf8(path);
      std::vector<unsigned char> bytes;
      std::uint64_t size = 0;
      PeImage dependency;
      std::string error;
      if (!ReadWholeFile(path, bytes, size, error)) {
        d.problem = "it cannot be read: " + error;
      } else {
        dependency = ReadPeImage(bytes.data(), bytes.size());
        if (!dependency.valid()) {
          d.problem = dependency.problem;
        } else if (dependency.machine != machine || dependency.pe32Plus != pe32Plus) {
          d.problem = std::string("it is built for ") + MachineName(dependency.machine) + " (" +
                      FormatName(dependency.pe32Plus) + ")";
        }
      }
      found.push_back(d);
      if (!d.problem) walk(dependency, name);
    }
  }

 private:
  std::uint16_t machine;  // the server's: every DLL it loads must have it
  bool pe32Plus;
  std::vector<Dependency>& found;
  std::wstring libraryDir;
  std::wstring serverDir;
  std::set<std::wstring> seen;
};

std::wstring OwnDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    if (length < path.size()) {
      path.resize(length);
      return DirectoryOf(path);
    }
    path.resize(path.size() * 2);
  }
}

std::wstring CurrentDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), &path[0]);
  path.resize(length < path.size() ? length : 0);
  return path;
}

std::optional<PeImage> ReadImage(const std::wstring& path, std::uint64_t* size = nullptr,
                                 std::string* error = nullptr) {
  std::vector<unsigned char> bytes;
  std::uint64_t length = 0;
  std::string problem;
  if (!ReadWholeFile(path, bytes, length, problem)) {
    if (error != nullptr) *error = problem;
    return std::nullopt;
  }
  if (size != nullptr) *size = length;
  return ReadPeImage(bytes.data(), bytes.size());
}

// ----- the server's side -----

// The server's configuration and the module file it names, found as the server finds
// them; only when the folder holds the server's program or a configuration is named.
void CheckServer(Findings& f, const std::wstring& serverDir, const Options& options) {
  const std::wstring program = Join(serverDir, L"appweb.exe");
  if (!IsFile(program) && options.conf.empty()) return;
  ServerFindings& s = f.server.emplace();
  if (IsFile(program)) {
    s.program = Utf8(program);
    std::string error;
    s.programImage = ReadImage(program, nullptr, &error);
    if (!s.programImage) s.programImage.emplace().problem = "it cannot be read: " + error;
  }
  // Where the server looks when started without --config: its working directory, then
  // its own folder.
  s.confGiven = !options.conf.empty();
  std::vector<std::wstring> places = {s.confGiven ? options.conf
                                                  : Join(CurrentDirectory(), L"appweb.conf")};
  const std::wstring inServerDir = Join(serverDir, L"appweb.conf");
  if (!s.confGiven && Lower(inServerDir) != Lower(places.front())) places.push_back(inServerDir);
  std::vector<unsigned char> bytes;
  for (const std::wstring& place : places) {
    s.confLooked.push_back(Utf8(place));
    std::uint64_t size = 0;
    std::string error;
    if (!IsFile(place)) continue;
    if (ReadWholeFile(place, bytes, size, error)) {
      s.conf = Utf8(place);
    } else {
      s.confError = error;
    }
    break;
  }
  if (!s.conf) return;
  const ConfigScan scan = ScanConfig(std::string(bytes.begin(), bytes.end()));
  s.otherNameLine = scan.otherNameLine;
  s.includes = scan.includes;
  if (!scan.line) return;
  s.loadModuleLine = scan.line;
  s.loadModuleText = Utf8(Widen(scan.text));
  s.moduleFile = Utf8(Widen(scan.file));
  s.namesOtherFile = !NamesTheModule(scan.file);
  if (scan.loadModulePath) s.loadModulePath = Utf8(Widen(*scan.loadModulePath));
  for (const std::string& probe :
       ModuleProbes(scan.file, scan.loadModulePath, Narrow(serverDir, CP_ACP))) {
    const std::wstring path = Widen(probe);
    s.moduleLooked.push_back(Utf8(path));
    if (!IsFile(path)) continue;
    s.module = Utf8(path);
    s.moduleImage = ReadImage(path);
    if (!s.moduleImage) s.moduleImage.emplace().problem = "it cannot be read";
    const std::vector<std::string>& exports = s.moduleImage->exports;
    s.exportsEntry = std::find(exports.begin(), exports.end(), kModuleEntry) != exports.end();
    break;
  }
}

// ----- the module's steps, run by the module's own start-up path -----

// The server's two path services as the model of them, its results kept until the
// check ends.
class ModelServer final : public vhSslInitModule::ServerJoin {
 public:
  const char* clone(const char* text) override { return keep(text); }
  const char* join(const char* base, const char* name) override {
    return keep(server::JoinPath(base, name));
  }

 private:
  const char* keep(std::string text) {
    store.push_back(std::move(text));
    return store.back().c_str();
  }
  std::deque<std::string> store;
};

Source SourceOf(kiv::osdep::VHSharedDirSource source) {
  switch (source) {
    case kiv::osdep::VHSharedDirSource::SharedDirValue:
      return Source::SharedDirValue;
    case kiv::osdep::VHSharedDirSource::VhDirValue:
      return Source::VhDirValue;
    case kiv::osdep::VHSharedDirSource::ProgramFiles:
      break;
  }
  return Source::ProgramFiles;
}

void CheckFile(Findings& f, const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      f.file = FileState::Missing;
      if (error == ERROR_PATH_NOT_FOUND) f.fileError = "its directory does not exist either";
    } else {
      f.file = FileState::Unreadable;
      f.fileError = SystemText(error);
    }
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    f.file = FileState::Directory;
    return;
  }
  std::string error;
  f.image = ReadImage(path, &f.fileSize, &error);
  f.file = f.image ? FileState::Present : FileState::Unreadable;
  if (!f.image) f.fileError = error;
}

void LoadAndStart(Findings& f, const WString& loaderPath, const Options& options) {
  kiv::osdep::SharedLibrary library;
  const vhSslInitModule::LoadOutcome outcome =
      vhSslInitModule::LoadLibraryForStart(loaderPath, true, library);
  f.load =
      LoadResult{outcome.error, outcome.loaded() ? "" : SystemText(outcome.error), outcome.retried};
  if (!outcome.loaded()) {
    f.expectedLogText = vhSslInitModule::kLoadFailed;
    return;
  }
  f.symbolFound = false;
  vhSslInitModule::StartFunction start = nullptr;
  try {
    start = vhSslInitModule::FindStartFunction(library);
  } catch (const kiv::exception::Exception& e) {
    f.symbolError = e.what();
    f.expectedLogText = e.what();
    return;
  }
  f.symbolFound = true;
  f.initRequested = options.callInit;
  if (!options.callInit) {
    f.libraryStarts = true;
    return;
  }
  f.initResult = start();
  f.libraryStarts = *f.initResult != 0;
  if (!f.libraryStarts) f.expectedLogText = vhSslInitModule::kStartFailed;
}

void CheckModuleSteps(Findings& f, const std::wstring& serverDir, const Options& options) {
  WString sharedDir;
  try {
    const kiv::osdep::VHSharedDir found = vhSslInitModule::FindSharedDirectory();
    sharedDir = found.path;
    f.source = SourceOf(found.source);
  } catch (const kiv::exception::Exception& e) {
    f.sharedDirError = e.what();
    f.expectedLogText = e.what();
    return;
  }
  f.sharedDir = Utf8(sharedDir);

  ModelServer server;
  std::optional<vhSslInitModule::LibraryPath> path;
  try {
    path.emplace(vhSslInitModule::ComposeLibraryPath(sharedDir, server));
  } catch (const kiv::exception::Exception& e) {
    // A conversion the module makes failed: it would log exactly this.
    f.expectedLogText = e.what();
    return;
  }
  f.sharedDirChanged = path->changedByAnsiCodePage;
  f.pathFullyQualified = path->fullyQualified;
  // A refused path is shown as the loader would have been handed it.
  f.libraryPath = Utf8(path->fullyQualified ? path->loaderPath
                                            : vhSslInitModule::LoaderPath(WString(path->joined)));
  if (!path->fullyQualified) {
    f.expectedLogText = vhSslInitModule::kLoadFailed;
    return;
  }

  const std::wstring file = Wide(path->loaderPath);
  CheckFile(f, file);
  // The imports of a library for another machine would be looked for in the wrong
  // System32: it cannot load anyway.
  const Machine target = ServerMachine(f);
  if (f.image && target.fits(*f.image)) {
    DependencyWalk(target.machine, target.pe32Plus, f.dependencies.emplace(), DirectoryOf(file),
                   serverDir)
        .walk(*f.image, Utf8(FileNameOf(file)));
  }
  LoadAndStart(f, path->loaderPath, options);
}

}  // namespace

Findings RunCheck(const Options& options) {
  Findings f;
  f.version = VHSSLCHECK_VERSION;
  f.commit = VHSSLCHECK_COMMIT;
  f.toolPe32Plus = sizeof(void*) == 8;
  f.toolMachine = f.toolPe32Plus ? kMachineAmd64 : kMachineI386;
  f.serverDirGiven = !options.serverDir.empty();
  const std::wstring serverDir = f.serverDirGiven ? options.serverDir : OwnDirectory();
  f.serverDir = Utf8(serverDir);

  // Looked up, not imported, so that the tool starts on a system that lacks it.
  using AddDllDirectoryFunction = void*(WINAPI*)(const wchar_t*);
  const auto addDllDirectory = reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")));
  f.searchFlags = addDllDirectory != nullptr;
  // The load searches this program's folder; the server's is what counts.
  if (addDllDirectory != nullptr && f.serverDirGiven) addDllDirectory(serverDir.c_str());

  CheckServer(f, serverDir, options);

  f.views.push_back(ReadView(KEY_WOW64_32KEY, true));
  for (RegistryValue& value : f.views.front().values) {
    const std::wstring name(value.name.begin(), value.name.end());
    if (value.present) JudgeAsModule(value, name.c_str());
  }
  f.views.push_back(ReadView(KEY_WOW64_64KEY, false));

  CheckModuleSteps(f, serverDir, options);
  Judge(f);
  return f;
}

}  // namespace vh::vhsslcheck
