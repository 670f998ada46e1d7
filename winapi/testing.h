// Controls of the Win32 stand-in, for the native tests only.
//
// The stand-in keeps the contracts of the real calls (null or 0 on failure, the
// thread's last error set, registry statuses as Windows returns them). These controls
// let a test reach what a real system rarely shows: a failing k-th call, a value that
// changes between two queries, a shell folder query that fails, and counts of what is
// still open or loaded.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace winapi::testing {

// The platform calls a test can make fail.
enum class Call {
  TaskAlloc,           // CoTaskMemAlloc: returns null
  TaskRealloc,         // CoTaskMemRealloc: returns null, the old block stays valid
  RegConnect,          // RegConnectRegistryW: returns the given status
  RegOpen,             // RegOpenKeyExW: returns the given status
  RegCreate,           // RegCreateKeyExW: returns the given status
  RegQuery,            // RegQueryValueExW: returns the given status
  ShellFolder,         // SHGetFolderPathA: returns E_FAIL
  MultiByteToWide,     // MultiByteToWideChar: returns 0, last error = the given error
  WideToMultiByte,     // WideCharToMultiByte: returns 0, last error = the given error
  LoadLibrary,         // LoadLibraryW and LoadLibraryExW: null, last error = the given error
  GetProcAddress,      // GetProcAddress: null, last error = the given error
  FormatMessage,       // FormatMessageA: returns 0
  NamedSecurity,       // GetNamedSecurityInfoW: returns the given error
  OpenSCManager,       // OpenSCManagerW: null, last error = the given error
  EnumServices,        // EnumServicesStatusExW: FALSE, last error = the given error
  QueryServiceConfig,  // QueryServiceConfigW: FALSE, last error = the given error
  FileAttributes,      // GetFileAttributesW: INVALID_FILE_ATTRIBUTES, last error = the given error
  Count_
};

// Make the k-th use of `call` from now on fail (k counts from 1); `error` is the
// status or last error the failing call gives (ignored for the task allocator,
// the shell and FormatMessageA). One pending failure per call; k = 0 clears it.
void FailNth(Call call, unsigned k, DWORD error = ERROR_NOT_ENOUGH_MEMORY);
// How often `call` has been made since the last ResetCallCounts (failed uses included).
unsigned CallCount(Call call);
void ResetCallCounts();
// Clears every pending failure.
void ClearFailures();

// ---- Task allocator ----
struct TaskRequest {
  enum Kind { Alloc, Realloc, Free } kind;
  std::size_t size;  // requested bytes (0 for Free)
};
// Blocks returned by CoTaskMemAlloc/CoTaskMemRealloc and not yet freed.
std::size_t OutstandingTaskBlocks();
// Every allocator request since the last ClearTaskRequests, in order.
std::vector<TaskRequest> TaskRequests();
void ClearTaskRequests();
// Outstanding IMalloc references handed out by CoGetMalloc and not released.
long TaskAllocatorReferences();

// ---- FormatMessageA buffers ----
// Blocks handed out by FormatMessageA (FORMAT_MESSAGE_ALLOCATE_BUFFER) not yet LocalFree'd.
std::size_t OutstandingLocalBlocks();

// ---- Code pages ----
// The code page that CP_ACP (0) stands for; 1252 unless a test chooses another.
void SetAnsiCodePage(UINT codePage);
UINT GetAnsiCodePageSetting();

// ---- Registry ----
// Drops every key and value, local and remote, and every registered remote machine.
void ResetRegistry();
// Whether the process sees HKEY_LOCAL_MACHINE\Software through its 32-bit view by
// default (as a 32-bit process on 64-bit Windows does). Default: false (a 64-bit process).
void SetProcessIs32Bit(bool is32Bit);
// A remote machine that RegConnectRegistryW can reach, named as the call takes it
// ("\\\\name"). It has its own, initially empty, registry.
void AddRemoteMachine(const std::u16string& machineName);
// Key handles opened (RegOpenKeyExW, RegCreateKeyExW, RegConnectRegistryW) and not closed.
std::size_t OpenKeyCount();
// Called once, right after the next RegQueryValueExW that asks only for the size
// (no data buffer) has answered; lets a test change the value before the read.
void OnNextSizeQuery(std::function<void()> hook);

// ---- Network provider (the built-in "mpr.dll") ----
struct CancelledConnection {
  std::u16string name;
  DWORD flags;
  BOOL force;
};
std::vector<CancelledConnection> CancelledConnections();
void ClearCancelledConnections();

// ---- Loader ----
// LoadLibraryW searches the program's directory, System32 and the current directory;
// LoadLibraryExW's LOAD_WITH_ALTERED_SEARCH_PATH and LOAD_LIBRARY_SEARCH_ flags change
// that as on Windows, and the rest of its flags fail with ERROR_INVALID_PARAMETER. As on
// Windows (and not under Wine), a library named by a path with a forward slash in it is
// loaded, but its own folder is not searched for its imports.
// System32 holds only the built-in "mpr.dll"; PATH and AddDllDirectory's directories
// are not modelled. A library's Windows imports (its ELF DT_NEEDED names ending in
// ".dll") are found along the same search, loaded first and counted as Windows counts
// them; a module already loaded under an import's name is used as it is.
//
// References held on loaded modules (each successful LoadLibrary* adds one, each
// FreeLibrary gives one back, and a library holds one on each of its imports while
// it is loaded), the built-in "mpr.dll" included.
std::size_t LoadedModuleReferences();
// Each LoadLibraryW and LoadLibraryExW since the last ClearLoadCalls (failed ones
// included): the name as given, the flags (LoadLibraryW's as 0, `extended` false), and
// the calling thread's error mode at the call.
struct LoadCall {
  std::u16string name;
  DWORD flags;
  bool extended;
  DWORD threadErrorMode;
};
std::vector<LoadCall> LoadCalls();
// Also clears ErrorBoxes.
void ClearLoadCalls();
// The Linux files of the damaged images (a file that is no loadable image) whose load
// since the last ClearLoadCalls would have shown Windows' "Bad Image" message box: the
// loading thread's error mode lacked SEM_FAILCRITICALERRORS.
std::vector<std::string> ErrorBoxes();
// Where a drive letter's root lies in the Linux file system ("C:\\x" -> root + "/x").
// Default: every drive maps to "/".
void SetDriveRoot(char driveLetter, const std::string& directory);
// True: LoadLibraryExW refuses every LOAD_LIBRARY_SEARCH_ flag with
// ERROR_INVALID_PARAMETER, as Windows 7 and Server 2008 R2 without update KB2533623 do.
// Default false.
void RefuseSearchFlags(bool refuse);
// The Linux path a Windows file name maps to (as LoadLibraryW resolves a name with a
// drive or a root; any other name against the current directory).
std::string MapWindowsPath(const std::u16string& windowsPath);

// ---- Files ----
// GetFileAttributesW looks at MapWindowsPath's file: a folder is FILE_ATTRIBUTE_DIRECTORY,
// anything else there FILE_ATTRIBUTE_ARCHIVE. What is not there fails as on Windows:
// ERROR_FILE_NOT_FOUND when the folder it would be in is there, ERROR_PATH_NOT_FOUND
// when a folder on the way is missing or is a file, ERROR_PATH_NOT_FOUND for the empty
// name, ERROR_BAD_NETPATH for a network name; a path Linux refuses to look at,
// ERROR_ACCESS_DENIED.

// ---- Output ----
// A console with the given output code page, attached to the process (GetConsoleOutputCP
// and SetConsoleOutputCP act on it). With `windows7Utf8Count`, WriteFile to it in code
// page 65001 answers with the number of characters written, as Windows 7 did, not bytes.
HANDLE MakeConsole(UINT outputCodePage, bool windows7Utf8Count = false);
// A pipe (or a file): not a console; WriteFile keeps the bytes.
HANDLE MakePipe();
// What the console shows, and what the pipe holds.
std::u16string ConsoleText(HANDLE console);
std::string PipeBytes(HANDLE pipe);

// ---- Debug output ----
// Each text given to OutputDebugStringA since the last ClearDebugOutput, in order.
std::vector<std::string> DebugOutput();
void ClearDebugOutput();

// ---- Security of files ----
// GetNamedSecurityInfoW gives the file or folder `path` (compared as the registry
// compares, either separator) this owner and DACL, copied now; a null `dacl` is a NULL
// DACL. A file without one of its own, if it exists (MapWindowsPath), is owned by
// Administrators and grants SYSTEM and Administrators full control, Users read and
// execute; any other name gives ERROR_FILE_NOT_FOUND.
void SetObjectSecurity(const std::u16string& path, PSID owner, PACL dacl);

// ---- Shell ----
// SHGetFolderPathA answers CSIDL_PROGRAM_FILES with the folder's current path for
// SHGFP_TYPE_CURRENT and its default path for SHGFP_TYPE_DEFAULT (other flags:
// E_INVALIDARG); both "C:\\Program Files" until set. On any answer but S_OK the buffer
// is left empty.
void SetProgramFilesPath(const std::string& path);  // the current path
void SetDefaultProgramFilesPath(const std::string& path);
// True: the folder does not exist, and the call answers S_FALSE with an empty buffer,
// as Windows does. Default false.
void SetProgramFilesMissing(bool missing);

// ---- Service control manager ----
// The services are those CreateServiceW made (none at first), every one stopped.
// Handles that OpenSCManagerW, OpenServiceW and CreateServiceW gave and
// CloseServiceHandle has not closed yet:
std::size_t OpenServiceHandles();
// Removes every service; a handle still open to one keeps it until closed.
void ResetServices();

// Everything above back to its initial state (the registry emptied, failures cleared,
// counts reset, load calls and debug output cleared, code page 1252, drive roots "/",
// no file security of its own, no services). Outstanding
// blocks and modules stay counted: they are leaks, not settings.
void ResetAll();

}  // namespace winapi::testing
