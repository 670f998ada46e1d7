// Where the build put things, as paths the code under test can open.
#pragma once

#include <filesystem>
#include <string>

#include "support/TestText.h"

namespace vhtest {

// The build tree, as a Windows path in the ANSI code page in the Windows build (Wine's
// Z: drive) and as a Linux path (UTF-8) in the native one. Paths in this form may hold
// any letter the ANSI code page holds: convert them with the functions below, never
// unit by unit.
std::string BinaryDir();
// A Linux path handed over by ctest or a script, in BinaryDir's form.
std::string FromLinuxPath(std::string path);
// The directory of a fixture variant of the SSL start-up library ("ret1", "ret0",
// "retm1", "ret2", "noinit"), holding its vhsslinit.dll.
std::string FixtureDir(const std::string& variant);
// The separator of paths in BinaryDir's form.
char PathSeparator();
// A Windows path (drive, backslashes) in the ANSI code page that the loader of this
// build resolves to the given path in BinaryDir's form: itself on Windows, "C:" + the
// path with backslashes natively (the stand-in maps drive C to the Linux root).
std::string AsWindowsPath(const std::string& path);
// The same Windows path as wide text.
WText WindowsPath(const std::string& path);
// The file system's name of a path in BinaryDir's form.
std::filesystem::path DiskPath(const std::string& path);
// Under Wine, the scratch area: a folder of the prefix's drive C (the share of the
// start-up cases' network names points there too).
inline constexpr const char kWineScratchRoot[] = "C:\\vhssl-scratch";
// A new, empty directory below the scratch area (natively the build tree's), without
// dots in its name; removed with RemoveTree.
std::string MakeScratchDir(const std::string& name);
void RemoveTree(const std::string& path);
void CopyFileTo(const std::string& from, const std::string& to);
void MakeDirs(const std::string& path);

}  // namespace vhtest
