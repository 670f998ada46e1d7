// RegKey paths that only the stand-in's controls reach: failing calls and
// allocations, values that change between the size query and the read, remote
// machines and the cancel of their connection, and values of any shape.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "RegistryScratch.h"
#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"
#include "support/TestText.h"
#include "winapi/testing.h"

namespace {

using namespace std::string_literals;
using vh::kiv::WString;
using vh::kiv::exception::InvalidOperation;
using vh::kiv::osdep::CurrentUser;
using vh::kiv::osdep::LocalMachine32;
using vh::kiv::osdep::RegKey;
using vh::kiv::osdep::RegPresence;
using vh::kiv::osdep::RegRoot;
using vh::kiv::osdep::RegValueFacts;
using vh::kiv::osdep::WinError;
using vhtest::Bytes;
using vhtest::Printable;
using vhtest::Text;
using vhtest::Win;
namespace wt = winapi::testing;

constexpr char16_t kMachine[] = u"\\\\machine";
constexpr char16_t kInstaller[] = u"Software\\Varnholt\\Common\\Installer";

// What a RegKey may hold on to: all of it must be back after a failure or destruction.
struct Held {
  std::size_t keys = wt::OpenKeyCount();
  std::size_t taskBlocks = wt::OutstandingTaskBlocks();
  std::size_t localBlocks = wt::OutstandingLocalBlocks();
  std::size_t modules = wt::LoadedModuleReferences();
};

void ExpectReleased(const Held& before, const std::string& when) {
  const Held now;
  EXPECT_EQ(before.keys, now.keys) << "open keys " << when;
  EXPECT_EQ(before.taskBlocks, now.taskBlocks) << "task blocks " << when;
  EXPECT_EQ(before.localBlocks, now.localBlocks) << "message buffers " << when;
  EXPECT_EQ(before.modules, now.modules) << "module references " << when;
}

HKEY CreateKey(HKEY root, const char16_t* path, REGSAM view = 0) {
  HKEY key = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, ::RegCreateKeyExW(root, Win(path), 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                             nullptr, &key, nullptr));
  return key;
}

void SetValue(HKEY key, const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
  ASSERT_EQ(ERROR_SUCCESS, ::RegSetValueExW(key, Win(name), 0, type, bytes.data(),
                                            static_cast<DWORD>(bytes.size())));
}

HKEY ConnectRemote(HKEY predefined) {
  HKEY root = nullptr;
  EXPECT_EQ(ERROR_SUCCESS, ::RegConnectRegistryW(Win(kMachine), predefined, &root));
  return root;
}

class RegKeyNativeTest : public ::testing::Test {
 protected:
  void SetUp() override { wt::AddRemoteMachine(kMachine); }
};

// Every way the constructor can fail, alone and with an allocation failing on top
// (also inside the raise, and inside the destructor once the key opened): what was
// acquired is given back, and the destructor never raises.
TEST_F(RegKeyNativeTest, EveryFailureReleasesWhatWasAcquired) {
  const struct {
    const char* label;
    const char16_t* machine;
    bool create;
  } scenarios[] = {
      {"local open", nullptr, false},
      {"local create", nullptr, true},
      {"remote open", kMachine, false},
      {"remote create", kMachine, true},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.label);
    ::RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Software\\Varnholt\\Probe"));
    const HKEY remoteRoot = ConnectRemote(HKEY_CURRENT_USER);
    ::RegCloseKey(CreateKey(remoteRoot, u"Software\\Varnholt\\Probe"));
    ::RegCloseKey(remoteRoot);

    std::vector<wt::Call> failingCalls = {wt::Call::Count_,
                                          s.create ? wt::Call::RegCreate : wt::Call::RegOpen};
    if (s.machine != nullptr) failingCalls.push_back(wt::Call::RegConnect);
    for (wt::Call failing : failingCalls) {
      for (unsigned k = 1;; ++k) {
        ASSERT_LT(k, 100u) << "the allocations never ran out";
        const std::string when = "with call " + std::to_string(static_cast<int>(failing)) +
                                 " failing and task allocation " + std::to_string(k) + " failing";
        const Held before;
        wt::ClearCancelledConnections();
        wt::ResetCallCounts();
        if (failing != wt::Call::Count_) wt::FailNth(failing, 1, ERROR_ACCESS_DENIED);
        wt::FailNth(wt::Call::TaskAlloc, k);
        bool opened = false;
        try {
          RegKey key(CurrentUser, WString(u"Probe"), true, s.create, nullptr, s.machine);
          opened = true;
          EXPECT_EQ(failing, wt::Call::Count_) << when;
          EXPECT_EQ(before.keys + (s.machine != nullptr ? 2 : 1), wt::OpenKeyCount()) << when;
        } catch (const WinError& e) {
          EXPECT_NE(failing, wt::Call::Count_) << when;
          EXPECT_EQ(ERROR_ACCESS_DENIED, e.getOSError()) << when;
        } catch (const std::bad_alloc&) {
        }
        const bool allocationFailed = wt::CallCount(wt::Call::TaskAlloc) >= k;
        wt::ClearFailures();
        ExpectReleased(before, when);
        if (opened && s.machine != nullptr && !allocationFailed) {
          EXPECT_EQ(1u, wt::CancelledConnections().size()) << when;
        }
        if (!allocationFailed) break;
      }
    }
  }
}

TEST_F(RegKeyNativeTest, RemoteKeyReadsTheMachinesRegistryAndCancelsItsConnection) {
  const HKEY remoteRoot = ConnectRemote(HKEY_LOCAL_MACHINE);
  const HKEY remote = CreateKey(remoteRoot, kInstaller, KEY_WOW64_32KEY);
  SetValue(remote, u"VHSHAREDDIR", REG_SZ, Bytes(u"\\\\machine\\Shared\0"s));
  ::RegCloseKey(remote);
  ::RegCloseKey(remoteRoot);
  const HKEY local = CreateKey(HKEY_LOCAL_MACHINE, kInstaller, KEY_WOW64_32KEY);
  SetValue(local, u"VHSHAREDDIR", REG_SZ, Bytes(u"C:\\Shared\0"s));
  ::RegCloseKey(local);

  const Held before;
  {
    const RegKey key(LocalMachine32, WString(u"Common\\Installer"), true, false, nullptr, kMachine);
    EXPECT_EQ(u"\\\\machine\\Shared", Text(key.getStringValue(WString(u"VHSHAREDDIR"))));
    EXPECT_EQ(before.keys + 2, wt::OpenKeyCount()) << "the key and the connected root";
    EXPECT_EQ(before.modules, wt::LoadedModuleReferences()) << "mpr.dll loaded before it is needed";
    EXPECT_TRUE(wt::CancelledConnections().empty());
  }
  // The network provider by its bare name, from System32 alone.
  const auto loads = wt::LoadCalls();
  ASSERT_EQ(1u, loads.size());
  EXPECT_EQ(u"mpr.dll", loads[0].name);
  EXPECT_TRUE(loads[0].extended);
  EXPECT_EQ(static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32), loads[0].flags);
  const auto cancelled = wt::CancelledConnections();
  ASSERT_EQ(1u, cancelled.size());
  EXPECT_EQ(u"\\\\machine\\ipc$", cancelled[0].name);
  EXPECT_EQ(0u, cancelled[0].flags);
  EXPECT_EQ(FALSE, cancelled[0].force);
  ExpectReleased(before, "after destruction");

  // The local key, for comparison, and an empty machine text, which is no machine.
  for (const char16_t* machine : {static_cast<const char16_t*>(nullptr), u""}) {
    wt::ClearCancelledConnections();
    wt::ResetCallCounts();
    {
      const RegKey key(LocalMachine32, WString(u"Common\\Installer"), true, false, nullptr,
                       machine);
      EXPECT_EQ(u"C:\\Shared", Text(key.getStringValue(WString(u"VHSHAREDDIR"))));
      EXPECT_EQ(before.keys + 1, wt::OpenKeyCount());
    }
    EXPECT_EQ(0u, wt::CallCount(wt::Call::RegConnect));
    EXPECT_EQ(0u, wt::CallCount(wt::Call::LoadLibrary));
    EXPECT_TRUE(wt::CancelledConnections().empty());
    ExpectReleased(before, machine == nullptr ? "no machine" : "empty machine");
  }
}

TEST_F(RegKeyNativeTest, UnreachableMachineRaisesTheConnectStatus) {
  const Held before;
  try {
    RegKey key(CurrentUser, WString(u"Probe"), true, true, nullptr, u"\\\\nowhere");
    ADD_FAILURE() << "a key on an unknown machine was opened";
  } catch (const WinError& e) {
    EXPECT_EQ(ERROR_BAD_NETPATH, e.getOSError());
  }
  EXPECT_TRUE(wt::CancelledConnections().empty());
  ExpectReleased(before, "after the failed connect");
}

// Without the network provider or its function, the destructor skips the cancel
// and still releases everything.
TEST_F(RegKeyNativeTest, DestructorSurvivesAMissingNetworkProvider) {
  for (wt::Call failing : {wt::Call::LoadLibrary, wt::Call::GetProcAddress}) {
    SCOPED_TRACE(failing == wt::Call::LoadLibrary ? "mpr.dll does not load" : "no cancel function");
    wt::ClearCancelledConnections();
    const Held before;
    {
      const RegKey key(CurrentUser, WString(u"Probe"), false, true, nullptr, kMachine);
      wt::FailNth(failing, 1, ERROR_MOD_NOT_FOUND);
    }
    wt::ClearFailures();
    EXPECT_TRUE(wt::CancelledConnections().empty());
    ExpectReleased(before, "after destruction");
  }
}

TEST_F(RegKeyNativeTest, RootBeyondTheTableRaisesInvalidHandle) {
  for (const char16_t* machine : {static_cast<const char16_t*>(nullptr), kMachine}) {
    for (RegRoot root : {RegRoot{6}, RegRoot{100}, RegRoot{0xFFFFFFFFu}}) {
      SCOPED_TRACE("root " + std::to_string(root) + (machine ? " remote" : " local"));
      const Held before;
      for (bool create : {false, true}) {
        try {
          RegKey key(root, WString(u"Probe"), true, create, nullptr, machine);
          ADD_FAILURE() << "a key below no root was opened";
        } catch (const WinError& e) {
          EXPECT_EQ(ERROR_INVALID_HANDLE, e.getOSError());
          EXPECT_EQ(1, e.getErrorCode());
        }
      }
      ExpectReleased(before, "after the failure");
    }
  }
}

// The value is changed by someone else between the size query and the read.
TEST_F(RegKeyNativeTest, ValueChangingBetweenSizeQueryAndRead) {
  const HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Varnholt\\Probe");
  struct Change {
    const char* label;
    std::vector<BYTE> before;
    std::function<void()> change;
    bool isText;
    std::u16string text;  // when isText
    LONG status;          // otherwise: 0 for InvalidOperation, else the WinError
  };
  const auto setTo = [key](DWORD type, std::vector<BYTE> bytes) {
    return [key, type, bytes] { SetValue(key, u"v", type, bytes); };
  };
  const Change changes[] = {
      {"shrinks", Bytes(u"a longer text\0"s), setTo(REG_SZ, Bytes(u"ab\0"s)), true, u"ab", 0},
      {"shrinks, no zero", Bytes(u"a longer text\0"s), setTo(REG_SZ, Bytes(u"ab"s)), true, u"ab",
       0},
      {"shrinks to an odd count", Bytes(u"a longer text\0"s), setTo(REG_SZ, Bytes(u"ab"s, 'c')),
       true, u"ab", 0},
      {"shrinks to nothing", Bytes(u"a longer text\0"s), setTo(REG_SZ, {}), true, u"", 0},
      {"grows", Bytes(u"ab\0"s), setTo(REG_SZ, Bytes(u"a longer text\0"s)), false, u"",
       ERROR_MORE_DATA},
      {"becomes a DWORD", Bytes(u"text\0"s), setTo(REG_DWORD, {1, 0, 0, 0}), false, u"", 0},
      {"is deleted", Bytes(u"text\0"s), [key] { ::RegDeleteValueW(key, Win(u"v")); }, false, u"",
       ERROR_FILE_NOT_FOUND},
  };
  const RegKey regKey(CurrentUser, WString(u"Probe"), true, false);
  const WString fallback(u"fallback");
  for (const Change& c : changes) {
    SCOPED_TRACE(c.label);
    for (bool raising : {true, false}) {
      SetValue(key, u"v", REG_SZ, c.before);
      wt::OnNextSizeQuery(c.change);
      try {
        const WString got = regKey.getStringValue(WString(u"v"), &fallback, raising);
        EXPECT_EQ(c.isText ? c.text : u"fallback", Text(got)) << Printable(Text(got));
        EXPECT_TRUE(c.isText || !raising) << "no raise";
      } catch (const WinError& e) {
        EXPECT_TRUE(raising && !c.isText && c.status != 0) << e.what();
        EXPECT_EQ(c.status, e.getOSError());
      } catch (const InvalidOperation&) {
        EXPECT_TRUE(raising && !c.isText && c.status == 0);
      }
    }
  }
  ::RegCloseKey(key);
}

TEST_F(RegKeyNativeTest, FailedQueriesRaiseOrGiveTheDefaultAllocationFailuresAlwaysRaise) {
  const HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Varnholt\\Probe");
  SetValue(key, u"v", REG_SZ, Bytes(u"text\0"s));
  ::RegCloseKey(key);
  const RegKey regKey(CurrentUser, WString(u"Probe"), true, false);
  const WString fallback(u"fallback");
  // The size query (1) or the read (2) refused.
  for (unsigned k : {1u, 2u}) {
    SCOPED_TRACE(k == 1 ? "size query fails" : "read fails");
    wt::FailNth(wt::Call::RegQuery, k, ERROR_ACCESS_DENIED);
    try {
      regKey.getStringValue(WString(u"v"));
      ADD_FAILURE() << "a refused query gave a value";
    } catch (const WinError& e) {
      EXPECT_EQ(ERROR_ACCESS_DENIED, e.getOSError());
    }
    wt::FailNth(wt::Call::RegQuery, k, ERROR_ACCESS_DENIED);
    EXPECT_EQ(u"fallback", Text(regKey.getStringValue(WString(u"v"), &fallback, false)));
    // There, but not read, however far the read got.
    wt::FailNth(wt::Call::RegQuery, k, ERROR_ACCESS_DENIED);
    RegValueFacts facts;
    EXPECT_THROW(regKey.getStringValue(WString(u"v"), facts), WinError);
    EXPECT_EQ(facts.found, k == 2);
    EXPECT_EQ(facts.presence, RegPresence::Unreadable);
    wt::ClearFailures();
  }
  // No memory for the result or the default's copy: bad_alloc, whatever throwOnError says.
  for (const char16_t* name : {u"v", u"missing"}) {
    const WString valueName(name);
    const Held before;
    wt::FailNth(wt::Call::TaskAlloc, 1);
    EXPECT_THROW(regKey.getStringValue(valueName, &fallback, false), std::bad_alloc)
        << Printable(name);
    wt::ClearFailures();
    ExpectReleased(before, "after the failed allocation");
  }
}

// Values of every type, size and content: a read never leaves its buffer (the
// sanitizers watch), and the text is what the bytes say: their UTF-16 units up to
// the first zero, an odd last byte dropped.
TEST_F(RegKeyNativeTest, ValuesOfAnyShapeReadAsTheirBytesPredict) {
  const HKEY key = CreateKey(HKEY_CURRENT_USER, u"Software\\Varnholt\\Probe");
  const RegKey regKey(CurrentUser, WString(u"Probe"), true, false);
  const WString fallback(u"fallback");

  const std::size_t sizes[] = {
      0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 4095, 4096, 4097, 1u << 20, (1u << 20) + 1};
  const struct {
    const char* label;
    std::function<BYTE(std::size_t index, std::size_t size)> byteAt;
  } contents[] = {
      {"zeros", [](std::size_t, std::size_t) { return BYTE{0}; }},
      {"no zero byte", [](std::size_t, std::size_t) { return BYTE{'A'}; }},
      {"one zero unit in the middle",
       [](std::size_t i, std::size_t n) { return (i / 2 == n / 4) ? BYTE{0} : BYTE{'m'}; }},
      {"zero low bytes only",
       [](std::size_t i, std::size_t) { return (i % 2) ? BYTE{0x30} : BYTE{0}; }},
      {"unpaired surrogates",
       [](std::size_t i, std::size_t) { return (i % 2) ? BYTE{0xD8} : BYTE{0x41}; }},
      {"binary",
       [](std::size_t i, std::size_t) { return static_cast<BYTE>((i * 2654435761u) >> 13); }},
  };
  const DWORD types[] = {REG_SZ,       REG_EXPAND_SZ, REG_BINARY, REG_DWORD,
                         REG_MULTI_SZ, REG_NONE,      0xFFFFFFFFu};
  for (std::size_t size : sizes) {
    for (const auto& content : contents) {
      std::vector<BYTE> bytes(size);
      for (std::size_t i = 0; i < size; ++i) bytes[i] = content.byteAt(i, size);
      std::u16string predicted;
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0) break;
        predicted += unit;
      }
      for (DWORD type : types) {
        const std::string label = std::string(content.label) + ", " + std::to_string(size) +
                                  " bytes, type " + std::to_string(type);
        SetValue(key, u"v", type, bytes);
        const bool isText = type == REG_SZ || type == REG_EXPAND_SZ;
        const std::u16string got = Text(regKey.getStringValue(WString(u"v"), &fallback, false));
        EXPECT_TRUE(got == (isText ? predicted : u"fallback"s))
            << label << ": " << got.size() << " units read, " << predicted.size() << " predicted";
        if (isText) {
          EXPECT_TRUE(Text(regKey.getStringValue(WString(u"v"))) == predicted) << label;
        } else {
          EXPECT_THROW(regKey.getStringValue(WString(u"v")), InvalidOperation) << label;
        }
      }
    }
  }
  ::RegCloseKey(key);
}

}  // namespace
