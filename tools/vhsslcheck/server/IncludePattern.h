// The pattern of an Include line, as Appweb 4.1's includeDirective makes and matches
// it: the last part of the path with every "." made "\." and every "*" made ".*",
// anchored ("^...$"), compiled by PCRE and matched against each entry of the folder as
// a full path. The match here runs every alternative at once (one pass over the
// subject, each state once a character), so that no pattern makes it take longer than
// the pattern's length times the subject's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

class IncludePattern {
 public:
  enum class State {
    Ready,        // matched as PCRE matches it
    NotCompiled,  // PCRE refuses it: the server logs that and includes nothing
    NotModelled,  // a construct this model does not match: the outcome is not known
  };

  // `lastPart`: the pattern's last path part, as the server takes it.
  explicit IncludePattern(const std::string& lastPart);
  ~IncludePattern();
  IncludePattern(const IncludePattern&) = delete;
  IncludePattern& operator=(const IncludePattern&) = delete;

  State state() const { return state_; }
  // For NotCompiled and NotModelled, what in the pattern makes it so.
  const std::string& why() const { return why_; }
  // The regular expression the server compiles.
  const std::string& expression() const { return expression_; }

  // Whether the server's match of `subject` succeeds (Ready only); adds the states it
  // stepped through to `steps`.
  bool matches(const std::string& subject, std::uint64_t& steps) const;

 private:
  struct Program;
  State state_ = State::Ready;
  std::string why_;
  std::string expression_;
  std::unique_ptr<Program> program_;
};

}  // namespace vh::vhsslcheck
