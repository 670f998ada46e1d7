// What a row of the tool's Windows tests expects it to say, and where: a step of its
// JSON report's steps[] by its mark and label, with a text in the step's detail, in
// one of its notes or in its fix; or a line of its text report for what is no step
// (the registry's values, the hints, the result, the log line the server would write),
// and, in the few rows that hold the text's layout, a step as the text report prints
// it, with its wrapped notes and fix joined on. A step is found by its mark and label
// first, so a text that the report puts under another step, or under the right step
// with another mark, or in another of the step's fields, is not found.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "JsonReader.h"

namespace vhtest {

// The field of a step that a step's text is looked for in: its detail (the line the
// text report shows beside the label), any one of its notes, or its fix (without the
// text report's "fix: ").
enum class In { Detail, Note, Fix };

struct Said {
  // Part of one line of the text report.
  Said(const char* line) : line(line) {}
  // A step with this mark ("ok", "fail", "notReached" or "fact") and label whose field
  // `in` holds `text` ("": any).
  Said(const char* mark, const char* label, const char* text, In in = In::Detail)
      : mark(mark), label(label), text(text), in(in) {}

  const char* line = nullptr;
  const char* mark = nullptr;
  const char* label = nullptr;
  const char* text = nullptr;
  In in = In::Detail;
};

// Placeholders of a row's text filled in, as the row's test fills them.
using ExpandText = std::function<std::string(const char*)>;

// The report's lines, each step's with the lines below it (its notes, its fix) joined on.
std::vector<std::string> StepLines(const std::string& text);

// Each line of `said` is part of one of `text`'s StepLines.
void ExpectLines(const std::string& text, const std::vector<Said>& said, const ExpandText& expand);
// Each step of `said` is one of `report`'s steps[].
void ExpectSteps(const Json& report, const std::vector<Said>& said, const ExpandText& expand);

}  // namespace vhtest
