// Found text made safe to show: JSON string literals that a strict reader takes back as
// they went in (or with U+FFFD for bytes that are not UTF-8), and terminal text that
// shows control characters and cuts long values.
#include <gtest/gtest.h>

#include <string>

#include "JsonReader.h"
#include "tools/vhsslcheck/text/TextEscapes.h"

namespace {

using vh::vhsslcheck::JsonString;
using vh::vhsslcheck::Printable;
using vhtest::Json;
using vhtest::ParseJson;

struct Escape {
  std::string in;
  std::string json;       // the literal JsonString gives
  std::string readsBack;  // what a JSON reader makes of that literal
};

TEST(TextEscapes, JsonStringLiterals) {
  const Escape cases[] = {
      {"", "\"\"", ""},
      {"C:\\Program Files (x86)\\\"x\"", "\"C:\\\\Program Files (x86)\\\\\\\"x\\\"\"",
       "C:\\Program Files (x86)\\\"x\""},
      {std::string("a\0b", 3), "\"a\\u0000b\"", std::string("a\0b", 3)},
      {"\n\t\r\x01\x1f\x7f", "\"\\n\\t\\r\\u0001\\u001f\\u007f\"", "\n\t\r\x01\x1f\x7f"},
      {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\"",
       "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
      // A lone continuation byte, a lead byte at the end, an overlong form, an encoded
      // surrogate: each byte that is not part of a UTF-8 sequence becomes U+FFFD.
      {"a\x80z", "\"a\xef\xbf\xbdz\"", "a\xef\xbf\xbdz"},
      {"a\xc3", "\"a\xef\xbf\xbd\"", "a\xef\xbf\xbd"},
      {"\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\"", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"",
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Escape& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(JsonString(c.in), c.json);
    Json value;
    std::string error;
    ASSERT_TRUE(ParseJson(c.json, value, error)) << error;
    EXPECT_EQ(value.text, c.readsBack);
  }
}

TEST(TextEscapes, PrintableText) {
  EXPECT_EQ(Printable("C:\\x y", 100), "C:\\x y");
  EXPECT_EQ(Printable(std::string("a\0b\n\x7f", 5), 100), "a\\0b\\x0a\\x7f");
  EXPECT_EQ(Printable("a\xff"
                      "b",
                      100),
            "a\\xffb");
  EXPECT_EQ(Printable("\xc3\xbc\xc3\xbc\xc3\xbc", 2), "\xc3\xbc\xc3\xbc... (3 characters in all)");
  EXPECT_EQ(Printable(std::string(1000, 'x'), 10), "xxxxxxxxxx... (1000 characters in all)");
  EXPECT_EQ(Printable(std::string(10, 'x'), 10), "xxxxxxxxxx");
}

}  // namespace
