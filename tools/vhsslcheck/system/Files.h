// The file system as the check uses it: paths, what is at them, whole files read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/FileKind.h"
#include "tools/vhsslcheck/module/PeImage.h"

namespace vh::vhsslcheck {

std::wstring Lower(std::wstring text);
std::wstring DirectoryOf(const std::wstring& path);
std::wstring FileNameOf(const std::wstring& path);
// One backslash between the two, unless `dir` ends in a separator; `name` alone when
// `dir` is empty.
std::wstring Join(const std::wstring& dir, const std::wstring& name);
std::wstring FullPath(const std::wstring& path);
// What is at a path, by the foundation's one look (kiv/osdep/FileKind.h); a path that
// cannot be looked at counts as nothing there.
kiv::osdep::PathKind KindAt(const std::wstring& path);
bool Exists(const std::wstring& path);
bool IsFile(const std::wstring& path);
bool IsFolder(const std::wstring& path);
std::wstring OwnDirectory();
std::wstring CurrentDirectory();
// A folder of the system's (GetSystemDirectoryW, GetWindowsDirectoryW); empty when
// it does not fit MAX_PATH.
std::wstring SystemFolder(UINT(WINAPI* get)(LPWSTR, UINT));

// How the error of ReadWholeFile for a file over its bound starts.
inline constexpr const char* kTooLargeText = "it is too large";

// Reads a whole file (none over 256 MB, far more than any library); gives the size
// the system gives for it, or none with `error` set.
std::optional<std::uint64_t> ReadWholeFile(const std::wstring& path,
                                           std::vector<unsigned char>& bytes, std::string& error);
// The file's bytes; empty when it cannot be read.
std::string FileBytes(const std::wstring& path);
// The headers of the file at `path`, and its size; none with `error` set when it
// cannot be read.
std::optional<PeImage> ReadImage(const std::wstring& path, std::string& error,
                                 std::uint64_t* size = nullptr);

}  // namespace vh::vhsslcheck
