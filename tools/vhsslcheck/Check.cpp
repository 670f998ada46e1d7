#include "tools/vhsslcheck/Check.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <algorithm>
#include <cwctype>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"
#include "server/JoinPath.h"
#include "tools/vhsslcheck/SecurityInfo.h"
#include "tools/vhsslcheck/ServerConfig.h"
#include "vhSslInitModule/LogText.h"
#include "vhSslInitModule/StartupPath.h"

namespace vh::vhsslcheck {

namespace {

using kiv::String;
using kiv::WString;

constexpr const wchar_t* kInstallerKey = L"Software\\Varnholt\\Common\\Installer";
constexpr const wchar_t* kValueNames[] = {L"VHSHAREDDIR", L"VHDIR"};
// Files above this size are not read: no start-up library comes near it.
constexpr std::uint64_t kMaxImageSize = 256u << 20;
constexpr std::size_t kMaxDependencies = 256;
constexpr std::size_t kFirstBytes = 16;
// The view the module of this tool's size reads (the tool runs only beside a server of
// its own size), and the other.
#if defined(_WIN64)
constexpr REGSAM kModuleView = KEY_WOW64_64KEY;
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
constexpr kiv::osdep::RegRoot kModuleRoot = kiv::osdep::LocalMachine64;
#else
constexpr REGSAM kModuleView = KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
constexpr kiv::osdep::RegRoot kModuleRoot = kiv::osdep::LocalMachine32;
#endif

std::wstring Wide(const WString& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.length());
}
// Text in the system's ANSI code page, as the server reads its configuration and takes
// its folder, to wide text and back, as the module converts.
std::wstring FromAnsi(const std::string& text) {
  return Wide(WString(text.data(), text.size(), ""));
}
std::string ToAnsi(const std::wstring& text) {
  const String ansi(reinterpret_cast<const char16_t*>(text.data()), text.size(), "");
  return std::string(ansi.data(), ansi.length());
}

std::string SystemText(DWORD error) {
  return kiv::osdep::WinError(static_cast<std::int32_t>(error)).what();
}

// ----- registry -----

// What the module's own key class makes of a value: the locator reads each source
// this way, so a value it reads is one the locator takes.
void JudgeAsModule(RegistryValue& value, const wchar_t* name) {
  try {
    const kiv::osdep::RegKey key(kModuleRoot, WString(u"Common\\Installer"), true, false);
    key.getStringValue(WString(reinterpret_cast<const char16_t*>(name)));
    value.moduleReads = true;
  } catch (const kiv::exception::Exception& e) {
    value.moduleError = e.what();
  }
}

RegistryValue ReadValue(HKEY key, const wchar_t* name) {
  RegistryValue value;
  value.name = Utf8(name);
  DWORD type = 0;
  DWORD size = 0;
  LONG status = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  std::vector<BYTE> data;
  // The value may change between the calls; a few rounds settle it.
  for (int round = 0; status == ERROR_SUCCESS || status == ERROR_MORE_DATA; ++round) {
    if (round == 4) {
      value.present = true;
      value.readProblem = "it kept changing while it was read";
      return value;
    }
    data.assign(static_cast<std::size_t>(size) + sizeof(wchar_t), 0);
    status = ::RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
    if (status == ERROR_SUCCESS) break;
  }
  value.present = status != ERROR_FILE_NOT_FOUND;
  if (!value.present) return value;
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

// The installer's key in one view; in the view the module reads (`used`), each value
// also as the module reads it.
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
  for (const wchar_t* name : kValueNames) {
    RegistryValue& value = result.values.emplace_back(ReadValue(key, name));
    if (used && value.present) JudgeAsModule(value, name);
  }
  ::RegCloseKey(key);
  return result;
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

// Reads a whole file of at most kMaxImageSize bytes; gives the size the system gives
// for it, or none with `error` set.
std::optional<std::uint64_t> ReadWholeFile(const std::wstring& path,
                                           std::vector<unsigned char>& bytes, std::string& error) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = SystemText(::GetLastError());
    return std::nullopt;
  }
  std::optional<std::uint64_t> size;
  LARGE_INTEGER length = {};
  if (!::GetFileSizeEx(file, &length)) {
    error = SystemText(::GetLastError());
  } else if (static_cast<std::uint64_t>(length.QuadPart) > kMaxImageSize) {
    error = "it is too large to examine (" + std::to_string(length.QuadPart) + " bytes)";
  } else {
    size = static_cast<std::uint64_t>(length.QuadPart);
    bytes.assign(static_cast<std::size_t>(*size), 0);
    std::size_t done = 0;
    while (done < bytes.size()) {
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
      if (!::ReadFile(file, bytes.data() + done, want, &got, nullptr)) {
        error = SystemText(::GetLastError());
        size.reset();
        break;
      }
      if (got == 0) break;  // shorter than it said: what there is, is the file
      done += got;
    }
    bytes.resize(done);
  }
  ::CloseHandle(file);
  return size;
}

// The headers of the file at `path`, and its size; none with `error` set when it cannot
// be read.
std::optional<PeImage> ReadImage(const std::wstring& path, std::string& error,
                                 std::uint64_t* size = nullptr) {
  std::vector<unsigned char> bytes;
  const std::optional<std::uint64_t> length = ReadWholeFile(path, bytes, error);
  if (!length) return std::nullopt;
  if (size != nullptr) *size = *length;
  return ReadPeImage(bytes.data(), bytes.size());
}

// Whether the loader finds `name` in System32: a file there, or one of the names the
// loader itself resolves there (API sets; Wine's builtin DLLs have files there too).
bool InSystem32(const std::wstring& name) {
  wchar_t system[MAX_PATH] = {};
  wchar_t found[MAX_PATH * 2] = {};
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  if (length > 0 && length < MAX_PATH) {
    const DWORD n = ::SearchPathW(system, name.c_str(), nullptr, MAX_PATH * 2, found, nullptr);
    if (n > 0 && n < MAX_PATH * 2) return true;
  }
  const std::wstring lower = Lower(name);
  if (lower.rfind(L"api-", 0) != 0 && lower.rfind(L"ext-", 0) != 0) return false;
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

// The DLLs a library imports, and theirs, looked for where the module's search looks.
struct DependencyWalk {
  Machine target;  // the server's: every DLL it loads must have it
  std::wstring libraryDir;
  std::wstring serverDir;
  std::vector<Dependency>& found;
  std::set<std::wstring> seen;

  void walk(const PeImage& image, const std::string& neededBy) {
    for (const std::string& name : image.imports) {
      if (found.size() >= kMaxDependencies) return;
      const std::wstring wide(name.begin(), name.end());
      const bool usable = ImportNameUsable(name);
      if (usable && !seen.insert(Lower(wide)).second) continue;
      Dependency& d = found.emplace_back();
      d.name = name;
      d.neededBy = neededBy;
      std::wstring path;
      if (!usable) continue;
      if (IsFile(path = Join(libraryDir, wide))) {
        d.foundIn = "library directory";
      } else if (!serverDir.empty() && IsFile(path = Join(serverDir, wide))) {
        d.foundIn = "server directory";
      } else {
        // The system's own DLLs are the system's business.
        if (InSystem32(wide)) d.foundIn = "System32";
        continue;
      }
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

std::wstring OwnDirectory() {
  std::wstring path(32768, L'\0');  // room for the longest path there is
  path.resize(::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
  return DirectoryOf(path);
}

std::wstring CurrentDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), &path[0]);
  path.resize(length < path.size() ? length : 0);
  return path;
}

// ----- the server's side -----

// The server's files, read as it reads them: names in the ANSI code page, relative
// ones relative to the working directory (the server's, while the check reads them).
class ServerFiles final : public ConfigFiles {
 public:
  std::optional<std::string> read(const std::string& path) const override {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(FromAnsi(path), bytes, error)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  }
  // In the order the system lists them, as the server's own listing.
  std::vector<std::string> list(const std::string& dir) const override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE find = ::FindFirstFileW(Join(FromAnsi(dir), L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(ToAnsi(name));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    return names;
  }
};

std::wstring FullPath(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD length =
      ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), &full[0], nullptr);
  if (length == 0 || length >= full.size()) return path;
  full.resize(length);
  return full;
}

std::string FileBytes(const std::wstring& path) {
  std::vector<unsigned char> bytes;
  std::string error;
  if (!ReadWholeFile(path, bytes, error)) return "";
  return std::string(bytes.begin(), bytes.end());
}

// The working directory for the length of the server's side, then the tool's own again.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::wstring& dir) : before(CurrentDirectory()) {
    changed = ::SetCurrentDirectoryW(dir.c_str()) != 0;
  }
  ~WorkingDirectory() {
    if (changed) ::SetCurrentDirectoryW(before.c_str());
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::wstring before;
  bool changed = false;
};

// The server's configuration and the module file it names, found as the server finds
// them from its working directory.
void CheckServer(Findings& f, const std::wstring& serverDir, const Options& options) {
  const std::wstring program = Join(serverDir, L"appweb.exe");
  ServerFindings& s = f.server.emplace();
  std::string error;
  if (IsFile(program)) {
    s.program = Utf8(program);
    s.programImage = ReadImage(program, error);
    if (!s.programImage) s.programImage.emplace().problem = "it cannot be read: " + error;
  }
  s.cwdGiven = !options.serverCwd.empty();
  const std::wstring cwd = s.cwdGiven ? FullPath(options.serverCwd) : serverDir;
  s.cwd = Utf8(cwd);
  // The module folder the runtime was built with; its size's when it shows none.
  const std::string runtime = FileBytes(Join(serverDir, L"libmpr.dll"));
  const std::optional<std::string> prefix = FindBinPrefix(runtime);
  s.binPrefixFromRuntime = prefix.has_value();
  const bool program64 = s.programImage && s.programImage->valid() && s.programImage->pe32Plus;
  s.binPrefix = prefix ? *prefix : program64 ? kServerBinPrefix64 : kServerBinPrefix32;
  // What "<If NAME_MODULE>" asks: the server's library names the modules its build
  // loads by itself.
  ServerBuild build;
  const std::string library = FileBytes(Join(serverDir, L"libappweb.dll"));
  if (!library.empty()) {
    const auto holds = [&](const char* name) {
      return library.find(std::string(name) + '\0') != std::string::npos;
    };
    build.cgi = holds("mod_cgi");
    build.esp = holds("mod_esp");
    build.ejs = holds("mod_ejs");
    build.php = holds("mod_php");
  }

  // config.c's maSetPlatform: the platform is set only for a program in the build's
  // module folder (a development tree aside).
  std::wstring prefixWide = FromAnsi(s.binPrefix);
  std::replace(prefixWide.begin(), prefixWide.end(), L'/', L'\\');
  build.platformKnown = Lower(FullPath(serverDir)) == Lower(prefixWide);

  WorkingDirectory inServerCwd(cwd);
  // Where the server looks when started without --config: "appweb.conf" in its working
  // directory, then beside its program.
  s.confGiven = !options.conf.empty();
  std::vector<std::wstring> places = {s.confGiven ? options.conf : L"appweb.conf"};
  if (!s.confGiven) places.push_back(Join(serverDir, L"appweb.conf"));
  std::wstring found;
  for (const std::wstring& place : places) {
    const std::wstring full = FullPath(place);
    if (std::find(s.confLooked.begin(), s.confLooked.end(), Utf8(full)) != s.confLooked.end())
      continue;
    s.confLooked.push_back(Utf8(full));
    if (!IsFile(place)) continue;
    std::vector<unsigned char> bytes;
    if (ReadWholeFile(place, bytes, error)) {
      s.conf = Utf8(full);
      found = place;
    } else {
      s.confError = error;
    }
    break;
  }
  if (!s.conf) return;
  ServerFiles files;
  const ConfigScan scan = ScanConfig(ToAnsi(found), files, build);
  s.scan = scan;
  // The server reads its files in the ANSI code page; the report is UTF-8.
  const auto utf8 = [](const std::string& ansi) { return Utf8(FromAnsi(ansi)); };
  const auto line = [&](std::optional<ConfigLine>& at) {
    if (!at) return;
    at->file = Utf8(FullPath(FromAnsi(at->file)));
    at->text = utf8(at->text);
  };
  line(s.scan.otherName);
  line(s.scan.skipped);
  line(s.scan.skippedBy);
  line(s.scan.stopAt);
  s.scan.stopName = utf8(scan.stopName);
  // The mark as the bytes it is, not as the code page shows them.
  if (scan.stop == ConfigStop::ByteOrderMark)
    s.scan.stopName = "\\xEF\\xBB\\xBF" + scan.stopName.substr(3);
  for (std::string& read : s.scan.filesRead) read = Utf8(FullPath(FromAnsi(read)));
  if (scan.unknown) s.scan.unknown = utf8(*scan.unknown);
  if (scan.otherNameLine) s.scan.otherNameLine = utf8(*scan.otherNameLine);
  if (!scan.line) return;
  s.scan.text = utf8(scan.text);
  s.scan.where = Utf8(FullPath(FromAnsi(scan.where)));
  s.scan.file = utf8(scan.file);
  if (scan.loadModulePath) s.scan.loadModulePath = utf8(*scan.loadModulePath);
  s.namesOtherFile = !NamesTheModule(scan.file);
  for (const std::string& probe :
       ModuleProbes(scan.file, scan.loadModulePath, ToAnsi(serverDir), s.binPrefix)) {
    const std::wstring path = FromAnsi(probe);
    const std::string full = Utf8(FullPath(path));
    if (std::find(s.moduleLooked.begin(), s.moduleLooked.end(), full) != s.moduleLooked.end())
      continue;
    s.moduleLooked.push_back(full);
    if (!IsFile(path)) continue;
    s.module = Utf8(FullPath(path));
    s.moduleImage = ReadImage(path, error);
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

void LoadAndStart(Findings& f, const WString& loaderPath, const Options& options) {
  kiv::osdep::SharedLibrary library;
  const vhSslInitModule::LoadOutcome outcome =
      vhSslInitModule::LoadLibraryForStart(loaderPath, true, library);
  f.load =
      LoadResult{outcome.error, outcome.loaded() ? "" : SystemText(outcome.error), outcome.retried};
  // Some system texts name the file as "%1", which the caller fills in.
  std::string& text = f.load->errorText;
  const std::size_t at = text.find("%1");
  if (at != std::string::npos) text.replace(at, 2, Utf8(Wide(loaderPath)));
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
    f.source = found.source;
  } catch (const kiv::exception::Exception& e) {
    f.sharedDirError = e.what();
    f.expectedLogText = e.what();
    return;
  }
  f.sharedDir = Utf8(Wide(sharedDir));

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
  // The imports of a library for another machine would be looked for in the wrong
  // System32: it cannot load anyway.
  const Machine target = ServerMachine(f);
  if (f.image && target.fits(*f.image)) {
    DependencyWalk{target, DirectoryOf(file), serverDir, f.dependencies.emplace(), {}}.walk(
        *f.image, Utf8(FileNameOf(file)));
  }
  LoadAndStart(f, path->loaderPath, options);
}

// ----- who may change the load chain -----

std::wstring FromUtf8(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &out[0], size);
  return out;
}

std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

class ChainAudit {
 public:
  explicit ChainAudit(Findings& f) : f(f), p(f.permissions) {}

  void run(const std::wstring& serverDir) {
    p.checked = true;
    administrators();
    keys();
    if (f.libraryPath && f.pathFullyQualified && f.file == FileState::Present) {
      const std::wstring library = FromUtf8(*f.libraryPath);
      const std::wstring vhssl = DirectoryOf(library);
      const std::wstring shared = DirectoryOf(vhssl);
      std::wstring folder;
      for (const std::wstring& part : Parts(shared)) {
        folder = folder.empty() ? part : Join(folder, part);
        file(folder, ObjectKind::Folder, FolderUse::OnTheWay,
             folder.size() == part.size() ? "drive root" : "folder on the way");
      }
      file(vhssl, ObjectKind::Folder, FolderUse::Searched, "the vhssl folder, searched first");
      file(library, ObjectKind::File, FolderUse::OnTheWay, "the library");
    }
    file(serverDir, ObjectKind::Folder, FolderUse::Searched, "the server's folder");
    if (f.server && f.server->module) {
      file(FromUtf8(*f.server->module), ObjectKind::File, FolderUse::OnTheWay, "the module");
    }
    if (f.server && f.server->conf) {
      file(FromUtf8(*f.server->conf), ObjectKind::File, FolderUse::OnTheWay,
           "the configuration read");
    }
    if (f.libraryPath && f.pathFullyQualified && f.file == FileState::Present) {
      dependencies(DirectoryOf(FromUtf8(*f.libraryPath)), serverDir);
    }
    names();
  }

 private:
  // "C:\", then each folder's name below it.
  static std::vector<std::wstring> Parts(const std::wstring& path) {
    std::vector<std::wstring> parts;
    if (path.size() < 3 || path[1] != L':') return parts;
    parts.push_back(path.substr(0, 2) + L"\\");
    std::size_t at = 3;
    while (at < path.size()) {
      const std::size_t end = path.find(L'\\', at);
      const std::wstring part = path.substr(at, end == std::wstring::npos ? end : end - at);
      if (!part.empty()) parts.push_back(part);
      if (end == std::wstring::npos) break;
      at = end + 1;
    }
    return parts;
  }

  // The tool's own account counts as an administrator's when its token holds the
  // Administrators group (elevated, as the README says to run it).
  void administrators() {
    BYTE adminSid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof adminSid;
    BOOL member = FALSE;
    if (!::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &size) ||
        !::CheckTokenMembership(nullptr, adminSid, &member) || !member) {
      return;
    }
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    std::vector<BYTE> user(256);
    DWORD needed = 0;
    if (!::GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                               &needed)) {
      user.assign(needed, 0);
      if (!::GetTokenInformation(token, TokenUser, user.data(), needed, &needed)) user.clear();
    }
    ::CloseHandle(token);
    if (!user.empty()) {
      p.administrators.push_back(SidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid));
    }
  }

  // The installer's key in the view the module reads, and each key above it that is
  // there: whoever may create a subkey in one could make the installer's key.
  void keys() {
    BOOL wow64 = FALSE;
    const bool windows64 =
        sizeof(void*) == 8 || (::IsWow64Process(::GetCurrentProcess(), &wow64) && wow64);
    const wchar_t* const paths[] = {L"Software", L"Software\\Varnholt",
                                    L"Software\\Varnholt\\Common",
                                    L"Software\\Varnholt\\Common\\Installer"};
    for (const wchar_t* path : paths) {
      const bool installer = path == paths[std::size(paths) - 1];
      // In the view the module of this size reads; the 32-bit one is WOW6432Node on a
      // 64-bit Windows.
      std::wstring shown = L"HKEY_LOCAL_MACHINE\\SOFTWARE";
      if (windows64 && kModuleView == KEY_WOW64_32KEY) shown += L"\\WOW6432Node";
      shown += std::wstring(path).substr(8);
      HKEY key = nullptr;
      const LONG status =
          ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, READ_CONTROL | kModuleView, &key);
      if (status == ERROR_FILE_NOT_FOUND) return;
      ChainObject& object = add(shown, ObjectKind::Key, FolderUse::OnTheWay,
                                installer ? "the installer's key" : "a key above the installer's");
      if (status != ERROR_SUCCESS) {
        object.readError = SystemText(static_cast<DWORD>(status));
        continue;
      }
      PSID owner = nullptr;
      PACL dacl = nullptr;
      PSECURITY_DESCRIPTOR descriptor = nullptr;
      const DWORD error = ::GetSecurityInfo(key, SE_REGISTRY_KEY,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
      ::RegCloseKey(key);
      if (error != ERROR_SUCCESS) {
        object.readError = SystemText(error);
        continue;
      }
      object.security = DescribeSecurity(owner, dacl);
      ::LocalFree(descriptor);
    }
  }

  // Each DLL the library needs, where the load finds it, and every folder it searches
  // before: a file planted there would be loaded in its place.
  void dependencies(const std::wstring& libraryDir, const std::wstring& serverDir) {
    if (!f.dependencies) return;
    wchar_t system[MAX_PATH] = {};
    const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
    const std::wstring system32 = length > 0 && length < MAX_PATH ? system : L"";
    for (const Dependency& d : *f.dependencies) {
      if (!d.foundIn) continue;
      const std::wstring name(d.name.begin(), d.name.end());
      // The search's order: the library's folder, the server's, System32.
      std::vector<std::wstring> before;
      std::wstring at = libraryDir;
      if (*d.foundIn != "library directory") {
        before.push_back(libraryDir);
        at = serverDir;
        if (*d.foundIn == "System32") {
          before.push_back(serverDir);
          at = system32;
        }
      }
      for (const std::wstring& folder : before) {
        file(folder, ObjectKind::Folder, FolderUse::Searched, "searched before " + d.name);
      }
      if (at.empty() || !IsFile(Join(at, name))) continue;
      file(at, ObjectKind::Folder, FolderUse::OnTheWay, "where " + d.name + " lies");
      file(Join(at, name), ObjectKind::File, FolderUse::OnTheWay, "a DLL the library needs");
    }
  }

  ChainObject& add(const std::wstring& path, ObjectKind kind, FolderUse use,
                   const std::string& role) {
    ChainObject& object = p.objects.emplace_back();
    object.path = Utf8(path);
    object.kind = kind;
    object.use = use;
    object.role = role;
    return object;
  }

  // A file or folder, once: a folder met again as searched is judged as searched.
  void file(const std::wstring& path, ObjectKind kind, FolderUse use, const std::string& role) {
    const std::wstring key = Lower(path);
    for (ChainObject& object : p.objects) {
      if (object.kind != ObjectKind::Key && Lower(FromUtf8(object.path)) == key) {
        if (use == FolderUse::Searched && object.use != FolderUse::Searched) {
          object.use = use;
          object.role += "; " + role;
        }
        return;
      }
    }
    ChainObject& object = add(path, kind, use, role);
    const SecurityRead read = ReadFileSecurity(U16(path));
    if (read.facts) {
      object.security = read.facts;
    } else {
      object.readError = SystemText(read.error);
    }
  }

  // Each SID's account name as this system knows it.
  void names() {
    std::set<std::string> sids(p.administrators.begin(), p.administrators.end());
    for (const ChainObject& object : p.objects) {
      if (!object.security) continue;
      sids.insert(object.security->owner);
      for (const Ace& ace : object.security->aces) sids.insert(ace.sid);
    }
    for (const std::string& sid : sids) {
      if (sid.empty() || !WellKnownName(sid).empty()) continue;
      PSID binary = SidFromText(sid);
      if (binary == nullptr) continue;
      wchar_t name[256];
      wchar_t domain[256];
      DWORD nameLength = 256;
      DWORD domainLength = 256;
      SID_NAME_USE use;
      if (::LookupAccountSidW(nullptr, binary, name, &nameLength, domain, &domainLength, &use)) {
        const std::wstring account =
            domainLength > 0 ? std::wstring(domain) + L"\\" + name : std::wstring(name);
        p.names.emplace_back(sid, Utf8(account));
      }
      ::FreeSid(binary);
    }
  }

  // "S-1-5-21-..." as a SID (FreeSid frees it); null when it is no SID this can hold.
  static PSID SidFromText(const std::string& text) {
    if (text.rfind("S-1-", 0) != 0) return nullptr;
    std::vector<unsigned long long> numbers(1, 0);
    for (std::size_t at = 4; at < text.size(); ++at) {
      const char c = text[at];
      if (c == '-') {
        numbers.push_back(0);
      } else if (c >= '0' && c <= '9' && numbers.back() < (1ull << 48)) {
        numbers.back() = numbers.back() * 10 + static_cast<unsigned>(c - '0');
      } else {
        return nullptr;
      }
    }
    if (numbers.size() < 2 || numbers.size() > 9) return nullptr;
    SID_IDENTIFIER_AUTHORITY authority = {};
    for (int i = 0; i < 6; ++i) {
      authority.Value[5 - i] = static_cast<BYTE>(numbers[0] >> (8 * i));
    }
    DWORD sub[8] = {};
    for (std::size_t i = 1; i < numbers.size(); ++i) sub[i - 1] = static_cast<DWORD>(numbers[i]);
    PSID sid = nullptr;
    if (!::AllocateAndInitializeSid(&authority, static_cast<BYTE>(numbers.size() - 1), sub[0],
                                    sub[1], sub[2], sub[3], sub[4], sub[5], sub[6], sub[7], &sid)) {
      return nullptr;
    }
    return sid;
  }

  Findings& f;
  PermissionFindings& p;
};

// ----- signatures -----

// The subject of the certificate that signed `path`, when it carries one.
std::optional<std::string> Signer(const std::wstring& path) {
  HCERTSTORE store = nullptr;
  HCRYPTMSG message = nullptr;
  DWORD encoding = 0;
  DWORD content = 0;
  DWORD format = 0;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, &store, &message, nullptr)) {
    return std::nullopt;
  }
  std::optional<std::string> subject;
  DWORD size = 0;
  std::vector<BYTE> info;
  if (::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    info.assign(size, 0);
    if (!::CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size)) info.clear();
  }
  if (!info.empty()) {
    const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
    CERT_INFO wanted = {};
    wanted.Issuer = signer->Issuer;
    wanted.SerialNumber = signer->SerialNumber;
    PCCERT_CONTEXT certificate =
        ::CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                     CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
    if (certificate != nullptr) {
      wchar_t name[512] = {};
      const DWORD n = ::CertNameToStrW(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                       CERT_X500_NAME_STR, name, 512);
      if (n > 1) subject = Utf8(name);
      ::CertFreeCertificateContext(certificate);
    }
  }
  ::CryptMsgClose(message);
  ::CertCloseStore(store, 0);
  return subject;
}

void CheckSignature(Findings& f, const std::wstring& path, const char* label) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  // No UI, and no window: Wine opens the desktop for INVALID_HANDLE_VALUE, and the
  // explorer it starts for it keeps this tool's output handles open.
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation needs the network; the tool says what the file itself says.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  SignatureFinding& s = f.signatures.emplace_back();
  s.file = Utf8(path);
  s.label = label;
  s.trustResult = static_cast<std::uint32_t>(::WinVerifyTrust(nullptr, &action, &data));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(nullptr, &action, &data);
  s.signer = Signer(path);
}

}  // namespace

Findings RunCheck(const Options& options) {
  Findings f;
  f.version = VHSSLCHECK_VERSION;
  f.commit = VHSSLCHECK_COMMIT;
  f.tool.pe32Plus = sizeof(void*) == 8;
  f.tool.machine = f.tool.pe32Plus ? kMachineAmd64 : kMachineI386;
  f.serverDirGiven = !options.serverDir.empty();
  const std::wstring serverDir = ServerDirectory(options);
  f.serverDir = Utf8(serverDir);

  // Looked up, not imported, so that the tool starts on a system that lacks it.
  using AddDllDirectoryFunction = void*(WINAPI*)(const wchar_t*);
  const auto addDllDirectory = reinterpret_cast<AddDllDirectoryFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "AddDllDirectory")));
  f.searchFlags = addDllDirectory != nullptr;
  // The load searches this program's folder; the server's is what counts.
  if (addDllDirectory != nullptr && f.serverDirGiven) addDllDirectory(serverDir.c_str());

  f.serverChecked = !options.noServer;
  if (f.serverChecked) CheckServer(f, serverDir, options);
  f.views.push_back(ReadView(kModuleView, true));
  f.views.push_back(ReadView(kOtherView, false));
  CheckModuleSteps(f, serverDir, options);
  if (f.server && f.server->module && f.server->moduleImage && f.server->moduleImage->valid()) {
    CheckSignature(f, FromUtf8(*f.server->module), "mod_vhssl.dll");
  }
  if (f.libraryPath && f.file == FileState::Present) {
    CheckSignature(f, FromUtf8(*f.libraryPath), "vhsslinit.dll");
  }
  ChainAudit(f).run(serverDir);
  Judge(f);
  return f;
}

std::wstring ServerDirectory(const Options& options) {
  return options.serverDir.empty() ? OwnDirectory() : options.serverDir;
}

std::string Utf8(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &out[0], size, nullptr, nullptr);
  }
  return out;
}

}  // namespace vh::vhsslcheck
