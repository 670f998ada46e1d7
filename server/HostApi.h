// The web server's functions that the module calls, as the module relies on them:
// C linkage and the C calling convention. The server's own types stay opaque.
#pragma once

#if defined(_WIN32)
#if defined(VH_HOST_BUILDING)
#define VH_HOST_API __declspec(dllexport)
#else
#define VH_HOST_API __declspec(dllimport)
#endif
#define VH_HOST_CDECL __cdecl
#else
#define VH_HOST_API __attribute__((visibility("default")))
#define VH_HOST_CDECL
#endif

extern "C" {

struct Http;       // the server's HTTP service object
struct MprModule;  // the server's record of a loaded module
struct HttpStage;  // a processing stage registered with the server

// Registers a stage; null when it could not be created. (libhttp)
VH_HOST_API HttpStage* VH_HOST_CDECL httpCreateStage(Http* http, const char* name, int flags,
                                                     MprModule* module);

// A copy of the text in the server's memory. (libmpr)
VH_HOST_API char* VH_HOST_CDECL sclone(const char* text);

// `name` joined onto `base` as a path, as new text in the server's memory. (libmpr)
VH_HOST_API char* VH_HOST_CDECL mprJoinPath(const char* base, const char* name);

// Writes one line, formatted printf-style, to the server's error log. (libmpr)
VH_HOST_API void VH_HOST_CDECL mprError(const char* format, ...);
}
