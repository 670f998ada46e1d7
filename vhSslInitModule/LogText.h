// What the module writes when it cannot start, in one place for the module, the check
// tool and the tests: the server's error log gets one line, the prefix and a text; the
// debug output gets the reason, each line starting with the module's name.
#pragma once

namespace vh::vhSslInitModule {

// The entry's results, as the server reads them.
inline constexpr int kStarted = 0;
inline constexpr int kStageNotCreated = -16;   // the server's code for a failure to create
inline constexpr int kCannotInitialise = -19;  // the server's code for a failure to initialise

// The error-log line: kLogPrefix followed by one of the texts below, or by the text
// of the exception that ended the start (a system error's text, a "Not found: ..."),
// or "Unknown exception".
inline constexpr const char kLogPrefix[] = "Could not load VhSslInit shared library: ";
inline constexpr const char kLogFormat[] = "Could not load VhSslInit shared library: %s";
inline constexpr const char kLoadFailed[] = "load() failed";      // refused, or not loaded
inline constexpr const char kStartFailed[] = "VHSSLINIT failed";  // the start function gave 0
inline constexpr const char kUnknownException[] = "Unknown exception";

// Each debug-output line starts with this and ends with a line feed.
inline constexpr const char kDebugPrefix[] = "mod_vhssl: ";

}  // namespace vh::vhSslInitModule
