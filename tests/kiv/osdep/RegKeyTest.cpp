// RegKey against the registry of the build: Wine's real one in the Windows build,
// the stand-in natively. Values are written with the registry's own calls into
// scratch keys below Software\Varnholt\, which the tests remove again.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "RegistryScratch.h"
#include "kiv/Exception.h"
#include "kiv/osdep/OSException.h"
#include "kiv/osdep/RegKey.h"
#include "support/TestText.h"

namespace {

using namespace std::string_literals;
using vh::kiv::WString;
using vh::kiv::exception::InvalidOperation;
using vh::kiv::osdep::ClassesRoot;
using vh::kiv::osdep::CurrentUser;
using vh::kiv::osdep::LocalMachine;
using vh::kiv::osdep::LocalMachine32;
using vh::kiv::osdep::LocalMachine64;
using vh::kiv::osdep::RegKey;
using vh::kiv::osdep::RegPresence;
using vh::kiv::osdep::RegRoot;
using vh::kiv::osdep::RegValueFacts;
using vh::kiv::osdep::Users;
using vh::kiv::osdep::WinError;
using vhtest::Bytes;
using vhtest::Printable;
using vhtest::RegistryScratch;
using vhtest::Text;
using vhtest::Win;

constexpr char16_t kScratchName[] = u"KivOsdepRegKey";
constexpr char16_t kScratchPath[] = u"Software\\Varnholt\\KivOsdepRegKey";
constexpr char kRegKeySource[] = "kiv/osdep/RegKey.cpp";

// Runs `body`, which must raise WinError, and checks the error number.
template <class Body>
void ExpectWinError(LONG expected, Body body) {
  try {
    body();
    ADD_FAILURE() << "no WinError raised; expected status " << expected;
  } catch (const WinError& e) {
    EXPECT_EQ(expected, e.getOSError()) << e.what();
    ASSERT_NE(nullptr, e.getFile());
    EXPECT_STREQ(kRegKeySource, e.getFile());
  }
}

TEST(RegKeyAccessRights, ReadOnlyWithoutCreateReadsEverythingElseWrites) {
  // Columns: readOnly/!create, readOnly/create, !readOnly/!create, !readOnly/create.
  const struct {
    RegRoot root;
    REGSAM expected[4];
  } cases[] = {
      {CurrentUser, {0x20009, 0x2000F, 0x2000F, 0x2000F}},
      {LocalMachine, {0x20009, 0x2000F, 0x2000F, 0x2000F}},
      {ClassesRoot, {0x20009, 0x2000F, 0x2000F, 0x2000F}},
      {Users, {0x20009, 0x2000F, 0x2000F, 0x2000F}},
      {LocalMachine32, {0x20209, 0x2020F, 0x2020F, 0x2020F}},
      {LocalMachine64, {0x20109, 0x2010F, 0x2010F, 0x2010F}},
      {6, {0x20009, 0x2000F, 0x2000F, 0x2000F}},
  };
  const bool flags[4][2] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(c.expected[i], RegKey::AccessRights(c.root, flags[i][0], flags[i][1]))
          << "root " << c.root << " readOnly " << flags[i][0] << " create " << flags[i][1];
    }
  }
}

// The view each root opens with, and how regedit names a key below it, on 32- and
// 64-bit Windows. LocalMachine is the process's own view: the 32-bit one in a 32-bit
// process.
TEST(RegKeyViews, EachRootsViewFlagAndTheNameRegeditShows) {
  constexpr bool k32BitProcess = sizeof(void*) == 4;
  const WString installer(u"Software\\Varnholt\\Common\\Installer");
  const struct {
    RegRoot root;
    REGSAM viewFlag;
    bool wow6432NodeOn64BitWindows;
    const char16_t* shown;  // on 64-bit Windows, where the two views differ
  } cases[] = {
      {LocalMachine32, KEY_WOW64_32KEY, true,
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Varnholt\\Common\\Installer"},
      {LocalMachine64, KEY_WOW64_64KEY, false,
       u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt\\Common\\Installer"},
      {LocalMachine, 0, k32BitProcess,
       k32BitProcess ? u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Varnholt\\Common\\Installer"
                     : u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt\\Common\\Installer"},
      {CurrentUser, 0, false, u"HKEY_CURRENT_USER\\Software\\Varnholt\\Common\\Installer"},
      {ClassesRoot, 0, false, u"HKEY_CLASSES_ROOT\\Software\\Varnholt\\Common\\Installer"},
      {Users, 0, false, u"HKEY_USERS\\Software\\Varnholt\\Common\\Installer"},
      {6, 0, false, u"(no root)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("root " + std::to_string(c.root));
    EXPECT_EQ(c.viewFlag, RegKey::ViewFlag(c.root));
    EXPECT_EQ(c.wow6432NodeOn64BitWindows, RegKey::ReadsWow6432Node(c.root, true));
    EXPECT_FALSE(RegKey::ReadsWow6432Node(c.root, false)) << "32-bit Windows has one view";
    EXPECT_EQ(std::u16string(c.shown), Text(RegKey::DisplayPath(c.root, installer, true)));
  }
  // On 32-bit Windows no view has a WOW6432Node; each key on the way is named alike, the
  // root alone by its name; "Software" is found whatever its case, and only as the
  // first part.
  const struct {
    RegRoot root;
    const char16_t* path;
    bool windows64;
    const char16_t* shown;
  } paths[] = {
      {LocalMachine32, u"Software\\Varnholt", false, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt"},
      {LocalMachine32, u"Software", true, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node"},
      {LocalMachine32, u"SOFTWARE\\x", true, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\x"},
      {LocalMachine32, u"software\\x", true, u"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\x"},
      {LocalMachine32, u"", true, u"HKEY_LOCAL_MACHINE"},
      {LocalMachine32, u"System\\Software", true, u"HKEY_LOCAL_MACHINE\\System\\Software"},
      {LocalMachine32, u"Softwares\\x", true, u"HKEY_LOCAL_MACHINE\\Softwares\\x"},
      {LocalMachine64, u"Software", true, u"HKEY_LOCAL_MACHINE\\SOFTWARE"},
      {CurrentUser, u"", true, u"HKEY_CURRENT_USER"},
  };
  for (const auto& c : paths) {
    EXPECT_EQ(std::u16string(c.shown),
              Text(RegKey::DisplayPath(c.root, WString(c.path), c.windows64)))
        << Printable(c.path) << " under root " << c.root;
  }
}

class RegKeyTest : public ::testing::Test {
 protected:
  RegistryScratch scratch{HKEY_CURRENT_USER, 0, kScratchName};
};

// The read rights really refuse a write, and the read-write ones allow it.
TEST_F(RegKeyTest, ReadAccessCannotSetValues) {
  for (bool readOnly : {true, false}) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              ::RegOpenKeyExW(HKEY_CURRENT_USER, Win(kScratchPath), 0,
                              RegKey::AccessRights(CurrentUser, readOnly, false), &key));
    EXPECT_EQ(readOnly ? ERROR_ACCESS_DENIED : ERROR_SUCCESS,
              scratch.setValue(key, u"written", REG_SZ, Bytes(u"x\0"s)))
        << "readOnly " << readOnly;
    DWORD size = 0;
    EXPECT_EQ(readOnly ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS,
              ::RegQueryValueExW(key, Win(u"written"), nullptr, nullptr, nullptr, &size));
    ::RegCloseKey(key);
  }
}

TEST_F(RegKeyTest, StringValuesReadAsStoredOtherTypesRefused) {
  const struct {
    const char* label;
    DWORD type;
    std::vector<BYTE> bytes;
    bool isText;
    std::u16string text;
  } cases[] = {
      {"REG_SZ with its zero", REG_SZ, Bytes(u"abc\0"s), true, u"abc"},
      {"REG_SZ without its zero", REG_SZ, Bytes(u"abc"s), true, u"abc"},
      {"REG_SZ with a zero inside", REG_SZ, Bytes(u"ab\0cd\0"s), true, u"ab"},
      {"REG_SZ with an odd byte count", REG_SZ, Bytes(u"abc"s, 'd'), true, u"abc"},
      {"REG_SZ of one byte", REG_SZ, Bytes(u""s, 'a'), true, u""},
      {"REG_SZ without data", REG_SZ, {}, true, u""},
      {"REG_SZ of a zero alone", REG_SZ, Bytes(u"\0"s), true, u""},
      {"REG_SZ beyond ASCII", REG_SZ, Bytes(u"Gr\u00FC\u00DFe \u20AC \U0001F600\0"s), true,
       u"Gr\u00FC\u00DFe \u20AC \U0001F600"},
      {"REG_EXPAND_SZ with its zero", REG_EXPAND_SZ, Bytes(u"%SystemRoot%\\vhssl\0"s), true,
       u"%SystemRoot%\\vhssl"},
      {"REG_EXPAND_SZ without its zero", REG_EXPAND_SZ, Bytes(u"%TEMP%"s), true, u"%TEMP%"},
      {"REG_DWORD", REG_DWORD, {0x41, 0, 0, 0}, false, u""},
      {"REG_MULTI_SZ", REG_MULTI_SZ, Bytes(u"a\0b\0\0"s), false, u""},
      {"REG_BINARY holding text", REG_BINARY, Bytes(u"text\0"s), false, u""},
      {"REG_NONE holding text", REG_NONE, Bytes(u"text\0"s), false, u""},
  };
  std::vector<std::u16string> names;
  for (const auto& c : cases) {
    names.push_back(u"value " +
                    std::u16string(c.label, c.label + std::char_traits<char>::length(c.label)));
    ASSERT_EQ(ERROR_SUCCESS, scratch.setValue(names.back().c_str(), c.type, c.bytes)) << c.label;
  }

  const RegKey key(CurrentUser, WString(kScratchName), true, false);
  const WString fallback(u"fallback");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.label);
    const WString name(names[i].c_str());
    if (c.isText) {
      EXPECT_EQ(c.text, Text(key.getStringValue(name)))
          << Printable(Text(key.getStringValue(name)));
      EXPECT_EQ(c.text, Text(key.getStringValue(name, &fallback, false)));
      EXPECT_EQ(c.text, Text(key.getStringValue(name, nullptr, true)));
    } else {
      try {
        key.getStringValue(name);
        ADD_FAILURE() << "a value of another type was read as text";
      } catch (const WinError& e) {
        ADD_FAILURE() << "WinError in place of InvalidOperation: " << e.what();
      } catch (const InvalidOperation& e) {
        EXPECT_STREQ("Invalid operation", e.what());
        ASSERT_NE(nullptr, e.getFile());
        EXPECT_STREQ(kRegKeySource, e.getFile());
      }
      EXPECT_EQ(u"fallback", Text(key.getStringValue(name, &fallback, false)));
      EXPECT_EQ(u"", Text(key.getStringValue(name, nullptr, false)));
    }
    // Read, so there, whatever its type.
    RegValueFacts facts;
    try {
      key.getStringValue(name, facts);
    } catch (const InvalidOperation&) {
    }
    EXPECT_EQ(facts.presence, RegPresence::Present);
    EXPECT_EQ(facts.type, c.type);
  }
}

TEST_F(RegKeyTest, MissingValueRaisesFileNotFoundOrGivesTheDefault) {
  const RegKey key(CurrentUser, WString(kScratchName), true, false);
  const WString name(u"VHSHAREDDIR");
  for (bool shortForm : {true, false}) {
    try {
      if (shortForm) {
        key.getStringValue(name);
      } else {
        key.getStringValue(name, nullptr, true);
      }
      ADD_FAILURE() << "a missing value was read";
    } catch (const WinError& e) {
      EXPECT_EQ(ERROR_FILE_NOT_FOUND, e.getOSError());
      EXPECT_EQ(7, e.getErrorCode());
      ASSERT_NE(nullptr, e.getFile());
      EXPECT_STREQ(kRegKeySource, e.getFile());
    }
  }
  RegValueFacts facts;
  facts.presence = RegPresence::Present;  // a read starts from nothing known
  EXPECT_THROW(key.getStringValue(name, facts), WinError);
  EXPECT_EQ(facts.presence, RegPresence::NotFound);
  const WString fallback(u"C:\\Program Files\\Varnholt\\Shared");
  EXPECT_EQ(Text(fallback), Text(key.getStringValue(name, &fallback, false)));
  EXPECT_EQ(u"", Text(key.getStringValue(name, nullptr, false)));
}

TEST_F(RegKeyTest, MissingKeyRaisesUnlessCreated) {
  for (bool readOnly : {true, false}) {
    for (const char16_t* subKey : {u"KivOsdepRegKey\\Absent", u"KivOsdepRegKey\\Absent\\Deeper"}) {
      SCOPED_TRACE(Printable(subKey));
      try {
        RegKey key(CurrentUser, WString(subKey), readOnly, false);
        ADD_FAILURE() << "a missing key was opened";
      } catch (const WinError& e) {
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, e.getOSError());
        EXPECT_EQ(7, e.getErrorCode());
      }
    }
  }

  for (bool readOnly : {true, false}) {
    {
      const RegKey created(CurrentUser, WString(u"KivOsdepRegKey\\Made\\Deeper"), readOnly, true);
      EXPECT_EQ(u"", Text(created.getStringValue(WString(u"anything"), nullptr, false)));
    }
    HKEY key = nullptr;
    EXPECT_EQ(
        ERROR_SUCCESS,
        ::RegOpenKeyExW(HKEY_CURRENT_USER, Win(u"Software\\Varnholt\\KivOsdepRegKey\\Made\\Deeper"),
                        0, KEY_READ, &key));
    if (key != nullptr) ::RegCloseKey(key);
    // Opening it again with create finds the same key, and its value.
    HKEY made = scratch.createSubKey(u"Made\\Deeper");
    ASSERT_EQ(ERROR_SUCCESS, scratch.setValue(made, u"where", REG_SZ, Bytes(u"deeper\0"s)));
    ::RegCloseKey(made);
    const RegKey again(CurrentUser, WString(u"KivOsdepRegKey\\Made\\Deeper"), readOnly, true);
    EXPECT_EQ(u"deeper", Text(again.getStringValue(WString(u"where"))));
  }
}

// The prefix and the sub-key are joined as they are, without a separator between.
TEST_F(RegKeyTest, PrefixRunsStraightIntoTheSubKey) {
  HKEY sub = scratch.createSubKey(u"Sub");
  ASSERT_EQ(ERROR_SUCCESS, scratch.setValue(sub, u"where", REG_SZ, Bytes(u"sub\0"s)));
  ::RegCloseKey(sub);

  const struct {
    const char16_t* prefix;
    const char16_t* subKey;
    bool found;
  } cases[] = {
      {nullptr, u"KivOsdepRegKey\\Sub", true},
      {u"Software\\Varnholt\\KivOsdepRegKey\\", u"Sub", true},
      {u"Software\\Varnholt\\KivOsdep", u"RegKey\\Sub", true},
      {u"", u"Software\\Varnholt\\KivOsdepRegKey\\Sub", true},
      {u"Software\\Varnholt", u"KivOsdepRegKey\\Sub", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix == nullptr ? std::string("default prefix") : Printable(c.prefix));
    if (c.found) {
      const RegKey key(CurrentUser, WString(c.subKey), true, false, c.prefix);
      EXPECT_EQ(u"sub", Text(key.getStringValue(WString(u"where"))));
    } else {
      ExpectWinError(ERROR_FILE_NOT_FOUND,
                     [&] { RegKey key(CurrentUser, WString(c.subKey), true, false, c.prefix); });
    }
  }
}

// A root past the table names no key: the constructor raises what the registry says
// of a null key handle.
TEST_F(RegKeyTest, RootBeyondTheTableRaisesTheNullKeyStatus) {
  HKEY unused = nullptr;
  const LONG nullKeyStatus = ::RegOpenKeyExW(nullptr, Win(kScratchPath), 0, KEY_READ, &unused);
  ASSERT_NE(ERROR_SUCCESS, nullKeyStatus);
  EXPECT_EQ(ERROR_INVALID_HANDLE, nullKeyStatus);
  for (RegRoot root : {RegRoot{6}, RegRoot{7}, RegRoot{0x80000001u}, RegRoot{0xFFFFFFFFu}}) {
    SCOPED_TRACE("root " + std::to_string(root));
    ExpectWinError(nullKeyStatus, [&] { RegKey key(root, WString(kScratchName), true, false); });
  }
}

// HKEY_LOCAL_MACHINE\Software as the 32-bit and the 64-bit view see it: a value
// written into one view is seen only through the root of that view.
class RegKeyViewsTest : public ::testing::Test {
 protected:
  RegistryScratch view64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, u"KivOsdepViews"};
  RegistryScratch view32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, u"KivOsdepViews"};
};

TEST_F(RegKeyViewsTest, EachRootSeesOnlyItsView) {
  ASSERT_EQ(ERROR_SUCCESS, view64.setValue(u"only64", REG_SZ, Bytes(u"written 64\0"s)));
  ASSERT_EQ(ERROR_SUCCESS, view32.setValue(u"only32", REG_SZ, Bytes(u"written 32\0"s)));
  ASSERT_EQ(ERROR_SUCCESS, view64.setValue(u"both", REG_SZ, Bytes(u"64\0"s)));
  ASSERT_EQ(ERROR_SUCCESS, view32.setValue(u"both", REG_SZ, Bytes(u"32\0"s)));

  const RegKey key64(LocalMachine64, WString(u"KivOsdepViews"), true, false);
  EXPECT_EQ(u"written 64", Text(key64.getStringValue(WString(u"only64"))));
  EXPECT_EQ(u"64", Text(key64.getStringValue(WString(u"both"))));
  ExpectWinError(ERROR_FILE_NOT_FOUND, [&] { key64.getStringValue(WString(u"only32")); });

  const RegKey key32(LocalMachine32, WString(u"KivOsdepViews"), true, false);
  EXPECT_EQ(u"written 32", Text(key32.getStringValue(WString(u"only32"))));
  EXPECT_EQ(u"32", Text(key32.getStringValue(WString(u"both"))));
  ExpectWinError(ERROR_FILE_NOT_FOUND, [&] { key32.getStringValue(WString(u"only64")); });

  // The plain root is the process's own view: why the locator names the 32-bit one.
  const RegKey own(LocalMachine, WString(u"KivOsdepViews"), true, false);
  EXPECT_EQ(sizeof(void*) == 8 ? u"64" : u"32", Text(own.getStringValue(WString(u"both"))));
}

TEST_F(RegKeyViewsTest, KeyInOneViewIsMissingInTheOther) {
  ::RegCloseKey(view64.createSubKey(u"Only64"));
  ::RegCloseKey(view32.createSubKey(u"Only32"));
  {
    const RegKey opened64(LocalMachine64, WString(u"KivOsdepViews\\Only64"), true, false);
    const RegKey opened32(LocalMachine32, WString(u"KivOsdepViews\\Only32"), true, false);
  }
  ExpectWinError(ERROR_FILE_NOT_FOUND, [] {
    RegKey key(LocalMachine32, WString(u"KivOsdepViews\\Only64"), true, false);
  });
  ExpectWinError(ERROR_FILE_NOT_FOUND, [] {
    RegKey key(LocalMachine64, WString(u"KivOsdepViews\\Only32"), true, false);
  });
  // Created through one view, the key appears in that view alone.
  { const RegKey made(LocalMachine64, WString(u"KivOsdepViews\\Made64"), true, true); }
  ExpectWinError(ERROR_FILE_NOT_FOUND, [] {
    RegKey key(LocalMachine32, WString(u"KivOsdepViews\\Made64"), true, false);
  });
  const RegKey again(LocalMachine64, WString(u"KivOsdepViews\\Made64"), true, false);
}

}  // namespace
