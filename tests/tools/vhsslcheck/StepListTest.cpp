// The report's steps as Judge lists them: which steps there are, each one's mark, label
// and detail, and its notes and fix, as both renderers take them (without the text's
// columns).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FindingsFixtures.h"
#include "tools/vhsslcheck/findings/Findings.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::Mark;
using vh::vhsslcheck::Step;

// A step as a test expects it: its mark and label, a part of its detail, and, where
// given, a part of one of its notes and its whole fix. Spaces kept together are spaces.
struct Expected {
  Mark mark;
  const char* label;
  const char* detail;
  const char* note = nullptr;
  const char* fix = nullptr;
};

std::string Plain(std::string text) {
  std::replace(text.begin(), text.end(), vh::vhsslcheck::kUnbroken, ' ');
  return text;
}

const char* MarkName(Mark mark) {
  switch (mark) {
    case Mark::Fact:
      return "fact";
    case Mark::Ok:
      return "ok";
    case Mark::Fail:
      return "FAIL";
    case Mark::NotReached:
      return "--";
  }
  return "?";
}

std::string Listed(const std::vector<Step>& steps) {
  std::string out = "steps:\n";
  for (const Step& s : steps) {
    out += std::string(MarkName(s.mark)) + " | " + s.label + " | " + Plain(s.detail) + "\n";
    for (const std::string& note : s.notes) out += "    note: " + Plain(note) + "\n";
    if (s.fix) out += "    fix: " + Plain(*s.fix) + "\n";
  }
  return out;
}

bool Matches(const Step& s, const Expected& e) {
  if (s.mark != e.mark || s.label != e.label) return false;
  if (Plain(s.detail).find(e.detail) == std::string::npos) return false;
  if (e.note != nullptr &&
      std::none_of(s.notes.begin(), s.notes.end(), [&](const std::string& note) {
        return Plain(note).find(e.note) != std::string::npos;
      })) {
    return false;
  }
  return e.fix == nullptr || (s.fix && Plain(*s.fix) == e.fix);
}

void ExpectSteps(const std::vector<Step>& steps, const std::vector<Expected>& expected) {
  for (const Expected& e : expected) {
    EXPECT_TRUE(
        std::any_of(steps.begin(), steps.end(), [&](const Step& s) { return Matches(s, e); }))
        << "no step " << MarkName(e.mark) << " | " << e.label << " | " << e.detail
        << (e.note ? std::string(" | note: ") + e.note : "")
        << (e.fix ? std::string(" | fix: ") + e.fix : "") << "\n"
        << Listed(steps);
  }
}

// A step of that label with that mark, or with any mark.
bool HasLabel(const std::vector<Step>& steps, const char* label,
              std::optional<Mark> mark = std::nullopt) {
  return std::any_of(steps.begin(), steps.end(),
                     [&](const Step& s) { return s.label == label && (!mark || s.mark == *mark); });
}

// Which load decided, and where the search flags are refused, that the system lacks
// them and what the second load searches besides.
TEST(StepList, TheLoadThatDecidedIsNamed) {
  for (const bool flags : {true, false}) {
    SCOPED_TRACE(flags);
    Findings f;
    f.searchFlags = flags;
    f.sharedDir = "C:\\s";
    f.libraryPath = "C:\\s\\vhssl\\vhsslinit.dll";
    f.pathFullyQualified = true;
    f.load = vh::vhsslcheck::LoadResult{0, "", !flags,
                                        flags ? vh::kiv::osdep::LibrarySearch::BesideLibrary
                                              : vh::kiv::osdep::LibrarySearch::AlteredSearchPath};
    f.symbolFound = true;
    f.libraryStarts = true;
    Judge(f);
    if (flags) {
      ExpectSteps(f.steps, {{Mark::Ok, "load", "loaded, searching as the module does: "}});
      EXPECT_FALSE(HasLabel(f.steps, "search flags")) << Listed(f.steps);
      continue;
    }
    ExpectSteps(f.steps,
                {{Mark::Ok, "load",
                  "loaded by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH",
                  "the first, with the search flags, was refused with error 87"},
                 {Mark::Fact, "search flags", "missing: kernel32 has no AddDllDirectory",
                  "LOAD_WITH_ALTERED_SEARCH_PATH, which also searches the current directory"}});
  }
}

// The server's side, for a 64-bit module named by the configuration of a 32-bit
// server: the steps up to the module's machine pass, that one fails with the package
// to take, and the module's entry is not looked at.
TEST(StepList, AModuleOfTheOtherMachine) {
  Findings f;
  vhtest::ModuleOfTheOtherMachine(f);
  Judge(f);
  ExpectSteps(f.steps,
              {{Mark::Ok, "server program", "C:\\srv\\appweb.exe: PE32, i386, a 32-bit server"},
               {Mark::Ok, "LoadModule line", "line 7: LoadModule vhSslInitModule mod_vhssl"},
               {Mark::Ok, "module file", "mod_vhssl.dll"},
               {Mark::Fail, "module machine",
                "PE32+, x86-64 DLL; the server is PE32, i386, a 32-bit server", nullptr,
                "use mod_vhssl.dll of the win32 package"}});
  EXPECT_FALSE(HasLabel(f.steps, "module entry")) << Listed(f.steps);
}

// Who may change the chain: an object a step each, with who may and the fix; an
// object whose security was not read, a fact; no "ok" for the chain where anyone may.
TEST(StepList, WhoMayChangeTheChain) {
  using vh::vhsslcheck::ChainObject;
  using vh::vhsslcheck::ObjectKind;
  Findings f;
  f.libraryStarts = true;
  f.permissions.names = {{"S-1-5-21-1-2-3-1001", "HOST\\ann"}};
  vhtest::UnsafeChain(f);
  // An owner who is no administrator, named as the system names the account, with a
  // right of its own besides the one every owner has; and an object without a DACL.
  ChainObject& owned = vhtest::AddObject(f.permissions, "C:\\V\\vhssl\\vhsslinit.dll",
                                         vh::vhsslcheck::ChainRole::Library);
  owned.kind = ObjectKind::File;
  owned.security.emplace().owner = "S-1-5-21-1-2-3-1001";
  owned.security->aces.push_back({true, 0x10, 0x2, "S-1-5-21-1-2-3-1001"});
  ChainObject& open =
      vhtest::AddObject(f.permissions, "C:\\W", vh::vhsslcheck::ChainRole::FolderOnTheWay);
  open.security.emplace().owner = "S-1-5-32-544";
  open.security->hasDacl = false;
  Judge(f);
  ExpectSteps(
      f.steps,
      {{Mark::Fail, "permissions", "C:\\V\\vhssl (the vhssl folder, searched first)",
        "Everyone may add file", "icacls \"C:\\V\\vhssl\" /remove:g *S-1-1-0"},
       {Mark::Fact, "permissions", "C:\\V (folder on the way): not read: Access is denied."},
       {Mark::Fail, "permissions", "C:\\V\\vhssl\\vhsslinit.dll (the library)",
        "HOST\\ann owns it (an owner may always rewrite the DACL); it may also write data "
        "(inherited)",
        "icacls \"C:\\V\\vhssl\\vhsslinit.dll\" /setowner *S-1-5-32-544 && icacls "
        "\"C:\\V\\vhssl\\vhsslinit.dll\" /inheritance:d && icacls \"C:\\V\\vhssl\\vhsslinit.dll\" "
        "/remove:g *S-1-5-21-1-2-3-1001"},
       {Mark::Fail, "permissions", "C:\\W (folder on the way)",
        "has no DACL: everyone may do anything",
        "icacls \"C:\\W\" /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F "
        "*S-1-5-32-545:(OI)(CI)RX"}});
  EXPECT_FALSE(HasLabel(f.steps, "permissions", Mark::Ok)) << Listed(f.steps);
}

// A signature's step by what WinVerifyTrust said, and the steps of a library that
// faults or does not finish, in its start or in a DllMain the loader catches.
TEST(StepList, SignaturesAndFaults) {
  using vh::vhsslcheck::LibraryFault;
  using vh::vhsslcheck::LoadResult;
  struct Case {
    const char* name;
    void (*setUp)(Findings& f);
    std::vector<Expected> steps;
  };
  const Case cases[] = {
      {"not signed",
       [](Findings& f) { vhtest::Sign(f, 0x800B0100).signer.reset(); },
       {{Mark::Fact, "signature",
         "vhsslinit.dll: not signed (WinVerifyTrust: TRUST_E_NOSIGNATURE"}}},
      {"a signature intact but untrusted",
       [](Findings& f) { vhtest::Sign(f, 0x800B0109); },
       {{Mark::Ok, "signature", "vhsslinit.dll: signed by \"CN=Someone\", digest intact",
         "note: WinVerifyTrust: CERT_E_UNTRUSTEDROOT, "}}},
      {"a damaged digest",
       [](Findings& f) { vhtest::Sign(f, 0x80096010); },
       {{Mark::Fail, "signature",
         "vhsslinit.dll: signed by \"CN=Someone\", but its digest does not match",
         "WinVerifyTrust: TRUST_E_BAD_DIGEST",
         "replace C:\\V\\vhssl\\vhsslinit.dll with the file as its maker shipped it"}}},
      {"a revoked signer",
       [](Findings& f) { vhtest::Sign(f, 0x800B010C); },
       {{Mark::Fail, "signature", "vhsslinit.dll: signed by \"CN=Someone\", but refused",
         "WinVerifyTrust: CERT_E_REVOKED"}}},
      {"a fault in VHSSLINIT_Init",
       [](Findings& f) {
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         f.fault = LibraryFault{LibraryFault::Stage::Init, 0xC0000005, "0x6A001234",
                                "C:\\V\\vhssl\\vhsslinit.dll"};
       },
       {{Mark::Ok, "load", "loaded"},
        {Mark::Fail, "VHSSLINIT_Init()",
         "faulted with exception 0xC0000005 at 0x6A001234 in C:\\V\\vhssl\\vhsslinit.dll",
         "the server would end there"}}},
      {"a fault in DllMain that the loader caught",
       [](Findings& f) {
         f.load = LoadResult{998, "Invalid access to memory location."};
         LibraryFault& fault = f.fault.emplace();
         fault.code = 0xC0000005;
         fault.caught = true;
         f.expectedLogText = "load() failed";
       },
       {{Mark::Fail, "load", "failed: error 998, Invalid access to memory location.",
         "the library faulted with exception 0xC0000005 in its DllMain, which the loader "
         "caught"}}},
      {"a start that does not finish",
       [](Findings& f) {
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         LibraryFault& fault = f.fault.emplace();
         fault.stage = LibraryFault::Stage::Init;
         fault.timedOut = true;
       },
       {{Mark::Fail, "VHSSLINIT_Init()", "did not finish within 60 s",
         "the server's start would hang there"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    vhtest::SafeChain(f);
    c.setUp(f);
    Judge(f);
    ExpectSteps(f.steps, c.steps);
  }
}

}  // namespace
