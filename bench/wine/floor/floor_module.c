/* The floor of the module's load and entry: a plain C DLL with the same export that
 * makes the same system calls on the way to a started library, and nothing else: no
 * C++ runtime, no exceptions, no checks beyond the calls' results.
 *
 * At load, as the module: the pin and a reference on the task allocator. Then the
 * stage; the text in task memory; the installer key in the registry view of the DLL's size
 * (VHSHAREDDIR, else VHDIR and "Shared"), else Program Files and "Varnholt\Shared"; the directory
 * in the ANSI code page and joined by the server; back to UTF-16 with ".dll"; the
 * load beside the library with the error boxes off; the lookup and the call. Built
 * only for the benchmark bench_load_vs_floor. */
#include <objbase.h>
#include <shlobj.h>
#include <windows.h>

struct Http;
struct MprModule;
struct HttpStage;
__declspec(dllimport) struct HttpStage* __cdecl httpCreateStage(struct Http* http, const char* name,
                                                                int flags,
                                                                struct MprModule* module);
__declspec(dllimport) char* __cdecl sclone(const char* text);
__declspec(dllimport) char* __cdecl mprJoinPath(const char* base, const char* name);
__declspec(dllimport) void __cdecl mprError(const char* format, ...);

#define FLOOR_PATH 1024
static IMalloc* taskAllocator;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = NULL;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       (LPCWSTR)instance, &self);
    CoGetMalloc(1, &taskAllocator);
  }
  return TRUE;
}
static const char kLogFormat[] = "Could not load VhSslInit shared library: %s";

static int ReadValue(HKEY key, const wchar_t* name, wchar_t* out, DWORD room) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, NULL, NULL, NULL, &size) != ERROR_SUCCESS) return 0;
  if (size == 0 || size > room * sizeof(wchar_t)) return 0;
  if (RegQueryValueExW(key, name, NULL, &type, (BYTE*)out, &size) != ERROR_SUCCESS) return 0;
  out[size / sizeof(wchar_t) - 1] = 0;
  return type == REG_SZ && out[0] != 0;
}

static int SharedDirectory(wchar_t* dir) {
#if defined(_WIN64)
  const REGSAM view = KEY_WOW64_64KEY;
#else
  const REGSAM view = KEY_WOW64_32KEY;
#endif
  HKEY key = NULL;
  int found = 0;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Varnholt\\Common\\Installer", 0,
                    KEY_READ | view, &key) == ERROR_SUCCESS) {
    found = ReadValue(key, L"VHSHAREDDIR", dir, FLOOR_PATH);
    if (!found && ReadValue(key, L"VHDIR", dir, FLOOR_PATH - 8)) {
      lstrcatW(dir, L"\\Shared");
      found = 1;
    }
    RegCloseKey(key);
  }
  if (!found) {
    char programFiles[MAX_PATH];
    if (SHGetFolderPathA(NULL, CSIDL_PROGRAM_FILES, NULL, SHGFP_TYPE_CURRENT, programFiles) !=
        S_OK) {
      return 0;
    }
    if (MultiByteToWideChar(CP_ACP, 0, programFiles, -1, dir, FLOOR_PATH - 17) == 0) return 0;
    lstrcatW(dir, L"\\Varnholt\\Shared");
    found = 1;
  }
  return found;
}

static int Start(wchar_t* dir, char* ansi, wchar_t* path);

int __cdecl maVhSslInitModuleInit(struct Http* http, struct MprModule* module) {
  wchar_t* dir;
  char* ansi;
  wchar_t* path;
  int result = -19;
  if (httpCreateStage(http, "vhSslInitModule", 0x8000, module) == NULL) return -16;
  dir = CoTaskMemAlloc(FLOOR_PATH * sizeof(wchar_t));
  ansi = CoTaskMemAlloc(FLOOR_PATH * 2);
  path = CoTaskMemAlloc(FLOOR_PATH * sizeof(wchar_t));
  if (dir != NULL && ansi != NULL && path != NULL) result = Start(dir, ansi, path);
  CoTaskMemFree(path);
  CoTaskMemFree(ansi);
  CoTaskMemFree(dir);
  return result;
}

static int Start(wchar_t* dir, char* ansi, wchar_t* path) {
  DWORD before = 0;
  HMODULE library;
  FARPROC start;
  const char* joined;
  int length;
  if (!SharedDirectory(dir)) {
    mprError(kLogFormat, "Not found: Varnholt Shared Directory");
    return -19;
  }
  if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, dir, -1, ansi, FLOOR_PATH * 2, NULL,
                          NULL) == 0) {
    return -19;
  }
  joined = mprJoinPath(mprJoinPath(sclone(ansi), "vhssl"), "vhsslinit");
  length = MultiByteToWideChar(CP_ACP, 0, joined, -1, path, FLOOR_PATH - 4);
  if (length == 0) return -19;
  lstrcatW(path, L".dll");
  SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &before);
  library = LoadLibraryExW(path, NULL,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  SetThreadErrorMode(before, NULL);
  if (library == NULL) {
    mprError(kLogFormat, "Failed to load library");
    return -19;
  }
  start = GetProcAddress(library, "VHSSLINIT_Init");
  if (start == NULL) {
    mprError(kLogFormat, "Failed to find symbol");
    return -19;
  }
  if (((int (*)(void))(void*)start)() == 0) {
    mprError(kLogFormat, "VHSSLINIT_Init failed");
    return -19;
  }
  return 0;
}
