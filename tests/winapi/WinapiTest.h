// What the stand-in's own tests share: every test (which starts from the initial
// settings, tests/support/TestMain.cpp) must give back every key, module reference and
// local block it took; and the registry calls as the tests make them.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "winapi/testing.h"

namespace vhtest {

class Winapi : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = winapi::testing::OpenKeyCount();
    modules_ = winapi::testing::LoadedModuleReferences();
    localBlocks_ = winapi::testing::OutstandingLocalBlocks();
    serviceHandles_ = winapi::testing::OpenServiceHandles();
  }
  void TearDown() override {
    EXPECT_EQ(winapi::testing::OpenKeyCount(), keys_) << "keys left open";
    EXPECT_EQ(winapi::testing::LoadedModuleReferences(), modules_) << "module references left";
    EXPECT_EQ(winapi::testing::OutstandingLocalBlocks(), localBlocks_) << "local blocks left";
    EXPECT_EQ(winapi::testing::OpenServiceHandles(), serviceHandles_) << "service handles left";
  }

 private:
  std::size_t keys_ = 0, modules_ = 0, localBlocks_ = 0, serviceHandles_ = 0;
};

// FormatMessageA's flags for a system text, as the module asks for one.
constexpr DWORD kSystemTextFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

struct CloseKey {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<HKEY__, CloseKey>;

inline Key Create(HKEY parent, const char16_t* path, REGSAM access) {
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(parent, path, 0, nullptr, 0, access, nullptr, &key, nullptr);
  EXPECT_EQ(status, ERROR_SUCCESS);
  return Key(key);
}

inline LSTATUS Open(HKEY parent, const char16_t* path, REGSAM access, Key* key = nullptr) {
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

inline std::string Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

inline LSTATUS Set(HKEY key, const char16_t* name, DWORD type, const std::string& bytes) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size()));
}

// The value's type and bytes, read with exactly the room a size query gave.
inline std::pair<DWORD, std::string> Get(HKEY key, const char16_t* name) {
  DWORD size = 0, type = 0;
  EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::string bytes(size, '\0');
  EXPECT_EQ(
      RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size),
      ERROR_SUCCESS);
  bytes.resize(size);
  return {type, bytes};
}

}  // namespace vhtest
