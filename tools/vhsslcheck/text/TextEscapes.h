// Text the tool found (paths, configuration lines, the system's messages, names in a
// library) made safe to show: as a JSON string, or on one line of a terminal.
#pragma once

#include <cstddef>
#include <string>

namespace vh::vhsslcheck {

// `text` as a JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, control characters \n, \t or \u00XX.
std::string JsonString(const std::string& text);
// `text` for one line of a terminal: control characters as \xNN (\0 for a zero),
// bytes that are not UTF-8 as \xNN, and at most `limit` characters followed by a
// note of the full length.
std::string Printable(const std::string& text, std::size_t limit);

}  // namespace vh::vhsslcheck
