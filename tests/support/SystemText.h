// The system's own texts for error numbers: asked of FormatMessageA with the flags the
// module uses, and the few the tests meet stated as literals.
#pragma once

#include <windows.h>

#include <string>

namespace vhtest {

// The whole text as FormatMessageA gives it (line break included); empty when the
// system has none for the number.
std::string SystemText(DWORD error);

// The system errors the tests meet, with the texts this build's system gives for them,
// stated here so that no expectation leans on the code it checks: under Wine, Wine's
// own texts (stable across its versions); natively, the stand-in's (Windows' English
// texts). tests/kiv/osdep/OSExceptionTest.cpp checks each against FormatMessageA and
// against WinError, which keeps the line without its full stop.
struct KnownError {
  DWORD number;
  const char* systemText;  // as FormatMessageA gives it
  const char* text;        // as the module shows it
};

inline constexpr KnownError kKnownErrors[] = {
#if defined(_WIN32)
    {0, "Success.\r\n", "Success"},
    {2, "File not found.\r\n", "File not found"},
    {3, "Path not found.\r\n", "Path not found"},
    {5, "Access denied.\r\n", "Access denied"},
    {87, "Invalid parameter.\r\n", "Invalid parameter"},
    {122, "Insufficient buffer.\r\n", "Insufficient buffer"},
    {126, "Module not found.\r\n", "Module not found"},
    {127, "Procedure not found.\r\n", "Procedure not found"},
    {193, "Bad EXE format for %1.\r\n", "Bad EXE format for %1"},
    {1113, "No Unicode translation.\r\n", "No Unicode translation"},
#else
    {0, "The operation completed successfully.\r\n", "The operation completed successfully"},
    {2, "The system cannot find the file specified.\r\n",
     "The system cannot find the file specified"},
    {3, "The system cannot find the path specified.\r\n",
     "The system cannot find the path specified"},
    {5, "Access is denied.\r\n", "Access is denied"},
    {87, "The parameter is incorrect.\r\n", "The parameter is incorrect"},
    {122, "The data area passed to a system call is too small.\r\n",
     "The data area passed to a system call is too small"},
    {126, "The specified module could not be found.\r\n",
     "The specified module could not be found"},
    {127, "The specified procedure could not be found.\r\n",
     "The specified procedure could not be found"},
    {193, "%1 is not a valid Win32 application.\r\n", "%1 is not a valid Win32 application"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n",
     "No mapping for the Unicode character exists in the target multi-byte code page"},
#endif
};

// The text of kKnownErrors for `error`, as the module shows it; a number not listed
// there fails the running test.
std::string ErrorText(DWORD error);

}  // namespace vhtest
