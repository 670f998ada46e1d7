// Values below HKLM\Software\Varnholt\Common\Installer, where the shared directory is
// looked up, written with the registry's own calls in a given view; and the removal
// of Software\Varnholt from both views. A failing call fails the running test.
#pragma once

#include <windows.h>

#include "support/ModuleView.h"
#include "support/TestText.h"

namespace vhtest {

// `view` is KEY_WOW64_32KEY or KEY_WOW64_64KEY.
void SetInstallerValue(REGSAM view, const WCHAR* name, DWORD type, const void* data, DWORD size);
// The text with its terminating zero, as REG_SZ or another string type.
void SetInstallerText(const WCHAR* name, const WText& text, DWORD type = REG_SZ,
                      REGSAM view = kModuleView);
void SetInstallerNumber(const WCHAR* name, DWORD number, REGSAM view = kModuleView);

// Deletes Software\Varnholt (if there) in the 32-bit and the 64-bit view, and checks
// it is gone from both.
void RemoveVarnholtKeys();

}  // namespace vhtest
