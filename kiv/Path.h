// Windows paths held as UTF-16 text. Only the backslash separates; a drive is one or
// two letters and a colon. The text alone is looked at, never the file system.
#pragma once

#include "kiv/String.h"

namespace vh::kiv {

// Two backslashes at the start, or a drive followed by a backslash. Reads at most
// the first four units and nothing after a zero. `path` must not be null.
bool IsAbsolutePath(const char16_t* path);

// `relative` when it is absolute or `base` is empty; otherwise base and relative
// with exactly one backslash added between them unless base ends in one.
WString CombinePath(const WString& base, const WString& relative);

// The text after the last backslash (the whole path without one); empty for a bare
// drive ("C:", "AB:").
WString GetFileName(const WString& path);

}  // namespace vh::kiv
