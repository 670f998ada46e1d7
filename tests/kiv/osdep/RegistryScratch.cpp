#include "RegistryScratch.h"

#include <gtest/gtest.h>

namespace vhtest {

const WCHAR* Win(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }

namespace {

const char16_t kVarnholt[] = u"Software\\Varnholt";

bool KeyExists(HKEY root, const char16_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, Win(path), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

void DeleteTreeBelow(HKEY root, const char16_t* parent, const std::u16string& child, REGSAM view) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, Win(parent), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) {
    return;
  }
  const LONG status = ::RegDeleteTreeW(key, Win(child.c_str()));
  EXPECT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND)
      << "RegDeleteTreeW status " << status;
  ::RegCloseKey(key);
}

}  // namespace

RegistryScratch::RegistryScratch(HKEY root, REGSAM view, const char16_t* name)
    : root(root), view(view), name(name) {
  madeVarnholt = !KeyExists(root, kVarnholt, view);
  const std::u16string path = std::u16string(kVarnholt) + u"\\" + name;
  const LONG status = ::RegCreateKeyExW(root, Win(path.c_str()), 0, nullptr, 0,
                                        KEY_ALL_ACCESS | view, nullptr, &scratch, nullptr);
  EXPECT_EQ(ERROR_SUCCESS, status) << "cannot create the scratch key";
  if (status != ERROR_SUCCESS) {
    scratch = nullptr;
    return;
  }
  // What an earlier, interrupted run may have left.
  ::RegDeleteTreeW(scratch, nullptr);
}

RegistryScratch::~RegistryScratch() {
  if (scratch != nullptr) ::RegCloseKey(scratch);
  DeleteTreeBelow(root, kVarnholt, name, view);
  if (madeVarnholt) DeleteTreeBelow(root, u"Software", u"Varnholt", view);
}

HKEY RegistryScratch::createSubKey(const char16_t* path) const {
  HKEY key = nullptr;
  const LONG status =
      ::RegCreateKeyExW(scratch, Win(path), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  EXPECT_EQ(ERROR_SUCCESS, status) << "cannot create a key below the scratch key";
  return key;
}

LONG RegistryScratch::setValue(HKEY key, const char16_t* valueName, DWORD type,
                               const std::vector<BYTE>& bytes) const {
  // Zeros before the data, non-zero units after it: the registry adds a terminator
  // to string data whose count stops just short of one, and this keeps it out.
  std::vector<BYTE> buffer(2, 0);
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  buffer.insert(buffer.end(), {'X', 'X', 'X', 'X'});
  return ::RegSetValueExW(key, Win(valueName), 0, type, buffer.data() + 2,
                          static_cast<DWORD>(bytes.size()));
}

std::vector<BYTE> Bytes(const std::u16string& units, int oddByte) {
  std::vector<BYTE> bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<BYTE>(unit & 0xFF));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  if (oddByte >= 0) bytes.push_back(static_cast<BYTE>(oddByte));
  return bytes;
}

}  // namespace vhtest
