// The checker that holds the tool's JSON reports against their document: a small
// document and hand-written reports, so that each kind of disagreement is shown to be
// caught, and the real document read as the tool's tests read it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "JsonContract.h"

namespace {

using vhtest::Json;
using vhtest::JsonContract;
using vhtest::JsonCoverage;

const char* const kDocument = R"(# A report

Some words, and a table that is not one of fields:

| Exit code | Meaning |
|---|---|
| 0 | fine |

## The report

| Field | Type | Meaning |
|---|---|---|
| `version` | number | The version. |
| `name` | string or null | A name; null when none. |
| `flags` | string | Written \| as in C. |
| `items` | array | The items. |
| `items[]` | object | One item. |
| `items[].id` | number | Its number. |
| `items[].tags` | array | Its tags. |
| `items[].tags[]` | string | One tag. |
| `server` | object or null | The server. |
| `server.path` | string | Its path. |
| `serverChecked` | boolean | Whether it was. |
)";

Json Parsed(const std::string& text) {
  Json value;
  std::string error;
  EXPECT_TRUE(vhtest::ParseJson(text, value, error)) << error << "\n" << text;
  return value;
}

JsonContract Contract() {
  JsonContract contract;
  std::string error;
  EXPECT_TRUE(contract.parse(kDocument, error)) << error;
  return contract;
}

TEST(JsonContract, ReadsEveryRowOfTheFieldTablesAlone) {
  const JsonContract contract = Contract();
  EXPECT_EQ(contract.paths(),
            (std::vector<std::string>{"version", "name", "flags", "items", "items[]", "items[].id",
                                      "items[].tags", "items[].tags[]", "server", "server.path",
                                      "serverChecked"}));
  ASSERT_NE(contract.typesOf("name"), nullptr);
  EXPECT_EQ(*contract.typesOf("name"), (std::set<std::string>{"string", "null"}));
  EXPECT_EQ(contract.typesOf("Exit code"), nullptr);
  EXPECT_EQ(contract.typesOf("0"), nullptr);
}

TEST(JsonContract, RefusesADocumentThatWouldCheckNothingOrTheWrongThing) {
  const std::string head = "| Field | Type | Meaning |\n|---|---|---|\n";
  const std::pair<const char*, std::string> cases[] = {
      {"no field table", "| Exit code | Meaning |\n|---|---|\n| 0 | fine |\n"},
      {"a column too few", "| Field | Type |\n|---|---|\n| `a` | string |\n"},
      {"a cell too few", head + "| `a` | string |\n"},
      {"the path not in backticks", head + "| a | string | A. |\n"},
      {"two paths in one cell", head + "| `a`, `b` | string | A. |\n"},
      {"a path that is no path", head + "| `a..b` | string | A. |\n"},
      {"a name glued to an item", head + "| `a` | array | A. |\n| `a[]b` | string | B. |\n"},
      {"an item of nothing", head + "| `[]` | string | A. |\n"},
      {"an unknown type", head + "| `a` | integer | A. |\n"},
      {"types joined otherwise", head + "| `a` | string, null | A. |\n"},
      {"a type twice", head + "| `a` | null or null | A. |\n"},
      {"no meaning", head + "| `a` | string |  |\n"},
      {"a path twice", head + "| `a` | string | A. |\n| `a` | null | A. |\n"},
      {"a member of an undocumented object", head + "| `a.b` | string | B. |\n"},
      {"a member of what is no object", head + "| `a` | string | A. |\n| `a.b` | string | B. |\n"},
      {"an item of what is no array", head + "| `a` | object | A. |\n| `a[]` | string | B. |\n"},
  };
  for (const auto& [what, document] : cases) {
    JsonContract contract;
    std::string error;
    EXPECT_FALSE(contract.parse(document, error)) << what;
    EXPECT_FALSE(error.empty()) << what;
  }
}

TEST(JsonContract, FieldsOfAReportNameArrayItemsAsBrackets) {
  const auto fields = vhtest::FieldsOf(
      Parsed(R"({"items":[{"id":1,"tags":["a",null]},{"id":2,"tags":[]}],"server":null})"));
  const std::set<std::pair<std::string, std::string>> expected = {
      {"items", "array"},        {"items[]", "object"},        {"items[].id", "number"},
      {"items[].tags", "array"}, {"items[].tags[]", "string"}, {"items[].tags[]", "null"},
      {"server", "null"},
  };
  EXPECT_EQ(fields, expected);
}

TEST(JsonContract, NamesEachFieldTheDocumentDoesNotAllow) {
  const JsonContract contract = Contract();
  const struct {
    const char* what;
    const char* report;
    std::vector<std::string> violations;
  } cases[] = {
      {"all documented",
       R"({"version":1,"name":null,"items":[{"id":1,"tags":["x"]}],"server":{"path":"C:\\"}})",
       {}},
      {"an undocumented field", R"({"version":1,"number":7})", {"number: not documented"}},
      {"an undocumented member of an item",
       R"({"items":[{"id":1,"firstBytesHex":"00"}]})",
       {"items[].firstBytesHex: not documented"}},
      {"a wrong type", R"({"version":"1"})", {"version: string, documented as number"}},
      {"null where the document does not allow it",
       R"({"flags":null})",
       {"flags: null, documented as string"}},
      {"a wrong type of an array's item",
       R"({"items":[{"id":1,"tags":["a",2]}]})",
       {"items[].tags[]: number, documented as string"}},
      {"an array where an object is documented",
       R"({"server":[]})",
       {"server: array, documented as object or null"}},
      {"a member below a documented field that has none",
       R"({"version":1,"name":{"first":"a"}})",
       {"name: object, documented as string or null", "name.first: not documented"}},
      {"a report that is no object", R"([1])", {"the report is array, not an object"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(contract.violations(Parsed(c.report)), c.violations) << c.what;
  }
}

TEST(JsonContract, CoverageNamesWhatNoReportShowed) {
  const JsonContract contract = Contract();
  const struct {
    const char* what;
    std::vector<const char*> reports;
    std::vector<std::string> leftOut;
    std::vector<std::string> unseen;
  } cases[] = {
      {"every field, every type",
       {R"({"version":1,"name":"a","flags":"x","items":[{"id":1,"tags":["t"]}],"server":null,)"
        R"("serverChecked":false})",
        R"({"server":{"path":"p"}})"},
       {},
       {}},
      {"a field missing from every report, and what lies below an empty array",
       {R"({"version":1,"name":"a","flags":"x","items":[],"server":{"path":"p"}})",
        R"({"version":2,"name":"b","flags":"y","items":[],"server":{"path":"q"}})"},
       {},
       {"items[]: never seen", "items[].id: never seen", "items[].tags: never seen",
        "items[].tags[]: never seen", "serverChecked: never seen"}},
      {"a field seen only as null, or only with a type it is not documented with",
       {R"({"version":1,"name":null,"flags":7,"items":[{"id":1,"tags":["t"]}],"server":null,)"
        R"("serverChecked":true})"},
       {},
       {"name: never seen as string", "flags: never seen as string", "server: never seen as object",
        "server.path: never seen"}},
      {"a part left out, and only that part",
       {R"({"version":1,"name":"a","flags":"x","items":[{"id":1,"tags":["t"]}],"server":null})"},
       {"server"},
       {"serverChecked: never seen"}},
      {"a part left out below an array's items",
       {R"({"version":1,"name":"a","flags":"x","items":[{"id":1}],"serverChecked":true,)"
        R"("server":{"path":"p"}})"},
       {"items[].tags"},
       {}},
  };
  for (const auto& c : cases) {
    JsonCoverage coverage(contract);
    for (const char* report : c.reports) coverage.add(Parsed(report));
    EXPECT_EQ(coverage.unseen(c.leftOut), c.unseen) << c.what;
  }
}

// The document the tool's tests hold its reports against: read in full, as a contract.
TEST(JsonContract, TheToolsDocumentIsAContract) {
  JsonContract contract;
  std::string error;
  ASSERT_TRUE(vhtest::ReadContractFile(VH_JSON_DOC, contract, error)) << error;
  for (const char* path : {"schemaVersion", "registry[].values[].name", "steps[].notes[]",
                           "server.programImage.matchesServer", "sharedDirectory.sources[].gave"}) {
    EXPECT_NE(contract.typesOf(path), nullptr) << path;
  }
}

}  // namespace
