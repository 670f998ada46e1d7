// Windows paths held as UTF-16 text. Only the backslash separates and a drive is one
// or two letters and a colon, except in IsFullyQualifiedPath, which judges a path as
// the Windows loader does. The text alone is looked at, never the file system.
#pragma once

#include "kiv/String.h"

namespace vh::kiv {

// Two backslashes at the start, or a drive followed by a backslash. Reads at most
// the first four units and nothing after a zero. `path` must not be null.
bool IsAbsolutePath(const char16_t* path);

// Whether Windows takes `path` as it stands, searching no directory for it: an ASCII
// drive letter, a colon and a separator, or two separators and then a server name
// (UNC, "\\?\" and "\\.\" included). Either separator counts, mixed too. Relative,
// drive-relative ("C:x"), rooted ("\x") and empty paths are not. Reads at most the
// first three units and nothing after a zero. `path` must not be null.
bool IsFullyQualifiedPath(const char16_t* path);

// `relative` when it is absolute or `base` is empty; otherwise base and relative
// with exactly one backslash added between them unless base ends in one.
WString CombinePath(const WString& base, const WString& relative);

// The text after the last backslash (the whole path without one); empty for a bare
// drive ("C:", "AB:").
WString GetFileName(const WString& path);

}  // namespace vh::kiv
