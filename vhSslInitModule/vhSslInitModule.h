// The module's entry point, called by the web server when it loads the module.
#pragma once

#include "server/HostApi.h"

#if defined(_WIN32)
#define VH_MODULE_EXPORT __declspec(dllexport)
#else
#define VH_MODULE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Registers the stage "vhSslInitModule", loads vhssl\vhsslinit below the shared
// directory and starts it. 0 on success; -16 when the stage could not be created;
// -19 for any later failure, which is written as one line to the error log.
VH_MODULE_EXPORT int VH_HOST_CDECL maVhSslInitModuleInit(Http* http, MprModule* module);
}
