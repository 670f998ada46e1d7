// Judge: from the facts the check found, each step's verdict, the hints, which value
// gave the directory, and the three outcomes (the module would start, the chain is
// safe, the check passed), each from its own facts.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "FindingsFixtures.h"
#include "tools/vhsslcheck/findings/Findings.h"

namespace {

using vh::kiv::osdep::VHSharedDirSource;
using vh::vhsslcheck::Findings;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::kMachineAmd64;
using vh::vhsslcheck::kMachineI386;
using vh::vhsslcheck::RegistryValue;
using vhtest::View;

// A failed load's error gets its meaning and the fix: what a signature check or a
// policy refuses (577, 1260) as well as a missing import (126) and the wrong size (193).
TEST(Judge, HintsForLoadErrors) {
  const struct {
    std::uint32_t error;
    const char* inHint;  // null: no hint
  } cases[] = {
      {126, "a DLL it imports was not found"},
      {193, "built for the other size"},
      {577, "Windows refused the library's signature"},
      {1260, "ask whoever runs the policy for a rule that allows C:\\V\\vhssl\\vhsslinit.dll."},
      {5, nullptr},
      {0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Findings f;
    f.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
    f.load = vh::vhsslcheck::LoadResult{c.error, "text", false};
    f.file = vh::vhsslcheck::FileState::Present;
    Judge(f);
    if (c.inHint == nullptr) {
      EXPECT_TRUE(f.hints.empty());
      continue;
    }
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_NE(f.hints[0].find(c.inHint), std::string::npos) << f.hints[0];
  }
  // 193 for a 64-bit library in the folder a registry value names, to a 32-bit tool
  // and server: that folder is the other size's install, so the value is what to change.
  // From the Program Files fallback the library itself is the wrong one.
  const struct {
    std::optional<VHSharedDirSource> source;
    const char* inHint;
    const char* notInHint;
  } otherSize[] = {
      {VHSharedDirSource::SharedDirValue,
       "VHSHAREDDIR names the other size's shared directory, and the value is the mistake",
       "install the vhssl library"},
      {VHSharedDirSource::VhDirValue, "VHDIR names the other size's shared directory",
       "install the vhssl library"},
      {VHSharedDirSource::ProgramFiles, "install the vhssl library of the server's size",
       "the value is the mistake"},
  };
  for (const auto& c : otherSize) {
    SCOPED_TRACE(c.inHint);
    Findings f;
    f.tool = {kMachineI386, false};
    f.libraryPath = "C:\\Program Files\\Varnholt\\Shared\\vhssl\\vhsslinit.dll";
    f.sharedDir = "C:\\Program Files\\Varnholt\\Shared";
    f.source = c.source;
    f.file = vh::vhsslcheck::FileState::Present;
    f.image = vhtest::Image(kMachineAmd64, true);
    f.load = vh::vhsslcheck::LoadResult{193, "text", false};
    Judge(f);
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_NE(f.hints[0].find(c.inHint), std::string::npos) << f.hints[0];
    EXPECT_EQ(f.hints[0].find(c.notInHint), std::string::npos) << f.hints[0];
    if (c.source != VHSharedDirSource::ProgramFiles) {
      EXPECT_NE(f.hints[0].find("/v VHSHAREDDIR /t REG_SZ /d \"<folder>\" /reg:32 /f"),
                std::string::npos)
          << f.hints[0];
    }
  }
  // 126 for a library that is not there is about the library, not its imports.
  Findings missing;
  missing.libraryPath = "C:\\V\\vhssl\\vhsslinit.dll";
  missing.load = vh::vhsslcheck::LoadResult{126, "text", false};
  missing.file = vh::vhsslcheck::FileState::Missing;
  Judge(missing);
  EXPECT_TRUE(missing.hints.empty());
}

// What to do about a value the module refuses or does not read: judged from the
// registry's values and from what the server's join says it did to the path.
TEST(Judge, HintsForValuesTheModuleRefuses) {
  struct HintCase {
    const char* name;
    std::uint32_t type;
    const char* text;
    bool only64;
    const char* libraryPath;
    const char* hint;        // null: none
    bool collapsed = false;  // the join says it made a network name's pair one separator
  };
  const HintCase cases[] = {
      {"expand", 2, "%ProgramFiles(x86)%\\V", false, "%ProgramFiles(x86)%\\V\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is a REG_EXPAND_SZ value with %...%, which the module does not expand: write "
       "the path out in full, as REG_SZ."},
      {"expand without a pair", 2, "C:\\100%\\V", false, "C:\\100%\\V\\vhssl\\vhsslinit.dll",
       nullptr},
      {"quotes", 1, "\"C:\\V\"", false, "\"C:\\V\"\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is written in quotes, which are part of the value: write it without them."},
      {"64-bit view only", 1, "C:\\V", true, "C:\\PF\\Varnholt\\Shared\\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is only in the 64-bit view, which a 32-bit mod_vhssl.dll does not read: write "
       "it in the 32-bit view: reg add \"HKLM\\Software\\Varnholt\\Common\\Installer\" /v "
       "VHSHAREDDIR /t "
       "REG_SZ /d \"C:\\V\" /reg:32 /f"},
      {"UNC collapsed", 1, "\\\\host\\share", false, "\\host\\share\\vhssl\\vhsslinit.dll",
       "The shared directory is a UNC path (\\\\server\\share\\...), which the server's join "
       "collapses to one leading separator, so the module refuses it: use a drive letter (a "
       "local folder, or the share mapped to a drive).",
       true},
      {"a trailing blank", 1, "C:\\V ", false, "C:\\V \\vhssl\\vhsslinit.dll",
       "VHSHAREDDIR begins or ends with a blank, which is part of the value (no folder has that "
       "name): write it without."},
      // Taken as it stands, it keeps the later sources from being read.
      {"empty", 1, "", false, "vhssl\\vhsslinit.dll",
       "VHSHAREDDIR is empty: the module takes it as it stands, so it never reads VHDIR or falls "
       "back on Program Files: delete the empty value, or write the shared directory into it."},
      // The same text, where the join kept the pair: the module takes it.
      {"UNC kept", 1, "\\\\host\\share", false, "\\\\host\\share\\vhssl\\vhsslinit.dll", nullptr},
  };
  for (const HintCase& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    RegistryValue value;
    value.name = "VHSHAREDDIR";
    value.present = true;
    value.type = c.type;
    value.text = c.text;
    value.moduleReads = true;
    f.views = {View(32, true, true), View(64, false, true)};
    f.views[c.only64 ? 1 : 0].values.push_back(value);
    f.sharedDir = c.only64 ? "C:\\PF\\Varnholt\\Shared" : c.text;
    f.libraryPath = c.libraryPath;
    f.networkNameCollapsed = c.collapsed;
    Judge(f);
    if (c.hint == nullptr) {
      EXPECT_TRUE(f.hints.empty());
      continue;
    }
    ASSERT_EQ(f.hints.size(), 1u);
    EXPECT_EQ(f.hints[0], c.hint);
  }
}

// Only the value that gave the directory, and only in the view the module reads, is
// marked used.
TEST(Judge, OnlyTheSourcesValueInTheModulesViewIsUsed) {
  struct Case {
    std::optional<VHSharedDirSource> source;
    bool sharedUsed;
    bool vhDirUsed;
  } const cases[] = {{VHSharedDirSource::SharedDirValue, true, false},
                     {VHSharedDirSource::VhDirValue, false, true},
                     {VHSharedDirSource::ProgramFiles, false, false},
                     {std::nullopt, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(vh::vhsslcheck::SourceName(c.source));
    Findings f = vhtest::Sound();
    RegistryValue& vhDir = f.views[0].values[1];
    vhDir.present = true;
    vhDir.type = 1;
    vhDir.text = "C:\\R";
    vhDir.moduleReads = true;
    // The same values in the other view.
    f.views[1].keyPresent = true;
    f.views[1].values = f.views[0].values;
    f.source = c.source;
    Judge(f);
    for (std::size_t view = 0; view < 2; ++view) {
      const bool read = view == 0;
      EXPECT_EQ(f.views[view].values[0].used, read && c.sharedUsed) << view;
      EXPECT_EQ(f.views[view].values[1].used, read && c.vhDirUsed) << view;
    }
  }
}

// The three outcomes, each from its own facts: the module would start (its steps and
// the server's side), the chain is safe (who may change it, the signatures), and the
// check passed (both).
TEST(Judge, EachOutcomeFromItsOwnFacts) {
  using vh::vhsslcheck::LibraryFault;
  using vh::vhsslcheck::LoadResult;
  struct Case {
    const char* name;
    void (*setUp)(Findings& f);
    bool wouldStart;
    bool chainSafe;
    bool passed;
    bool serverLoadsModule = true;
  };
  const Case cases[] = {
      {"a module that would not start, in a safe chain",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = false;
       },
       false, true, false},
      {"a signature intact but untrusted",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = true;
         vhtest::Sign(f, 0x800B0109);
       },
       true, true, true},
      {"a damaged signature",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = true;
         vhtest::Sign(f, 0x80096010);
       },
       true, false, false},
      {"Everyone may add files to the vhssl folder",
       [](Findings& f) {
         f.libraryStarts = true;
         vhtest::UnsafeChain(f);
       },
       true, false, false},
      // An owner who is no administrator may always rewrite the DACL.
      {"an owner who is no administrator",
       [](Findings& f) {
         f.libraryStarts = true;
         f.permissions.checked = true;
         vh::vhsslcheck::ChainObject& owned = vhtest::AddObject(
             f.permissions, "C:\\V\\vhssl\\vhsslinit.dll", vh::vhsslcheck::ChainRole::Library);
         owned.kind = vh::vhsslcheck::ObjectKind::File;
         owned.security.emplace().owner = "S-1-5-21-1-2-3-1001";
       },
       true, false, false},
      {"an object whose security was not read",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = true;
         vhtest::AddObject(f.permissions, "C:\\V", vh::vhsslcheck::ChainRole::FolderOnTheWay)
             .readError = "Access is denied.";
       },
       true, true, true},
      {"a fault in VHSSLINIT_Init",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         f.fault = LibraryFault{LibraryFault::Stage::Init, 0xC0000005, "0x6A001234",
                                "C:\\V\\vhssl\\vhsslinit.dll"};
       },
       false, true, false},
      {"a start that does not finish",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         LibraryFault& fault = f.fault.emplace();
         fault.stage = LibraryFault::Stage::Init;
         fault.timedOut = true;
       },
       false, true, false},
      // A 64-bit module named by the configuration of a 32-bit server fails the server's
      // side, and so the whole check, whatever the library's own steps say.
      {"a module of the other machine", vhtest::ModuleOfTheOtherMachine, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    c.setUp(f);
    Judge(f);
    EXPECT_EQ(f.wouldStart, c.wouldStart);
    EXPECT_EQ(f.chainSafe, c.chainSafe);
    EXPECT_EQ(f.passed, c.passed);
    EXPECT_EQ(f.serverLoadsModule, c.serverLoadsModule);
  }
}

// A construct the tool cannot read leaves the verdict open only where the module's own
// steps pass; where they fail, the module would not start whatever the server does.
TEST(Judge, NotKnownOnlyWhereTheModulesStepsPass) {
  for (const bool moduleStarts : {true, false}) {
    SCOPED_TRACE(moduleStarts);
    Findings f;
    f.server.emplace();
    f.server->conf = "C:\\srv\\appweb.conf";
    f.server->scan.unknown = "appweb.conf, line 2: an <If> this tool cannot evaluate";
    f.libraryStarts = moduleStarts;
    f.initResult = 1;
    f.expectedLogText = moduleStarts ? std::nullopt : std::optional<std::string>("load() failed");
    Judge(f);
    EXPECT_FALSE(f.wouldStart);
    EXPECT_EQ(f.unknown.has_value(), moduleStarts);
  }
}

}  // namespace
