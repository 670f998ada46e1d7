#include "support/InstallerRegistry.h"

#include <gtest/gtest.h>

namespace vhtest {

void SetInstallerValue(REGSAM view, const WCHAR* name, DWORD type, const void* data, DWORD size) {
  const WText installer = Widen("Software\\Varnholt\\Common\\Installer");
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, installer.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

void SetInstallerText(const WCHAR* name, const WText& text, DWORD type, REGSAM view) {
  SetInstallerValue(view, name, type, text.c_str(),
                    static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void SetInstallerNumber(const WCHAR* name, DWORD number, REGSAM view) {
  SetInstallerValue(view, name, REG_DWORD, &number, sizeof number);
}

void RemoveVarnholtKeys() {
  const WText software = Widen("Software");
  const WText varnholt = Widen("Varnholt");
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, software.c_str(), 0, KEY_ALL_ACCESS | view, &key),
              ERROR_SUCCESS);
    const LSTATUS status = ::RegDeleteTreeW(key, varnholt.c_str());
    EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
    HKEY left = nullptr;
    EXPECT_EQ(::RegOpenKeyExW(key, varnholt.c_str(), 0, KEY_READ | view, &left),
              ERROR_FILE_NOT_FOUND)
        << "Software\\Varnholt still there in view " << std::hex << view;
    if (left != nullptr) ::RegCloseKey(left);
    ::RegCloseKey(key);
  }
}

}  // namespace vhtest
