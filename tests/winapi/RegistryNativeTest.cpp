// The stand-in's registry.cpp: values, statuses and sizes, rights, views, remote
// machines, and the hook between a size query and the read.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Bytes;
using vhtest::Create;
using vhtest::Get;
using vhtest::Key;
using vhtest::Open;
using vhtest::Set;
using vhtest::Winapi;

// Exercises the registry calls against an in-memory store, comparing returned statuses, sizes and
// bytes exactly. Most tests create a key with full rights, fill it, and then look at it through a
// second handle that differs in rights, view, spelling or machine. Key closes its handle when it
// goes out of scope; raw HKEY variables are used where a closed handle or the result of closing is
// itself the subject. Open handles are compared with a count taken at the start, so scopes and
// closing order matter.
constexpr REGSAM kModuleRead = 0x20009;       // what the module opens keys for reading with
constexpr REGSAM kModuleReadWrite = 0x2000F;  // and for writing

TEST_F(Winapi, ValuesKeepTypeAndBytesExactly) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Values", KEY_ALL_ACCESS);
  const struct {
    const char16_t* name;
    DWORD type;
    // Held as a std::string with a length because the data may contain zeros. Strings take two
    // bytes a unit: the unterminated abc is 6 bytes and the terminated one 8, and neither is
    // completed or cut. The odd row's 3 bytes are not even whole units.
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
  // Read back in a second pass, after all the values are written, so a value that overwrote
  // another would be noticed.
  for (const auto& v : values) {
    SCOPED_TRACE(::testing::PrintToString(std::u16string(v.name)));
    EXPECT_EQ(Get(key.get(), v.name), std::make_pair(v.type, v.bytes));
  }
  // A null name means the default value, the same one that was written under the empty name.
  EXPECT_EQ(Get(key.get(), nullptr), std::make_pair(DWORD{REG_EXPAND_SZ}, Bytes(u"%PATH%")));
  // Names of keys and values compare without case.
  Key sameKey;
  ASSERT_EQ(Open(HKEY_CURRENT_USER, u"SOFTWARE\\varnholt\\VALUES", KEY_READ, &sameKey),
            ERROR_SUCCESS);
  EXPECT_EQ(Get(sameKey.get(), u"NUMBER").second, "\x01\x02\x03\x04");
  // Another spelling replaces the same value, including its type: REG_DWORD becomes REG_SZ, and
  // the handle opened earlier sees the change.
  ASSERT_EQ(Set(key.get(), u"number", REG_SZ, Bytes(u"x")), ERROR_SUCCESS);
  EXPECT_EQ(Get(sameKey.get(), u"Number"), std::make_pair(DWORD{REG_SZ}, Bytes(u"x")));
  EXPECT_EQ(RegDeleteValueW(key.get(), u"NUMBER"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key.get(), u"Number"), ERROR_FILE_NOT_FOUND);
}

TEST_F(Winapi, QueryStatusesAndSizes) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Query", KEY_ALL_ACCESS);
  // Five units of two bytes, which is why a room of 9 is one byte short and 10 is exact.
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
    // Goes in as the room available and comes out as the size of the data. It must be 10 in every
    // row, also when the call fails, so that a caller can allocate and try again.
    DWORD size = c.room, type = REG_NONE;
    EXPECT_EQ(
        RegQueryValueExW(key.get(), u"Value", nullptr, &type,
                         c.withBuffer ? reinterpret_cast<BYTE*>(buffer.data()) : nullptr, &size),
        c.status);
    EXPECT_EQ(size, value.size());
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(buffer.substr(0, c.written), value.substr(0, c.written));
    // After success nothing behind the 10 bytes may change. After ERROR_MORE_DATA the bytes within
    // the given room are left open, so one byte short checks from offset 9 and no room checks the
    // entire buffer.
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
    // What each operation must return through a handle opened with that access, even though the
    // key itself is the same for all rows.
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
    // Opening succeeds for each row; the rights are applied later, by the operation that needs
    // them.
    ASSERT_EQ(Open(HKEY_CURRENT_USER, path, c.access, &key), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size), c.query);
    EXPECT_EQ(Set(key.get(), u"Value", REG_DWORD, "\2\0\0\0"), c.set);
    HKEY child = nullptr;
    EXPECT_EQ(
        RegCreateKeyExW(key.get(), u"Child", 0, nullptr, 0, KEY_READ, nullptr, &child, nullptr),
        c.createChild);
    if (child != nullptr) RegCloseKey(child);
    // With a null sub-key this empties the key but keeps it, so the handles stay valid. It takes
    // the value away as well, which is why the next line writes it again for the next row.
    ASSERT_EQ(RegDeleteTreeW(writable.get(), nullptr), ERROR_SUCCESS);  // drops Child
    ASSERT_EQ(Set(writable.get(), u"Value", REG_DWORD, "\1\0\0\0"), ERROR_SUCCESS);
  }
}

TEST_F(Winapi, UnknownAndClosedHandlesAreInvalid) {
  // A raw handle, because its value is needed again after it has been closed.
  HKEY closed = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Varnholt", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &closed, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  int notAKey = 0;
  for (HKEY key : {HKEY(nullptr), closed, reinterpret_cast<HKEY>(&notAKey)}) {
    SCOPED_TRACE(key == nullptr ? "null" : key == closed ? "closed" : "not a key");
    EXPECT_EQ(Open(key, u"Sub", KEY_READ), ERROR_INVALID_HANDLE);
    // Starts as something other than null, so the check below proves that a failed create clears
    // the caller's handle.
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
  // Written into the 32-bit view alone; the table then tries to reach it from both kinds of
  // process.
  Key written = Create(HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_32KEY);
  ASSERT_EQ(Set(written.get(), u"VHSHAREDDIR", REG_SZ, Bytes(u"x")), ERROR_SUCCESS);
  // An explicit view decides regardless of the process. Without one the process decides: the
  // 32-bit process finds the key and the 64-bit one does not. Asking for both views at once is an
  // error.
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
  // Names no view, and a 64-bit process without one gets ERROR_FILE_NOT_FOUND from the root, as
  // the table shows. It succeeds here because the parent handle carries the 32-bit view.
  EXPECT_EQ(Open(software.get(), u"Varnholt\\Common\\Installer", KEY_READ), ERROR_SUCCESS);

  // Outside HKEY_LOCAL_MACHINE\Software both views see the same keys.
  Key system =
      Create(HKEY_LOCAL_MACHINE, u"System\\VarnholtTest", KEY_ALL_ACCESS | KEY_WOW64_64KEY);
  // Created through one view and opened through the other, which can only work if the two share
  // the key.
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
  // Creating an existing key opens it once more: a handle of its own, counted separately and
  // closed separately.
  EXPECT_NE(again, created);
  EXPECT_EQ(wt::OpenKeyCount(), open + 2);
  ASSERT_EQ(Set(created, u"Value", REG_SZ, Bytes(u"v")), ERROR_SUCCESS);

  // An empty sub-key opens the same key again, through a new handle.
  for (const char16_t* same : {u"", static_cast<const char16_t*>(nullptr)}) {
    Key reopened;
    ASSERT_EQ(Open(created, same, KEY_READ, &reopened), ERROR_SUCCESS);
    EXPECT_NE(reopened.get(), created);
    // Stays at three in both rounds because the reopened key is closed at the end of each.
    EXPECT_EQ(wt::OpenKeyCount(), open + 3);
    EXPECT_EQ(Get(reopened.get(), u"Value").second, Bytes(u"v"));
  }
  // A predefined key comes back as itself, and closing it does nothing.
  HKEY root = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"", 0, KEY_READ, &root), ERROR_SUCCESS);
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  // Neither the predefined key returned above nor closing one changed the count; the two created
  // handles are what is left.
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
  // The access the module uses for writing is not enough to delete a tree, and the refusal leaves
  // the tree in place for the next line.
  EXPECT_EQ(RegDeleteTreeW(withoutDelete.get(), u"Tree"), ERROR_ACCESS_DENIED);  // no DELETE right
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"software\\varnholt\\tree"), ERROR_SUCCESS);
  DWORD size = 0;
  // The handle outlives its key and reports ERROR_KEY_DELETED, whereas opening the same path
  // afresh reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RegQueryValueExW(leaf.get(), u"Value", nullptr, nullptr, nullptr, &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(Open(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree\\Leaf", KEY_READ),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree"), ERROR_FILE_NOT_FOUND);
  // Created again, it is a new key; the old handle still sees the deleted one.
  Key recreated = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Tree\\Leaf", KEY_ALL_ACCESS);
  // The old handle is bound to the deleted key and not to its path, so the new key of the same
  // name does not bring it back to life.
  EXPECT_EQ(Set(leaf.get(), u"Value", REG_SZ, Bytes(u"v")), ERROR_KEY_DELETED);
}

TEST_F(Winapi, RemoteMachinesHaveTheirOwnRegistry) {
  wt::AddRemoteMachine(u"\\\\Server1");
  const std::size_t open = wt::OpenKeyCount();
  const char16_t* path = u"Software\\Varnholt\\Remote";
  HKEY remote = nullptr;
  // The machine was added as Server1; its name compares without case, here and in the later
  // connections.
  ASSERT_EQ(RegConnectRegistryW(u"\\\\SERVER1", HKEY_LOCAL_MACHINE, &remote), ERROR_SUCCESS);
  EXPECT_NE(remote, HKEY_LOCAL_MACHINE);
  EXPECT_EQ(wt::OpenKeyCount(), open + 1);
  {
    // The block closes this key at its end, so it does not appear in the count taken further down.
    Key created = Create(remote, path, KEY_ALL_ACCESS);
    ASSERT_EQ(Set(created.get(), u"Value", REG_SZ, Bytes(u"there")), ERROR_SUCCESS);
  }
  for (REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY}) {
    // Looked for in both views, so the remote key cannot be hiding in the local one that the
    // default view would miss.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, path, KEY_READ | view), ERROR_FILE_NOT_FOUND);
  }
  HKEY again = nullptr;
  // A second connection reaches the same store, so the data belongs to the machine and not to the
  // connection.
  ASSERT_EQ(RegConnectRegistryW(u"\\\\server1", HKEY_LOCAL_MACHINE, &again), ERROR_SUCCESS);
  Key opened;
  ASSERT_EQ(Open(again, path, KEY_READ, &opened), ERROR_SUCCESS);
  EXPECT_EQ(Get(opened.get(), u"Value").second, Bytes(u"there"));
  // Another root of the same machine is another store.
  HKEY users = nullptr;
  ASSERT_EQ(RegConnectRegistryW(u"\\\\server1", HKEY_USERS, &users), ERROR_SUCCESS);
  EXPECT_EQ(Open(users, path, KEY_READ), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegCloseKey(users), ERROR_SUCCESS);

  // Not null at first, so the check below shows that the failed connection cleared it.
  HKEY result = reinterpret_cast<HKEY>(1);
  EXPECT_EQ(RegConnectRegistryW(u"\\\\nowhere", HKEY_LOCAL_MACHINE, &result), ERROR_BAD_NETPATH);
  EXPECT_EQ(result, nullptr);
  // The root must be a predefined key; a handle that came from a connection is not accepted,
  // though it is open and valid.
  EXPECT_EQ(RegConnectRegistryW(u"\\\\server1", remote, &result), ERROR_INVALID_HANDLE);
  for (const char16_t* local : {u"", static_cast<const char16_t*>(nullptr)}) {
    // No machine name means this one: the predefined key itself comes back and no handle is
    // opened.
    ASSERT_EQ(RegConnectRegistryW(local, HKEY_LOCAL_MACHINE, &result), ERROR_SUCCESS);
    EXPECT_EQ(result, HKEY_LOCAL_MACHINE);
  }
  // The three are remote, again and opened. The key for users is closed already, and the local
  // results were not counted.
  EXPECT_EQ(wt::OpenKeyCount(), open + 3);
  // Closed by hand, because its scope ends only after the last count.
  opened.reset();
  EXPECT_EQ(RegCloseKey(again), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(remote), ERROR_SUCCESS);
  EXPECT_EQ(wt::OpenKeyCount(), open);
}

TEST_F(Winapi, SizeQueryHookRunsOnceBeforeTheRead) {
  Key key = Create(HKEY_CURRENT_USER, u"Software\\Varnholt\\Hook", KEY_ALL_ACCESS);
  ASSERT_EQ(Set(key.get(), u"Value", REG_SZ, Bytes(u"short")), ERROR_SUCCESS);
  int runs = 0;
  // Changes the value between a caller's size query and its read, the gap in which another process
  // could do so. The lambda refers to key and runs, so both have to live until it has run.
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
  // The query reports the old 10 bytes, and the hook then writes 22.
  EXPECT_EQ(size, Bytes(u"short").size());  // answered before the change
  EXPECT_EQ(runs, 1);
  // The buffer has 64 bytes, but size still says 10 from the query, so the 22 bytes do not fit.
  // The failed read puts the new size into the variable, ready for a second attempt.
  EXPECT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(buffer.data()), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, Bytes(u"much longer").size());
  ASSERT_EQ(RegQueryValueExW(key.get(), u"Value", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  // Another size query does not run the hook again: it is used up by the first.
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
  // release hands the handle over, so the status of closing it can be checked and Key does not
  // close it a second time.
  EXPECT_EQ(RegCloseKey(key.release()), ERROR_SUCCESS);
}

}  // namespace
