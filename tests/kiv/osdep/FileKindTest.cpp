// What is at a path, on real files (the stand-in's natively, Wine's in the Windows
// builds): a file, a folder, and the two ways a path can be missing, which the check
// tool tells apart (a missing name in a folder that is there; a folder on the way that
// is missing or is a file).
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "kiv/osdep/FileKind.h"
#include "support/TestPaths.h"

namespace {

using vh::kiv::osdep::FileKind;
using vh::kiv::osdep::KindOfPath;
using vh::kiv::osdep::PathKind;

struct Case {
  const char* below;  // below the scratch folder; null: the empty path
  FileKind kind;
  DWORD error;
};

TEST(FileKind, WhatIsThere) {
  const std::string dir = vhtest::MakeScratchDir("filekind");
  const char sep = vhtest::PathSeparator();
  vhtest::MakeDirs(dir + sep + "d");
  std::ofstream(vhtest::DiskPath(dir + sep + "f.txt")) << "x";
  const Case cases[] = {
      {"", FileKind::Folder, ERROR_SUCCESS},
      {"\\f.txt", FileKind::File, ERROR_SUCCESS},
      {"\\d", FileKind::Folder, ERROR_SUCCESS},
      {"\\d\\", FileKind::Folder, ERROR_SUCCESS},
      {"/d/../f.txt", FileKind::File, ERROR_SUCCESS},
      {"\\missing.txt", FileKind::None, ERROR_FILE_NOT_FOUND},
      {"\\d\\missing.txt", FileKind::None, ERROR_FILE_NOT_FOUND},
      {"\\nofolder\\x.txt", FileKind::None, ERROR_PATH_NOT_FOUND},
      {"\\f.txt\\x.txt", FileKind::None, ERROR_PATH_NOT_FOUND},
      {nullptr, FileKind::None, ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const vhtest::WText path =
        c.below == nullptr ? vhtest::WText() : vhtest::WindowsPath(dir) + vhtest::Widen(c.below);
    SCOPED_TRACE(c.below == nullptr ? "(empty)" : c.below);
    const PathKind found = KindOfPath(path.c_str());
    EXPECT_EQ(found.kind, c.kind);
    EXPECT_EQ(found.error, c.error);
    EXPECT_EQ(vh::kiv::osdep::Exists(path.c_str()), c.kind != FileKind::None);
    EXPECT_EQ(vh::kiv::osdep::IsFile(path.c_str()), c.kind == FileKind::File);
    EXPECT_EQ(vh::kiv::osdep::IsFolder(path.c_str()), c.kind == FileKind::Folder);
  }
  vhtest::RemoveTree(dir);
}

}  // namespace
