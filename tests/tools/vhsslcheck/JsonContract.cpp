#include "JsonContract.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/TestPaths.h"
#include "support/TestText.h"

namespace vhtest {

namespace {

const char* const kTypes[] = {"string", "number", "boolean", "null", "object", "array"};

void Collect(const Json& value, const std::string& path,
             std::set<std::pair<std::string, std::string>>& fields) {
  if (!path.empty()) fields.emplace(path, TypeName(value.kind));
  if (value.kind == Json::Kind::Object) {
    for (const auto& [name, member] : value.members) {
      Collect(member, path.empty() ? name : path + "." + name, fields);
    }
  } else if (value.kind == Json::Kind::Array) {
    for (const Json& item : value.items) Collect(item, path + "[]", fields);
  }
}

std::string Trim(const std::string& text) {
  const std::size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// The cells of a table row "| a | b |"; "\|" is a bar inside a cell.
std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::string cell;
  const std::string line = Trim(row);
  for (std::size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '|') {
      cell += '|';
      ++i;
    } else if (line[i] == '|') {
      cells.push_back(Trim(cell));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  if (!Trim(cell).empty()) cells.push_back(Trim(cell));  // no closing bar
  return cells;
}

// Names joined with ".", each followed by any number of "[]": "a", "a.b", "a[].b[]".
bool IsPath(const std::string& path) {
  std::size_t at = 0;
  while (true) {
    const std::size_t name = at;
    while (at < path.size() &&
           (std::isalnum(static_cast<unsigned char>(path[at])) || path[at] == '_')) {
      ++at;
    }
    if (at == name) return false;
    while (path.compare(at, 2, "[]") == 0) at += 2;
    if (at == path.size()) return true;
    if (path[at] != '.') return false;
    ++at;
  }
}

// The path a documented path is a member ("a.b") or an item ("a[]") of, and which of
// the two; empty for a member of the report itself.
std::pair<std::string, const char*> Parent(const std::string& path) {
  if (path.size() > 2 && path.compare(path.size() - 2, 2, "[]") == 0) {
    return {path.substr(0, path.size() - 2), "array"};
  }
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos) return {"", "object"};
  return {path.substr(0, dot), "object"};
}

bool Under(const std::string& path, const std::string& top) {
  return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                         (path[top.size()] == '.' || path[top.size()] == '['));
}

}  // namespace

const char* TypeName(Json::Kind kind) {
  switch (kind) {
    case Json::Kind::String:
      return "string";
    case Json::Kind::Number:
      return "number";
    case Json::Kind::Boolean:
      return "boolean";
    case Json::Kind::Null:
      return "null";
    case Json::Kind::Object:
      return "object";
    case Json::Kind::Array:
      break;
  }
  return "array";
}

std::set<std::pair<std::string, std::string>> FieldsOf(const Json& report) {
  std::set<std::pair<std::string, std::string>> fields;
  Collect(report, "", fields);
  return fields;
}

bool JsonContract::parse(const std::string& markdown, std::string& error) {
  order.clear();
  types.clear();
  written.clear();
  std::istringstream in(markdown);
  std::string line;
  int number = 0;
  enum { Outside, Header, Rows } state = Outside;
  const auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    const bool row = Trim(line).rfind('|', 0) == 0;
    if (!row) {
      state = Outside;
      continue;
    }
    const std::vector<std::string> cells = Cells(line);
    if (state == Outside) {
      if (!cells.empty() && cells[0] == "Field") {
        if (cells != std::vector<std::string>{"Field", "Type", "Meaning"}) {
          return fail("a field table's columns are Field, Type, Meaning");
        }
        state = Header;
      }
      continue;
    }
    if (state == Header) {
      state = Rows;  // the line under the header
      continue;
    }
    if (cells.size() != 3) return fail("a row has three cells: " + Trim(line));
    const std::string& field = cells[0];
    if (field.size() < 3 || field.front() != '`' || field.back() != '`' ||
        !IsPath(field.substr(1, field.size() - 2))) {
      return fail("the Field cell is one path in backticks: " + field);
    }
    const std::string path = field.substr(1, field.size() - 2);
    std::set<std::string> allowed;
    std::string rest = cells[1];
    for (std::size_t at = 0; at != std::string::npos;) {
      const std::size_t next = rest.find(" or ", at);
      const std::string type = rest.substr(at, next == std::string::npos ? next : next - at);
      bool known = false;
      for (const char* name : kTypes) known = known || type == name;
      if (!known) return fail("unknown type \"" + type + "\" for " + path);
      if (!allowed.insert(type).second) return fail(type + " twice for " + path);
      at = next == std::string::npos ? next : next + 4;
    }
    if (cells[2].empty()) return fail("no meaning for " + path);
    if (types.count(path) != 0) return fail(path + " is documented twice");
    const auto [parent, kind] = Parent(path);
    if (!parent.empty() && (types.count(parent) == 0 || types[parent].count(kind) == 0)) {
      return fail(path + " needs " + parent + " documented before it, as " + kind);
    }
    order.push_back(path);
    types[path] = allowed;
    written[path] = cells[1];
  }
  if (order.empty()) {
    error = "no field table";
    return false;
  }
  return true;
}

const std::set<std::string>* JsonContract::typesOf(const std::string& path) const {
  const auto found = types.find(path);
  return found == types.end() ? nullptr : &found->second;
}

std::vector<std::string> JsonContract::violations(const Json& report) const {
  std::vector<std::string> problems;
  if (report.kind != Json::Kind::Object) {
    problems.push_back(std::string("the report is ") + TypeName(report.kind) + ", not an object");
    return problems;
  }
  for (const auto& [path, type] : FieldsOf(report)) {
    const std::set<std::string>* allowed = typesOf(path);
    if (allowed == nullptr) {
      problems.push_back(path + ": not documented");
    } else if (allowed->count(type) == 0) {
      problems.push_back(path + ": " + type + ", documented as " + written.at(path));
    }
  }
  return problems;
}

bool ReadContractFile(const std::string& path, JsonContract& contract, std::string& error) {
#if defined(_WIN32)
  // Wine shows the Linux root as drive Z; the build names the file in UTF-8.
  const std::filesystem::path file(FromCodePage(CP_UTF8, FromLinuxPath(path)));
#else
  const std::filesystem::path file = std::filesystem::u8path(path);
#endif
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!contract.parse(text.str(), error)) {
    error = path + ", " + error;
    return false;
  }
  return true;
}

void JsonCoverage::add(const Json& report) {
  const auto fields = FieldsOf(report);
  seen.insert(fields.begin(), fields.end());
}

std::vector<std::string> JsonCoverage::unseen(const std::vector<std::string>& leftOut) const {
  std::vector<std::string> missing;
  for (const std::string& path : contract.paths()) {
    bool skipped = false;
    for (const std::string& top : leftOut) skipped = skipped || Under(path, top);
    if (skipped) continue;
    bool any = false;
    for (const char* type : kTypes) any = any || seen.count({path, type}) != 0;
    if (!any) {
      missing.push_back(path + ": never seen");
      continue;
    }
    for (const std::string& type : *contract.typesOf(path)) {
      if (type != "null" && seen.count({path, type}) == 0) {
        missing.push_back(path + ": never seen as " + type);
      }
    }
  }
  return missing;
}

}  // namespace vhtest
