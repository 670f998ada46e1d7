// The check's findings as a person reads them (TextReport.cpp: one line a step,
// marked "ok" or "FAIL") or as one JSON object for scripts (JsonReport.cpp). Both
// render the findings' verdicts; neither judges. The escapes of text that both use
// are in Report.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"

namespace vh::vhsslcheck {

// The JSON's schema: a field keeps its meaning within a version (see
// docs/vhsslcheck-json.md).
inline constexpr int kSchemaVersion = 1;

std::string RenderText(const Findings& findings);
std::string RenderJson(const Findings& findings);

// "1 byte", "12 bytes".
std::string Bytes(std::uint64_t count);
// `text` as a JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, control characters \n, \t or \u00XX.
std::string JsonString(const std::string& text);
// `text` for one line of a terminal: control characters as \xNN (\0 for a zero),
// bytes that are not UTF-8 as \xNN, and at most `limit` characters followed by a
// note of the full length.
std::string Printable(const std::string& text, std::size_t limit);

}  // namespace vh::vhsslcheck
