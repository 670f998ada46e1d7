// The report's way out over the stand-in's consoles and pipes: a console shows the
// text as written whatever its code page, and keeps its code page; a pipe gets UTF-8.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tools/vhsslcheck/cli/ConsoleOutput.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::vhsslcheck::WriteReport;

// "shared directory C:\Łódź\機能" and more, in UTF-8 and in UTF-16.
const std::string kUtf8 =
    "  ok    shared directory   C:\\\xC5\x81\xC3\xB3"
    "d\xC5\xBA\\\xE6\xA9\x9F\xE8\x83\xBD\n";
const std::u16string kText = u"  ok    shared directory   C:\\\u0141\u00F3d\u017A\\\u6a5f\u80fd\n";

TEST(ConsoleOutput, AConsoleShowsTheTextInAnyCodePageAndKeepsItsCodePage) {
  const struct {
    UINT codePage;
    bool windows7Count;
  } consoles[] = {{437, false}, {850, false}, {932, false}, {65001, false}, {65001, true}};
  for (const auto& c : consoles) {
    SCOPED_TRACE(::testing::Message() << c.codePage << (c.windows7Count ? " (Windows 7)" : ""));
    const HANDLE console = wt::MakeConsole(c.codePage, c.windows7Count);
    ASSERT_TRUE(WriteReport(console, kUtf8));
    EXPECT_EQ(wt::ConsoleText(console), kText);
    EXPECT_EQ(::GetConsoleOutputCP(), c.codePage);
  }
}

TEST(ConsoleOutput, APipeGetsTheUtf8BytesWhole) {
  std::string long8;
  for (int i = 0; i < 5000; ++i) long8 += kUtf8;  // past one write's chunk
  const HANDLE pipe = wt::MakePipe();
  ASSERT_TRUE(WriteReport(pipe, long8));
  EXPECT_EQ(wt::PipeBytes(pipe), long8);
  std::u16string long16;
  for (int i = 0; i < 5000; ++i) long16 += kText;
  const HANDLE console = wt::MakeConsole(437);
  ASSERT_TRUE(WriteReport(console, long8));
  EXPECT_EQ(wt::ConsoleText(console), long16);
}

TEST(ConsoleOutput, AFailedWriteIsSaid) {
  EXPECT_FALSE(WriteReport(reinterpret_cast<HANDLE>(0x1234), kUtf8));
}

}  // namespace
