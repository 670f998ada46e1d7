#include "kiv/osdep/RegKey.h"

#include <cstdlib>
#include <limits>
#include <memory>
#include <string>

#include "kiv/Exception.h"
#include "kiv/TaskMem.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/SharedLibrary.h"

namespace vh::kiv::osdep {

namespace {

// Not KEY_READ: a key the module reads is never watched (KEY_NOTIFY).
constexpr REGSAM kReadAccess = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
constexpr REGSAM kReadWriteAccess = kReadAccess | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
static_assert(kReadAccess == 0x20009 && kReadWriteAccess == 0x2000F);

HKEY PredefinedKey(RegRoot root) noexcept {
  switch (root) {
    case CurrentUser:
      return HKEY_CURRENT_USER;
    case LocalMachine:
    case LocalMachine32:
    case LocalMachine64:
      return HKEY_LOCAL_MACHINE;
    case ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case Users:
      return HKEY_USERS;
    default:
      return nullptr;  // every call with it fails, as the registry decides
  }
}

const WCHAR* Win(const char16_t* text) noexcept { return reinterpret_cast<const WCHAR*>(text); }

// Heap memory for the value read; freed on every way out.
struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};

bool IsProcess32Bit() noexcept { return sizeof(void*) == 4; }

// Key names compare without regard to case; "Software" is ASCII.
bool IsSoftware(const std::u16string& name) noexcept {
  const char16_t* const software = u"software";
  if (name.size() != 8) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    const char16_t c = name[i] >= u'A' && name[i] <= u'Z' ? char16_t(name[i] + 32) : name[i];
    if (c != software[i]) return false;
  }
  return true;
}

}  // namespace

RegPresence PresenceAfter(LONG status) noexcept {
  if (status == ERROR_SUCCESS) return RegPresence::Present;
  return status == ERROR_FILE_NOT_FOUND ? RegPresence::NotFound : RegPresence::Unreadable;
}

REGSAM RegKey::ViewFlag(RegRoot root) noexcept {
  return AccessRights(root, true, false) & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

bool RegKey::ReadsWow6432Node(RegRoot root, bool windows64) noexcept {
  if (!windows64) return false;
  return root == LocalMachine32 || (root == LocalMachine && IsProcess32Bit());
}

WString RegKey::DisplayPath(RegRoot root, const WString& path, bool windows64) {
  const char16_t* name = nullptr;
  switch (root) {
    case CurrentUser:
      name = u"HKEY_CURRENT_USER";
      break;
    case LocalMachine:
    case LocalMachine32:
    case LocalMachine64:
      name = u"HKEY_LOCAL_MACHINE";
      break;
    case ClassesRoot:
      name = u"HKEY_CLASSES_ROOT";
      break;
    case Users:
      name = u"HKEY_USERS";
      break;
    default:
      return WString(u"(no root)");
  }
  std::u16string shown(name);
  const std::u16string units(path.data(), path.length());
  const std::size_t end = units.find(u'\\');
  if (!units.empty() && PredefinedKey(root) == HKEY_LOCAL_MACHINE &&
      IsSoftware(units.substr(0, end))) {
    shown += u"\\SOFTWARE";
    if (ReadsWow6432Node(root, windows64)) shown += u"\\WOW6432Node";
    if (end != std::u16string::npos) shown += units.substr(end);
  } else if (!units.empty()) {
    shown += u'\\';
    shown += units;
  }
  return WString(shown.data(), shown.data() + shown.size());
}

REGSAM RegKey::AccessRights(RegRoot root, bool readOnly, bool create) noexcept {
  REGSAM access = (readOnly && !create) ? kReadAccess : kReadWriteAccess;
  if (root == LocalMachine32) access |= KEY_WOW64_32KEY;
  if (root == LocalMachine64) access |= KEY_WOW64_64KEY;
  return access;
}

RegKey::KeyRecord* RegKey::NewKeyRecord() {
  KeyRecord* record = new (std::nothrow) KeyRecord{};
  if (record == nullptr) throw BadAllocation();
  return record;
}

RegKey::RegKey(RegRoot root, const WString& subKey, bool readOnly, bool create,
               const char16_t* prefix, const char16_t* machineName)
    : rootHandle(nullptr), keyRecord(NewKeyRecord()), machine(machineName) {
  // The record, a connected remote root and the texts release themselves when the
  // constructor raises.
  const HKEY predefined = PredefinedKey(root);
  LONG status = ERROR_SUCCESS;
  if (!machine.empty()) {
    HKEY connected = nullptr;
    status = ::RegConnectRegistryW(Win(machine.data()), predefined, &connected);
    if (status != ERROR_SUCCESS) {
      throw WithLocation(WinError(static_cast<std::int32_t>(status)), __FILE__, __LINE__);
    }
    connectedRoot.reset(connected);
    rootHandle = connected;
  } else {
    rootHandle = predefined;
  }
  const WString path = WString(prefix != nullptr ? prefix : kDefaultKeyPrefix) + subKey;
  const REGSAM access = AccessRights(root, readOnly, create);
  if (create) {
    status = ::RegCreateKeyExW(rootHandle, Win(path.data()), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               access, nullptr, keyRecord->key.put(), nullptr);
  } else {
    status = ::RegOpenKeyExW(rootHandle, Win(path.data()), 0, access, keyRecord->key.put());
  }
  if (status != ERROR_SUCCESS) {
    throw WithLocation(WinError(static_cast<std::int32_t>(status)), __FILE__, __LINE__);
  }
}

RegKey::~RegKey() {
  keyRecord.reset();
  if (connectedRoot) {
    connectedRoot.reset();
    cancelRemoteConnection();
  }
}

void RegKey::cancelRemoteConnection() const noexcept {
  // Best effort: the destructor must neither raise nor end the process, so a
  // network provider that cannot be had (or memory running out) skips the cancel.
  try {
    // The network provider is a system library: System32 is the only place for it.
    SharedLibrary mpr(WString(u"mpr.dll"), true, LibrarySearch::System32);
    using CancelConnection = DWORD(WINAPI*)(const WCHAR*, DWORD, BOOL);
    const auto cancel = reinterpret_cast<CancelConnection>(
        reinterpret_cast<void*>(mpr.getSymbol(WString(u"WNetCancelConnection2W"), false)));
    const WString connection = machine + u"\\ipc$";
    cancel(Win(connection.data()), 0, FALSE);
  } catch (...) {
  }
}

WString RegKey::getStringValue(const WString& valueName, const WString* defaultValue,
                               bool throwOnError) const {
  RegValueFacts facts;
  return readStringValue(valueName, defaultValue, throwOnError, facts);
}

WString RegKey::readStringValue(const WString& valueName, const WString* defaultValue,
                                bool throwOnError, RegValueFacts& facts) const {
  const WCHAR* name = Win(valueName.data());
  DWORD size = 0;
  LONG status = ::RegQueryValueExW(keyRecord->key.get(), name, nullptr, nullptr, nullptr, &size);
  // Found but not yet read: any failure from here on leaves it unreadable.
  facts.presence = status == ERROR_SUCCESS ? RegPresence::Unreadable : PresenceAfter(status);
  if (status == ERROR_SUCCESS) {
    facts.found = true;
    const std::size_t units = size / 2;
    if (units >= std::numeric_limits<std::size_t>::max() / 2) throw BadAllocation();
    std::unique_ptr<char16_t, FreeDeleter> buffer(
        static_cast<char16_t*>(std::calloc(units + 1, sizeof(char16_t))));
    if (!buffer) throw BadAllocation();
    DWORD type = REG_NONE;
    // The room given is the size the query reported; a value that grew in between
    // makes the read fail, one that shrank leaves zeros behind its data.
    status = ::RegQueryValueExW(keyRecord->key.get(), name, nullptr, &type,
                                reinterpret_cast<BYTE*>(buffer.get()), &size);
    if (status == ERROR_SUCCESS) {
      facts = {true, true, type, size, RegPresence::Present};
      buffer.get()[units] = 0;
      // The data ends where the read says: the odd last byte of a value that shrank
      // in between is dropped like that of any other.
      if (size / 2 < units) buffer.get()[size / 2] = 0;
      if (type == REG_SZ || type == REG_EXPAND_SZ) return WString(buffer.get());
      if (throwOnError) throw WithLocation(exception::InvalidOperation(), __FILE__, __LINE__);
    } else if (throwOnError) {
      throw WithLocation(WinError(static_cast<std::int32_t>(status)), __FILE__, __LINE__);
    }
  } else if (throwOnError) {
    throw WithLocation(WinError(static_cast<std::int32_t>(status)), __FILE__, __LINE__);
  }
  return defaultValue != nullptr ? WString(*defaultValue) : WString();
}

WString RegKey::getStringValue(const WString& valueName) const {
  return getStringValue(valueName, nullptr, true);
}

WString RegKey::getStringValue(const WString& valueName, RegValueFacts& facts) const {
  facts = RegValueFacts();
  return readStringValue(valueName, nullptr, true, facts);
}

}  // namespace vh::kiv::osdep
