// What the tool said in each run of a test, kept for scripts/compare-reports: where
// VH_REPORT_RECORD names a folder, each run's command line, exit code, standard output
// and standard error go to a file of their own there, named by the test, the ANSI code
// page and the run's number within it. Unset, nothing is written.
#pragma once

#include <string>

#include "support/ChildProcess.h"

namespace vhtest {

void RecordToolRun(const std::wstring& commandLine, const ChildRun& run);

}  // namespace vhtest
