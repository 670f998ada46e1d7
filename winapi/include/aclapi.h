// The object-security calls of the Win32 surface, for the native build.
#pragma once

#include <windows.h>

typedef enum _SE_OBJECT_TYPE {
  SE_UNKNOWN_OBJECT_TYPE = 0,
  SE_FILE_OBJECT,
  SE_SERVICE,
  SE_PRINTER,
  SE_REGISTRY_KEY,
  SE_LMSHARE,
  SE_KERNEL_OBJECT,
  SE_WINDOW_OBJECT,
  SE_DS_OBJECT,
  SE_DS_OBJECT_ALL,
  SE_PROVIDER_DEFINED_OBJECT,
  SE_WMIGUID_OBJECT,
  SE_REGISTRY_WOW64_32KEY,
  SE_REGISTRY_WOW64_64KEY
} SE_OBJECT_TYPE;

extern "C" {

// Returns a Win32 error code (ERROR_SUCCESS on success); the descriptor it hands back
// holds the parts asked for and is freed with LocalFree.
DWORD WINAPI GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor);

}  // extern "C"
