// The check tool's JSON report as docs/vhsslcheck-json.md documents it, held against
// real reports: every field a report has must be documented with the type it has,
// and over a set of reports every documented field must show up, with each type it
// is documented with other than null. A field is named by its path from the report's
// top, members joined with ".", an array's items as "[]" ("registry[].values[].name").
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "JsonReader.h"

namespace vhtest {

// The type names the document uses: "string", "number", "boolean", "null", "object",
// "array".
const char* TypeName(Json::Kind kind);

// Each path of `report` with each type it has there, once (items of one array may
// differ), sorted.
std::set<std::pair<std::string, std::string>> FieldsOf(const Json& report);

class JsonContract {
 public:
  // Reads the rows of every table headed "| Field | Type | Meaning |": the path in
  // backticks, its types joined with " or ". False, with `error` naming the line, for
  // a row of another shape, an unknown type, a path given twice, or a path whose
  // parent is not documented as an object (a member) or an array (an item): a
  // document that checks nothing is no contract.
  bool parse(const std::string& markdown, std::string& error);

  // The documented paths, in the document's order.
  const std::vector<std::string>& paths() const { return order; }
  // A path's allowed types; null when it is not documented.
  const std::set<std::string>* typesOf(const std::string& path) const;

  // What `report` holds that the document does not allow, one line each:
  // "path: not documented" or "path: number, documented as string or null".
  std::vector<std::string> violations(const Json& report) const;

 private:
  std::vector<std::string> order;
  std::map<std::string, std::set<std::string>> types;
  std::map<std::string, std::string> written;  // the Type cell, for messages
};

// Reads the document at `path` (as the build names it: a Linux path in UTF-8).
bool ReadContractFile(const std::string& path, JsonContract& contract, std::string& error);

// What a set of reports showed of the documented fields.
class JsonCoverage {
 public:
  explicit JsonCoverage(const JsonContract& contract) : contract(contract) {}
  void add(const Json& report);

  // In the document's order: each documented path no report had ("path: never
  // seen"), and each one never seen with a type other than null that it is
  // documented with ("path: never seen as string"). A path in `leftOut`, and every
  // path below it, is not asked for.
  std::vector<std::string> unseen(const std::vector<std::string>& leftOut = {}) const;

 private:
  const JsonContract& contract;
  std::set<std::pair<std::string, std::string>> seen;
};

}  // namespace vhtest
