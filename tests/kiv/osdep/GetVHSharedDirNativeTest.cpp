// GetVHSharedDir over the stand-in: which source wins, what each gives unchanged,
// which view is read, and that only the foundation's own exceptions move the
// search on.
#include <gtest/gtest.h>
#include <windows.h>

#include <new>
#include <string>

#include "kiv/Exception.h"
#include "kiv/osdep/GetVHSharedDir.h"
#include "support/InstallerRegistry.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::kiv::WString;
using vh::kiv::osdep::GetVHSharedDir;
using vh::kiv::osdep::LocateVHSharedDir;
using vh::kiv::osdep::TraceVHSharedDir;
using vh::kiv::osdep::VHSharedDir;
using vh::kiv::osdep::VHSharedDirReading;
using vh::kiv::osdep::VHSharedDirSource;
using vh::kiv::osdep::VHSharedDirTrace;
using vhtest::SetInstallerNumber;
using vhtest::SetInstallerText;
using vhtest::SetInstallerValue;
using vhtest::Text;

class SharedDirNative : public ::testing::Test {
 protected:
  void SetUp() override { wt::SetProgramFilesPath("D:\\Apps"); }
  void TearDown() override { EXPECT_EQ(wt::OpenKeyCount(), 0u) << "a key was left open"; }
};

constexpr VHSharedDirSource kSharedDirValue = VHSharedDirSource::SharedDirValue;
constexpr VHSharedDirSource kVhDirValue = VHSharedDirSource::VhDirValue;
constexpr VHSharedDirSource kProgramFiles = VHSharedDirSource::ProgramFiles;

struct SourceCase {
  const char* name;
  void (*setUp)();
  const char16_t* expected;
  VHSharedDirSource source;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const SourceCase& c, std::ostream* out) { *out << c.name; }

// The rows follow the search order: VHSHAREDDIR as it stands, then VHDIR joined with Shared, then
// Program Files joined with Varnholt\Shared. A missing value, one that is not text or a failed
// read moves the search on; an empty text does not. The join puts in one backslash, none if the
// base already ends in one, and none if the base is empty.
const SourceCase kSourceCases[] = {
    {"SharedDirAsIs", [] { SetInstallerText(u"VHSHAREDDIR", u"E:\\VH\\Shared"); },
     u"E:\\VH\\Shared", kSharedDirValue},
    {"SharedDirTrailingBackslashStays",
     [] { SetInstallerText(u"VHSHAREDDIR", u"E:\\VH\\Shared\\"); }, u"E:\\VH\\Shared\\",
     kSharedDirValue},
    {"SharedDirEmptyIsTheResult",
     [] {
       // VHDIR is set as well, so treating the empty value as missing would show up as
       // E:\VH\Shared.
       SetInstallerText(u"VHSHAREDDIR", u"");
       SetInstallerText(u"VHDIR", u"E:\\VH");
     },
     u"", kSharedDirValue},
    {"SharedDirExpandSzUnexpanded",
     [] { SetInstallerText(u"VHSHAREDDIR", u"%ProgramFiles%\\VH", REG_EXPAND_SZ); },
     u"%ProgramFiles%\\VH", kSharedDirValue},
    {"SharedDirMissingVhDirJoined", [] { SetInstallerText(u"VHDIR", u"E:\\VH"); },
     u"E:\\VH\\Shared", kVhDirValue},
    {"SharedDirNumberVhDirJoined",
     [] {
       SetInstallerNumber(u"VHSHAREDDIR", 3);
       SetInstallerText(u"VHDIR", u"E:\\VH");
     },
     u"E:\\VH\\Shared", kVhDirValue},
    {"SharedDirBinaryVhDirJoined",
     [] {
       SetInstallerValue(KEY_WOW64_32KEY, u"VHSHAREDDIR", REG_BINARY, "\x01\x02", 2);
       SetInstallerText(u"VHDIR", u"E:\\VH");
     },
     u"E:\\VH\\Shared", kVhDirValue},
    {"VhDirTrailingBackslashNotDoubled", [] { SetInstallerText(u"VHDIR", u"E:\\VH\\"); },
     u"E:\\VH\\Shared", kVhDirValue},
    {"VhDirEmptyGivesRelativeShared", [] { SetInstallerText(u"VHDIR", u""); }, u"Shared",
     kVhDirValue},
    {"KeyMissingProgramFiles", [] {}, u"D:\\Apps\\Varnholt\\Shared", kProgramFiles},
    {"NoUsableValueProgramFiles",
     [] {
       // Both values exist but are numbers, so each is passed over in turn and the search reaches
       // Program Files.
       SetInstallerNumber(u"VHSHAREDDIR", 1);
       SetInstallerNumber(u"VHDIR", 2);
     },
     u"D:\\Apps\\Varnholt\\Shared", kProgramFiles},
    {"ProgramFilesTrailingBackslashNotDoubled", [] { wt::SetProgramFilesPath("D:\\Apps\\"); },
     u"D:\\Apps\\Varnholt\\Shared", kProgramFiles},
    // The folder's current path, where an administrator may have moved it, not its default.
    {"ProgramFilesCurrentPathNotTheDefault",
     [] { wt::SetDefaultProgramFilesPath("C:\\Program Files"); }, u"D:\\Apps\\Varnholt\\Shared",
     kProgramFiles},
    // S_FALSE, the shell's answer for a folder that does not exist, is a success with an
    // empty path: the join alone is the result, a relative path that the module refuses.
    {"ProgramFilesMissingGivesTheJoinAlone", [] { wt::SetProgramFilesMissing(true); },
     u"Varnholt\\Shared", kProgramFiles},
    {"OpenRefusedFallsBackToVhDir",
     [] {
       // Only the first open is refused. VHDIR is still found, so the second source opens the key
       // again for itself, and E:\first must not appear in the result.
       SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
       SetInstallerText(u"VHDIR", u"E:\\VH");
       wt::FailNth(wt::Call::RegOpen, 1, ERROR_ACCESS_DENIED);
     },
     u"E:\\VH\\Shared", kVhDirValue},
    {"QueryFailingTwiceFallsBackToProgramFiles",
     [] {
       // The first source already fails at its open and never queries. The first query of the run
       // is therefore the one for VHDIR, and failing that leaves Program Files.
       SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
       SetInstallerText(u"VHDIR", u"E:\\VH");
       wt::FailNth(wt::Call::RegOpen, 1, ERROR_ACCESS_DENIED);
       wt::FailNth(wt::Call::RegQuery, 1, ERROR_ACCESS_DENIED);
     },
     u"D:\\Apps\\Varnholt\\Shared", kProgramFiles},
};

class SharedDirSources : public SharedDirNative,
                         public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SharedDirSources, GivesTheFirstUsableSourceUnchanged) {
  // Runs after the fixture's SetUp, so a row may replace the D:\Apps set there.
  GetParam().setUp();
  EXPECT_EQ(Text(GetVHSharedDir(true)), GetParam().expected);
}

// The companion gives the same directory, and names the source that gave it.
TEST_P(SharedDirSources, NamesTheSourceThatGaveIt) {
  GetParam().setUp();
  const VHSharedDir found = LocateVHSharedDir(true);
  EXPECT_EQ(Text(found.path), GetParam().expected);
  EXPECT_EQ(found.source, GetParam().source);
}

// The trace reads every source as the locator does: it gives the same directory from
// the same source, came to each source before it, and says why it passed them over.
TEST_P(SharedDirSources, TraceAgreesWithTheLocator) {
  GetParam().setUp();
  const VHSharedDirTrace trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
  ASSERT_TRUE(trace.found.has_value());
  EXPECT_FALSE(trace.error.has_value());
  EXPECT_EQ(Text(trace.found->path), GetParam().expected);
  EXPECT_EQ(trace.found->source, GetParam().source);
  // True until the source that gave the directory has been met. For a VHDIR row, reading 0 must be
  // reached and passed over, reading 1 reached and giving, and reading 2 neither, which relies on
  // the readings being in search order.
  bool before = true;
  for (const VHSharedDirReading& r : trace.readings) {
    SCOPED_TRACE(static_cast<int>(r.source));
    const bool gave = r.source == GetParam().source;
    EXPECT_EQ(r.reached, before);
    EXPECT_EQ(r.gave, gave);
    if (before && !gave) {
      EXPECT_TRUE(r.passedOver.has_value());
    }
    if (gave) {
      ASSERT_TRUE(r.path.has_value());
      // The reading's path is the finished one, after the join, and not the raw value.
      EXPECT_EQ(Text(*r.path), GetParam().expected);
      before = false;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedDirSources, ::testing::ValuesIn(kSourceCases),
                         [](const ::testing::TestParamInfo<SourceCase>& info) {
                           // The row's name becomes part of the test's name, so it must be unique
                           // in the table and made of letters and digits only.
                           return std::string(info.param.name);
                         });

// Both views hold a value, so the result shows which one was read and not merely that something
// was found.
TEST_F(SharedDirNative, FormWithoutArgumentReadsThe32BitView) {
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in64", REG_SZ, KEY_WOW64_64KEY);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in32", REG_SZ, KEY_WOW64_32KEY);
  EXPECT_EQ(Text(GetVHSharedDir()), u"E:\\in32");
}

TEST_F(SharedDirNative, ViewsOfA64BitProcess) {
  // In a 64-bit process the argument false reads the 64-bit view. The 32-bit value added halfway
  // must change the answer for true and leave the one for false as it was.
  wt::SetProcessIs32Bit(false);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in64", REG_SZ, KEY_WOW64_64KEY);
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"D:\\Apps\\Varnholt\\Shared")
      << "a value in the 64-bit view only must not be seen through the 32-bit one";
  EXPECT_EQ(Text(GetVHSharedDir(false)), u"E:\\in64");
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in32", REG_SZ, KEY_WOW64_32KEY);
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"E:\\in32");
  EXPECT_EQ(Text(GetVHSharedDir(false)), u"E:\\in64");
}

TEST_F(SharedDirNative, OwnViewOfA32BitProcessIsThe32BitView) {
  // The same two values as in the test above, but false now gives the 32-bit one: it asks for the
  // process's own view, not for the 64-bit view.
  wt::SetProcessIs32Bit(true);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in64", REG_SZ, KEY_WOW64_64KEY);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in32", REG_SZ, KEY_WOW64_32KEY);
  EXPECT_EQ(Text(GetVHSharedDir(false)), u"E:\\in32");
}

// Every step adds or changes a source that ranks at least as high as the one that gave the last
// answer, so a remembered result would show as the previous path.
TEST_F(SharedDirNative, EveryCallReadsTheRegistryAgain) {
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"D:\\Apps\\Varnholt\\Shared");
  SetInstallerText(u"VHDIR", u"E:\\VH");
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"E:\\VH\\Shared");
  SetInstallerText(u"VHSHAREDDIR", u"E:\\one");
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"E:\\one");
  SetInstallerText(u"VHSHAREDDIR", u"E:\\two");
  EXPECT_EQ(Text(GetVHSharedDir(true)), u"E:\\two");
}

// What each source held, how far its read got and why it was passed over, for a
// caller that shows them; the sources after the one that gave it are read too.
TEST_F(SharedDirNative, TraceSaysWhatEachSourceHeldAndWhy) {
  SetInstallerNumber(u"VHSHAREDDIR", 3);
  SetInstallerText(u"VHDIR", u"E:\\VH");
  VHSharedDirTrace trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
  // The readings are indexed in search order: VHSHAREDDIR, VHDIR, Program Files. This reference
  // and the two below point into trace, which is assigned anew further down, so the later checks
  // index trace.readings afresh.
  const VHSharedDirReading& number = trace.readings[0];
  EXPECT_TRUE(number.keyOpened);
  EXPECT_TRUE(number.value.found);
  EXPECT_TRUE(number.value.read);
  EXPECT_EQ(number.value.type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(number.value.size, 4u);
  // The value's four bytes were read, yet there is no text from them. No system call failed, so
  // osError stays 0 and the reason stands in passedOver alone.
  EXPECT_FALSE(number.read.has_value());
  ASSERT_TRUE(number.passedOver.has_value());
  EXPECT_EQ(Text(*number.passedOver), "Invalid operation");
  EXPECT_EQ(number.osError, 0);
  const VHSharedDirReading& vhDir = trace.readings[1];
  ASSERT_TRUE(vhDir.read.has_value());
  EXPECT_EQ(Text(*vhDir.read), u"E:\\VH");
  EXPECT_EQ(vhDir.value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_TRUE(vhDir.gave);
  const VHSharedDirReading& programFiles = trace.readings[2];
  // The search had already ended at VHDIR, but this source is still read and its path joined, so a
  // caller can show what it would have given.
  EXPECT_FALSE(programFiles.reached);
  ASSERT_TRUE(programFiles.read.has_value());
  EXPECT_EQ(Text(*programFiles.read), u"D:\\Apps");
  ASSERT_TRUE(programFiles.path.has_value());
  EXPECT_EQ(Text(*programFiles.path), u"D:\\Apps\\Varnholt\\Shared");

  // A value that is not there, and then no key at all: the system's error, by number.
  vhtest::RemoveVarnholtKeys();
  // Writing VHDIR brings the key back without VHSHAREDDIR, so the open succeeds and only the value
  // is missing.
  SetInstallerText(u"VHDIR", u"E:\\VH");
  trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
  EXPECT_TRUE(trace.readings[0].keyOpened);
  EXPECT_FALSE(trace.readings[0].value.found);
  EXPECT_EQ(trace.readings[0].osError, ERROR_FILE_NOT_FOUND);
  vhtest::RemoveVarnholtKeys();
  trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
  // Now the key itself is gone. The system's error is the same number as for a missing value, so
  // keyOpened is what tells the two apart.
  for (int i = 0; i < 2; ++i) {
    EXPECT_FALSE(trace.readings[i].keyOpened);
    EXPECT_EQ(trace.readings[i].osError, ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(trace.readings[i].passedOver.has_value());
  }
  EXPECT_TRUE(trace.readings[2].gave);

  // Only the view asked for: the 64-bit view holds nothing here.
  SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
  trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine64);
  EXPECT_EQ(trace.found->source, kProgramFiles);
  EXPECT_FALSE(trace.readings[0].keyOpened);
}

// Whether the key and each value are there, as the trace says it for a caller that
// shows them: missing, there, or there but refused, whatever refused it.
TEST_F(SharedDirNative, TraceSaysWhetherTheKeyAndEachValueAreThere) {
  using vh::kiv::osdep::RegPresence;
  constexpr RegPresence kNotFound = RegPresence::NotFound;
  constexpr RegPresence kPresent = RegPresence::Present;
  constexpr RegPresence kUnreadable = RegPresence::Unreadable;
  const struct {
    const char* name;
    void (*setUp)();
    RegPresence key;        // as the first source's open found it
    RegPresence values[2];  // VHSHAREDDIR, VHDIR
  } cases[] = {
      {"no key", [] {}, kNotFound, {kNotFound, kNotFound}},
      {"key without values",
       [] { SetInstallerText(u"Other", u"x"); },
       kPresent,
       {kNotFound, kNotFound}},
      {"a number and a text",
       [] {
         SetInstallerNumber(u"VHSHAREDDIR", 3);
         SetInstallerText(u"VHDIR", u"E:\\VH");
       },
       kPresent,
       {kPresent, kPresent}},
      {"key refused",
       [] {
         SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
         SetInstallerText(u"VHDIR", u"E:\\VH");
         wt::FailNth(wt::Call::RegOpen, 1, ERROR_ACCESS_DENIED);
       },
       kUnreadable,
       {kNotFound, kPresent}},
      {"size query refused",
       [] {
         SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
         wt::FailNth(wt::Call::RegQuery, 1, ERROR_ACCESS_DENIED);
       },
       kPresent,
       {kUnreadable, kNotFound}},
      {"data read failed",
       [] {
         SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
         wt::FailNth(wt::Call::RegQuery, 2, ERROR_MORE_DATA);
       },
       kPresent,
       {kUnreadable, kNotFound}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vhtest::RemoveVarnholtKeys();
    c.setUp();
    const VHSharedDirTrace trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
    wt::ClearFailures();
    EXPECT_EQ(trace.readings[0].key, c.key);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(trace.readings[i].value.presence, c.values[i]) << "value " << i;
    }
    EXPECT_EQ(trace.readings[2].key, kNotFound) << "the Program Files folder has no key";
  }
}

// Any root: the locator reads the key under the root it is given, the 64-bit view
// included, and the bool form is the same as its root.
TEST_F(SharedDirNative, LocatorReadsUnderTheRootItIsGiven) {
  wt::SetProcessIs32Bit(false);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in64", REG_SZ, KEY_WOW64_64KEY);
  SetInstallerText(u"VHSHAREDDIR", u"E:\\in32", REG_SZ, KEY_WOW64_32KEY);
  EXPECT_EQ(Text(LocateVHSharedDir(vh::kiv::osdep::LocalMachine64).path), u"E:\\in64");
  EXPECT_EQ(Text(LocateVHSharedDir(vh::kiv::osdep::LocalMachine32).path), u"E:\\in32");
  EXPECT_EQ(Text(LocateVHSharedDir(vh::kiv::osdep::LocalMachine).path), u"E:\\in64");
  EXPECT_EQ(Text(LocateVHSharedDir(true).path), u"E:\\in32");
  EXPECT_EQ(Text(LocateVHSharedDir(false).path), u"E:\\in64");
  EXPECT_EQ(LocateVHSharedDir(vh::kiv::osdep::CurrentUser).source, kProgramFiles)
      << "the installer's key is read under HKEY_LOCAL_MACHINE only when asked";
}

// With no source left, the trace has what the locator raises.
TEST_F(SharedDirNative, TraceOfNoSourceHasTheLocatorsError) {
  // No installer value is set in this test, so once the shell's folder call fails there is no
  // source left.
  wt::FailNth(wt::Call::ShellFolder, 1);
  const VHSharedDirTrace trace = TraceVHSharedDir(vh::kiv::osdep::LocalMachine32);
  EXPECT_FALSE(trace.found.has_value());
  ASSERT_TRUE(trace.error.has_value());
  EXPECT_EQ(Text(*trace.error), "Not found: Varnholt Shared Directory");
  // The last source was tried and held nothing; reached says that the search came to it, not that
  // it gave anything.
  EXPECT_TRUE(trace.readings[2].reached);
  EXPECT_FALSE(trace.readings[2].read.has_value());
}

TEST_F(SharedDirNative, NoSourceRaisesNotFound2) {
  wt::FailNth(wt::Call::ShellFolder, 1);
  try {
    GetVHSharedDir(true);
    FAIL() << "no exception";
  } catch (const vh::kiv::exception::NotFound2& e) {
    EXPECT_STREQ(e.what(), "Not found: Varnholt Shared Directory");
    // NotFound2 shares its code with NotFound, so code that compares error codes sees no
    // difference between them.
    EXPECT_EQ(e.getErrorCode(), vh::kiv::exception::NotFound().getErrorCode());
    ASSERT_NE(e.getFile(), nullptr);
    EXPECT_STREQ(e.getFile(), "kiv/osdep/GetVHSharedDir.cpp");
  }
}

// Running out of memory ends the search: at no allocation may the later sources
// be tried instead (their values differ, so a swallowed bad_alloc would show).
TEST_F(SharedDirNative, MemoryExhaustionIsNotSwallowed) {
  SetInstallerText(u"VHSHAREDDIR", u"E:\\first");
  SetInstallerText(u"VHDIR", u"E:\\VH");
  unsigned raised = 0;
  // Fails the first allocation, then the second, and so on, until a run ends without reaching the
  // k-th. If a full run makes 3 allocations, k = 4 is the first that nothing reaches, and the loop
  // stops there; 200 is only a cap.
  for (unsigned k = 1; k < 200; ++k) {
    SCOPED_TRACE("task allocation " + std::to_string(k));
    // Counts start anew in each round, so k means the k-th allocation of this one call.
    wt::ResetCallCounts();
    wt::FailNth(wt::Call::TaskAlloc, k);
    try {
      const WString result = GetVHSharedDir(true);
      // A run that does not raise must still give the first source's value; E:\VH\Shared or a path
      // under D:\Apps would mean that the search went on after the failure.
      EXPECT_EQ(Text(result), u"E:\\first");
    } catch (const std::bad_alloc&) {
      ++raised;
    }
    const bool failureHappened = wt::CallCount(wt::Call::TaskAlloc) >= k;
    wt::ClearFailures();
    // Holds after a raise as well: the key must be closed while the exception unwinds.
    EXPECT_EQ(wt::OpenKeyCount(), 0u);
    if (!failureHappened) break;
  }
  // Keeps the test from passing on nothing, as it would if no allocation had been made to fail.
  EXPECT_GT(raised, 0u) << "no task allocation of the first source could be failed";
}

}  // namespace
