// One open registry key, local or on a remote machine, held open for the object's
// whole life. The constructor opens (or creates) the key or raises WinError.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>

#include "kiv/String.h"
#include "kiv/osdep/UniqueHandle.h"

namespace vh::kiv::osdep {

// The root a key is opened under. LocalMachine32 and LocalMachine64 select an explicit
// view of HKEY_LOCAL_MACHINE; any value above LocalMachine64 names no root at all.
using RegRoot = std::uint32_t;
inline constexpr RegRoot CurrentUser = 0;
inline constexpr RegRoot LocalMachine = 1;
inline constexpr RegRoot ClassesRoot = 2;
inline constexpr RegRoot Users = 3;
inline constexpr RegRoot LocalMachine32 = 4;
inline constexpr RegRoot LocalMachine64 = 5;

// The prefix a key's path gets when the caller names none.
inline constexpr const char16_t kDefaultKeyPrefix[] = u"Software\\Varnholt\\";

// How far a read of a value got, for a caller that shows why it failed: the size query
// found the value, and the data read gave its type and size in bytes.
struct RegValueFacts {
  bool found = false;
  bool read = false;
  DWORD type = REG_NONE;
  DWORD size = 0;
};

class RegKey {
 public:
  // Opens (with `create`, opens or creates) prefix + subKey below the root. A null
  // prefix is "Software\Varnholt\"; a null or empty machine is the local machine,
  // otherwise "\\name" as the remote registry takes it.
  RegKey(RegRoot root, const WString& subKey, bool readOnly, bool create,
         const char16_t* prefix = nullptr, const char16_t* machineName = nullptr);
  // Closes the key; for a remote key also the connected root and the "\ipc$"
  // connection to the machine. Never raises.
  ~RegKey();

  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded). When the value cannot
  // be read or is of another type: raises with throwOnError, else gives a copy of
  // the default, or the empty text when there is none.
  WString getStringValue(const WString& valueName, const WString* defaultValue,
                         bool throwOnError) const;
  WString getStringValue(const WString& valueName) const;
  // As the form above, saying in `facts` how far the read got, also when it raises.
  WString getStringValue(const WString& valueName, RegValueFacts& facts) const;

  // The access rights a key is opened with.
  static REGSAM AccessRights(RegRoot root, bool readOnly, bool create) noexcept;

 private:
  struct KeyRecord {
    UniqueKey key;
  };
  static KeyRecord* NewKeyRecord();

  void cancelRemoteConnection() const noexcept;
  WString readStringValue(const WString& valueName, const WString* defaultValue, bool throwOnError,
                          RegValueFacts& facts) const;

  // The predefined root, or the remote machine's, which connectedRoot owns.
  HKEY rootHandle;
  UniqueKey connectedRoot;
  // Destroyed first: the key closes before its root.
  std::unique_ptr<KeyRecord> keyRecord;
  WString machine;
};

}  // namespace vh::kiv::osdep
