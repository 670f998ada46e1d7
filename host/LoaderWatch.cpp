#include "host/LoaderWatch.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vh::host {

namespace {

constexpr DWORD kSearchFlags = 0x1F00;  // the LOAD_LIBRARY_SEARCH_ flags

using LoadLibraryWFunction = HMODULE(WINAPI*)(LPCWSTR);
using LoadLibraryExWFunction = HMODULE(WINAPI*)(LPCWSTR, HANDLE, DWORD);

LoadLibraryWFunction realLoadLibraryW = nullptr;
LoadLibraryExWFunction realLoadLibraryExW = nullptr;
bool refusing = false;

// In UTF-8, so that every name shows as it was given, whatever the ANSI code page.
std::string Utf8(LPCWSTR text) {
  if (text == nullptr) return "(null)";
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, &narrow[0], n, nullptr, nullptr);
  narrow.resize(static_cast<std::size_t>(n - 1));
  return narrow;
}

// The calling thread's error mode at the call: a damaged image shows its message box
// unless it holds SEM_FAILCRITICALERRORS.
void Print(const char* function, LPCWSTR name, DWORD flags) {
  std::printf("loader: %s \"%s\" flags=0x%lX errormode=0x%lX\n", function, Utf8(name).c_str(),
              static_cast<unsigned long>(flags),
              static_cast<unsigned long>(::GetThreadErrorMode()));
  std::fflush(stdout);
}

HMODULE WINAPI WatchedLoadLibraryW(LPCWSTR name) {
  Print("LoadLibraryW", name, 0);
  return realLoadLibraryW(name);
}

HMODULE WINAPI WatchedLoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags) {
  Print("LoadLibraryExW", name, flags);
  if (refusing && (flags & kSearchFlags) != 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return realLoadLibraryExW(name, file, flags);
}

// Replaces one slot of the import address table.
void Point(void** slot, void* function) {
  DWORD old = 0;
  if (!::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return;
  *slot = function;
  ::VirtualProtect(slot, sizeof *slot, old, &old);
}

}  // namespace

bool WatchLoaderCalls(HMODULE module, bool refuseSearchFlags) {
  refusing = refuseSearchFlags;
  auto* const base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  bool found = false;
  for (auto* entry =
           reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "kernel32.dll") != 0) continue;
    const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(
        base + (entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk));
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const char* name = reinterpret_cast<const char*>(
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name);
      void** slot = reinterpret_cast<void**>(&slots->u1.Function);
      if (std::strcmp(name, "LoadLibraryW") == 0) {
        realLoadLibraryW = reinterpret_cast<LoadLibraryWFunction>(*slot);
        Point(slot, reinterpret_cast<void*>(&WatchedLoadLibraryW));
        found = true;
      } else if (std::strcmp(name, "LoadLibraryExW") == 0) {
        realLoadLibraryExW = reinterpret_cast<LoadLibraryExWFunction>(*slot);
        Point(slot, reinterpret_cast<void*>(&WatchedLoadLibraryExW));
        found = true;
      }
    }
  }
  return found;
}

}  // namespace vh::host
