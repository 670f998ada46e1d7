#include "tools/vhsslcheck/Check.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <set>
#include <string>
#include <vector>

#include "kiv/Exception.h"
#include "kiv/String.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"
#include "tools/vhsslcheck/ModuleLookup.h"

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

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), &out[0], size, nullptr,
                        nullptr);
  return out;
}
std::string Utf8(const std::wstring& text) { return Utf8(text.data(), text.size()); }
std::string Utf8(const WString& text) {
  return Utf8(reinterpret_cast<const wchar_t*>(text.data()), text.length());
}
std::wstring Wide(const WString& text) {
  return std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.length());
}

std::string SystemText(DWORD error) {
  return kiv::osdep::WinError(static_cast<std::int32_t>(error)).what();
}

// ----- registry -----

RegistryValue ReadRawValue(HKEY key, const wchar_t* name) {
  RegistryValue value;
  value.name = Utf8(name, std::wcslen(name));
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
  } else if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && size == 4) {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) {
      const int shift = type == REG_DWORD ? 8 * i : 8 * (3 - i);
      n |= static_cast<std::uint32_t>(data[static_cast<std::size_t>(i)]) << shift;
    }
    value.number = n;
  } else if (type == REG_QWORD && size == 8) {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) {
      n |= static_cast<std::uint64_t>(data[static_cast<std::size_t>(i)]) << (8 * i);
    }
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
  const HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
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
  DependencyWalk(const Findings& findings, std::vector<Dependency>& found, std::wstring libraryDir,
                 std::wstring serverDir)
      : findings(findings),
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
        } else if (dependency.machine != findings.toolMachine ||
                   dependency.pe32Plus != findings.toolPe32Plus) {
          d.problem = std::string("it is built for ") + MachineName(dependency.machine) + " (" +
                      FormatName(dependency.pe32Plus) + ")";
        }
      }
      found.push_back(d);
      if (!d.problem) walk(dependency, name);
    }
  }

 private:
  const Findings& findings;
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

// ----- the steps -----

void FindSharedDirectory(Findings& f, WString& sharedDir) {
  try {
    sharedDir = kiv::osdep::GetVHSharedDir(true);
  } catch (const kiv::exception::Exception& e) {
    f.sharedDirError = e.what();
    f.expectedLogText = e.what();
    return;
  }
  f.sharedDir = Utf8(sharedDir);
  const RegistryView& used = f.views.front();
  const auto reads = [&](const char* name) {
    for (const RegistryValue& v : used.values) {
      if (v.name == name) return v.moduleReads;
    }
    return false;
  };
  f.source = reads("VHSHAREDDIR") ? Source::SharedDirValue
             : reads("VHDIR")     ? Source::VhDirValue
                                  : Source::ProgramFiles;
}

void CheckFile(Findings& f, const std::wstring& path, std::vector<unsigned char>& bytes) {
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
  if (!ReadWholeFile(path, bytes, f.fileSize, error)) {
    f.file = FileState::Unreadable;
    f.fileError = error;
    return;
  }
  f.file = FileState::Present;
  f.image = ReadPeImage(bytes.data(), bytes.size());
}

void LoadAndLookUp(Findings& f, const WString& path, const Options& options) {
  ModuleLoad load(path);
  f.load = LoadResult{load.library().isLoaded() ? 0 : load.error(), ""};
  if (f.load->error != 0) {
    f.load->errorText = SystemText(load.error());
    f.expectedLogText = "load() failed";
    return;
  }
  f.symbolFound = false;
  FARPROC symbol = nullptr;
  try {
    symbol = load.library().getSymbol(String("VHSSLINIT_Init"), false);
  } catch (const kiv::exception::Exception& e) {
    f.symbolError = e.what();
    f.expectedLogText = e.what();
    return;
  }
  f.symbolFound = true;
  f.initRequested = options.callInit;
  if (!options.callInit) {
    f.wouldStart = true;
    return;
  }
  using StartFunction = int (*)();
  const auto start = reinterpret_cast<StartFunction>(reinterpret_cast<void*>(symbol));
  f.initResult = start();
  f.wouldStart = *f.initResult != 0;
  if (!f.wouldStart) f.expectedLogText = "VHSSLINIT failed";
}

Findings Judged(Findings& f) {
  Judge(f);
  return f;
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

  f.views.push_back(ReadView(KEY_WOW64_32KEY, true));
  for (RegistryValue& value : f.views.front().values) {
    const std::wstring name(value.name.begin(), value.name.end());
    if (value.present) JudgeAsModule(value, name.c_str());
  }
  f.views.push_back(ReadView(KEY_WOW64_64KEY, false));

  WString sharedDir;
  FindSharedDirectory(f, sharedDir);
  if (!f.sharedDir) return Judged(f);

  LibraryPath path;
  try {
    path = ModuleLibraryPath(sharedDir);
  } catch (const kiv::exception::Exception& e) {
    // A conversion the module makes failed: it would log exactly this.
    f.expectedLogText = e.what();
    return Judged(f);
  }
  f.sharedDirChanged = path.directoryChanged;
  f.libraryPath = Utf8(path.loaded);
  f.pathFullyQualified = path.fullyQualified;
  if (!f.pathFullyQualified) {
    f.expectedLogText = "load() failed";
    return Judged(f);
  }

  const std::wstring file = Wide(path.loaded);
  std::vector<unsigned char> bytes;
  CheckFile(f, file, bytes);
  // The imports of a library for another machine would be looked for in the wrong
  // System32: it cannot load anyway.
  if (f.image && f.image->valid() && f.image->machine == f.toolMachine &&
      f.image->pe32Plus == f.toolPe32Plus) {
    DependencyWalk(f, f.dependencies.emplace(), DirectoryOf(file), serverDir)
        .walk(*f.image, Utf8(FileNameOf(file)));
  }

  if (f.serverDirGiven) {
    // The load below searches this program's directory; the server's is what counts.
    ::AddDllDirectory(serverDir.c_str());
  }
  LoadAndLookUp(f, path.loaded, options);
  return Judged(f);
}

}  // namespace vh::vhsslcheck
