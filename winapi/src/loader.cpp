// The loader: Windows file names mapped onto the Linux file system, libraries
// loaded with dlopen and reference-counted the way Windows counts them, the searches
// of LoadLibraryExW's flags, and the built-in "mpr.dll".
//
// A library's Windows imports are the DT_NEEDED entries of its ELF file whose names
// end in ".dll". The stand-in finds and loads those itself, along the search the load
// asked for, before the Linux loader sees the library; the Linux loader then matches
// each by its soname (which CMake gives a library as its file name). Other imports
// (the C and C++ runtimes, this stand-in) are the Linux loader's business.
#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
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
  // The modules its Windows imports resolved to, each holding one reference for it
  // while it is loaded.
  std::vector<HINSTANCE__*> imports;
};

namespace {

using winapi::detail::Lock;
using winapi::detail::ShouldFail;
using winapi::detail::StateMutex;
using winapi::testing::Call;
using winapi::testing::CancelledConnection;

constexpr char kMprName[] = "mpr.dll";
constexpr char kCancelName[] = "WNetCancelConnection2W";

constexpr DWORD kSearchFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
                               LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
                               LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
// Every other flag (data files, image resources, DONT_RESOLVE_DLL_REFERENCES...) is
// not modelled and refused as an invalid parameter.
constexpr DWORD kModelledFlags = LOAD_WITH_ALTERED_SEARCH_PATH | kSearchFlags;
// Imports of imports of ...: deeper than any library here goes, and an end to cycles.
constexpr int kImportDepth = 8;

// Where one load looks, in this order, for a library named without a directory and
// for the libraries it imports. System32 holds only the built-in "mpr.dll", and PATH
// and the directories of AddDllDirectory (USER_DIRS) are not modelled: empty.
struct Search {
  bool libraryDirectory = false;  // of the library the caller named
  bool programDirectory = false;
  bool system32 = false;
  bool currentDirectory = false;
};

Search SearchOf(DWORD flags) {
  Search search;
  if ((flags & kSearchFlags) != 0) {
    search.libraryDirectory = (flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) != 0;
    search.programDirectory =
        (flags & (LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
    search.system32 =
        (flags & (LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS)) != 0;
  } else {
    // The altered search puts the library's own directory in the program's place.
    const bool altered = (flags & LOAD_WITH_ALTERED_SEARCH_PATH) != 0;
    search.libraryDirectory = altered;
    search.programDirectory = !altered;
    search.system32 = true;
    search.currentDirectory = true;
  }
  return search;
}

struct Loader {
  std::vector<std::unique_ptr<HINSTANCE__>> modules;
  HINSTANCE__ mpr;
  std::string driveRoots[26];
  std::vector<CancelledConnection> cancelled;
  std::vector<winapi::testing::LoadCall> calls;
  // The files whose load showed the "Bad Image" message box.
  std::vector<std::string> errorBoxes;
  bool searchFlagsRefused = false;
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

// Each thread's error mode (SetThreadErrorMode); threads start with the process's, 0.
thread_local DWORD threadErrorMode = 0;

// A damaged image stops its load with a message box that waits for a click, unless
// the thread's error mode has SEM_FAILCRITICALERRORS: the box is counted, not shown.
void NoteDamagedImage(const std::string& path) {
  if ((threadErrorMode & SEM_FAILCRITICALERRORS) != 0) return;
  Lock lock(StateMutex());
  TheLoader().errorBoxes.push_back(path);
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

// A drive, a colon and a separator, or two separators: the names that
// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR accepts. (Wine also takes a rooted "\x"; the
// documented rule does not.)
bool IsFullyQualified(const std::u16string& name) {
  if (IsNetworkName(name)) return true;
  if (name.size() < 3) return false;
  const char16_t letter = winapi::detail::FoldAscii(name[0]);
  return letter >= u'a' && letter <= u'z' && name[1] == u':' && IsSeparator(name[2]);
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

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool EndsWithDll(const std::string& name) {
  return name.size() > 4 && FoldAscii(name.substr(name.size() - 4)) == ".dll";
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

std::string ProgramDirectory() {
  char buffer[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  return DirectoryOf(std::string(buffer, static_cast<std::size_t>(length)));
}

bool IsFile(const std::string& path) {
  struct stat status;
  return !path.empty() && stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

bool ReadElfHeader(const std::string& path, ElfW(Ehdr) * header) {
  std::ifstream in(path, std::ios::binary);
  return in.read(reinterpret_cast<char*>(header), sizeof *header) &&
         std::memcmp(header->e_ident, ELFMAG, SELFMAG) == 0;
}

// An ELF file for another machine than this process's: the Linux loader calls it a
// missing file, Windows an image of the wrong format.
bool IsForeignElf(const std::string& path) {
  static const ElfW(Half) ownMachine = [] {
    ElfW(Ehdr) own{};
    return ReadElfHeader("/proc/self/exe", &own) ? own.e_machine : ElfW(Half){0};
  }();
  ElfW(Ehdr) header{};
  if (!ReadElfHeader(path, &header)) return false;
  return header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
         header.e_machine != ownMachine;
}

// The Windows imports of an ELF file of this process's class: the DT_NEEDED names
// ending in ".dll". Anything that is not such a file, or is cut short, has none.
std::vector<std::string> WindowsImportsOf(const std::string& path) {
  std::vector<std::string> imports;
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> image((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  const auto fits = [&image](std::uint64_t offset, std::uint64_t size) {
    return offset <= image.size() && size <= image.size() - offset;
  };
  ElfW(Ehdr) header;
  if (!fits(0, sizeof header)) return imports;
  std::memcpy(&header, image.data(), sizeof header);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
      header.e_phentsize != sizeof(ElfW(Phdr))) {
    return imports;
  }
  std::vector<ElfW(Phdr)> segments(header.e_phnum);
  if (!fits(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(ElfW(Phdr)))) return imports;
  if (!segments.empty()) {
    std::memcpy(segments.data(), image.data() + header.e_phoff,
                segments.size() * sizeof(ElfW(Phdr)));
  }
  // Where an address of the loaded image lies in the file.
  const auto fileOffset = [&segments](std::uint64_t address, std::uint64_t* offset) {
    for (const ElfW(Phdr) & segment : segments) {
      if (segment.p_type == PT_LOAD && address >= segment.p_vaddr &&
          address - segment.p_vaddr < segment.p_filesz) {
        *offset = segment.p_offset + (address - segment.p_vaddr);
        return true;
      }
    }
    return false;
  };
  for (const ElfW(Phdr) & segment : segments) {
    if (segment.p_type != PT_DYNAMIC || !fits(segment.p_offset, segment.p_filesz)) continue;
    std::vector<std::uint64_t> needed;
    std::uint64_t table = 0, tableSize = 0;
    bool hasTable = false;
    for (std::uint64_t at = 0; at + sizeof(ElfW(Dyn)) <= segment.p_filesz;
         at += sizeof(ElfW(Dyn))) {
      ElfW(Dyn) entry;
      std::memcpy(&entry, image.data() + segment.p_offset + at, sizeof entry);
      if (entry.d_tag == DT_NULL) break;
      if (entry.d_tag == DT_NEEDED) needed.push_back(entry.d_un.d_val);
      if (entry.d_tag == DT_STRTAB) hasTable = fileOffset(entry.d_un.d_ptr, &table);
      if (entry.d_tag == DT_STRSZ) tableSize = entry.d_un.d_val;
    }
    if (!hasTable || !fits(table, tableSize)) return imports;
    for (std::uint64_t name : needed) {
      if (name >= tableSize) continue;
      const char* first = image.data() + table + name;
      const void* end = std::memchr(first, 0, tableSize - name);
      if (end == nullptr) continue;
      std::string text(first, static_cast<const char*>(end));
      if (EndsWithDll(text)) imports.push_back(std::move(text));
    }
  }
  return imports;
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

// Gives back one reference; the last one unloads the module and then gives back
// the references it held on its imports. False for a handle of no loaded module.
// The caller does not hold the lock.
bool Release(HMODULE module) {
  void* unload = nullptr;
  std::vector<HINSTANCE__*> imports;
  {
    Lock lock(StateMutex());
    HINSTANCE__* live = LiveModuleLocked(module);
    if (live == nullptr) return false;
    if (--live->references == 0 && !live->builtIn) {
      unload = live->library;
      live->library = nullptr;
      imports.swap(live->imports);
    }
  }
  // Outside the lock: the library's finalisers run now and may call back in.
  if (unload) dlclose(unload);
  for (HINSTANCE__* import : imports) Release(import);
  return true;
}

void ReleaseAll(const std::vector<HINSTANCE__*>& modules) {
  for (HINSTANCE__* module : modules) Release(module);
}

HMODULE LoadFile(const std::string& path, const Search& search, const std::string& libraryDirectory,
                 int depth);

// The caller holds the lock. A module loaded under this base name, with a reference.
HINSTANCE__* LiveModuleNamedLocked(const std::string& baseName) {
  for (const auto& module : TheLoader().modules) {
    if (module->references != 0 && module->baseName == baseName) return module.get();
  }
  return nullptr;
}

// Loads each Windows import of `path` into `imports`, as Windows does before the
// library itself: a module already loaded under the import's name is taken as it
// is, any other is looked for along the search. False, with the last error set and
// nothing held, when one cannot be had.
bool LoadImports(const std::string& path, const Search& search, const std::string& libraryDirectory,
                 int depth, std::vector<HINSTANCE__*>* imports) {
  for (const std::string& name : WindowsImportsOf(path)) {
    {
      Lock lock(StateMutex());
      if (HINSTANCE__* loaded = LiveModuleNamedLocked(FoldAscii(name))) {
        ++loaded->references;
        imports->push_back(loaded);
        continue;
      }
    }
    std::vector<std::string> candidates;
    if (search.libraryDirectory) candidates.push_back(libraryDirectory + "/" + name);
    if (search.programDirectory) candidates.push_back(ProgramDirectory() + "/" + name);
    if (search.currentDirectory) candidates.push_back(CurrentDirectory() + "/" + name);
    // The first file found is the import, whether it loads or not.
    HMODULE found = nullptr;
    DWORD error = ERROR_MOD_NOT_FOUND;
    for (const std::string& candidate : candidates) {
      if (!IsFile(candidate)) continue;
      if (depth < kImportDepth) {
        found = LoadFile(candidate, search, libraryDirectory, depth + 1);
        if (found == nullptr) error = GetLastError();
      }
      break;
    }
    if (found == nullptr) {
      ReleaseAll(*imports);
      imports->clear();
      SetLastError(error);
      return false;
    }
    imports->push_back(found);
  }
  return true;
}

// One library file, with its imports: a module already loaded from the same file
// gets one more reference, any other is loaded.
HMODULE LoadFile(const std::string& path, const Search& search, const std::string& libraryDirectory,
                 int depth) {
  struct stat status;
  if (stat(path.c_str(), &status) != 0) return Fail(ERROR_MOD_NOT_FOUND);
  if (S_ISDIR(status.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  {
    Lock lock(StateMutex());
    for (const auto& module : TheLoader().modules) {
      if (module->device == status.st_dev && module->inode == status.st_ino &&
          module->references != 0) {
        ++module->references;
        return module.get();
      }
    }
  }
  if (IsForeignElf(path)) return Fail(ERROR_BAD_EXE_FORMAT);
  std::vector<HINSTANCE__*> imports;
  if (!LoadImports(path, search, libraryDirectory, depth, &imports)) return nullptr;
  // Outside the lock: the library's initialisers may call back in from other threads.
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const DWORD error = ErrorOfFailedOpen(dlerror());
    ReleaseAll(imports);
    // A file that is there but no image (a library of another machine is refused
    // before this, quietly, as on Windows).
    if (error == ERROR_BAD_EXE_FORMAT) NoteDamagedImage(path);
    return Fail(error);
  }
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
    // One dlopen reference per loaded record; ours are counted here. Another thread
    // may have loaded the same file meanwhile: then its load holds the imports.
    if (result->references == 0) {
      result->library = library;
      result->imports.swap(imports);
    } else {
      extra = library;
    }
    ++result->references;
  }
  if (extra) dlclose(extra);
  ReleaseAll(imports);
  return result;
}

HMODULE Load(LPCWSTR fileName, DWORD flags) {
  if (fileName == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const std::u16string name = WithDefaultExtension(fileName);
  if (name.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  if ((flags & LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR) != 0 && !IsFullyQualified(name)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  Search search = SearchOf(flags);
  // As Windows: a path written with forward slashes names the library, but its folder
  // is not searched for the libraries it imports.
  if (name.find(u'/') != std::u16string::npos) search.libraryDirectory = false;
  const bool named = HasDirectory(name);
  if (IsMpr(name) && (named || search.system32)) {
    Lock lock(StateMutex());
    ++TheLoader().mpr.references;
    return &TheLoader().mpr;
  }
  if (IsNetworkName(name)) return Fail(ERROR_BAD_NETPATH);
  const bool relative = !(name.size() >= 2 && name[1] == u':') && !IsSeparator(name[0]);
  std::string path;
  if (relative) {
    // Looked for along the search; the library's own directory is no place to look
    // for the library.
    std::vector<std::string> directories;
    if (search.programDirectory) directories.push_back(ProgramDirectory());
    if (search.currentDirectory) directories.push_back(CurrentDirectory());
    for (const std::string& directory : directories) {
      std::u16string rest = name;
      for (char16_t& unit : rest) {
        if (unit == u'\\') unit = u'/';
      }
      const std::string candidate = directory + "/" + winapi::detail::ToUtf8(rest);
      if (IsFile(candidate)) {
        path = candidate;
        break;
      }
    }
    if (path.empty()) return Fail(ERROR_MOD_NOT_FOUND);
  } else {
    Lock lock(StateMutex());
    path = MapPathLocked(name);
  }
  return LoadFile(path, search, DirectoryOf(path), 0);
}

HMODULE LoadLibraryCall(LPCWSTR fileName, HANDLE file, DWORD flags, bool extended) {
  try {
    {
      Lock lock(StateMutex());
      TheLoader().calls.push_back(
          {fileName != nullptr ? fileName : u"", flags, extended, threadErrorMode});
    }
    DWORD forced;
    if (ShouldFail(Call::LoadLibrary, &forced)) return Fail(forced);
    // As Windows: the altered search and the LOAD_LIBRARY_SEARCH_ flags exclude each other.
    if (file != nullptr || (flags & ~kModelledFlags) != 0 ||
        ((flags & LOAD_WITH_ALTERED_SEARCH_PATH) != 0 && (flags & kSearchFlags) != 0)) {
      return Fail(ERROR_INVALID_PARAMETER);
    }
    bool refused;
    {
      Lock lock(StateMutex());
      refused = TheLoader().searchFlagsRefused;
    }
    // A system that predates the search flags takes none of them.
    if (refused && (flags & kSearchFlags) != 0) return Fail(ERROR_INVALID_PARAMETER);
    return Load(fileName, flags);
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
}

}  // namespace

extern "C" {

DWORD WINAPI GetThreadErrorMode(void) { return threadErrorMode; }

BOOL WINAPI SetThreadErrorMode(DWORD newMode, LPDWORD oldMode) {
  constexpr DWORD kModes = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  if ((newMode & ~kModes) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (oldMode != nullptr) *oldMode = threadErrorMode;
  threadErrorMode = newMode;
  // A call that succeeds may leave any last error (GetLastError's documentation: some
  // functions set it when they succeed); this one clears it, so that code which reads
  // a failure's error only after putting the error mode back is caught.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) {
  return LoadLibraryCall(fileName, nullptr, 0, false);
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags) {
  return LoadLibraryCall(fileName, file, flags, true);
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
  if (Release(module)) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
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

void detail::ResetLoaderSettings() {
  Lock lock(StateMutex());
  for (std::string& root : TheLoader().driveRoots) root = "/";
  TheLoader().searchFlagsRefused = false;
}

void testing::RefuseSearchFlags(bool refuse) {
  Lock lock(StateMutex());
  TheLoader().searchFlagsRefused = refuse;
}

std::vector<testing::CancelledConnection> testing::CancelledConnections() {
  Lock lock(StateMutex());
  return TheLoader().cancelled;
}

void testing::ClearCancelledConnections() {
  Lock lock(StateMutex());
  TheLoader().cancelled.clear();
}

std::vector<testing::LoadCall> testing::LoadCalls() {
  Lock lock(StateMutex());
  return TheLoader().calls;
}

void testing::ClearLoadCalls() {
  Lock lock(StateMutex());
  TheLoader().calls.clear();
  TheLoader().errorBoxes.clear();
}

std::vector<std::string> testing::ErrorBoxes() {
  Lock lock(StateMutex());
  return TheLoader().errorBoxes;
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
