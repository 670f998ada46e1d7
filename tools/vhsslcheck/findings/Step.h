// One line of the report: its verdict and its words, as the step list makes them and
// both renderers print them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

// A step's verdict: shown as "ok", "FAIL", "--" (not reached) or blank (a fact only).
enum class Mark { Fact, Ok, Fail, NotReached };

// One line of the report's steps, as both renderers print it: the verdict, what was
// checked, what was found, then notes and the fix, each a paragraph. A character
// kUnbroken stands for a space that a paragraph is not wrapped at (inside a path).
struct Step {
  Mark mark = Mark::Fact;
  std::string label;
  std::string detail;
  std::vector<std::string> notes;
  std::optional<std::string> fix;
};
inline constexpr char kUnbroken = '\x1f';

}  // namespace vh::vhsslcheck
