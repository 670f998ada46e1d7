// A strict reader of JSON text for the tests: it accepts exactly the grammar of
// RFC 8259 (no trailing commas, no comments, escapes checked, surrogates paired) and
// gives a tree to look values up in.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vhtest {

struct Json {
  enum class Kind { Null, Boolean, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  double number = 0;
  std::string text;  // UTF-8
  std::vector<Json> items;
  std::map<std::string, Json> members;

  // The member at a path of names ("a.b.c", "a.items[2].c" for an array's item); null
  // when any step is missing.
  const Json* at(const std::string& path) const;
};

// False, with `error` saying where and why, unless `text` is one JSON value with
// nothing but white space around it.
bool ParseJson(const std::string& text, Json& value, std::string& error);

// A value as one short text, for comparing with an expected one: a string as it is,
// null, true, false, a whole number, an array as [a,b], an object as {...};
// "(missing)" for none.
std::string JsonAsText(const Json* value);

}  // namespace vhtest
