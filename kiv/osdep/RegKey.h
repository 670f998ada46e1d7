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

// Whether a key or value is there, as opening or reading it found: not there
// (ERROR_FILE_NOT_FOUND), there and read, or there (or not known to be missing) but
// refused or failed for another reason.
enum class RegPresence { NotFound, Present, Unreadable };

// How far a read of a value got, for a caller that shows why it failed: the size query
// found the value, and the data read gave its type and size in bytes. `presence` is
// Present once the data was read, whatever its type.
struct RegValueFacts {
  bool found = false;
  bool read = false;
  DWORD type = REG_NONE;
  DWORD size = 0;
  RegPresence presence = RegPresence::NotFound;
};

// What an open or a read that failed with `status` says of the key or value.
RegPresence PresenceAfter(LONG status) noexcept;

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
  // The view flag among them (KEY_WOW64_32KEY, KEY_WOW64_64KEY, or 0 for the process's
  // own view).
  static REGSAM ViewFlag(RegRoot root) noexcept;
  // Whether keys below HKEY_LOCAL_MACHINE\Software opened under `root` are the ones
  // 64-bit Windows keeps below Software\WOW6432Node: the 32-bit view, asked for by name
  // or as a 32-bit process's own, on a 64-bit Windows (`windows64`).
  static bool ReadsWow6432Node(RegRoot root, bool windows64) noexcept;
  // `path` (below the root, as the key is opened: prefix and subkey) as regedit names
  // it: the root's full name, then the path, its first part "Software" written
  // "SOFTWARE" under HKEY_LOCAL_MACHINE and followed by "WOW6432Node" where
  // ReadsWow6432Node. "HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Varnholt\..." for
  // the installer's key of the 32-bit module on 64-bit Windows. An empty path names
  // the root; a root beyond the table is "(no root)".
  static WString DisplayPath(RegRoot root, const WString& path, bool windows64);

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
