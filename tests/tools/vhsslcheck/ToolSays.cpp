#include "ToolSays.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace vhtest {

namespace {

const char* FieldName(In in) {
  static const char* const names[] = {"detail", "note", "fix"};
  return names[static_cast<int>(in)];
}

bool Holds(const Json* value, const std::string& text) {
  return value != nullptr && value->kind == Json::Kind::String &&
         value->text.find(text) != std::string::npos;
}

bool StepHolds(const Json& step, In in, const std::string& text) {
  switch (in) {
    case In::Detail:
      return Holds(step.at("detail"), text);
    case In::Fix:
      return Holds(step.at("fix"), text);
    case In::Note:
      if (const Json* notes = step.at("notes")) {
        for (const Json& note : notes->items) {
          if (Holds(&note, text)) return true;
        }
      }
      return false;
  }
  return false;
}

// The steps for a failure message, one a line: mark, label, detail, notes, fix.
std::string Shown(const Json* steps) {
  std::string out;
  if (steps == nullptr) return "(no steps)\n";
  for (const Json& step : steps->items) {
    out += "  " + JsonAsText(step.at("mark")) + " | " + JsonAsText(step.at("label")) + " | " +
           JsonAsText(step.at("detail"));
    if (const Json* notes = step.at("notes")) {
      for (const Json& note : notes->items) out += "\n      note: " + note.text;
    }
    const Json* fix = step.at("fix");
    if (fix != nullptr && fix->kind == Json::Kind::String) out += "\n      fix: " + fix->text;
    out += "\n";
  }
  return out;
}

}  // namespace

std::vector<std::string> StepLines(const std::string& text) {
  const std::string indent(27, ' ');
  std::vector<std::string> steps;
  for (const std::string& line : Lines(text)) {
    if (!steps.empty() && line.compare(0, indent.size(), indent) == 0) {
      steps.back() += " " + line.substr(indent.size());
    } else {
      steps.push_back(line);
    }
  }
  return steps;
}

void ExpectLines(const std::string& text, const std::vector<Said>& said, const ExpandText& expand) {
  const std::vector<std::string> lines = StepLines(text);
  for (const Said& s : said) {
    if (s.line == nullptr) continue;
    const std::string wanted = expand(s.line);
    bool found = false;
    for (const std::string& line : lines) found = found || line.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << "no line holds: " << wanted << "\n" << text;
  }
}

void ExpectSteps(const Json& report, const std::vector<Said>& said, const ExpandText& expand) {
  const Json* steps = report.at("steps");
  for (const Said& s : said) {
    if (s.line != nullptr) continue;
    const std::string wanted = expand(s.text);
    bool found = false;
    if (steps != nullptr) {
      for (const Json& step : steps->items) {
        found = found || (JsonAsText(step.at("mark")) == s.mark &&
                          JsonAsText(step.at("label")) == s.label && StepHolds(step, s.in, wanted));
      }
    }
    EXPECT_TRUE(found) << "no step " << s.mark << " \"" << s.label << "\" whose " << FieldName(s.in)
                       << " holds: " << wanted << "\nsteps:\n"
                       << Shown(steps);
  }
}

}  // namespace vhtest
