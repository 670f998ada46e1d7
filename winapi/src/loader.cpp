// The loader: Windows file names mapped onto the Linux file system, libraries
// loaded with dlopen and reference-counted the way Windows counts them, and the
// built-in "mpr.dll".
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "internal.h"

// One loaded (or once loaded) module. Records are kept after the last reference
// goes, so a stale handle is recognised rather than mistaken for a new module,
// and a library loaded again gets its old handle back.
struct HINSTANCE__ {
  bool builtIn = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;      // the Linux file, as first loaded
  std::string baseName;  // its last component, ASCII-folded
  void* library = nullptr;
  std::size_t references = 0;
};

namespace {

using winapi::detail::Lock;
using winapi::detail::ShouldFail;
using winapi::detail::StateMutex;
using winapi::testing::Call;
using winapi::testing::CancelledConnection;

constexpr char kMprName[] = "mpr.dll";
constexpr char kCancelName[] = "WNetCancelConnection2W";

struct Loader {
  std::vector<std::unique_ptr<HINSTANCE__>> modules;
  HINSTANCE__ mpr;
  std::string driveRoots[26];
  std::vector<CancelledConnection> cancelled;
  Loader() {
    mpr.builtIn = true;
    mpr.baseName = kMprName;
    for (std::string& root : driveRoots) root = "/";
  }
};

Loader& TheLoader() {
  static auto* loader = new Loader;
  return *loader;
}

DWORD WINAPI CancelConnection(LPCWSTR name, DWORD flags, BOOL force) {
  Lock lock(StateMutex());
  TheLoader().cancelled.push_back(CancelledConnection{name ? name : u"", flags, force});
  return ERROR_SUCCESS;
}

std::string FoldAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

bool IsSeparator(char16_t unit) { return unit == u'\\' || unit == u'/'; }

bool IsNetworkName(const std::u16string& name) {
  return name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1]);
}

bool HasDirectory(const std::u16string& name) {
  for (char16_t unit : name) {
    if (IsSeparator(unit) || unit == u':') return true;
  }
  return false;
}

std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// As Windows does: a file name without a dot gets ".dll"; a trailing dot means
// "no extension" and is dropped.
std::u16string WithDefaultExtension(std::u16string name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i])) start = i + 1;
  }
  const std::u16string base = name.substr(start);
  if (base.empty()) return name;
  if (base.back() == u'.') {
    name.pop_back();
  } else if (base.find(u'.') == std::u16string::npos) {
    name += u".dll";
  }
  return name;
}

bool IsMpr(const std::u16string& name) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i]) || name[i] == u':') start = i + 1;
  }
  return winapi::detail::FoldAscii(name.substr(start)) == u"mpr.dll";
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

// The caller holds the lock. Network names have no Linux path: "".
std::string MapPathLocked(const std::u16string& name) {
  if (name.empty() || IsNetworkName(name)) return std::string();
  std::string root;
  std::u16string rest;
  const char16_t first = winapi::detail::FoldAscii(name[0]);
  if (name.size() >= 2 && first >= u'a' && first <= u'z' && name[1] == u':') {
    root = TheLoader().driveRoots[first - u'a'];
    rest = name.substr(2);
  } else if (IsSeparator(name[0])) {
    root = TheLoader().driveRoots['c' - 'a'];
    rest = name;
  } else {
    root = CurrentDirectory();
    rest = name;
  }
  for (char16_t& unit : rest) {
    if (unit == u'\\') unit = u'/';
  }
  std::size_t skip = 0;
  while (skip < rest.size() && rest[skip] == u'/') ++skip;
  rest.erase(0, skip);
  while (!root.empty() && root.back() == '/') root.pop_back();
  if (rest.empty()) return root.empty() ? std::string("/") : root;
  return root + "/" + winapi::detail::ToUtf8(rest);
}

// The caller holds the lock.
HINSTANCE__* LiveModuleLocked(HMODULE handle) {
  if (handle == nullptr) return nullptr;
  Loader& loader = TheLoader();
  if (handle == &loader.mpr) return loader.mpr.references ? handle : nullptr;
  for (const auto& module : loader.modules) {
    if (module.get() == handle) return module->references ? handle : nullptr;
  }
  return nullptr;
}

DWORD ErrorOfFailedOpen(const char* message) {
  if (message == nullptr) return ERROR_BAD_EXE_FORMAT;
  if (std::strstr(message, "undefined symbol")) return ERROR_PROC_NOT_FOUND;  // an import
  if (std::strstr(message, "No such file or directory"))
    return ERROR_MOD_NOT_FOUND;  // a dependency
  return ERROR_BAD_EXE_FORMAT;
}

HMODULE Fail(DWORD error) {
  SetLastError(error);
  return nullptr;
}

HMODULE Load(LPCWSTR fileName) {
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string name = WithDefaultExtension(fileName);
  if (name.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  if (IsMpr(name)) {
    Lock lock(StateMutex());
    ++TheLoader().mpr.references;
    return &TheLoader().mpr;
  }
  if (IsNetworkName(name)) return Fail(ERROR_BAD_NETPATH);
  std::string path;
  {
    Lock lock(StateMutex());
    path = MapPathLocked(name);
  }
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Fail(ERROR_MOD_NOT_FOUND);
  if (S_ISDIR(status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // Outside the lock: the library's initialisers may call back in from other threads.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return Fail(ErrorOfFailedOpen(dlerror()));
  void* extra = nullptr;
  HINSTANCE__* result = nullptr;
  {
    Lock lock(StateMutex());
    Loader& loader = TheLoader();
    for (const auto& module : loader.modules) {
      if (module->device == status.st_dev && module->inode == status.st_ino) {
        result = module.get();
        break;
      }
    }
    if (result == nullptr) {
      auto module = std::make_unique<HINSTANCE__>();
      module->device = status.st_dev;
      module->inode = status.st_ino;
      module->path = path;
      module->baseName = FoldAscii(LastComponent(path));
      result = module.get();
      loader.modules.push_back(std::move(module));
    }
    // One dlopen reference per loaded record; ours are counted here.
    if (result->references == 0) {
      result->library = library;
    } else {
      extra = library;
    }
    ++result->references;
  }
  if (extra) dlclose(extra);
  return result;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  DWORD forced;
  if (ShouldFail(Call::LoadLibrary, &forced)) return Fail(forced);
  if (file != nullptr || (flags & ~static_cast<DWORD>(LOAD_WITH_ALTERED_SEARCH_PATH)) != 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  try {
    return Load(fileName);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  DWORD forced;
  if (ShouldFail(Call::GetProcAddress, &forced)) {
    SetLastError(forced);
    return nullptr;
  }
  Lock lock(StateMutex());
  HINSTANCE__* live = LiveModuleLocked(module);
  if (live == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Small values are ordinals, which no module here exports.
  if (reinterpret_cast<std::uintptr_t>(procName) <= 0xFFFF) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  if (live->builtIn) {
    if (std::strcmp(procName, kCancelName) == 0) {
      // Through void (*)(), the type every function pointer may pass as.
      return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&CancelConnection));
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* symbol = dlsym(live->library, procName);
  // dlsym also searches the library's dependencies; Windows finds only the
  // module's own exports.
  link_map* map = nullptr;
  Dl_info owner;
  if (symbol == nullptr || dlinfo(live->library, RTLD_DI_LINKMAP, &map) != 0 ||
      dladdr(symbol, &owner) == 0 || owner.dli_fname == nullptr || map == nullptr ||
      std::strcmp(owner.dli_fname, map->l_name) != 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  void* unload = nullptr;
  {
    Lock lock(StateMutex());
    HINSTANCE__* live = LiveModuleLocked(module);
    if (live == nullptr) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (--live->references == 0 && !live->builtIn) {
      unload = live->library;
      live->library = nullptr;
    }
  }
  // Outside the lock: the library's finalisers run now and may call back in.
  if (unload) dlclose(unload);
  return TRUE;
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  // The program's own handle is not modelled.
  if (moduleName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  try {
    const std::u16string name = WithDefaultExtension(moduleName);
    Lock lock(StateMutex());
    Loader& loader = TheLoader();
    if (IsMpr(name)) return loader.mpr.references ? &loader.mpr : Fail(ERROR_MOD_NOT_FOUND);
    if (HasDirectory(name)) {
      const std::string path = MapPathLocked(name);
      struct stat status;
      const bool exists = !path.empty() && stat(path.c_str(), &status) == 0;
      const std::string folded = FoldAscii(path);
      for (const auto& module : loader.modules) {
        if (module->references == 0) continue;
        if ((exists && module->device == status.st_dev && module->inode == status.st_ino) ||
            FoldAscii(module->path) == folded) {
          return module.get();
        }
      }
    } else {
      const std::string baseName = FoldAscii(winapi::detail::ToUtf8(name));
      for (const auto& module : loader.modules) {
        if (module->references != 0 && module->baseName == baseName) return module.get();
      }
    }
    return Fail(ERROR_MOD_NOT_FOUND);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // extern "C"

namespace winapi {

void detail::ResetDriveRoots() {
  Lock lock(StateMutex());
  for (std::string& root : TheLoader().driveRoots) root = "/";
}

std::vector<testing::CancelledConnection> testing::CancelledConnections() {
  Lock lock(StateMutex());
  return TheLoader().cancelled;
}

void testing::ClearCancelledConnections() {
  Lock lock(StateMutex());
  TheLoader().cancelled.clear();
}

std::size_t testing::LoadedModuleReferences() {
  Lock lock(StateMutex());
  std::size_t references = TheLoader().mpr.references;
  for (const auto& module : TheLoader().modules) references += module->references;
  return references;
}

void testing::SetDriveRoot(char driveLetter, const std::string& directory) {
  const char letter = (driveLetter >= 'A' && driveLetter <= 'Z') ? driveLetter + 32 : driveLetter;
  if (letter < 'a' || letter > 'z') return;
  Lock lock(StateMutex());
  TheLoader().driveRoots[letter - 'a'] = directory;
}

std::string testing::MapWindowsPath(const std::u16string& windowsPath) {
  Lock lock(StateMutex());
  return MapPathLocked(windowsPath);
}

}  // namespace winapi
