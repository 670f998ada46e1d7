// The module's start-up cases, written once: what each sets up (the installer's
// registry values, the fixture libraries and where they lie, the environment) and how
// the start must end (the entry's result, whether VHSSLINIT_Init ran and what it
// returned, the log line, whether the library stays loaded, the debug-output line).
// Four programs run them, each laying a case out with its own means and checking what
// it can see of the outcome:
//   ModuleEntryNativeTest.cpp  in-process over the stand-in, the server stand-ins'
//                              records read back
//   ModuleEntryWin32Test.cpp   under Wine: the sample host vhhost as a child process,
//                              its output and debug output read
//   AppwebWin32Test.cpp        under Wine: the real server, its log, its exit status and
//                              a page fetched over HTTP
//   VhsslcheckStartupWin32Test.cpp
//                              under Wine: the check tool, which must agree with the
//                              module (tests/tools/vhsslcheck)
// kStartupCases is run by all four. The few cases that only some of them can make are
// kept apart at the end, each table named for why.
//
// Paths are patterns, filled in by StartupScene for the case's scratch directory:
//   <dir>      the case's directory, a Windows path with a drive ("C:\...\name")
//   <fdir>     the same with forward slashes ("C:/.../name")
//   <drive>    its drive ("C:"); <tail> the rest after the separator, <ftail> the same
//              with forward slashes
//   <rooted>   <dir> without its drive ("\...\name"); <frooted> with forward slashes
//   <cwd>      the working directory of the start: <dir>\cwd
//   <pf>       the Program Files folder the module falls back on
//   <PATH>     (in a variable's value) the variable's value before the case
//   <unc>      <dir> reached as a network name, through the share the Windows runs
//              make of the scratch directories ("\\localhost\vhssl-scratch\name");
//              <func> the same with forward slashes
#pragma once

#include <windows.h>

#include <ostream>

#include "support/ModuleView.h"

namespace vhtest {

// VHSSLINIT_Init was not called.
constexpr int kNoCall = 0x7fffffff;

// A value below HKLM\Software\Varnholt\Common\Installer.
struct InstallerValue {
  const char16_t* name = nullptr;
  DWORD type = REG_SZ;             // REG_SZ, REG_EXPAND_SZ or REG_DWORD
  const char16_t* text = nullptr;  // a path pattern, for the string types
  DWORD number = 0;                // for REG_DWORD
  REGSAM view = kModuleView;       // the view the module reads, or kOtherView
};

// What a case puts where: <at> is a directory pattern.
enum class Put {
  Library,  // `variant`'s vhsslinit.dll as <at>\vhssl\vhsslinit.dll
  // The same below where the ANSI code page's best fit of <at> leads, where that is
  // another folder than <at> (a look-alike letter, a separator); nothing elsewhere.
  LibraryWhereAnsiNameLeads,
  LibraryAndDependency,      // withdep's vhsslinit.dll with its vhssldep.dll in <at>\vhssl
  LibraryWithoutDependency,  // withdep's vhsslinit.dll alone in <at>\vhssl
  LibraryForOtherMachine,    // a vhsslinit.dll built for another machine, in <at>\vhssl
  PlantedDependency,         // planted's vhssldep.dll (its value fails the start) in <at>
  File,                      // a plain file named <at>
};

struct Installed {
  Put put = Put::Library;
  const char* variant = nullptr;  // for Library and LibraryWhereAnsiNameLeads
  const char16_t* at = nullptr;
};

// A failure that only a stand-in can make.
enum class Fault {
  None,
  NoStage,           // the server cannot create the stage
  InnerJoinNull,     // the server's first path join gives null
  OuterJoinNull,     // the server's second path join gives null
  ShellFolderFails,  // the shell gives no Program Files folder
  // The Program Files folder does not exist: the shell answers S_FALSE, a success,
  // with an empty path.
  ProgramFilesMissing,
  ConversionFails,  // the conversion of the directory to the ANSI code page fails
};

// What is left of the SSL start-up library once the entry has returned.
enum class Library {
  NotLoaded,  // never loaded
  Released,   // loaded, and released again by the module
  Kept,       // loaded for the life of the server
};

struct StartupCase {
  const char* name;

  // Set-up.
  InstallerValue values[3] = {};
  int valueCount = 0;
  Installed installs[3] = {};
  int installCount = 0;
  const char16_t* variable = nullptr;  // set for the start, to `variableValue`
  const char16_t* variableValue = nullptr;
  // A library path that the ordinary loader does load from <cwd> (a path relative to
  // it or rooted without a drive, or a library whose dependency only <cwd> or PATH
  // holds): the case shows that the module still does not load it. Null: none.
  const char16_t* plantedReachable = nullptr;
  Fault fault = Fault::None;
  // The loader refuses the LOAD_LIBRARY_SEARCH_ flags with ERROR_INVALID_PARAMETER, as
  // Windows 7 and Server 2008 R2 without KB2533623 do: the stand-in's switch, or a host
  // that wraps the module's loader calls.
  bool searchFlagsRefused = false;
  // The server's join keeps a network name's leading pair of separators (Appweb's
  // collapses it): a host that joins so.
  bool joinKeepsUnc = false;

  // Outcome.
  int result = 0;  // 0 started, -16 no stage, -19 could not initialise
  int initReturns = kNoCall;
  const char* logText = nullptr;  // after "Could not load VhSslInit shared library: "
  DWORD logError = 0;             // nonzero: the log text is this error's system text
  Library libraryAfter = Library::NotLoaded;
  // The server's two path joins, checked where they can be read (the stand-ins
  // record them): patterns, "(null)" for a join that gave null; null: not checked.
  const char16_t* joins[2] = {nullptr, nullptr};
  // The path in the module's debug-output line (in the ANSI code page); null: no line.
  const char16_t* debugPath = nullptr;
  DWORD debugError = 0;  // the load's error in that line; 0: the path was refused unloaded
  // The path handed to the loader (in the ANSI code page), checked where the loader's
  // calls can be watched; null: not checked.
  const char16_t* loaderPath = nullptr;
  // The load beside the library was refused with ERROR_INVALID_PARAMETER and made once
  // more with LOAD_WITH_ALTERED_SEARCH_PATH, which the debug output says first.
  bool loadedAgain = false;
  // The ANSI code pages (numbers, each followed by a blank) in which the server's join
  // cannot read the shared directory, the first value's: the module joins in UTF-16 and
  // says why first in its debug output. `replacedIn`: the page lacks a character of it;
  // `lookalikeIn`: a character of it is written with a byte below 0x80. A directory the
  // page cannot hold whole (the scratch directory itself, say) counts as replaced.
  const char* replacedIn = "";
  const char* lookalikeIn = "";

  constexpr explicit StartupCase(const char* caseName) : name(caseName) {}

  // Set-up.
  constexpr StartupCase value(const char16_t* valueName, const char16_t* pattern,
                              DWORD type = REG_SZ, REGSAM view = kModuleView) const {
    StartupCase c = *this;
    c.values[c.valueCount++] = {valueName, type, pattern, 0, view};
    return c;
  }
  constexpr StartupCase sharedDir(const char16_t* pattern) const {
    return value(u"VHSHAREDDIR", pattern);
  }
  constexpr StartupCase vhDir(const char16_t* pattern) const { return value(u"VHDIR", pattern); }
  constexpr StartupCase number(const char16_t* valueName, DWORD n) const {
    StartupCase c = *this;
    c.values[c.valueCount++] = {valueName, REG_DWORD, nullptr, n, kModuleView};
    return c;
  }
  constexpr StartupCase put(Put what, const char16_t* at, const char* variant = nullptr) const {
    StartupCase c = *this;
    c.installs[c.installCount++] = {what, variant, at};
    return c;
  }
  constexpr StartupCase library(const char* variant, const char16_t* at) const {
    return put(Put::Library, at, variant);
  }
  constexpr StartupCase environment(const char16_t* name, const char16_t* pattern) const {
    StartupCase c = *this;
    c.variable = name;
    c.variableValue = pattern;
    return c;
  }
  constexpr StartupCase planted(const char16_t* pattern) const {
    StartupCase c = *this;
    c.plantedReachable = pattern;
    return c;
  }
  constexpr StartupCase refusingSearchFlags() const {
    StartupCase c = *this;
    c.searchFlagsRefused = true;
    return c;
  }
  constexpr StartupCase keepingUncNames() const {
    StartupCase c = *this;
    c.joinKeepsUnc = true;
    return c;
  }
  constexpr StartupCase with(Fault f) const {
    StartupCase c = *this;
    c.fault = f;
    return c;
  }

  // Outcome.
  constexpr StartupCase starts(int returned) const {
    StartupCase c = *this;
    c.result = 0;
    c.initReturns = returned;
    c.libraryAfter = Library::Kept;
    return c;
  }
  constexpr StartupCase fails(const char* text) const {
    StartupCase c = *this;
    c.result = -19;
    c.logText = text;
    return c;
  }
  constexpr StartupCase failsWith(DWORD error) const {
    StartupCase c = *this;
    c.result = -19;
    c.logError = error;
    return c;
  }
  // The load failed: the log's fixed line, and the debug line with the load's error.
  constexpr StartupCase loadFails(const char16_t* path, DWORD error) const {
    StartupCase c = fails("load() failed");
    c.debugPath = path;
    c.debugError = error;
    return c;
  }
  // The path is not fully qualified: refused without a load.
  constexpr StartupCase refused(const char16_t* path) const { return loadFails(path, 0); }
  constexpr StartupCase noStage() const {
    StartupCase c = *this;
    c.result = -16;
    return c;
  }
  constexpr StartupCase released(int returned = kNoCall) const {
    StartupCase c = *this;
    c.libraryAfter = Library::Released;
    c.initReturns = returned;
    return c;
  }
  constexpr StartupCase handsLoader(const char16_t* path) const {
    StartupCase c = *this;
    c.loaderPath = path;
    return c;
  }
  constexpr StartupCase loadsAgain() const {
    StartupCase c = *this;
    c.loadedAgain = true;
    return c;
  }
  constexpr StartupCase joinsInUtf16(const char* replaced, const char* lookalike = "") const {
    StartupCase c = *this;
    c.replacedIn = replaced;
    c.lookalikeIn = lookalike;
    return c;
  }
  constexpr StartupCase joined(const char16_t* first, const char16_t* second = nullptr) const {
    StartupCase c = *this;
    c.joins[0] = first;
    c.joins[1] = second;
    return c;
  }
};

// A case's name in GoogleTest's messages.
inline void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

inline constexpr StartupCase kStartupCases[] = {
    // Where the library is found: VHSHAREDDIR, written in any of the ways an installer
    // or an administrator may write a directory.
    StartupCase("SharedDirValue")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .starts(1)
        .joined(u"<dir>\\shared\\vhssl", u"<dir>\\shared\\vhssl\\vhsslinit"),
    StartupCase("SharedDirWithTrailingBackslash")
        .sharedDir(u"<dir>\\shared\\")
        .library("ret1", u"<dir>\\shared")
        .starts(1)
        .joined(u"<dir>\\shared\\vhssl", u"<dir>\\shared\\vhssl\\vhsslinit"),
    // The loader is handed backslashes whatever the join gave: Windows searches a
    // library's folder for its imports only then.
    StartupCase("SharedDirWithForwardSlashes")
        .sharedDir(u"<fdir>/shared")
        .library("ret1", u"<dir>\\shared")
        .starts(1)
        .joined(u"<fdir>/shared/vhssl", u"<fdir>/shared/vhssl/vhsslinit")
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll"),
    // The separators are turned before ".dll" is added, so the dot in a directory on
    // the way does not count.
    StartupCase("SharedDirWithForwardSlashesAndDottedDirectory")
        .sharedDir(u"<fdir>/v1.2/shared")
        .library("ret2", u"<dir>\\v1.2\\shared")
        .starts(2)
        .joined(u"<fdir>/v1.2/shared/vhssl", u"<fdir>/v1.2/shared/vhssl/vhsslinit")
        .handsLoader(u"<dir>\\v1.2\\shared\\vhssl\\vhsslinit.dll"),
    // The server joins with the first separator it sees and makes all alike.
    StartupCase("SharedDirWithSlashFirstThenBackslashes")
        .sharedDir(u"<drive>/<tail>\\shared")
        .library("ret1", u"<dir>\\shared")
        .starts(1)
        .joined(u"<fdir>/shared/vhssl", u"<fdir>/shared/vhssl/vhsslinit")
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll"),
    StartupCase("SharedDirWithBackslashFirstThenSlashes")
        .sharedDir(u"<drive>\\<ftail>/shared")
        .library("ret1", u"<dir>\\shared")
        .starts(1)
        .joined(u"<dir>\\shared\\vhssl", u"<dir>\\shared\\vhssl\\vhsslinit"),
    // Expanded, the value would name the directory holding the ret2 library.
    StartupCase("SharedDirExpandSzIsNotExpanded")
        .value(u"VHSHAREDDIR", u"<dir>\\%VH_E2E_SHARED%", REG_EXPAND_SZ)
        .library("ret1", u"<dir>\\%VH_E2E_SHARED%")
        .library("ret2", u"<dir>\\expanded")
        .environment(u"VH_E2E_SHARED", u"expanded")
        .starts(1)
        .joined(u"<dir>\\%VH_E2E_SHARED%\\vhssl", u"<dir>\\%VH_E2E_SHARED%\\vhssl\\vhsslinit"),
    // The later sources: VHDIR with Shared joined on, then the Program Files folder.
    StartupCase("SharedDirMissingUsesVhDir")
        .vhDir(u"<dir>\\root")
        .library("ret2", u"<dir>\\root\\Shared")
        .starts(2)
        .joined(u"<dir>\\root\\Shared\\vhssl", u"<dir>\\root\\Shared\\vhssl\\vhsslinit"),
    StartupCase("SharedDirNumberUsesVhDir")
        .number(u"VHSHAREDDIR", 7)
        .vhDir(u"<dir>\\root")
        .library("ret1", u"<dir>\\shared")
        .library("ret2", u"<dir>\\root\\Shared")
        .starts(2)
        .joined(u"<dir>\\root\\Shared\\vhssl"),
    StartupCase("VhDirWithTrailingBackslash")
        .vhDir(u"<dir>\\root\\")
        .library("ret1", u"<dir>\\root\\Shared")
        .starts(1)
        .joined(u"<dir>\\root\\Shared\\vhssl"),
    StartupCase("VhDirWithForwardSlashes")
        .vhDir(u"<fdir>/root")
        .library("ret2", u"<dir>\\root\\Shared")
        .starts(2)
        .joined(u"<fdir>/root/Shared/vhssl"),
    StartupCase("ValueInTheOtherViewOnlyIsNotUsed")
        .value(u"VHSHAREDDIR", u"<dir>\\shared", REG_SZ, kOtherView)
        .library("ret1", u"<dir>\\shared")
        .library("ret2", u"<pf>\\Varnholt\\Shared")
        .starts(2)
        .joined(u"<pf>\\Varnholt\\Shared\\vhssl"),
    StartupCase("KeyMissingUsesProgramFiles")
        .library("ret1", u"<pf>\\Varnholt\\Shared")
        .starts(1)
        .joined(u"<pf>\\Varnholt\\Shared\\vhssl"),
    StartupCase("NoUsableValueUsesProgramFiles")
        .number(u"VHSHAREDDIR", 1)
        .number(u"VHDIR", 2)
        .library("ret1", u"<dir>\\root\\Shared")
        .library("retm1", u"<pf>\\Varnholt\\Shared")
        .starts(-1)
        .joined(u"<pf>\\Varnholt\\Shared\\vhssl"),

    // The library and its start-up function.
    StartupCase("LibraryMissing")
        .sharedDir(u"<dir>\\shared")
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND)
        .joined(u"<dir>\\shared\\vhssl"),
    StartupCase("LibraryWithoutStartFunction")
        .sharedDir(u"<dir>\\shared")
        .library("noinit", u"<dir>\\shared")
        .failsWith(ERROR_PROC_NOT_FOUND)
        .released(),
    StartupCase("StartFunctionReturns0")
        .sharedDir(u"<dir>\\shared")
        .library("ret0", u"<dir>\\shared")
        .fails("VHSSLINIT failed")
        .released(0),
    StartupCase("StartFunctionReturnsMinus1")
        .sharedDir(u"<dir>\\shared")
        .library("retm1", u"<dir>\\shared")
        .starts(-1),
    StartupCase("StartFunctionReturns2")
        .sharedDir(u"<dir>\\shared")
        .library("ret2", u"<dir>\\shared")
        .starts(2),
    StartupCase("LibraryForAnotherMachine")
        .sharedDir(u"<dir>\\shared")
        .put(Put::LibraryForOtherMachine, u"<dir>\\shared")
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_BAD_EXE_FORMAT),
    StartupCase("SharedDirIsAFile")
        .sharedDir(u"<dir>\\shared")
        .put(Put::File, u"<dir>\\shared")
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND),

    // The library's dependency: beside it, never from the working directory.
    StartupCase("DependencyBesideTheLibrary")
        .sharedDir(u"<dir>\\shared")
        .put(Put::LibraryAndDependency, u"<dir>\\shared")
        .starts(3),
    // Windows would not find it beside a library named with forward slashes.
    StartupCase("DependencyBesideTheLibraryWithForwardSlashes")
        .sharedDir(u"<fdir>/shared")
        .put(Put::LibraryAndDependency, u"<dir>\\shared")
        .starts(3)
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll"),
    StartupCase("DependencyBesideTheLibraryWithForwardSlashesAndDottedDirectory")
        .sharedDir(u"<fdir>/v1.2/shared")
        .put(Put::LibraryAndDependency, u"<dir>\\v1.2\\shared")
        .starts(3)
        .handsLoader(u"<dir>\\v1.2\\shared\\vhssl\\vhsslinit.dll"),
    StartupCase("PlantedDependencyIsNotUsed")
        .sharedDir(u"<dir>\\shared")
        .put(Put::LibraryAndDependency, u"<dir>\\shared")
        .put(Put::PlantedDependency, u"<cwd>")
        .starts(3),
    StartupCase("DependencyOnlyInWorkingDirectory")
        .sharedDir(u"<dir>\\shared")
        .put(Put::LibraryWithoutDependency, u"<dir>\\shared")
        .put(Put::PlantedDependency, u"<cwd>")
        .planted(u"<dir>\\shared\\vhssl\\vhsslinit.dll")
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND),

    // Whatever the registry holds, nothing is loaded from the working directory: a
    // path that is not fully qualified is refused.
    StartupCase("EmptySharedDirDoesNotLoadFromWorkingDirectory")
        .sharedDir(u"")
        .vhDir(u"<dir>")  // not read: the empty value is the result
        .library("ret1", u"<cwd>")
        .planted(u"vhssl\\vhsslinit.dll")
        .refused(u"vhssl\\vhsslinit")
        .joined(u"vhssl", u"vhssl\\vhsslinit"),
    StartupCase("EmptyVhDirDoesNotLoadFromWorkingDirectory")
        .vhDir(u"")
        .library("ret1", u"<cwd>\\Shared")
        .planted(u"Shared\\vhssl\\vhsslinit.dll")
        .refused(u"Shared\\vhssl\\vhsslinit")
        .joined(u"Shared\\vhssl", u"Shared\\vhssl\\vhsslinit"),
    StartupCase("RelativeSharedDirDoesNotLoadFromWorkingDirectory")
        .sharedDir(u"shared")
        .library("ret1", u"<cwd>\\shared")
        .planted(u"shared\\vhssl\\vhsslinit.dll")
        .refused(u"shared\\vhssl\\vhsslinit")
        .joined(u"shared\\vhssl", u"shared\\vhssl\\vhsslinit"),
    // Rooted without a drive: Windows would resolve it on the working directory's drive.
    StartupCase("SharedDirWithoutDriveIsNotLoaded")
        .sharedDir(u"<rooted>\\shared")
        .library("ret1", u"<dir>\\shared")
        .planted(u"<rooted>\\shared\\vhssl\\vhsslinit.dll")
        .refused(u"<rooted>\\shared\\vhssl\\vhsslinit")
        .joined(u"<rooted>\\shared\\vhssl", u"<rooted>\\shared\\vhssl\\vhsslinit"),
    // The server's join collapses a UNC name's leading pair: the module sees a path
    // rooted without a drive.
    StartupCase("UncSharedDirIsNotLoaded")
        .sharedDir(u"\\<rooted>\\unc")
        .library("ret1", u"<dir>\\unc")
        .planted(u"<rooted>\\unc\\vhssl\\vhsslinit.dll")
        .refused(u"<rooted>\\unc\\vhssl\\vhsslinit")
        .joined(u"<rooted>\\unc\\vhssl", u"<rooted>\\unc\\vhssl\\vhsslinit"),
    StartupCase("ForwardSlashUncSharedDirIsNotLoaded")
        .sharedDir(u"/<frooted>/unc")
        .library("ret1", u"<dir>\\unc")
        .planted(u"<rooted>\\unc\\vhssl\\vhsslinit.dll")
        .refused(u"<frooted>/unc/vhssl/vhsslinit")
        .joined(u"<frooted>/unc/vhssl", u"<frooted>/unc/vhssl/vhsslinit"),
};

// Names that the ANSI code page cannot carry to the server's byte join intact: the
// module loads the library below the directory itself, never one where the code page's
// best fit of the name leads (ret0 lies there: a planted library would start). Run by
// all four programs in the ANSI code page 1252, and again in 932 and 65001 (see
// tests/vhSslInitModule/CMakeLists.txt).
inline constexpr StartupCase kNameCases[] = {
    StartupCase("BestFitLetters")
        .sharedDir(u"<dir>\\\u0141\u00F3d\u017A\\Shared")
        .library("ret1", u"<dir>\\\u0141\u00F3d\u017A\\Shared")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\\u0141\u00F3d\u017A\\Shared", "ret0")
        .starts(1)
        .handsLoader(u"<dir>\\\u0141\u00F3d\u017A\\Shared\\vhssl\\vhsslinit.dll")
        .joinsInUtf16("1252 932 "),
    StartupCase("BestFitLetterBeforeTheName")
        .sharedDir(u"<dir>\\\u0100shared")
        .library("ret1", u"<dir>\\\u0100shared")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\\u0100shared", "ret0")
        .starts(1)
        .joinsInUtf16("1252 932 "),
    // Look-alikes of separators in 1252; in 932 the fullwidth forms are its own, with a
    // second byte below 0x80.
    StartupCase("FullwidthSolidus")
        .sharedDir(u"<dir>\\a\uFF0Fb\\Shared")
        .library("ret1", u"<dir>\\a\uFF0Fb\\Shared")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\a\uFF0Fb\\Shared", "ret0")
        .starts(1)
        .handsLoader(u"<dir>\\a\uFF0Fb\\Shared\\vhssl\\vhsslinit.dll")
        .joinsInUtf16("1252 ", "932 "),
    StartupCase("FullwidthReverseSolidusAndDivisionSlash")
        .sharedDir(u"<dir>\\a\uFF3Cb\u2215c")
        .library("ret1", u"<dir>\\a\uFF3Cb\u2215c")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\a\uFF3Cb\u2215c", "ret0")
        .starts(1)
        .joinsInUtf16("1252 932 "),
    // In 932 the yen sign's best fit is 0x5C, the backslash; 1252 has it.
    StartupCase("YenSign")
        .sharedDir(u"<dir>\\a\u00A5b\\Shared")
        .library("ret1", u"<dir>\\a\u00A5b\\Shared")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\a\u00A5b\\Shared", "ret0")
        .starts(1)
        .joinsInUtf16("932 "),
    // 932's second bytes 0x5C (\u6a5f\u80fd: 8B 40 94 5C; \u30bd: 83 5C; \u8868: 95 5C): in a
    // middle part, in the last part, with forward slashes, and right before a separator.
    StartupCase("SecondByteBackslashInAMiddlePart")
        .sharedDir(u"<dir>\\\u6a5f\u80fd\\Shared")
        .library("ret1", u"<dir>\\\u6a5f\u80fd\\Shared")
        .starts(1)
        .handsLoader(u"<dir>\\\u6a5f\u80fd\\Shared\\vhssl\\vhsslinit.dll")
        .joinsInUtf16("1252 ", "932 "),
    StartupCase("SecondByteBackslashInTheLastPart")
        .sharedDir(u"<dir>\\\u6a5f\u80fd")
        .library("ret1", u"<dir>\\\u6a5f\u80fd")
        .starts(1)
        .joinsInUtf16("1252 ", "932 "),
    StartupCase("SecondByteBackslashWithForwardSlashes")
        .sharedDir(u"<fdir>/\u30bd\u30d5\u30c8/Shared")
        .library("ret1", u"<dir>\\\u30bd\u30d5\u30c8\\Shared")
        .starts(1)
        .handsLoader(u"<dir>\\\u30bd\u30d5\u30c8\\Shared\\vhssl\\vhsslinit.dll")
        .joinsInUtf16("1252 ", "932 "),
    StartupCase("SecondByteBackslashBeforeTheEnd")
        .sharedDir(u"<fdir>/\u6a5f\u80fd/\u8868")
        .library("ret1", u"<dir>\\\u6a5f\u80fd\\\u8868")
        .starts(1)
        .joinsInUtf16("1252 ", "932 "),
    // Chinese and Korean: 936's \u4e57 (81 5C), 950's \u529f (A5 5C), the won sign.
    StartupCase("ChineseAndKoreanNames")
        .sharedDir(u"<dir>\\\u4e57\u529f\u20A9")
        .library("ret1", u"<dir>\\\u4e57\u529f\u20A9")
        .put(Put::LibraryWhereAnsiNameLeads, u"<dir>\\\u4e57\u529f\u20A9", "ret0")
        .starts(1)
        .joinsInUtf16("1252 932 "),
    // A name the page lacks and no library below it: the load's error names the
    // directory's own library.
    StartupCase("NameThePageLacksWithNoLibrary")
        .sharedDir(u"<dir>\\\u0416\u6f22shared")
        .loadFails(u"<dir>\\\u0416\u6f22shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND)
        .joinsInUtf16("1252 ", "932 "),
};

// Only Windows shows these: the stand-in's loader does not search PATH at all. Run
// through vhhost and in the real server.
inline constexpr StartupCase kWindowsOnlyCases[] = {
    StartupCase("DependencyOnlyOnPath")
        .sharedDir(u"<dir>\\shared")
        .put(Put::LibraryWithoutDependency, u"<dir>\\shared")
        .put(Put::PlantedDependency, u"<dir>\\onpath")
        .environment(u"PATH", u"<dir>\\onpath;<PATH>")
        .planted(u"<dir>\\shared\\vhssl\\vhsslinit.dll")
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND),
};

// Only the server stand-ins make these (the real server always creates the stage and
// joins paths): run in-process and through vhhost.
inline constexpr StartupCase kStandInServerCases[] = {
    StartupCase("NoStage")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .with(Fault::NoStage)
        .noStage(),
    StartupCase("OuterJoinNull")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .with(Fault::OuterJoinNull)
        .refused(u"")
        .joined(u"<dir>\\shared\\vhssl", u"(null)"),
};

// A loader that refuses the search flags, as Windows 7 and Server 2008 R2 without
// KB2533623 do: the stand-in's switch makes it in-process, and vhhost, which wraps the
// module's loader calls, under Wine. The real server cannot: it calls the system's
// loader, which takes the flags.
inline constexpr StartupCase kSearchFlagsRefusedCases[] = {
    StartupCase("SearchFlagsRefusedLoadsWithAlteredSearch")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .refusingSearchFlags()
        .starts(1)
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll")
        .loadsAgain(),
    // The altered search looks in the library's own folder first, for a path written
    // with backslashes.
    StartupCase("SearchFlagsRefusedDependencyBesideTheLibrary")
        .sharedDir(u"<fdir>/shared")
        .put(Put::LibraryAndDependency, u"<dir>\\shared")
        .refusingSearchFlags()
        .starts(3)
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll")
        .loadsAgain(),
    StartupCase("SearchFlagsRefusedLibraryMissing")
        .sharedDir(u"<dir>\\shared")
        .refusingSearchFlags()
        .loadFails(u"<dir>\\shared\\vhssl\\vhsslinit.dll", ERROR_MOD_NOT_FOUND)
        .handsLoader(u"<dir>\\shared\\vhssl\\vhsslinit.dll")
        .loadsAgain(),
};

// A server whose join keeps a network name as it is (another server, or a later
// Appweb, may join so; Appweb 4's collapses it, see UncSharedDirIsNotLoaded). Run under
// Wine only, through vhhost: the stand-in's loader has no network names, and the real
// server joins as Appweb does. Wine refuses the search flags for a network name
// (Windows takes them), so there the second load is the one that loads.
inline constexpr StartupCase kUncJoinCases[] = {
    StartupCase("UncSharedDirThroughAJoinThatKeepsIt")
        .sharedDir(u"<unc>\\shared")
        .library("ret1", u"<dir>\\shared")
        .keepingUncNames()
        .starts(1)
        .handsLoader(u"<unc>\\shared\\vhssl\\vhsslinit.dll")
        .loadsAgain(),
    StartupCase("UncSharedDirWithForwardSlashesThroughAJoinThatKeepsIt")
        .sharedDir(u"<func>/shared")
        .put(Put::LibraryAndDependency, u"<dir>\\shared")
        .keepingUncNames()
        .starts(3)
        .handsLoader(u"<unc>\\shared\\vhssl\\vhsslinit.dll")
        .loadsAgain(),
};

// Only the stand-in's controls make these: run in-process.
inline constexpr StartupCase kStandInControlCases[] = {
    StartupCase("InnerJoinNull")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .with(Fault::InnerJoinNull)
        .refused(u"vhsslinit")
        .joined(u"(null)", u"vhsslinit"),
    StartupCase("ShellFolderQueryFails")
        .with(Fault::ShellFolderFails)
        .fails("Not found: Varnholt Shared Directory"),
    StartupCase("MissingProgramFilesDoesNotLoadFromWorkingDirectory")
        .with(Fault::ProgramFilesMissing)
        .library("ret1", u"<cwd>\\Varnholt\\Shared")
        .planted(u"Varnholt\\Shared\\vhssl\\vhsslinit.dll")
        .refused(u"Varnholt\\Shared\\vhssl\\vhsslinit")
        .joined(u"Varnholt\\Shared\\vhssl", u"Varnholt\\Shared\\vhssl\\vhsslinit"),
    StartupCase("ConversionFails")
        .sharedDir(u"<dir>\\shared")
        .library("ret1", u"<dir>\\shared")
        .with(Fault::ConversionFails)
        .failsWith(ERROR_NO_UNICODE_TRANSLATION),
};

}  // namespace vhtest
