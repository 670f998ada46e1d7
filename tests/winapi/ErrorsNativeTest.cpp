// The stand-in's errors.cpp: the thread's last error, system texts and the local
// blocks they come in.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::kSystemTextFlags;
using vhtest::Winapi;

// Pins down the per-thread last error, the system texts FormatMessageA gives and the local blocks
// they arrive in. A failing call is judged by its return value and then by GetLastError, which is
// set to 0 beforehand so that an old code cannot pass for the new one. Blocks are compared with a
// count taken before the call, and LocalFree has to bring that count back.
TEST_F(Winapi, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Both start with values the checks below would reject, so the other thread must really have
  // written them.
  DWORD initialInOther = 1, afterSetInOther = 0;
  std::thread other([&] {
    initialInOther = GetLastError();
    SetLastError(ERROR_BAD_NETPATH);
    afterSetInOther = GetLastError();
  });
  other.join();
  EXPECT_EQ(initialInOther, static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(afterSetInOther, static_cast<DWORD>(ERROR_BAD_NETPATH));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}
// ---- System texts and local memory ----

TEST_F(Winapi, FormatMessageGivesSystemTextsInLocalBlocks) {
  const struct {
    DWORD id;
    const char* text;
  } cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_INVALID_HANDLE, "The handle is invalid.\r\n"},
      {ERROR_BAD_NETPATH, "The network path was not found.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small.\r\n"},
      {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found.\r\n"},
      {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application.\r\n"},
      {ERROR_MORE_DATA, "More data is available.\r\n"},
      {ERROR_NO_UNICODE_TRANSLATION,
       "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const std::size_t blocks = wt::OutstandingLocalBlocks();
    char* text = nullptr;
    // With these flags the buffer argument is the address of a pointer that receives an allocated
    // block, hence the cast and the size of 0. The %1 row shows that inserts are left as they
    // stand, so no arguments are needed.
    const DWORD length = FormatMessageA(kSystemTextFlags, nullptr, c.id, 0,
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(length, std::strlen(c.text));
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(wt::OutstandingLocalBlocks(), blocks + 1);
    EXPECT_EQ(LocalFree(text), nullptr);
    EXPECT_EQ(wt::OutstandingLocalBlocks(), blocks);
  }
}

// The module turns these numbers into portable codes and shows their first line.
TEST_F(Winapi, FormatMessageKnowsEveryNumberTheModuleMaps) {
  for (DWORD id : {0, 2, 3, 4, 5, 6, 8, 11, 14, 15, 16, 19, 20, 23, 32, 33, 38, 39, 80, 87}) {
    SCOPED_TRACE(id);
    char* text = nullptr;
    const DWORD length = FormatMessageA(kSystemTextFlags, nullptr, id, 0,
                                        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    // Copied by its length, because the block is freed before the checks.
    const std::string message(text, length);
    LocalFree(text);
    // A shorter text has to stop here: size() - 3 would wrap around and substr would throw.
    ASSERT_GE(message.size(), 3u);
    // The first carriage return is also the last but one character, so the text is a single line.
    EXPECT_EQ(message.find('\r'), message.size() - 2) << message;
    EXPECT_EQ(message.substr(message.size() - 3), ".\r\n") << message;
  }
}

TEST_F(Winapi, FormatMessageFailures) {
  char* text = nullptr;
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(kSystemTextFlags, nullptr, 9999, 0, reinterpret_cast<LPSTR>(&text), 0,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text, nullptr);

  // Into the caller's buffer: the text and its zero must fit.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const char expected[] = "Access is denied.\r\n";
  // Room for 19 characters and the terminating zero, 20 bytes. With a size of 20 the call returns
  // 19, which leaves the zero out; with 19 it fails instead of cutting the text.
  char buffer[sizeof expected];
  EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, sizeof buffer, nullptr),
            sizeof expected - 1);
  EXPECT_STREQ(buffer, expected);
  SetLastError(0);
  EXPECT_EQ(FormatMessageA(flags, nullptr, 5, 0, buffer, sizeof buffer - 1, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(Winapi, LocalFreeReturnsNullOnlyForItsOwnBlocks) {
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  HLOCAL block = LocalAlloc(LMEM_FIXED, 16);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(LocalFree(block), nullptr);
  // Freed already: handed back, as Windows hands back a handle it cannot free.
  SetLastError(0);
  EXPECT_EQ(LocalFree(block), block);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The address of a local variable was never a block, so it comes back unchanged like the freed
  // one.
  int notLocal = 0;
  EXPECT_EQ(LocalFree(&notLocal), &notLocal);
}

}  // namespace
