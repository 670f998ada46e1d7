// A host's view of a module's own loader calls (Windows builds): the module's imports of
// LoadLibraryW and LoadLibraryExW are pointed at wrappers that print each call (the
// name as given, in UTF-8; the flags; the thread's error mode) and can refuse the LOAD_LIBRARY_SEARCH_ flags with
// ERROR_INVALID_PARAMETER, as Windows 7 and Server 2008 R2 without KB2533623 do.
#pragma once

#include <windows.h>

namespace vh::host {

// Points `module`'s imports of the two functions from kernel32.dll at the wrappers.
// False when the module imports neither.
bool WatchLoaderCalls(HMODULE module, bool refuseSearchFlags);

}  // namespace vh::host
