// What the server stand-ins record, and the failures a test can ask of them.
#pragma once

#include "server/HostApi.h"

extern "C" {

// libhttp: the stages registered since the last reset.
VH_HOST_API void VH_HOST_CDECL httpTestReset(void);
// Nonzero: httpCreateStage gives null (no stage is recorded).
VH_HOST_API void VH_HOST_CDECL httpTestFailCreateStage(int fail);
VH_HOST_API int VH_HOST_CDECL httpTestStageCount(void);
VH_HOST_API const char* VH_HOST_CDECL httpTestStageName(int index);
VH_HOST_API int VH_HOST_CDECL httpTestStageFlags(int index);
VH_HOST_API Http* VH_HOST_CDECL httpTestStageHttp(int index);
VH_HOST_API MprModule* VH_HOST_CDECL httpTestStageModule(int index);

// libmpr: the error-log lines written since the last reset. The reset also frees
// the text the runtime handed out.
VH_HOST_API void VH_HOST_CDECL mprTestReset(void);
VH_HOST_API int VH_HOST_CDECL mprTestErrorCount(void);
VH_HOST_API const char* VH_HOST_CDECL mprTestErrorLine(int index);
// The k-th mprJoinPath from now on (counting from 1) gives null; 0 clears it.
VH_HOST_API void VH_HOST_CDECL mprTestFailJoin(int k);
VH_HOST_API int VH_HOST_CDECL mprTestJoinCount(void);
VH_HOST_API const char* VH_HOST_CDECL mprTestJoinResult(int index);
VH_HOST_API int VH_HOST_CDECL mprTestCloneCount(void);
// Nonzero: a join onto a network name ("\\host\share...") keeps its leading pair of
// separators, which the server's join collapses. The reset clears it.
VH_HOST_API void VH_HOST_CDECL mprTestKeepUncNames(int keep);
}
