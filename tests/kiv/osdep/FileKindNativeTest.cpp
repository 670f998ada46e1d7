// What is at a path when the system cannot look: the error comes with "nothing there",
// so that a caller can tell a denied path from a missing one.
#include <gtest/gtest.h>
#include <windows.h>

#include "kiv/osdep/FileKind.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::kiv::osdep::FileKind;
using vh::kiv::osdep::KindOfPath;

TEST(FileKind, TheSystemsErrorWhenItCannotLook) {
  const struct {
    const char16_t* path;
    DWORD injected;  // 0: none
    DWORD error;
  } cases[] = {
      {u"C:\\", ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {u"C:\\", ERROR_INVALID_NAME, ERROR_INVALID_NAME},
      {u"\\\\server\\share\\x.dll", 0, ERROR_BAD_NETPATH},
  };
  for (const auto& c : cases) {
    const auto refuse = [&] {
      if (c.injected != 0) wt::FailNth(wt::Call::FileAttributes, 1, c.injected);
    };
    refuse();
    const vh::kiv::osdep::PathKind found = KindOfPath(c.path);
    EXPECT_EQ(found.kind, FileKind::None) << c.error;
    EXPECT_EQ(found.error, c.error);
    refuse();
    EXPECT_FALSE(vh::kiv::osdep::Exists(c.path)) << c.error;
  }
  // The root itself is a folder once nothing is refused.
  EXPECT_EQ(KindOfPath(u"C:\\").kind, FileKind::Folder);
}

}  // namespace
