#include "JsonReader.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace vhtest {

namespace {

class Parser {
 public:
  explicit Parser(const std::string& text) : s(text) {}

  bool document(Json& value, std::string& error) {
    space();
    if (!parse(value, 0)) {
      error = problem + " at offset " + std::to_string(at);
      return false;
    }
    space();
    if (at != s.size()) {
      error = "text after the value at offset " + std::to_string(at);
      return false;
    }
    return true;
  }

 private:
  bool fail(const char* why) {
    if (problem.empty()) problem = why;
    return false;
  }
  void space() {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\n' || s[at] == '\r')) {
      ++at;
    }
  }
  bool literal(const char* word) {
    const std::string w(word);
    if (s.compare(at, w.size(), w) != 0) return fail("unknown literal");
    at += w.size();
    return true;
  }

  bool parse(Json& v, int depth) {
    if (depth > 64) return fail("nested too deeply");
    if (at >= s.size()) return fail("unexpected end");
    switch (s[at]) {
      case '{':
        return object(v, depth);
      case '[':
        return array(v, depth);
      case '"':
        v.kind = Json::Kind::String;
        return string(v.text);
      case 't':
        v.kind = Json::Kind::Boolean;
        v.boolean = true;
        return literal("true");
      case 'f':
        v.kind = Json::Kind::Boolean;
        return literal("false");
      case 'n':
        v.kind = Json::Kind::Null;
        return literal("null");
      default:
        return number(v);
    }
  }

  bool object(Json& v, int depth) {
    v.kind = Json::Kind::Object;
    ++at;
    space();
    if (at < s.size() && s[at] == '}') {
      ++at;
      return true;
    }
    for (;;) {
      space();
      std::string name;
      if (at >= s.size() || s[at] != '"' || !string(name)) return fail("expected a member name");
      if (v.members.count(name) != 0) return fail("duplicate member name");
      space();
      if (at >= s.size() || s[at] != ':') return fail("expected ':'");
      ++at;
      space();
      if (!parse(v.members[name], depth + 1)) return false;
      space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == '}') {
        ++at;
        return true;
      }
      return fail("expected ',' or '}'");
    }
  }

  bool array(Json& v, int depth) {
    v.kind = Json::Kind::Array;
    ++at;
    space();
    if (at < s.size() && s[at] == ']') {
      ++at;
      return true;
    }
    for (;;) {
      space();
      v.items.emplace_back();
      if (!parse(v.items.back(), depth + 1)) return false;
      space();
      if (at < s.size() && s[at] == ',') {
        ++at;
        continue;
      }
      if (at < s.size() && s[at] == ']') {
        ++at;
        return true;
      }
      return fail("expected ',' or ']'");
    }
  }

  bool hex4(unsigned& code) {
    if (s.size() - at < 4) return fail("short \\u escape");
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s[at++];
      code <<= 4;
      if (c >= '0' && c <= '9') {
        code |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        code |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        code |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return fail("bad \\u escape");
      }
    }
    return true;
  }

  static void utf8(unsigned code, std::string& out) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }

  // One UTF-8 sequence, checked, copied to `out`.
  bool raw(std::string& out) {
    const unsigned char lead = static_cast<unsigned char>(s[at]);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || s.size() - at < length) return fail("not UTF-8");
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(s[at + i]) & 0xc0) != 0x80) return fail("not UTF-8");
    }
    out.append(s, at, length);
    at += length;
    return true;
  }

  bool string(std::string& out) {
    ++at;  // the opening quote
    out.clear();
    for (;;) {
      if (at >= s.size()) return fail("unterminated string");
      const unsigned char c = static_cast<unsigned char>(s[at]);
      if (c == '"') {
        ++at;
        return true;
      }
      if (c < 0x20) return fail("control character in a string");
      if (c != '\\') {
        if (!raw(out)) return false;
        continue;
      }
      ++at;
      if (at >= s.size()) return fail("unterminated escape");
      const char e = s[at++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xdc00 && code <= 0xdfff) return fail("lone low surrogate");
          if (code >= 0xd800 && code <= 0xdbff) {
            unsigned low = 0;
            if (s.compare(at, 2, "\\u") != 0) return fail("lone high surrogate");
            at += 2;
            if (!hex4(low) || low < 0xdc00 || low > 0xdfff) return fail("bad surrogate pair");
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
          }
          utf8(code, out);
          break;
        }
        default:
          return fail("unknown escape");
      }
    }
  }

  bool number(Json& v) {
    const std::size_t start = at;
    if (at < s.size() && s[at] == '-') ++at;
    const auto digits = [&] {
      const std::size_t from = at;
      while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
      return at - from;
    };
    if (at < s.size() && s[at] == '0') {
      ++at;
    } else if (digits() == 0) {
      return fail("expected a value");
    }
    if (at < s.size() && s[at] == '.') {
      ++at;
      if (digits() == 0) return fail("bad fraction");
    }
    if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
      ++at;
      if (at < s.size() && (s[at] == '+' || s[at] == '-')) ++at;
      if (digits() == 0) return fail("bad exponent");
    }
    v.kind = Json::Kind::Number;
    v.number = std::strtod(s.substr(start, at - start).c_str(), nullptr);
    return true;
  }

  const std::string& s;
  std::size_t at = 0;
  std::string problem;
};

}  // namespace

const Json* Json::at(const std::string& path) const {
  const Json* node = this;
  std::size_t from = 0;
  while (node != nullptr && from <= path.size()) {
    const std::size_t dot = path.find('.', from);
    std::string name = path.substr(from, dot == std::string::npos ? dot : dot - from);
    // "name[N]": item N of the array `name`.
    std::optional<std::size_t> index;
    const std::size_t open = name.find('[');
    if (open != std::string::npos && name.back() == ']') {
      index = std::stoul(name.substr(open + 1, name.size() - open - 2));
      name.resize(open);
    }
    if (node->kind != Kind::Object) return nullptr;
    const auto found = node->members.find(name);
    node = found == node->members.end() ? nullptr : &found->second;
    if (node != nullptr && index) {
      node =
          node->kind == Kind::Array && *index < node->items.size() ? &node->items[*index] : nullptr;
    }
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  return node;
}

bool ParseJson(const std::string& text, Json& value, std::string& error) {
  value = Json();
  return Parser(text).document(value, error);
}

std::string JsonAsText(const Json* v) {
  if (v == nullptr) return "(missing)";
  switch (v->kind) {
    case Json::Kind::String:
      return v->text;
    case Json::Kind::Boolean:
      return v->boolean ? "true" : "false";
    case Json::Kind::Number:
      return std::to_string(static_cast<long long>(v->number));
    case Json::Kind::Null:
      return "null";
    case Json::Kind::Array: {
      std::string items;
      for (const Json& item : v->items) items += (items.empty() ? "" : ",") + JsonAsText(&item);
      return "[" + items + "]";
    }
    case Json::Kind::Object:
      break;
  }
  return "{...}";
}

}  // namespace vhtest
