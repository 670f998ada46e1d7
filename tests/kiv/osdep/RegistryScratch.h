// A scratch key below Software\Varnholt for the registry tests, written with the
// registry's own calls and removed again, in the view it was made in. The key
// Software\Varnholt itself is removed too when the test made it.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace vhtest {

const WCHAR* Win(const char16_t* text);

class RegistryScratch {
 public:
  // `root` is HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE; `view` 0, KEY_WOW64_32KEY or
  // KEY_WOW64_64KEY. The key is Software\Varnholt\<name>.
  RegistryScratch(HKEY root, REGSAM view, const char16_t* name);
  ~RegistryScratch();
  RegistryScratch(const RegistryScratch&) = delete;
  RegistryScratch& operator=(const RegistryScratch&) = delete;

  // The scratch key itself, opened with every right.
  HKEY key() const { return scratch; }
  // Creates (or opens) a key below the scratch key; the caller closes it.
  HKEY createSubKey(const char16_t* path) const;
  // Status of RegSetValueExW on the scratch key or below it. The data is followed by
  // non-zero units in memory so the registry does not count a terminator of its own.
  LONG setValue(HKEY key, const char16_t* valueName, DWORD type,
                const std::vector<BYTE>& bytes) const;
  LONG setValue(const char16_t* valueName, DWORD type, const std::vector<BYTE>& bytes) const {
    return setValue(scratch, valueName, type, bytes);
  }

 private:
  HKEY root;
  REGSAM view;
  std::u16string name;
  bool madeVarnholt = false;
  HKEY scratch = nullptr;
};

// The bytes of UTF-16 units (little-endian, as the registry stores them), with no
// terminator unless the text has one; `oddByte` >= 0 appends one more byte.
std::vector<BYTE> Bytes(const std::u16string& units, int oddByte = -1);

}  // namespace vhtest
