// The tool's command line as plain code: the arguments read into the check's options,
// the usage errors, and the folders checked through a view of the file system that
// the caller gives, so that all of it runs (and is tested) in every build.
#pragma once

#include <string>
#include <vector>

#include "tools/vhsslcheck/CheckOptions.h"

namespace vh::vhsslcheck {

struct CommandLine {
  Options options;
  bool json = false;
  // --help, -h or /?: the usage text, and nothing checked.
  bool help = false;
  // A usage error, every argument in it shown with Shown(); empty when none.
  std::string error;
};

// The arguments after the program's name, as CommandLineToArgvW splits them.
CommandLine ReadCommandLine(const std::vector<std::wstring>& arguments);

// What the server asks of the file system, given by the caller.
struct FileSystemView {
  bool (*exists)(const std::wstring& path);
  bool (*isDirectory)(const std::wstring& path);
};

// The folders the options name, and appweb.exe in `serverDir` (unless --no-server),
// against the file system: sets `line.error` on the first that is wrong. Then takes
// --conf as the server takes its --config (ConfigAsServerOpensIt).
void CheckNamedPlaces(CommandLine& line, const std::wstring& serverDir, const FileSystemView& fs);

// The name the server opens for --config NAME once it has found NAME there as given:
// its paths run each stretch of separators ('\' or '/') together into one '\'. So
// "\\?\C:\a.conf" and "\\host\share\a.conf" are opened as "\?\C:\a.conf" and
// "\host\share\a.conf", while "C:\a\\b.conf" is the same file either way. A name that
// does not exist as given stays as it is: the server gives up on it before that.
std::wstring ConfigAsServerOpensIt(const std::wstring& name, const FileSystemView& fs);

// `text` as UTF-8 for a message on a terminal: control characters (C0, DEL, C1, the
// line and paragraph separators) as \xNN or \uNNNN, and a lone surrogate as \uNNNN,
// so that an argument cannot move the cursor, ring a bell or forge a line.
std::string Shown(const std::wstring& text);

}  // namespace vh::vhsslcheck
