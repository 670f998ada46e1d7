// What is at a path: nothing, a file or a folder, by one look at its attributes; and,
// where the system could not say, its error, for a caller that tells a missing file
// from one it may not look at.
#pragma once

#include <windows.h>

namespace vh::kiv::osdep {

enum class FileKind { None, File, Folder };

struct PathKind {
  FileKind kind = FileKind::None;
  // With None, the system's error: ERROR_FILE_NOT_FOUND (the folder is there, the name
  // not), ERROR_PATH_NOT_FOUND (a folder on the way is missing), or another (the path
  // could not be looked at: denied, a bad name, a network path not reached).
  DWORD error = ERROR_SUCCESS;
};

// GetFileAttributesW's answer for `path`, with its last error when it fails.
PathKind KindOfPath(LPCWSTR path) noexcept;

// Whether there is something, a file or a folder at `path`; a path that cannot be
// looked at counts as nothing there.
inline bool Exists(LPCWSTR path) noexcept { return KindOfPath(path).kind != FileKind::None; }
inline bool IsFile(LPCWSTR path) noexcept { return KindOfPath(path).kind == FileKind::File; }
inline bool IsFolder(LPCWSTR path) noexcept { return KindOfPath(path).kind == FileKind::Folder; }

}  // namespace vh::kiv::osdep
