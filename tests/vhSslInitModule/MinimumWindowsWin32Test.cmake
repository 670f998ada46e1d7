# cmake -DOBJDUMP=<objdump> -DMODULE=<mod_vhssl.dll> -DTOOL=<vhsslcheck.exe>
#       -P MinimumWindowsWin32Test.cmake
# The lowest Windows the module and the check tool support is Windows 7 / Server 2008 R2
# (NT 6.1), with or without update KB2533623. Fails unless both binaries say so in their
# PE headers (OS and subsystem version 6.1) and every function they import from Windows
# is one that Windows 7 has without that update.
#
# Every import must be listed below with the Windows version that first has it, so a
# new import fails here until someone looks up its version: an import that Windows 7
# lacks cannot slip in unnoticed. The versions are the "Minimum supported client" of
# Microsoft's page for the function; its pages name Windows XP (5.1) at the earliest,
# so 5.1 means "Windows XP or older". The x64 unwinding functions, whose pages name no
# version, are in every x64 Windows (5.2, the first). The server's libhttp.dll and
# libmpr.dll are not Windows and are checked elsewhere (DllTablesWin32Test,
# AppwebImportsWin32Test).
cmake_minimum_required(VERSION 3.25)
if(NOT OBJDUMP OR NOT MODULE OR NOT TOOL)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DMODULE=<mod_vhssl.dll> "
                      "-DTOOL=<vhsslcheck.exe> -P MinimumWindowsWin32Test.cmake")
endif()

set(minimum 6.1)

# <dll> <version> <functions...>, one group a line. A version with "+KB2533623" is on
# Windows 7 only with that update: such a function must be looked up at run time.
set(known [[
kernel32.dll 5.1 AddVectoredExceptionHandler CloseHandle CreateEventA CreateFileW
kernel32.dll 5.1 CreateSemaphoreA DeleteCriticalSection DuplicateHandle
kernel32.dll 5.1 EnterCriticalSection ExpandEnvironmentStringsW FormatMessageA FreeLibrary
kernel32.dll 5.1 GetCommandLineW GetConsoleMode GetConsoleOutputCP GetCurrentDirectoryW
kernel32.dll 5.1 GetCurrentProcess GetCurrentProcessId GetCurrentThread GetCurrentThreadId
kernel32.dll 5.1 GetEnvironmentVariableW GetFileAttributesW GetFileSizeEx GetFullPathNameW
kernel32.dll 5.1 GetHandleInformation GetLastError GetModuleFileNameW GetModuleHandleA
kernel32.dll 5.1 GetModuleHandleExW GetModuleHandleW GetNativeSystemInfo GetProcAddress
kernel32.dll 5.1 GetProcessAffinityMask GetStartupInfoA GetStdHandle GetSystemDirectoryW
kernel32.dll 5.1 GetSystemInfo GetSystemTimeAsFileTime GetThreadContext GetThreadPriority
kernel32.dll 5.1 GetVersionExW GetWindowsDirectoryW InitializeCriticalSection
kernel32.dll 5.1 IsDBCSLeadByteEx IsDebuggerPresent IsWow64Process LeaveCriticalSection
kernel32.dll 5.1 LoadLibraryA LoadLibraryExA LoadLibraryExW LoadLibraryW LocalFree
kernel32.dll 5.1 MultiByteToWideChar OpenProcess OutputDebugStringA RaiseException
kernel32.dll 5.1 ReadFile ReleaseSemaphore RemoveVectoredExceptionHandler ResetEvent
kernel32.dll 5.1 ResumeThread RtlCaptureContext SearchPathW SetConsoleOutputCP
kernel32.dll 5.1 SetDllDirectoryW SetErrorMode SetEvent SetLastError
kernel32.dll 5.1 SetProcessAffinityMask SetStdHandle SetThreadContext SetThreadPriority
kernel32.dll 5.1 SetUnhandledExceptionFilter Sleep SuspendThread TlsAlloc TlsFree
kernel32.dll 5.1 TlsGetValue TlsSetValue TryEnterCriticalSection VirtualProtect
kernel32.dll 5.1 VirtualQuery WaitForMultipleObjects WaitForSingleObject
kernel32.dll 5.1 WideCharToMultiByte WriteConsoleW WriteFile GetACP
kernel32.dll 5.1 FindClose FindFirstFileW FindNextFileW SetCurrentDirectoryW
kernel32.dll 5.1 CreatePipe CreateProcessW GetExitCodeProcess GetFileType PeekNamedPipe
kernel32.dll 5.1 SetHandleInformation TerminateProcess
kernel32.dll 5.2 RtlLookupFunctionEntry RtlUnwindEx RtlVirtualUnwind __C_specific_handler
kernel32.dll 6.0 GetTickCount64 GetErrorMode
kernel32.dll 6.1 GetThreadErrorMode SetThreadErrorMode
kernel32.dll 6.1+KB2533623 AddDllDirectory RemoveDllDirectory SetDefaultDllDirectories
kernel32.dll 6.2 GetSystemTimePreciseAsFileTime CreateFile2 GetCurrentThreadStackLimits
kernel32.dll 6.2 WaitOnAddress WakeByAddressAll WakeByAddressSingle
kernel32.dll 10.0 SetThreadDescription GetThreadDescription IsWow64Process2
advapi32.dll 5.1 RegCloseKey RegConnectRegistryW RegCreateKeyExW RegOpenKeyExW RegQueryValueExW
advapi32.dll 6.0 RegGetValueW RegDeleteKeyExW
advapi32.dll 5.1 AllocateAndInitializeSid CheckTokenMembership CreateWellKnownSid FreeSid
advapi32.dll 5.1 GetAce GetNamedSecurityInfoW GetSecurityInfo GetSidIdentifierAuthority
advapi32.dll 5.1 GetSidSubAuthority GetSidSubAuthorityCount GetTokenInformation IsValidSid
advapi32.dll 5.1 ConvertStringSidToSidW LookupAccountSidW OpenProcessToken
advapi32.dll 5.1 CloseServiceHandle EnumServicesStatusExW LookupAccountNameW OpenSCManagerW
advapi32.dll 5.1 OpenServiceW QueryServiceConfigW
crypt32.dll 5.1 CertCloseStore CertFindCertificateInStore CertFreeCertificateContext
crypt32.dll 5.1 CertNameToStrW CryptMsgClose CryptMsgGetParam CryptQueryObject
wintrust.dll 5.1 WinVerifyTrust
shell32.dll 5.1 CommandLineToArgvW SHGetFolderPathA
ole32.dll 5.1 CoGetMalloc CoTaskMemAlloc CoTaskMemFree CoTaskMemRealloc
]])
# msvcrt.dll is Windows' own C runtime, for which Microsoft gives no version per
# function: these are standard C and the helpers of mingw-w64's runtime for the
# msvcrt.dll of Windows XP (its default target, __MSVCRT_VERSION__ 0x700).
string(APPEND known [[
msvcrt.dll 5.1 abort _acmdln _amsg_exit atoi _beginthreadex calloc _cexit _close _commode
msvcrt.dll 5.1 _dup2 _endthreadex _errno exit fflush _fileno _fmode fprintf fputc fputs
msvcrt.dll 5.1 free fwrite getenv __getmainargs __initenv _initterm _iob __iob_func
msvcrt.dll 5.1 iswctype ___lc_codepage_func localeconv _lock longjmp malloc __mb_cur_max
msvcrt.dll 5.1 ___mb_cur_max_func memchr memcmp memcpy memmove memset _onexit __p__acmdln
msvcrt.dll 5.1 __p__commode __p__fmode printf _read realloc __set_app_type _setjmp
msvcrt.dll 5.1 _setjmp3 setlocale __setusermatherr signal strchr strcmp strcoll _strdup
msvcrt.dll 5.1 strerror strftime strlen strncmp strxfrm tolower towlower towupper _ultoa _unlock
msvcrt.dll 5.1 fwprintf fputwc strtol strtoul
msvcrt.dll 5.1 vfprintf wcscoll wcsftime wcslen wcsxfrm
msvcrt.dll 5.1 isalpha isspace
]])

string(REPLACE "\n" ";" groups "${known}")
foreach(group ${groups})
  string(REGEX MATCHALL "[^ ]+" words "${group}")
  list(LENGTH words count)
  if(count LESS 3)
    continue()
  endif()
  list(POP_FRONT words dll version)
  foreach(function ${words})
    set("since_${dll}_${function}" ${version})
  endforeach()
endforeach()

set(failures "")
macro(fail)
  string(CONCAT text ${ARGN})
  string(APPEND failures "\n  ${text}")
endmacro()

foreach(binary ${MODULE} ${TOOL})
  get_filename_component(name ${binary} NAME)
  execute_process(COMMAND ${OBJDUMP} -p ${binary} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${binary} failed: ${rc}")
  endif()

  # objdump prints the four fields in decimal.
  foreach(field "OSystem=OS" "Subsystem=subsystem")
    string(REPLACE "=" ";" field "${field}")
    list(POP_FRONT field key label)
    string(REGEX MATCH "\nMajor${key}Version\t([0-9]+)\n" _ "${dump}")
    set(major "${CMAKE_MATCH_1}")
    string(REGEX MATCH "\nMinor${key}Version\t([0-9]+)\n" _ "${dump}")
    set(minor "${CMAKE_MATCH_1}")
    if(NOT "${major}.${minor}" STREQUAL "${minimum}")
      fail("${name}: the PE header's ${label} version is ${major}.${minor}, not ${minimum}")
    endif()
  endforeach()

  # The import tables: a "DLL Name:" line, a heading, then "<vma> <hint> <name>" lines
  # up to a blank line. A function imported by ordinal has no name to check.
  string(FIND "${dump}" "The Import Tables" at)
  if(at EQUAL -1)
    fail("${name}: no import tables")
    continue()
  endif()
  string(SUBSTRING "${dump}" ${at} -1 rest)
  string(REGEX MATCHALL "DLL Name: [^\n]+\n[^\n]*\n(\t[0-9a-f]+[ \t][^\n]*\n)*" blocks "${rest}")
  set(windowsImports 0)
  set(seenKernel32 FALSE)
  foreach(block ${blocks})
    string(REGEX MATCH "^DLL Name: ([^\n]+)" _ "${block}")
    string(TOLOWER "${CMAKE_MATCH_1}" dll)
    if(dll STREQUAL "libhttp.dll" OR dll STREQUAL "libmpr.dll")
      continue()
    endif()
    if(dll STREQUAL "kernel32.dll")
      set(seenKernel32 TRUE)
    endif()
    string(REGEX MATCHALL "\n\t[0-9a-f]+[ \t][^\n]*" lines "${block}")
    if(NOT lines)
      fail("${name}: nothing read from the import table of ${dll}")
    endif()
    foreach(line ${lines})
      if(NOT line MATCHES "^\n\t[0-9a-f]+\t +[0-9]+ +([^ ]+)$")
        string(STRIP "${line}" line)
        fail("${name}: an import from ${dll} not read: \"${line}\"")
        continue()
      endif()
      set(function "${CMAKE_MATCH_1}")
      math(EXPR windowsImports "${windowsImports} + 1")
      set(version "${since_${dll}_${function}}")
      if(function STREQUAL "<none>")
        fail("${name}: imports from ${dll} by ordinal, which this check cannot judge: "
             "import it by name")
      elseif(version STREQUAL "")
        fail("${name}: imports ${dll} ${function}, which is not listed here: look up the "
             "first Windows that has it and add it to the list")
      elseif(version MATCHES "^([0-9.]+)\\+(KB[0-9]+)$")
        fail("${name}: imports ${dll} ${function}, which Windows ${CMAKE_MATCH_1} has only "
             "with update ${CMAKE_MATCH_2}: look it up at run time (GetProcAddress)")
      elseif(version VERSION_GREATER minimum)
        fail("${name}: imports ${dll} ${function}, which Windows has from ${version} on, "
             "after ${minimum}: look it up at run time (GetProcAddress)")
      endif()
    endforeach()
  endforeach()
  # Guards the check itself: a dump it cannot read would leave nothing to judge.
  if(NOT seenKernel32)
    fail("${name}: no import from kernel32.dll was read")
  endif()
  message(STATUS "${name}: ${windowsImports} functions imported from Windows")
endforeach()

if(failures)
  message(FATAL_ERROR "Windows ${minimum} is the stated minimum:${failures}")
endif()
message(STATUS "mod_vhssl.dll and vhsslcheck.exe: OS and subsystem version ${minimum}, "
               "every Windows import present in Windows ${minimum} without KB2533623")
