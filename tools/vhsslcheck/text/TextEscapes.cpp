#include "tools/vhsslcheck/text/TextEscapes.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace vh::vhsslcheck {

namespace {

// The bytes of the character at `at`: those of a UTF-8 sequence, else 1, for a byte
// of its own (ASCII below 0x80, or from 0x80 on a byte that is not UTF-8).
std::size_t CharacterLength(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 1;
  if (length == 1 || text.size() - at < length) return 1;
  const std::uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 1;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  if (code < lowest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 1;
  return length;
}

std::string Formatted(const char* format, unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = CharacterLength(text, i);
    if (length > 1) {
      out.append(text, i, length);
    } else if (c >= 0x80) {
      out += "\xef\xbf\xbd";
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += Formatted("\\u%04x", c);
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

// A whole UTF-8 character as it stands, but the C1 controls (U+0080 to U+009F; a
// terminal takes U+009B as the start of a command) and the line and paragraph
// separators, which are controls too where the text is shown.
std::string Whole(const std::string& character) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(character[k]); };
  if (character.size() == 2 && b(0) == 0xc2 && b(1) <= 0x9f) {
    return Formatted("\\u%04x", static_cast<unsigned>(b(1)));
  }
  if (character.size() == 3 && b(0) == 0xe2 && b(1) == 0x80 && (b(2) == 0xa8 || b(2) == 0xa9)) {
    return Formatted("\\u%04x", 0x2000u + (b(2) & 0x3fu));
  }
  return character;
}

std::string Printable(const std::string& text, std::size_t limit) {
  const auto shown = [](unsigned char c) {
    if (c == 0) return std::string("\\0");
    if (c < 0x20 || c >= 0x7f) return Formatted("\\x%02x", c);
    return std::string(1, static_cast<char>(c));
  };
  std::string out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++characters) {
    const std::size_t length = CharacterLength(text, i);
    if (characters < limit) {
      out +=
          length > 1 ? Whole(text.substr(i, length)) : shown(static_cast<unsigned char>(text[i]));
    }
    i += length;
  }
  if (characters > limit) out += "... (" + std::to_string(characters) + " characters in all)";
  return out;
}

}  // namespace vh::vhsslcheck
