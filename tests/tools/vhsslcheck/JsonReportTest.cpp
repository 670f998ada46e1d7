// The JSON renderer: one object that a strict reader accepts, every string coming back
// as it went in (or with U+FFFD for bytes that are not UTF-8), each member from the
// finding or verdict of its own name, the steps with their paragraphs whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "FindingsFixtures.h"
#include "JsonReader.h"
#include "tools/vhsslcheck/report/JsonReport.h"

namespace {

using vh::vhsslcheck::Findings;
using vh::vhsslcheck::Judge;
using vh::vhsslcheck::Mark;
using vh::vhsslcheck::RegistryValue;
using vh::vhsslcheck::RenderJson;
using vhtest::Json;
using vhtest::JsonAsText;
using vhtest::ParseJson;
using vhtest::View;

::testing::AssertionResult Read(const Findings& f, Json& root) {
  const std::string json = RenderJson(f);
  std::string error;
  if (!ParseJson(json, root, error)) return ::testing::AssertionFailure() << error << "\n" << json;
  return ::testing::AssertionSuccess();
}

// Awkward text in every field reads back as it went in, bytes that are not UTF-8 as
// U+FFFD.
TEST(JsonReport, AwkwardFindingsReadBack) {
  const Findings f = vhtest::Awkward();
  Json root;
  ASSERT_TRUE(Read(f, root));

  const Json* values = root.at("registry");
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->items.size(), 1u);
  const Json& view = values->items[0];
  ASSERT_EQ(view.at("values")->items.size(), 2u);
  const Json& text = view.at("values")->items[0];
  EXPECT_EQ(text.at("text")->text, *f.views[0].values[0].text);
  EXPECT_TRUE(text.at("used")->boolean);
  const Json& bytes = view.at("values")->items[1];
  EXPECT_EQ(bytes.at("type")->text, "type 74565");
  EXPECT_EQ(bytes.at("size")->number, 40);
  EXPECT_EQ(bytes.at("moduleError")->text, "Unsupported type\t\xef\xbf\xbd");
  EXPECT_FALSE(bytes.at("used")->boolean);

  EXPECT_EQ(root.at("sharedDirectory.path")->text, *f.sharedDir);
  EXPECT_EQ(root.at("sharedDirectory.source")->text, "VHSHAREDDIR");
  EXPECT_EQ(root.at("library.path")->text, *f.libraryPath);
  EXPECT_EQ(root.at("image.machine")->text, "x86-64");
  EXPECT_EQ(root.at("image.format")->text, "PE32+");
  ASSERT_EQ(root.at("dependencies.missing")->items.size(), 1u);
  EXPECT_EQ(root.at("dependencies.missing")->items[0].text, "bad\xef\xbf\xbdname\x01.dll");
  EXPECT_EQ(root.at("load.error")->number, 193);
  EXPECT_FALSE(root.at("wouldStart")->boolean);
  EXPECT_EQ(root.at("expectedLogLine")->text,
            "Could not load VhSslInit shared library: load() failed");
  EXPECT_EQ(root.at("VHSSLINIT_Init.result")->kind, Json::Kind::Null);
}

// Each member of the JSON from the finding of its own: a module that would not start
// in a safe chain, a signature intact but untrusted, a damaged one, a library that
// faults in its start or in a DllMain the loader catches, or does not finish.
TEST(JsonReport, EachVerdictFromItsOwnFact) {
  using vh::vhsslcheck::LibraryFault;
  using vh::vhsslcheck::LoadResult;
  struct VerdictCase {
    const char* name;
    void (*setUp)(Findings& f);
    std::vector<std::pair<const char*, const char*>> json;
  };
  const VerdictCase cases[] = {
      {"a module that would not start, in a safe chain",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = false;
       },
       {{"wouldStart", "false"}, {"chainSafe", "true"}, {"passed", "false"}}},
      {"a signature intact but untrusted",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = true;
         vhtest::Sign(f, 0x800B0109);
       },
       {{"signatures.library.damaged", "false"},
        {"signatures.library.digestIntact", "true"},
        {"chainSafe", "true"},
        {"passed", "true"}}},
      {"a damaged signature",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.libraryStarts = true;
         vhtest::Sign(f, 0x80096010);
       },
       {{"signatures.library.damaged", "true"},
        {"wouldStart", "true"},
        {"chainSafe", "false"},
        {"passed", "false"}}},
      {"a fault in VHSSLINIT_Init",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.initRequested = true;
         f.load = LoadResult{};
         f.symbolFound = true;
         f.fault = LibraryFault{LibraryFault::Stage::Init, 0xC0000005, "0x6A001234",
                                "C:\\V\\vhssl\\vhsslinit.dll"};
       },
       {{"load.loaded", "true"},
        {"load.fault.stage", "init"},
        {"load.fault.caught", "false"},
        {"load.fault.code", "3221225477"},
        {"load.fault.address", "0x6A001234"},
        {"VHSSLINIT_Init.called", "false"},
        {"wouldStart", "false"},
        {"chainSafe", "true"}}},
      {"a fault in DllMain that the loader caught",
       [](Findings& f) {
         vhtest::SafeChain(f);
         f.load = LoadResult{998, "Invalid access to memory location."};
         LibraryFault& fault = f.fault.emplace();
         fault.code = 0xC0000005;
         fault.caught = true;
         f.expectedLogText = "load() failed";
       },
       {{"load.loaded", "false"},
        {"load.error", "998"},
        {"load.fault.caught", "true"},
        {"load.fault.stage", "load"},
        {"load.fault.timedOut", "false"},
        {"wouldStart", "false"}}},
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
       {{"load.fault.timedOut", "true"}, {"load.fault.code", "0"}, {"wouldStart", "false"}}},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    c.setUp(f);
    Judge(f);
    Json root;
    ASSERT_TRUE(Read(f, root));
    for (const auto& [path, value] : c.json) {
      EXPECT_EQ(JsonAsText(root.at(path)), value) << path;
    }
  }
}

// A registry value by what it holds: its type by name and number and its size once it
// is there, its text only for the string types (an empty one too), and what the module
// made of it.
TEST(JsonReport, RegistryValuesByWhatTheyHold) {
  struct Case {
    const char* name;
    void (*set)(RegistryValue&);
    std::vector<std::pair<const char*, const char*>> members;  // as JsonAsText()
  } const cases[] = {
      {"not present",
       [](RegistryValue&) {},
       {{"name", "VHDIR"},
        {"present", "false"},
        {"readProblem", "(missing)"},
        {"type", "(missing)"},
        {"typeCode", "(missing)"},
        {"size", "(missing)"},
        {"text", "(missing)"},
        {"moduleReads", "false"},
        {"moduleError", "null"},
        {"used", "false"}}},
      {"unreadable",
       [](RegistryValue& v) {
         v.present = true;
         v.readProblem = "it kept changing while it was read";
         v.moduleError = "More data is available.";
       },
       {{"present", "true"},
        {"readProblem", "it kept changing while it was read"},
        {"text", "(missing)"},
        {"moduleError", "More data is available."}}},
      {"the text that gave the directory",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 1;
         v.size = 10;
         v.text = "C:\\V";
         v.moduleReads = true;
         v.used = true;
       },
       {{"readProblem", "null"},
        {"type", "REG_SZ"},
        {"typeCode", "1"},
        {"size", "10"},
        {"text", "C:\\V"},
        {"moduleReads", "true"},
        {"moduleError", "null"},
        {"used", "true"}}},
      {"an empty text",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 2;
         v.size = 2;
         v.text = "";
         v.moduleReads = true;
       },
       {{"type", "REG_EXPAND_SZ"}, {"typeCode", "2"}, {"text", ""}, {"used", "false"}}},
      {"a number",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 4;
         v.size = 4;
         v.moduleError = "Unsupported type";
       },
       {{"type", "REG_DWORD"},
        {"typeCode", "4"},
        {"size", "4"},
        {"text", "(missing)"},
        {"moduleReads", "false"},
        {"moduleError", "Unsupported type"}}},
      {"a large number",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 11;
         v.size = 8;
       },
       {{"type", "REG_QWORD"}, {"typeCode", "11"}, {"size", "8"}}},
      {"a list of texts",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 7;
         v.size = 24;
       },
       {{"type", "REG_MULTI_SZ"}, {"typeCode", "7"}, {"text", "(missing)"}}},
      {"no bytes",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 3;
       },
       {{"type", "REG_BINARY"}, {"size", "0"}}},
      // A size past 32 bits is not cut.
      {"a large value",
       [](RegistryValue& v) {
         v.present = true;
         v.type = 3;
         v.size = 0x100000001;
       },
       {{"size", "4294967297"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistryValue value;
    value.name = "VHDIR";
    c.set(value);
    Findings f;
    f.views = {View(32, true, true, {value})};
    Json root;
    ASSERT_TRUE(Read(f, root));
    const Json* values = root.at("registry[0].values");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->items.size(), 1u);
    for (const auto& [path, shown] : c.members) {
      EXPECT_EQ(JsonAsText(values->items[0].at(path)), shown) << path;
    }
  }
}

// Which load decided: the first, with the search flags, or the module's second, where
// the system has none.
TEST(JsonReport, TheLoadThatDecidedIsNamed) {
  for (const bool flags : {true, false}) {
    SCOPED_TRACE(flags);
    Findings f;
    f.searchFlags = flags;
    f.load = vh::vhsslcheck::LoadResult{0, "", !flags,
                                        flags ? vh::kiv::osdep::LibrarySearch::BesideLibrary
                                              : vh::kiv::osdep::LibrarySearch::AlteredSearchPath};
    Json root;
    ASSERT_TRUE(Read(f, root));
    EXPECT_EQ(JsonAsText(root.at("load.retried")), flags ? "false" : "true");
    EXPECT_EQ(JsonAsText(root.at("load.flags")),
              flags ? "LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS"
                    : "LOAD_WITH_ALTERED_SEARCH_PATH");
    EXPECT_EQ(JsonAsText(root.at("system.searchFlags")), flags ? "true" : "false");
  }
}

// The server's side judged, for a 64-bit module named by the configuration of a
// 32-bit server.
TEST(JsonReport, AModuleOfTheOtherMachine) {
  Findings f;
  vhtest::ModuleOfTheOtherMachine(f);
  Judge(f);
  Json root;
  ASSERT_TRUE(Read(f, root));
  EXPECT_EQ(JsonAsText(root.at("server.loadsModule")), "false");
  EXPECT_EQ(JsonAsText(root.at("server.moduleImage.matchesServer")), "false");
  EXPECT_EQ(JsonAsText(root.at("server.moduleImage.format")), "PE32+");
  EXPECT_EQ(JsonAsText(root.at("server.loadModuleLine")), "7");
  EXPECT_EQ(JsonAsText(root.at("wouldStart")), "false");
}

// A module that would start, in a chain whose vhssl folder Everyone may add files to
// and whose library's signature is damaged: who may change each object, and the
// signature's reading.
TEST(JsonReport, AnUnsafeChain) {
  Findings f;
  f.libraryStarts = true;
  vhtest::UnsafeChain(f);
  vhtest::Sign(f, 0x80096010);
  Judge(f);
  Json root;
  ASSERT_TRUE(Read(f, root));
  EXPECT_FALSE(root.at("passed")->boolean);
  EXPECT_TRUE(root.at("wouldStart")->boolean);
  EXPECT_FALSE(root.at("chainSafe")->boolean);
  EXPECT_FALSE(root.at("permissions.ok")->boolean);
  const Json* objects = root.at("permissions.objects");
  ASSERT_NE(objects, nullptr);
  ASSERT_EQ(objects->items.size(), 3u);
  EXPECT_TRUE(objects->items[0].at("mayChange")->items.empty());
  ASSERT_EQ(objects->items[1].at("mayChange")->items.size(), 1u);
  EXPECT_EQ(objects->items[1].at("mayChange")->items[0].at("sid")->text, "S-1-1-0");
  EXPECT_EQ(objects->items[2].at("readError")->text, "Access is denied.");
  for (const auto& [path, value] :
       std::vector<std::pair<const char*, const char*>>{{"signed", "true"},
                                                        {"digestIntact", "false"},
                                                        {"damaged", "true"},
                                                        {"signer", "CN=Someone"},
                                                        {"trustResult", "2148098064"},
                                                        {"trustCode", "TRUST_E_BAD_DIGEST"},
                                                        {"file", "C:\\V\\vhssl\\vhsslinit.dll"}}) {
    EXPECT_EQ(JsonAsText(root.at(std::string("signatures.library.") + path)), value) << path;
  }
  EXPECT_EQ(root.at("signatures.module"), nullptr);
}

// Each signature under its own name, with what WinVerifyTrust's answer says of it.
TEST(JsonReport, SignaturesByWhatTheAnswerSays) {
  struct Case {
    const char* name;
    std::uint32_t result;
    bool module;
    std::vector<std::pair<const char*, const char*>> members;  // as JsonAsText()
  };
  const Case cases[] = {
      {"unsigned",
       0x800B0100,
       false,
       {{"signed", "false"},
        {"digestIntact", "null"},
        {"damaged", "false"},
        {"trustCode", "TRUST_E_NOSIGNATURE"}}},
      {"intact, untrusted",
       0x800B0109,
       false,
       {{"signed", "true"}, {"digestIntact", "true"}, {"damaged", "false"}}},
      // Refused, with nothing said of the digest: damaged all the same.
      {"revoked",
       0x800B010C,
       false,
       {{"signed", "true"},
        {"digestIntact", "null"},
        {"damaged", "true"},
        {"trustResult", "2148204812"},
        {"trustCode", "CERT_E_REVOKED"}}},
      {"the module's, unknown",
       0x80004005,
       true,
       {{"file", "C:\\srv\\mod_vhssl.dll"},
        {"damaged", "true"},
        {"trustCode", "0x80004005"},
        {"signer", "CN=Someone"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Findings f;
    vhtest::Sign(f, c.result, c.module);
    Judge(f);
    Json root;
    ASSERT_TRUE(Read(f, root));
    const std::string at = c.module ? "signatures.module." : "signatures.library.";
    EXPECT_EQ(root.at(c.module ? "signatures.library" : "signatures.module"), nullptr);
    for (const auto& [path, value] : c.members) {
      EXPECT_EQ(JsonAsText(root.at(at + path)), value) << path;
    }
    const std::string meaning = JsonAsText(root.at(at + "trustMeaning"));
    EXPECT_FALSE(meaning.empty() || meaning == "null" || meaning == "(missing)") << meaning;
  }
}

// The three outcomes each from its own verdict, whatever the others say.
TEST(JsonReport, EachOutcomeFromItsOwnVerdict) {
  const struct {
    bool wouldStart, chainSafe, passed;
  } cases[] = {
      {true, false, false}, {false, true, false}, {false, false, true}, {true, true, true}};
  for (const auto& c : cases) {
    Findings f;
    f.wouldStart = c.wouldStart;
    f.chainSafe = c.chainSafe;
    f.passed = c.passed;
    Json root;
    ASSERT_TRUE(Read(f, root));
    EXPECT_EQ(root.at("wouldStart")->boolean, c.wouldStart);
    EXPECT_EQ(root.at("chainSafe")->boolean, c.chainSafe);
    EXPECT_EQ(root.at("passed")->boolean, c.passed);
  }
}

// The steps as they are, each paragraph whole, with plain spaces for the ones the text
// keeps together; every mark by its own name; the hints in their order.
TEST(JsonReport, StepsAndHintsWhole) {
  using vh::vhsslcheck::kUnbroken;
  std::string prose;
  for (int i = 0; i < 40; ++i) prose += (i ? " " : "") + std::string("word") + std::to_string(i);
  const std::string path = "C:\\Program Files (x86)\\" + std::string(90, 'p') + "\\vhsslinit.dll";
  std::string unbroken = path;
  std::replace(unbroken.begin(), unbroken.end(), ' ', kUnbroken);
  std::string command = "icacls \"" + unbroken + "\" /remove:g *S-1-1-0";
  std::replace(command.begin(), command.end(), ' ', kUnbroken);
  Findings f;
  f.steps = {{Mark::Fail, "library path", "in " + unbroken, {prose, "  " + unbroken}, command},
             {Mark::Ok, "load", "loaded", {}, {}},
             {Mark::Fact, "search flags", "missing", {}, {}},
             {Mark::NotReached, "VHSSLINIT_Init", "not looked up", {}, {}}};
  f.hints = {"write the path out in full, as REG_SZ.", "use a drive letter."};
  Json root;
  ASSERT_TRUE(Read(f, root));
  const Json* steps = root.at("steps");
  ASSERT_NE(steps, nullptr);
  ASSERT_EQ(steps->items.size(), 4u);
  const Json& step = steps->items[0];
  EXPECT_EQ(JsonAsText(step.at("mark")), "fail");
  EXPECT_EQ(JsonAsText(step.at("label")), "library path");
  EXPECT_EQ(JsonAsText(step.at("detail")), "in " + path);
  ASSERT_EQ(step.at("notes")->items.size(), 2u);
  EXPECT_EQ(step.at("notes")->items[0].text, prose);
  EXPECT_EQ(step.at("notes")->items[1].text, "  " + path);
  EXPECT_EQ(JsonAsText(step.at("fix")), "icacls \"" + path + "\" /remove:g *S-1-1-0");
  const char* const marks[] = {"fail", "ok", "fact", "notReached"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(JsonAsText(steps->items[i].at("mark")), marks[i]) << i;
    EXPECT_EQ(JsonAsText(steps->items[i].at("label")), f.steps[i].label) << i;
  }
  EXPECT_EQ(JsonAsText(steps->items[1].at("fix")), "null");
  EXPECT_EQ(JsonAsText(steps->items[1].at("notes")), "[]");
  EXPECT_EQ(JsonAsText(root.at("hints")),
            "[write the path out in full, as REG_SZ.,use a drive letter.]");
}

}  // namespace
