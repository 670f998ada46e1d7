// The Program Files folder, where the module looks for the shared directory when the
// registry names none, and the Varnholt folder the tests may leave below it.
#pragma once

#include <string>

namespace vhtest {

// The folder as the shell gives it to the module (SHGetFolderPathA, in the ANSI code
// page). A failing call fails the running test.
std::string ProgramFilesFolder();
// Where the module's last source puts the library:
// <Program Files>\Varnholt\Shared\vhssl\vhsslinit.dll.
std::string ProgramFilesLibrary();
// Removes <Program Files>\Varnholt with all below it, and checks that it is gone.
void RemoveProgramFilesVarnholt();

}  // namespace vhtest
