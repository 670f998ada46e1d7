// The Win32 stand-in of the native build, checked for what the module's native
// tests rely on: registry statuses and sizes, code-page conversion, the loader's
// mapping and reference counts, system texts, and failure injection on every call.
#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestPaths.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using wt::Call;

// Every test starts from the initial settings and must give back every key,
// module reference and local block it took.
class Winapi : public ::testing::Test {
 protected:
  void SetUp() override {
    wt::ResetAll();
    keys_ = wt::OpenKeyCount();
    modules_ = wt::LoadedModuleReferences();
    localBlocks_ = wt::OutstandingLocalBlocks();
  }
  void TearDown() override {
    EXPECT_EQ(wt::OpenKeyCount(), keys_) << "keys left open";
    EXPECT_EQ(wt::LoadedModuleReferences(), modules_) << "module references left";
    EXPECT_EQ(wt::OutstandingLocalBlocks(), localBlocks_) << "local blocks left";
    wt::ResetAll();
  }

 private:
  std::size_t keys_ = 0, modules_ = 0, localBlocks_ = 0;
};

TEST_F(Winapi, LastErrorBelongsToEachThread) {
  SetLastError(ERROR_ACCESS_DENIED);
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

constexpr DWORD kSystemText =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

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
    const DWORD length =
        FormatMessageA(kSystemText, nullptr, c.id, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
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
    const DWORD length =
        FormatMessageA(kSystemText, nullptr, id, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    const std::string message(text, length);
    LocalFree(text);
    ASSERT_GE(message.size(), 3u);
    EXPECT_EQ(message.find('\r'), message.size() - 2) << message;
    EXPECT_EQ(message.substr(message.size() - 3), ".\r\n") << message;
  }
}

TEST_F(Winapi, FormatMessageFailures) {
  char* text = nullptr;
  SetLastError(0);
  EXPECT_EQ(
      FormatMessageA(kSystemText, nullptr, 9999, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr),
      0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(text, nullptr);

  // Into the caller's buffer: the text and its zero must fit.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const char expected[] = "Access is denied.\r\n";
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
  int notLocal = 0;
  EXPECT_EQ(LocalFree(&notLocal), &notLocal);
}

// ---- Task allocator ----

std::vector<std::pair<wt::TaskRequest::Kind, std::size_t>> Requests() {
  std::vector<std::pair<wt::TaskRequest::Kind, std::size_t>> result;
  for (const auto& request : wt::TaskRequests()) result.emplace_back(request.kind, request.size);
  return result;
}

TEST_F(Winapi, TaskAllocatorCountsBlocksAndLogsRequests) {
  const std::size_t before = wt::OutstandingTaskBlocks();
  char* grown = static_cast<char*>(CoTaskMemAlloc(10));
  void* fromNull = CoTaskMemRealloc(nullptr, 4);
  ASSERT_NE(grown, nullptr);
  ASSERT_NE(fromNull, nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 2);
  std::memcpy(grown, "0123456789", 10);
  grown = static_cast<char*>(CoTaskMemRealloc(grown, 1000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string(grown, 10), "0123456789");
  EXPECT_EQ(CoTaskMemRealloc(fromNull, 0), nullptr);  // a resize to 0 frees
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  CoTaskMemFree(grown);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
  using K = wt::TaskRequest;
  const std::vector<std::pair<K::Kind, std::size_t>> expected = {
      {K::Alloc, 10}, {K::Realloc, 4}, {K::Realloc, 1000}, {K::Realloc, 0}, {K::Free, 0}};
  EXPECT_EQ(Requests(), expected);
  wt::ClearTaskRequests();
  EXPECT_TRUE(wt::TaskRequests().empty());
}

TEST_F(Winapi, FailedTaskReallocLeavesTheOldBlock) {
  const std::size_t before = wt::OutstandingTaskBlocks();
  char* block = static_cast<char*>(CoTaskMemAlloc(3));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abc", 3);
  wt::FailNth(Call::TaskRealloc, 1);
  EXPECT_EQ(CoTaskMemRealloc(block, 100), nullptr);
  // A request no 32-bit process could be granted fails the same way.
  EXPECT_EQ(CoTaskMemRealloc(block, static_cast<SIZE_T>(-1)), nullptr);
  EXPECT_EQ(std::string(block, 3), "abc");
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  EXPECT_EQ(CoTaskMemAlloc(static_cast<SIZE_T>(-1)), nullptr);
  CoTaskMemFree(block);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
}

TEST_F(Winapi, CoGetMallocHandsOutOneCountedAllocator) {
  IMalloc* allocator = reinterpret_cast<IMalloc*>(1);
  EXPECT_EQ(CoGetMalloc(0, &allocator), E_INVALIDARG);
  EXPECT_EQ(allocator, nullptr);

  const long references = wt::TaskAllocatorReferences();
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &allocator), S_OK);
  IMalloc* again = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &again), S_OK);
  EXPECT_EQ(again, allocator);
  EXPECT_EQ(wt::TaskAllocatorReferences(), references + 2);

  const std::size_t before = wt::OutstandingTaskBlocks();
  void* block = allocator->Alloc(7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  EXPECT_EQ(allocator->GetSize(block), 7u);
  EXPECT_EQ(allocator->DidAlloc(block), 1);
  int notOurs = 0;
  EXPECT_EQ(allocator->DidAlloc(&notOurs), 0);
  EXPECT_EQ(allocator->DidAlloc(nullptr), -1);
  EXPECT_EQ(allocator->GetSize(&notOurs), static_cast<SIZE_T>(-1));
  block = allocator->Realloc(block, 9);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator->GetSize(block), 9u);
  allocator->Free(block);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
  wt::FailNth(Call::TaskAlloc, 1);
  EXPECT_EQ(allocator->Alloc(1), nullptr);

  const unsigned char iidMalloc[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  const unsigned char iidOther[16] = {9};
  void* queried = nullptr;
  EXPECT_EQ(allocator->QueryInterface(iidMalloc, &queried), S_OK);
  EXPECT_EQ(queried, allocator);
  EXPECT_EQ(wt::TaskAllocatorReferences(), references + 3);
  EXPECT_EQ(allocator->QueryInterface(iidOther, &queried), E_NOINTERFACE);
  EXPECT_EQ(queried, nullptr);

  for (int i = 0; i < 3; ++i) allocator->Release();
  EXPECT_EQ(wt::TaskAllocatorReferences(), references);
}

// ---- Code pages ----

// Measures, then converts into exactly the measured room, as the module does.
std::u16string Widen(UINT codePage, const std::string& bytes) {
  const int size = static_cast<int>(bytes.size());
  const int needed = MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  if (needed <= 0) return std::u16string();
  std::u16string text(static_cast<std::size_t>(needed), u'\0');
  EXPECT_EQ(MultiByteToWideChar(codePage, 0, bytes.data(), size, text.data(), needed), needed);
  return text;
}

std::string Narrow(UINT codePage, const std::u16string& text, BOOL* usedDefault = nullptr,
                   const char* defaultChar = nullptr) {
  const int size = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, defaultChar, usedDefault);
  EXPECT_GT(needed, 0) << "error " << GetLastError();
  if (needed <= 0) return std::string();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  EXPECT_EQ(WideCharToMultiByte(codePage, 0, text.data(), size, bytes.data(), needed, defaultChar,
                                usedDefault),
            needed);
  return bytes;
}

TEST_F(Winapi, ConversionsRoundTrip) {
  const struct {
    UINT codePage;
    UINT ansi;  // what CP_ACP stands for
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1252, 1252, "caf\xE9 \x80 \x9F", u"caf\u00E9 \u20AC \u0178"},
      {1252, 1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {20127, 1252, "plain ~ text", u"plain ~ text"},
      {932, 1252, "\x82\xA0\x83\x41 abc \xB1", u"\u3042\u30A2 abc \uFF71"},
      {65001, 1252, "\xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xA9", u"\u20AC \U0001F600 \u00E9"},
      {CP_ACP, 1252, "\xE9", u"\u00E9"},
      {CP_ACP, 932, "\x82\xA0", u"\u3042"},
      {CP_ACP, 20127, "ascii", u"ascii"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << " as " << c.ansi << ": " << c.bytes);
    wt::SetAnsiCodePage(c.ansi);
    EXPECT_EQ(wt::GetAnsiCodePageSetting(), c.ansi);
    EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
    BOOL usedDefault = TRUE;
    EXPECT_EQ(Narrow(c.codePage, c.text, c.codePage == 65001 ? nullptr : &usedDefault), c.bytes);
    if (c.codePage != 65001) {
      EXPECT_FALSE(usedDefault);
    }
  }
}

TEST_F(Winapi, BytesTheCodePageLacksConvertAsWindowsConvertsThem) {
  const struct {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {20127, "A\xC1", u"AA"},                         // the low seven bits
      {932, "\x80", u"\u30FB"},                        // not a character
      {932, "a\x82", u"a\u30FB"},                      // a lead byte at the end
      {932, "\x85\x40z", u"\u30FBz"},                  // an undefined pair
      {932, "\x82\n", u"\u30FB\n"},                    // the next byte cannot trail, so it stays
      {65001, "a\xFFz", u"a\uFFFDz"},                  // a byte UTF-8 never uses
      {65001, "\xE2\x82", u"\uFFFD"},                  // a truncated sequence is one replacement
      {65001, "\xF0\x9F\x98z", u"\uFFFDz"},            //
      {65001, "\xC0\xAF", u"\uFFFD\uFFFD"},            // an overlong form
      {65001, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << ": " << ::testing::PrintToString(c.bytes));
    EXPECT_EQ(Widen(c.codePage, c.bytes), c.text);
  }
}

TEST_F(Winapi, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
  const std::u16string loneHigh = {u'a', 0xD800};
  const std::u16string loneLow = {0xDC00, u'b'};
  const struct {
    UINT codePage;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {1252, u"\u0100x", "?x"},
      {1252, u"a\U0001F600", "a??"},  // each half of the pair
      {1252, loneHigh, "a?"},
      {1252, loneLow, "?b"},
      {20127, u"\u00E9", "?"},
      {932, u"\u00E9\u3042", "?\x82\xA0"},
      {65001, loneHigh, "a\xEF\xBF\xBD"},  // UTF-8 writes U+FFFD instead
      {65001, loneLow,
       "\xEF\xBF\xBD"
       "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.codePage << ": " << ::testing::PrintToString(c.bytes));
    if (c.codePage == 65001) {
      EXPECT_EQ(Narrow(c.codePage, c.text), c.bytes);
      continue;
    }
    BOOL usedDefault = FALSE;
    EXPECT_EQ(Narrow(c.codePage, c.text, &usedDefault), c.bytes);
    EXPECT_TRUE(usedDefault);
  }
  BOOL usedDefault = FALSE;
  EXPECT_EQ(Narrow(1252, u"\u0100", &usedDefault, "*"), "*");
  EXPECT_TRUE(usedDefault);
}

TEST_F(Winapi, ConversionArgumentErrors) {
  char16_t wide[8];
  char narrow[8];
  BOOL used;
  const struct {
    const char* what;
    std::function<int()> call;
    DWORD error;
  } cases[] = {
      {"null input", [&] { return MultiByteToWideChar(1252, 0, nullptr, 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"empty input", [&] { return MultiByteToWideChar(1252, 0, "abc", 0, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"length below -1", [&] { return MultiByteToWideChar(1252, 0, "abc", -2, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"room without buffer", [&] { return MultiByteToWideChar(1252, 0, "abc", 3, nullptr, 8); },
       ERROR_INVALID_PARAMETER},
      {"unknown code page", [&] { return MultiByteToWideChar(437, 0, "abc", 3, wide, 8); },
       ERROR_INVALID_PARAMETER},
      {"flags", [&] { return MultiByteToWideChar(1252, 1, "abc", 3, wide, 8); },
       ERROR_INVALID_FLAGS},
      {"unknown page behind CP_ACP",
       [&] {
         wt::SetAnsiCodePage(437);
         const int result = MultiByteToWideChar(CP_ACP, 0, "abc", 3, wide, 8);
         wt::SetAnsiCodePage(1252);
         return result;
       },
       ERROR_INVALID_PARAMETER},
      {"null wide input",
       [&] { return WideCharToMultiByte(1252, 0, nullptr, 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"empty wide input",
       [&] { return WideCharToMultiByte(1252, 0, u"abc", 0, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"room without narrow buffer",
       [&] { return WideCharToMultiByte(1252, 0, u"abc", 3, nullptr, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"unknown narrow code page",
       [&] { return WideCharToMultiByte(850, 0, u"abc", 3, narrow, 8, nullptr, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"used-default flag with UTF-8",
       [&] { return WideCharToMultiByte(65001, 0, u"abc", 3, narrow, 8, nullptr, &used); },
       ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(Winapi, ConversionIntoTooLittleRoomWritesNothingPastIt) {
  constexpr char16_t kUntouchedUnit = 0xABCD;
  const std::string bytes = "\xE2\x82\xAC abc";
  const int units = MultiByteToWideChar(65001, 0, bytes.data(), 7, nullptr, 0);
  ASSERT_EQ(units, 5);
  for (int room : {1, units - 1}) {
    SCOPED_TRACE(room);
    std::vector<char16_t> buffer(units + 4, kUntouchedUnit);
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(65001, 0, bytes.data(), 7, buffer.data(), room), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    for (std::size_t i = room; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kUntouchedUnit) << i;
  }
  const std::u16string text = u"\u3042\u30A2x";  // two double-byte characters in 932
  const int needed = WideCharToMultiByte(932, 0, text.data(), 3, nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(needed, 5);
  for (int room : {1, 3, needed - 1}) {
    SCOPED_TRACE(room);
    std::string buffer(needed + 4, '#');
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(932, 0, text.data(), 3, buffer.data(), room, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buffer.substr(room), std::string(buffer.size() - room, '#'));
  }
}

TEST_F(Winapi, ZeroTerminatedInputCountsItsTerminator) {
  char16_t wide[8];
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "ab\xE9", -1, nullptr, 0), 4);
  ASSERT_EQ(MultiByteToWideChar(1252, 0, "ab\xE9", -1, wide, 8), 4);
  EXPECT_EQ(std::u16string(wide, 4), std::u16string(u"ab\u00E9", 4));
  char narrow[8];
  ASSERT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, nullptr, 0, nullptr, nullptr), 4);
  ASSERT_EQ(WideCharToMultiByte(932, 0, u"a\u3042", -1, narrow, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), std::string("a\x82\xA0", 4));
}

// The sizes the module's benchmarks convert, with replacements spread through.
TEST_F(Winapi, MegabyteConversions) {
  std::string shiftJis;
  std::u16string expected;
  while (shiftJis.size() < (1u << 20)) {
    shiftJis += "ab\x82\xA0\x83\x41\x80";
    expected += u"ab\u3042\u30A2\u30FB";
  }
  EXPECT_EQ(Widen(932, shiftJis), expected);

  // Pieces of odd length, so that sequences and surrogate pairs fall across every
  // boundary a bulk conversion might work in.
  std::u16string text;
  std::string utf8, windows1252;
  while (utf8.size() < (1u << 20)) {
    text += u"x\u20AC\U0001F600\u00E9";
    utf8 += "x\xE2\x82\xAC\xF0\x9F\x98\x80\xC3\xA9";
    windows1252 += "x\x80??\xE9";
  }
  EXPECT_EQ(Narrow(65001, text), utf8);
  EXPECT_EQ(Widen(65001, utf8), text);
  BOOL usedDefault = FALSE;
  EXPECT_EQ(Narrow(1252, text, &usedDefault), windows1252);
  EXPECT_TRUE(usedDefault);
}

// ---- Loader ----

// GetProcAddress's result as the function it is.
template <typename Function>
Function Proc(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The probe library's directory stands in as drive P.
class Loader : public Winapi {
 protected:
  static constexpr const char16_t* kProbe = u"P:\\winapi_probe.dll";
  void SetUp() override {
    Winapi::SetUp();
    wt::SetDriveRoot('P', WINAPI_PROBE_DIR);
  }
};

TEST_F(Loader, WindowsNamesMapOntoTheFileSystem) {
  wt::SetDriveRoot('D', "/srv/d/");
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::u16string name;
    std::string path;
  } cases[] = {
      {u"C:\\a\\b.dll", "/a/b.dll"},
      {u"d:\\x/y.dll", "/srv/d/x/y.dll"},  // either separator, either case of the letter
      {u"\\rooted\\z.dll", "/rooted/z.dll"},
      {u"rel\\m.dll", cwd + "/rel/m.dll"},
      {u"\\\\server\\share\\m.dll", ""},  // no local path at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(wt::MapWindowsPath(c.name), c.path);
  }
}

TEST_F(Loader, ModuleIsLoadedOnceAndCountedPerReference) {
  const std::size_t references = wt::LoadedModuleReferences();
  const long allocatorReferences = wt::TaskAllocatorReferences();
  wt::ResetCallCounts();
  HMODULE first = LoadLibraryW(kProbe);
  ASSERT_NE(first, nullptr) << "error " << GetLastError();
  // Its static initialiser ran, inside this process's one stand-in.
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);
  HMODULE second = LoadLibraryExW(kProbe, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(second, first);
  HMODULE withoutExtension = LoadLibraryW(u"P:\\winapi_probe");
  EXPECT_EQ(withoutExtension, first);
  EXPECT_EQ(wt::CallCount(Call::LoadLibrary), 3u);
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 3);
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);

  auto answer = Proc<int (*)()>(first, "WinapiProbeAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  auto allocate = Proc<void* (*)(SIZE_T)>(first, "WinapiProbeTaskAlloc");
  ASSERT_NE(allocate, nullptr);
  const std::size_t blocks = wt::OutstandingTaskBlocks();
  void* block = allocate(5);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks + 1);
  CoTaskMemFree(block);

  EXPECT_TRUE(FreeLibrary(withoutExtension));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_NE(GetProcAddress(first, "WinapiProbeAnswer"), nullptr);
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences + 1);
  EXPECT_TRUE(FreeLibrary(first));
  // Unloaded: its static destructor gave the allocator back.
  EXPECT_EQ(wt::TaskAllocatorReferences(), allocatorReferences);
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(first, "WinapiProbeAnswer"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(Loader, GetProcAddressFindsOnlyTheModulesOwnExports) {
  HMODULE module = LoadLibraryW(kProbe);
  ASSERT_NE(module, nullptr);
  int notAModule = 0;
  const struct {
    const char* what;
    HMODULE module;
    LPCSTR name;
    DWORD error;
  } cases[] = {
      {"missing", module, "NoSuchFunction", ERROR_PROC_NOT_FOUND},
      {"imported from the stand-in", module, "CoTaskMemAlloc", ERROR_PROC_NOT_FOUND},
      {"ordinal", module, reinterpret_cast<LPCSTR>(1), ERROR_PROC_NOT_FOUND},
      {"case differs", module, "winapiprobeanswer", ERROR_PROC_NOT_FOUND},
      {"null handle", nullptr, "WinapiProbeAnswer", ERROR_INVALID_HANDLE},
      {"not a handle", reinterpret_cast<HMODULE>(&notAModule), "WinapiProbeAnswer",
       ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(c.module, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  FreeLibrary(module);
}

TEST_F(Loader, LoadFailuresTellWhy) {
  std::string pattern = (std::filesystem::temp_directory_path() / "winapi-loader-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path scratch = pattern;
  std::ofstream(scratch / "not_a_library.dll") << "MZ but nothing a loader could use";
  std::filesystem::create_directory(scratch / "folder.dll");
  wt::SetDriveRoot('S', scratch.string());
  const struct {
    const char16_t* name;
    DWORD error;
  } cases[] = {
      {u"S:\\missing.dll", ERROR_MOD_NOT_FOUND},   {u"S:\\not_a_library.dll", ERROR_BAD_EXE_FORMAT},
      {u"S:\\folder.dll", ERROR_ACCESS_DENIED},    {u"\\\\server\\share\\x.dll", ERROR_BAD_NETPATH},
      {u"P:\\winapi_probe.", ERROR_MOD_NOT_FOUND},  // a trailing dot: no ".dll" is added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.name)));
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(kProbe, reinterpret_cast<HANDLE>(1), 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  std::filesystem::remove_all(scratch);
}

TEST_F(Loader, NameWithoutDirectoryIsFoundInTheCurrentDirectory) {
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(WINAPI_PROBE_DIR);
  HMODULE relative = LoadLibraryW(u"winapi_probe.dll");
  std::filesystem::current_path(previous);
  ASSERT_NE(relative, nullptr) << "error " << GetLastError();
  HMODULE absolute = LoadLibraryW(kProbe);
  EXPECT_EQ(relative, absolute);
  FreeLibrary(absolute);
  FreeLibrary(relative);
}

TEST_F(Loader, GetModuleHandleFindsLoadedModulesWithoutAReference) {
  SetLastError(0);
  EXPECT_EQ(GetModuleHandleW(u"winapi_probe.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  HMODULE module = LoadLibraryW(kProbe);
  ASSERT_NE(module, nullptr);
  const std::size_t references = wt::LoadedModuleReferences();
  for (const char16_t* name : {u"winapi_probe.dll", u"WINAPI_Probe.DLL", u"winapi_probe", kProbe,
                               u"p:/winapi_probe.dll"}) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(name)));
    EXPECT_EQ(GetModuleHandleW(name), module);
  }
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(u"winapi_probe.dll"), nullptr);
}

TEST_F(Loader, MprIsBuiltInAndRecordsCancelledConnections) {
  const std::size_t references = wt::LoadedModuleReferences();
  const char16_t* names[] = {u"mpr.dll", u"MPR.DLL", u"C:\\Windows\\System32\\mpr.dll", u"mpr"};
  std::vector<HMODULE> handles;
  for (const char16_t* name : names) handles.push_back(LoadLibraryW(name));
  ASSERT_NE(handles[0], nullptr);
  for (HMODULE handle : handles) EXPECT_EQ(handle, handles[0]);
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 4);
  EXPECT_EQ(GetModuleHandleW(u"MPR.dll"), handles[0]);

  using Cancel = DWORD (*)(LPCWSTR, DWORD, BOOL);
  auto cancel = Proc<Cancel>(handles[0], "WNetCancelConnection2W");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel(u"\\\\srv\\ipc$", 0, FALSE), 0u);
  EXPECT_EQ(cancel(u"\\\\other\\ipc$", 1, TRUE), 0u);
  const auto cancelled = wt::CancelledConnections();
  ASSERT_EQ(cancelled.size(), 2u);
  EXPECT_EQ(cancelled[0].name, u"\\\\srv\\ipc$");
  EXPECT_EQ(cancelled[0].flags, 0u);
  EXPECT_EQ(cancelled[0].force, FALSE);
  EXPECT_EQ(cancelled[1].name, u"\\\\other\\ipc$");
  EXPECT_EQ(cancelled[1].flags, 1u);
  EXPECT_EQ(cancelled[1].force, TRUE);
  wt::ClearCancelledConnections();
  EXPECT_TRUE(wt::CancelledConnections().empty());

  SetLastError(0);
  EXPECT_EQ(GetProcAddress(handles[0], "WNetCancelConnection2A"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  for (HMODULE handle : handles) EXPECT_TRUE(FreeLibrary(handle));
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  EXPECT_EQ(GetModuleHandleW(u"mpr.dll"), nullptr);
  EXPECT_FALSE(FreeLibrary(handles[0]));
}

// Which flags LoadLibraryExW takes, and where each search looks for a name that is
// not fully qualified.
TEST_F(Loader, LoadLibraryExWFlagsAndTheirSearches) {
  constexpr DWORD kBeside = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(WINAPI_PROBE_DIR);
  const struct {
    const char16_t* name;
    DWORD flags;
    DWORD error;  // 0: it loads
  } cases[] = {
      // A full path loads whatever the search.
      {kProbe, 0, 0},
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      {kProbe, kBeside, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_APPLICATION_DIR, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_USER_DIRS, 0},
      {kProbe, LOAD_LIBRARY_SEARCH_SYSTEM32, 0},
      {u"p:/winapi_probe.dll", kBeside, 0},
      // The altered search excludes the others; flags not modelled are refused.
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR,
       ERROR_INVALID_PARAMETER},
      {kProbe, LOAD_WITH_ALTERED_SEARCH_PATH | LOAD_LIBRARY_SEARCH_SYSTEM32,
       ERROR_INVALID_PARAMETER},
      {kProbe, 0x1, ERROR_INVALID_PARAMETER},         // DONT_RESOLVE_DLL_REFERENCES
      {kProbe, 0x2, ERROR_INVALID_PARAMETER},         // LOAD_LIBRARY_AS_DATAFILE
      {kProbe, 0x20, ERROR_INVALID_PARAMETER},        // LOAD_LIBRARY_AS_IMAGE_RESOURCE
      {kProbe, 0x80000000, ERROR_INVALID_PARAMETER},  // no such flag
      // The library's own directory needs a fully qualified name.
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, ERROR_INVALID_PARAMETER},
      {u".\\winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      {u"P:winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      {u"\\winapi_probe.dll", kBeside, ERROR_INVALID_PARAMETER},
      // A bare name: the current directory is searched by the ordinary and the
      // altered search only.
      {u"winapi_probe.dll", 0, 0},
      {u"winapi_probe.dll", LOAD_WITH_ALTERED_SEARCH_PATH, 0},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, ERROR_MOD_NOT_FOUND},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, ERROR_MOD_NOT_FOUND},
      {u"winapi_probe.dll", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_MOD_NOT_FOUND},
      // System32 holds mpr.dll.
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_SYSTEM32, 0},
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, 0},
      {u"mpr.dll", LOAD_LIBRARY_SEARCH_APPLICATION_DIR, ERROR_MOD_NOT_FOUND},
      {u"mpr.dll", kBeside, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(c.name)) + " flags " +
                 std::to_string(c.flags));
    SetLastError(0);
    HMODULE module = LoadLibraryExW(c.name, nullptr, c.flags);
    EXPECT_EQ(c.error == 0, module != nullptr);
    if (module != nullptr) {
      FreeLibrary(module);
    } else {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  std::filesystem::current_path(previous);
}

TEST_F(Loader, EveryLoadCallIsRecordedWithItsFlags) {
  wt::FailNth(Call::LoadLibrary, 2, ERROR_MOD_NOT_FOUND);
  HMODULE first = LoadLibraryW(kProbe);
  EXPECT_EQ(LoadLibraryExW(kProbe, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr);
  EXPECT_EQ(LoadLibraryExW(u"mpr.dll", nullptr, 0x2), nullptr);
  const auto calls = wt::LoadCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].name, kProbe);
  EXPECT_FALSE(calls[0].extended);
  EXPECT_EQ(calls[0].flags, 0u);
  EXPECT_EQ(calls[1].name, kProbe);
  EXPECT_TRUE(calls[1].extended);
  EXPECT_EQ(calls[1].flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
  EXPECT_EQ(calls[2].name, u"mpr.dll");
  EXPECT_EQ(calls[2].flags, 0x2u);
  wt::ClearLoadCalls();
  EXPECT_TRUE(wt::LoadCalls().empty());
  FreeLibrary(first);
}

// The fixtures: withdep's vhsslinit.dll imports vhssldep.dll (value 3) from beside it;
// planted's vhssldep.dll has the value 0.
class Imports : public Winapi {
 protected:
  void SetUp() override {
    Winapi::SetUp();
    library = Widen(vhtest::AsWindowsPath(vhtest::FixtureDir("withdep") + "/vhsslinit.dll"));
  }
  static std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
  }
  static int DependencyValue() {
    HMODULE dependency = GetModuleHandleW(u"vhssldep.dll");
    if (dependency == nullptr) return -1;
    auto value = Proc<int (*)()>(dependency, "VhSslDepValue");
    return value != nullptr ? value() : -2;
  }
  std::u16string library;
};

TEST_F(Imports, AreLoadedFirstAndHeldWhileTheLibraryIs) {
  const std::size_t references = wt::LoadedModuleReferences();
  HMODULE module =
      LoadLibraryExW(library.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(module, nullptr) << "error " << GetLastError();
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 2) << "the library and its import";
  EXPECT_EQ(DependencyValue(), 3);
  // A second load of the library adds a reference to it alone.
  HMODULE again = LoadLibraryExW(library.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  EXPECT_EQ(again, module);
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 3);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(u"vhssldep.dll"), nullptr) << "the import outlived the library";
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
}

// As on Windows, a module already loaded under the import's name is the import,
// wherever the search would have looked.
TEST_F(Imports, AModuleLoadedUnderTheImportsNameIsUsed) {
  const std::u16string planted =
      Widen(vhtest::AsWindowsPath(vhtest::FixtureDir("planted") + "/vhssldep.dll"));
  HMODULE dependency = LoadLibraryW(planted.c_str());
  ASSERT_NE(dependency, nullptr);
  const std::size_t references = wt::LoadedModuleReferences();
  HMODULE module =
      LoadLibraryExW(library.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(DependencyValue(), 0);
  EXPECT_EQ(wt::LoadedModuleReferences(), references + 2);
  FreeLibrary(module);
  EXPECT_EQ(GetModuleHandleW(u"vhssldep.dll"), dependency) << "the caller's own reference went";
  FreeLibrary(dependency);
}

// An import that is found but cannot be loaded fails the library with its reason,
// and nothing stays loaded.
TEST_F(Imports, AnImportThatDoesNotLoadFailsTheLibrary) {
  const std::string dir = vhtest::MakeScratchDir("winapi-imports");
  vhtest::CopyFileTo(vhtest::FixtureDir("withdep") + "/vhsslinit.dll", dir + "/vhsslinit.dll");
  std::ofstream(dir + "/vhssldep.dll") << "not a library";
  const std::size_t references = wt::LoadedModuleReferences();
  SetLastError(0);
  EXPECT_EQ(LoadLibraryExW(Widen(vhtest::AsWindowsPath(dir + "/vhsslinit.dll")).c_str(), nullptr,
                           LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR),
            nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(wt::LoadedModuleReferences(), references);
  EXPECT_EQ(GetModuleHandleW(u"vhsslinit.dll"), nullptr);
  vhtest::RemoveTree(dir);
}

// ---- Debug output ----

TEST_F(Winapi, DebugOutputKeepsEachTextInOrder) {
  OutputDebugStringA("first line\n");
  OutputDebugStringA(nullptr);
  OutputDebugStringA("");
  OutputDebugStringA("second, without a line break");
  EXPECT_EQ(wt::DebugOutput(),
            (std::vector<std::string>{"first line\n", "", "second, without a line break"}));
  wt::ClearDebugOutput();
  EXPECT_TRUE(wt::DebugOutput().empty());
  OutputDebugStringA("kept until a reset");
  wt::ResetAll();
  EXPECT_TRUE(wt::DebugOutput().empty());
}

// ---- Registry ----

struct CloseKey {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<HKEY__, CloseKey>;

Key Create(HKEY parent, const char16_t* path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr);
  EXPECT_EQ(status, ERROR_SUCCESS);
  return Key(key);
}

LSTATUS Open(HKEY parent, const char16_t* path, REGSAM access, Key* key = nullptr) {
  HKEY opened = reinterpret_cast<HKEY>(1);
  const LSTATUS status = RegOpenKeyExW(parent, path, 0, access, &opened);
  if (status != ERROR_SUCCESS) {
    EXPECT_EQ(opened, nullptr);
  }
  if (key != nullptr) {
    key->reset(status == ERROR_SUCCESS ? opened : nullptr);
  } else if (status == ERROR_SUCCESS) {
    RegCloseKey(opened);
  }
  return status;
}

std::string Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

LSTATUS Set(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// The value's type and bytes, read with exactly the room a size query gave.
std::pair<DWORD, std::string> Get(HKEY key, const char16_t* name) {
  DWORD size = 0, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::string bytes(size, '\0');
  EXPECT_EQ(
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
      ERROR_SUCCESS);
  bytes.resize(size);
  return {type, bytes};
}

constexpr REGSAM kModuleRead = 0x20009;       // what the module opens keys for reading with
constexpr REGSAM kModuleReadWrite = 0x2000F;  // and for writing

TEST_F(Winapi, ValuesKeepTypeAndBytesExactly) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Values", KEY_ALL_ACCESS);
  const struct {
    const char16_t* name;
    DWORD type;
    std::string bytes;
  } values[] = {
      {u"Unterminated", REG_SZ, Bytes(u"abc")},
      {u"Terminated", REG_SZ, Bytes(std::u16string(u"abc", 4))},
      {u"Odd", REG_SZ, std::string("a\0b", 3)},
      {u"Number", REG_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {u"Nothing", REG_BINARY, ""},
      {u"", REG_EXPAND_SZ, Bytes(u"%PATH%")},  // the key's default value
      {u"Multi", REG_MULTI_SZ, Bytes(std::u16string(u"a\0b\0", 5))},
  };
  for (const auto& v : values) ASSERT_EQ(Set(key.get(), v.name, v.type, v.bytes), ERROR_SUCCESS);
  for (const auto& v : values) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(v.name)));
    EXPECT_EQ(Get(key.get(), v.name), std::make_pair(v.type, v.bytes));
  }
  EXPECT_EQ(Get(key.get(), nullptr), std::make_pair(DWORD{REG_EXPAND_SZ}, Bytes(u"%PATH%")));
  // Names of keys and values compare without case.
  Key sameKey;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"SOFTWARE\\varnholt\\VALUES", KEY_READ, &sameKey),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(sameKey.get(), u"NUMBER").second, "\x01\x02\x03\x04");
  ASSERT_EQ(Set(key.get(), u"number", REG_SZ, Bytes(u"x")), ERROR_SUCCESS);
  EXPECT_EQ(Get(sameKey.get(), u"Number"), std::make_pair(DWORD{REG_SZ}, Bytes(u"x")));
  EXPECT_EQ(RegDeleteValueW(key.get(), u"NUMBER"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"Number"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Winapi, QueryStatusesAndSizes) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Query", KEY_ALL_ACCESS);
  const std::string value = Bytes(u"hello");  // 10 bytes
  ASSERT_EQ(Set(key.get(), u"Value", REG_SZ, value), ERROR_SUCCESS);
  constexpr char kUntouched = '\xEE';
  const struct {
    const char* what;
    bool withBuffer;
    DWORD room;
    LSTATUS status;
    std::size_t written;
  } cases[] = {
      {"size only", false, 0, ERROR_SUCCESS, 0},       {"no room", true, 0, ERROR_MORE_DATA, 0},
      {"one byte short", true, 9, ERROR_MORE_DATA, 0}, {"exact room", true, 10, ERROR_SUCCESS, 10},
      {"more room", true, 16, ERROR_SUCCESS, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string buffer(16, kUntouched);
    DWORD size = c.room, type = REG_NONE;
    EXPECT_EQ(
        RegQueryValueExW(key.get(), u"Value", nullptr, &type,
                         c.withBuffer ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr, &size),
        c.status);
    EXPECT_EQ(size, value.size());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(buffer.substr(0, c.written), value.substr(0, c.written));
    const std::size_t untouchedFrom = c.status == ERROR_SUCCESS ? c.written : c.room;
    EXPECT_EQ(buffer.substr(untouchedFrom), std::string(16 - untouchedFrom, kUntouched));
  }
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Absent", nullptr, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Varnholt\\Absent", KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"\\Software", KEY_READ), ERROR_BAD_PATHNAME);
}

TEST_F(Winapi, AccessRightsOfTheHandleDecide) {
  const char16_t* path = u"Software\\Varnholt\\Access";
  Key writable = Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS);
  ASSERT_EQ(Set(writable.get(), u"Value", REG_DWORD, "\1\0\0\0"), ERROR_SUCCESS);
  const struct {
    REGSAM access;
    LSTATUS query, set, createChild;
  } cases[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {kModuleRead, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_QUERY_VALUE, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
      {KEY_SET_VALUE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_CREATE_SUB_KEY, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {kModuleReadWrite, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.access);
    Key key;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, path, c.access, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size), c.query);
    EXPECT_EQ(Set(key.get(), u"Value", REG_DWORD, "\2\0\0\0"), c.set);
    HKEY child = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(key.get(), u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
        c.createChild);
    if (child != nullptr) RegCloseKey(child);
    ASSERT_EQ(RegDeleteTreeW(writable.get(), nullptr), ERROR_SUCCESS);  // drops Child
    ASSERT_EQ(Set(writable.get(), u"Value", REG_DWORD, "\1\0\0\0"), ERROR_SUCCESS);
  }
}

TEST_F(Winapi, UnknownAndClosedHandlesAreInvalid) {
  HKEY closed = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &closed, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  int notAKey = 0;
  for (HKEY key : {HKEY(nullptr), closed, reinterpret_cast<HKEY>(&notAKey)}) {
    SCOPED_TRACE(key == nullptr ? "null" : key == closed ? "closed" : "not a key");
    EXPECT_EQ(Open(key, u"Sub", KEY_READ), ERROR_INVALID_HANDLE);
    HKEY created = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(
        RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
        ERROR_INVALID_HANDLE);
    EXPECT_EQ(created, nullptr);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(Set(key, u"v", REG_SZ, ""), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegDeleteTreeW(key, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  }
}

TEST_F(Winapi, LocalMachineSoftwareHasTwoViews) {
  const char16_t* path = u"Software\\Varnholt\\Common\\Installer";
  Key written = Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  ASSERT_EQ(Set(written.get(), u"VHSHAREDDIR", REG_SZ, Bytes(u"x")), ERROR_SUCCESS);
  const struct {
    REGSAM view;
    bool processIs32Bit;
    LSTATUS status;
  } cases[] = {
      {KEY_WOW64_32KEY, false, ERROR_SUCCESS},
      {KEY_WOW64_32KEY, true, ERROR_SUCCESS},
      {KEY_WOW64_64KEY, false, ERROR_FILE_NOT_FOUND},
      {KEY_WOW64_64KEY, true, ERROR_FILE_NOT_FOUND},
      {0, true, ERROR_SUCCESS},
      {0, false, ERROR_FILE_NOT_FOUND},
      {KEY_WOW64_32KEY | KEY_WOW64_64KEY, false, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.view << (c.processIs32Bit ? " 32-bit" : " 64-bit"));
    wt::SetProcessIs32Bit(c.processIs32Bit);
    EXPECT_EQ(
        Open(HKEY_LOCAL_MACHINE, u"SOFTWARE\\varnholt\\common\\INSTALLER", kModuleRead | c.view),
        c.status);
  }
  // A key opened in a view keeps it for what is opened below it.
  wt::SetProcessIs32Bit(false);
  Key software;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software", KEY_READ | KEY_WOW64_32KEY, &software),
            ERROR_SUCCESS);
  EXPECT_EQ(Open(software.get(), u"Varnholt\\Common\\Installer", KEY_READ), ERROR_SUCCESS);

  // Outside HKEY_LOCAL_MACHINE\Software both views see the same keys.
  Key system =
      Create(HKEY_LOCAL_MACHINE, u"System\\VarnholtTest", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"System\\VarnholtTest", KEY_READ | KEY_WOW64_32KEY),
            ERROR_SUCCESS);
  Key user = Create(HKEY_CURRENT_USER, u"Software\\VarnholtTest", KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\VarnholtTest", KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
}

TEST_F(Winapi, OpenKeysAreCounted) {
  const std::size_t open = wt::OpenKeyCount();
  const char16_t* path = u"Software\\Varnholt\\Counted";
  HKEY created = nullptr, again = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &created, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &again,
                            &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_NE(again, created);
  EXPECT_EQ(wt::OpenKeyCount(), open + 2);
  ASSERT_EQ(Set(created, u"Value", REG_SZ, Bytes(u"v")), ERROR_SUCCESS);

  // An empty sub-key opens the same key again, through a new handle.
  for (const char16_t* same : {u"", static_cast<const char16_t*>(nullptr)}) {
    Key reopened;
    ASSERT_EQ(Open(created, same, KEY_READ, &reopened), ERROR_SUCCESS);
    EXPECT_NE(reopened.get(), created);
    EXPECT_EQ(wt::OpenKeyCount(), open + 3);
    EXPECT_EQ(Get(reopened.get(), u"Value").second, Bytes(u"v"));
  }
  // A predefined key comes back as itself, and closing it does nothing.
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(wt::OpenKeyCount(), open + 2);

  EXPECT_EQ(RegCloseKey(created), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(wt::OpenKeyCount(), open);
}

TEST_F(Winapi, DeletedKeysAreGoneForTheirHandlesToo) {
  Key leaf = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree\\Leaf", KEY_ALL_ACCESS);
  ASSERT_EQ(Set(leaf.get(), u"Value", REG_SZ, Bytes(u"v")), ERROR_SUCCESS);
  Key withoutDelete;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Varnholt", kModuleReadWrite, &withoutDelete),
            ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteTreeW(withoutDelete.get(), u"Tree"), ERROR_ACCESS_DENIED);  // no DELETE right
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"software\\varnholt\\tree"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExW(leaf.get(), u"Value", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree\\Leaf", KEY_READ),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree"), ERROR_FILE_NOT_FOUND);
  // Created again, it is a new key; the old handle still sees the deleted one.
  Key recreated = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree\\Leaf", KEY_ALL_ACCESS);
  EXPECT_EQ(Set(leaf.get(), u"Value", REG_SZ, Bytes(u"v")), ERROR_KEY_DELETED);
}

TEST_F(Winapi, RemoteMachinesHaveTheirOwnRegistry) {
  wt::AddRemoteMachine(u"\\\\Server1");
  const std::size_t open = wt::OpenKeyCount();
  const char16_t* path = u"Software\\Varnholt\\Remote";
  HKEY remote = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"\\\\SERVER1", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  EXPECT_NE(remote, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(wt::OpenKeyCount(), open + 1);
  {
    Key created = Create(remote, path, KEY_ALL_ACCESS);
    ASSERT_EQ(Set(created.get(), u"Value", REG_SZ, Bytes(u"there")), ERROR_SUCCESS);
  }
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, path, KEY_READ | view), ERROR_FILE_NOT_FOUND);
  }
  HKEY again = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"\\\\server1", HKEY_LOCAL_MACHINE, &again), ERROR_SUCCESS);
  Key opened;
  ASSERT_EQ(Open(again, path, KEY_READ, &opened), ERROR_SUCCESS);
  EXPECT_EQ(Get(opened.get(), u"Value").second, Bytes(u"there"));
  // Another root of the same machine is another store.
  HKEY users = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"\\\\server1", HKEY_USERS, &users), ERROR_SUCCESS);
  EXPECT_EQ(Open(users, path, KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(users), ERROR_SUCCESS);

  HKEY result = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\nowhere", HKEY_LOCAL_MACHINE, &result), ERROR_BAD_NETPATH);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\server1", remote, &result), ERROR_INVALID_HANDLE);
  for (const char16_t* local : {u"", static_cast<const char16_t*>(nullptr)}) {
    ASSERT_EQ(RegConnectRegistryW(local, HKEY_LOCAL_MACHINE, &result), ERROR_SUCCESS);
    EXPECT_EQ(result, HKEY_LOCAL_MACHINE);
  }
  EXPECT_EQ(wt::OpenKeyCount(), open + 3);
  opened.reset();
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(remote), ERROR_SUCCESS);
  EXPECT_EQ(wt::OpenKeyCount(), open);
}

TEST_F(Winapi, SizeQueryHookRunsOnceBeforeTheRead) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Hook", KEY_ALL_ACCESS);
  ASSERT_EQ(Set(key.get(), u"Value", REG_SZ, Bytes(u"short")), ERROR_SUCCESS);
  int runs = 0;
  wt::OnNextSizeQuery([&] {
    ++runs;
    Set(key.get(), u"Value", REG_SZ, Bytes(u"much longer"));
  });
  // A read with a buffer is no size query and leaves the hook waiting.
  std::string buffer(64, '\0');
  DWORD size = 64;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(runs, 0);
  size = 0;
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, Bytes(u"short").size());  // answered before the change
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer.data()), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, Bytes(u"much longer").size());
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(runs, 1);
}

TEST_F(Winapi, ResetRegistryForgetsKeysAndMachines) {
  wt::AddRemoteMachine(u"\\\\Server1");
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Reset", KEY_ALL_ACCESS);
  wt::ResetRegistry();
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Varnholt\\Reset", KEY_READ), ERROR_FILE_NOT_FOUND);
  HKEY remote = nullptr;
  EXPECT_EQ(RegConnectRegistryW(u"\\\\Server1", HKEY_LOCAL_MACHINE, &remote), ERROR_BAD_NETPATH);
  // A handle from before stays open and counted until it is closed.
  EXPECT_EQ(Set(key.get(), u"Value", REG_SZ, ""), ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(key.release()), ERROR_SUCCESS);
}

// ---- Shell ----

TEST_F(Winapi, ProgramFilesFolder) {
  char path[MAX_PATH + 8];
  std::memset(path, 'Z', sizeof path);
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "C:\\Program Files");
  wt::SetProgramFilesPath("D:\\Programme");
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES | CSIDL_FLAG_CREATE, nullptr,
                             SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "D:\\Programme");
  // Longer than the buffer a caller has: cut to MAX_PATH with the zero.
  std::memset(path, 'Z', sizeof path);
  wt::SetProgramFilesPath(std::string(300, 'x'));
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_EQ(std::strlen(path), MAX_PATH - 1u);
  EXPECT_EQ(std::string(path + MAX_PATH, 8), std::string(8, 'Z'));
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x1A, nullptr, SHGFP_TYPE_CURRENT, path), E_INVALIDARG);
}

// ---- Failure injection ----

struct Outcome {
  bool failed;
  DWORD error;
};

TEST_F(Winapi, FailNthFailsExactlyTheChosenUseOfEachCall) {
  constexpr DWORD kInjected = ERROR_NOT_SUPPORTED;
  wt::AddRemoteMachine(u"\\\\m");
  Key existing = Create(HKEY_CURRENT_USER, u"Software\\Varnholt", KEY_ALL_ACCESS);
  ASSERT_EQ(Set(existing.get(), u"Value", REG_SZ, Bytes(u"v")), ERROR_SUCCESS);
  HMODULE mpr = LoadLibraryW(u"mpr.dll");
  ASSERT_NE(mpr, nullptr);
  char16_t wide[4];
  char narrow[4];
  char folder[MAX_PATH];

  // Takes the key through a pointer: it must be read after the call has filled it.
  auto keyOutcome = [](LSTATUS status, const HKEY* key) {
    if (status == ERROR_SUCCESS) RegCloseKey(*key);
    return Outcome{status != ERROR_SUCCESS, static_cast<DWORD>(status)};
  };
  const struct {
    Call call;
    bool givesInjectedError;
    std::function<Outcome()> use;
  } cases[] = {
      {Call::TaskAlloc, false,
       [] {
         void* block = CoTaskMemAlloc(4);
         CoTaskMemFree(block);
         return Outcome{block == nullptr, 0};
       }},
      {Call::TaskRealloc, false,
       [] {
         void* block = CoTaskMemRealloc(nullptr, 4);
         CoTaskMemFree(block);
         return Outcome{block == nullptr, 0};
       }},
      {Call::RegConnect, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(RegConnectRegistryW(u"\\\\m", HKEY_LOCAL_MACHINE, &key), &key);
       }},
      {Call::RegOpen, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(
             RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, KEY_READ, &key), &key);
       }},
      {Call::RegCreate, true,
       [&] {
         HKEY key = nullptr;
         return keyOutcome(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, nullptr, 0,
                                           KEY_READ, nullptr, &key, nullptr),
                           &key);
       }},
      {Call::RegQuery, true,
       [&] {
         DWORD size = 0;
         const LSTATUS status =
             RegQueryValueExW(existing.get(), u"Value", nullptr, nullptr, nullptr, &size);
         return Outcome{status != ERROR_SUCCESS, static_cast<DWORD>(status)};
       }},
      {Call::ShellFolder, false,
       [&] {
         const HRESULT result =
             SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder);
         EXPECT_TRUE(result == S_OK || result == E_FAIL);
         return Outcome{FAILED(result), 0};
       }},
      {Call::MultiByteToWide, true,
       [&] {
         const int units = MultiByteToWideChar(1252, 0, "a", 1, wide, 4);
         return Outcome{units == 0, GetLastError()};
       }},
      {Call::WideToMultiByte, true,
       [&] {
         const int bytes = WideCharToMultiByte(1252, 0, u"a", 1, narrow, 4, nullptr, nullptr);
         return Outcome{bytes == 0, GetLastError()};
       }},
      {Call::LoadLibrary, true,
       [] {
         HMODULE module = LoadLibraryExW(u"mpr.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
         const DWORD error = GetLastError();
         if (module != nullptr) FreeLibrary(module);
         return Outcome{module == nullptr, error};
       }},
      {Call::GetProcAddress, true,
       [&] {
         const bool found = GetProcAddress(mpr, "WNetCancelConnection2W") != nullptr;
         return Outcome{!found, GetLastError()};
       }},
      {Call::FormatMessage, false,
       [] {
         char* text = nullptr;
         const DWORD length =
             FormatMessageA(kSystemText, nullptr, 2, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
         if (text != nullptr) LocalFree(text);
         return Outcome{length == 0, 0};
       }},
  };
  std::set<Call> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    covered.insert(c.call);
    wt::ResetCallCounts();
    wt::FailNth(c.call, 2, kInjected);
    SetLastError(0);
    EXPECT_FALSE(c.use().failed);
    const Outcome second = c.use();
    EXPECT_TRUE(second.failed);
    if (c.givesInjectedError) {
      EXPECT_EQ(second.error, kInjected);
    }
    EXPECT_FALSE(c.use().failed) << "a failure is for one use only";
    EXPECT_EQ(wt::CallCount(c.call), 3u);

    wt::FailNth(c.call, 1);
    wt::FailNth(c.call, 0);
    EXPECT_FALSE(c.use().failed) << "k = 0 clears";
    wt::FailNth(c.call, 1);
    wt::ClearFailures();
    EXPECT_FALSE(c.use().failed) << "ClearFailures clears";
  }
  EXPECT_EQ(covered.size(), static_cast<std::size_t>(Call::Count_));
  FreeLibrary(mpr);
}

TEST_F(Winapi, CountsHoldUnderConcurrentUse) {
  const char16_t* path = u"Software\\Varnholt\\Threads";
  Create(HKEY_CURRENT_USER, path, KEY_ALL_ACCESS);
  const std::size_t blocks = wt::OutstandingTaskBlocks();
  const std::size_t keys = wt::OpenKeyCount();
  wt::ResetCallCounts();
  constexpr int kThreads = 8, kRounds = 300;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        void* block = CoTaskMemAlloc(16);
        HKEY key = nullptr;
        if (block == nullptr ||
            RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
          ++faults;
        }
        char16_t wide[4] = {};
        if (MultiByteToWideChar(932, 0, "\x82\xA0", 2, wide, 4) != 1 || wide[0] != 0x3042) {
          ++faults;
        }
        RegCloseKey(key);
        CoTaskMemFree(block);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(wt::CallCount(Call::TaskAlloc), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::CallCount(Call::RegOpen), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::CallCount(Call::MultiByteToWide), unsigned{kThreads * kRounds});
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks);
  EXPECT_EQ(wt::OpenKeyCount(), keys);
}

TEST_F(Winapi, ResetAllRestoresSettingsButKeepsLeaksCounted) {
  wt::SetAnsiCodePage(932);
  wt::SetProcessIs32Bit(true);
  wt::SetProgramFilesPath("X:\\Elsewhere");
  wt::SetDriveRoot('C', "/nowhere");
  wt::FailNth(Call::TaskAlloc, 1);
  int hookRuns = 0;
  wt::OnNextSizeQuery([&] { ++hookRuns; });
  void* leaked = CoTaskMemRealloc(nullptr, 1);
  ASSERT_NE(leaked, nullptr);
  const std::size_t blocks = wt::OutstandingTaskBlocks();

  wt::ResetAll();
  EXPECT_EQ(wt::GetAnsiCodePageSetting(), 1252u);
  EXPECT_EQ(wt::MapWindowsPath(u"C:\\x"), "/x");
  char path[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path),
            S_OK);
  EXPECT_STREQ(path, "C:\\Program Files");
  EXPECT_EQ(wt::CallCount(Call::TaskRealloc), 0u);
  void* allocated = CoTaskMemAlloc(1);
  EXPECT_NE(allocated, nullptr) << "the pending failure is gone";
  CoTaskMemFree(allocated);
  // The default view is the 64-bit one again.
  Create(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_ALL_ACCESS);
  EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_READ | KEY_WOW64_64KEY),
            ERROR_SUCCESS);
  Key key;
  ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, u"Software\\Varnholt", KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(Set(key.get(), u"Value", REG_SZ, ""), ERROR_SUCCESS);
  DWORD size = 0;
  RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size);
  EXPECT_EQ(hookRuns, 0);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), blocks) << "a leak is no setting";
  CoTaskMemFree(leaked);
}

}  // namespace
