#include "tools/vhsslcheck/server/IncludePattern.h"

#include <bitset>
#include <cctype>

namespace vh::vhsslcheck {

namespace {

// More states than this and the pattern is not modelled: a counted repeat is written
// out in full, and no real Include pattern comes near it.
constexpr std::size_t kMaxStates = 20000;
// PCRE's own limit on a counted repeat's numbers.
constexpr int kMaxCount = 65535;

struct Node {
  enum Kind { Char, Any, Class, Start, End, Cat, Alt, Repeat } kind = Cat;
  unsigned char c = 0;
  std::bitset<256> set;
  std::vector<Node> parts;  // Cat, Alt: the parts; Repeat: the one repeated
  int min = 0, max = -1;    // Repeat: -1 for no upper bound
};

class Parser {
 public:
  explicit Parser(const std::string& text) : text(text) {}

  IncludePattern::State parse(Node& root, std::string& why) {
    root = alternatives();
    if (problem == IncludePattern::State::Ready && at < text.size()) {
      fail(IncludePattern::State::NotCompiled, "a \")\" closes no group");
    }
    why = reason;
    return problem;
  }

 private:
  bool failed() const { return problem != IncludePattern::State::Ready; }
  void fail(IncludePattern::State state, const std::string& why) {
    if (failed()) return;
    problem = state;
    reason = why + " (at offset " + std::to_string(at) + " of \"" + text + "\")";
  }

  Node alternatives() {
    Node alt;
    alt.kind = Node::Alt;
    alt.parts.push_back(sequence());
    while (!failed() && at < text.size() && text[at] == '|') {
      ++at;
      alt.parts.push_back(sequence());
    }
    return alt;
  }

  Node sequence() {
    Node seq;
    seq.kind = Node::Cat;
    while (!failed() && at < text.size() && text[at] != '|' && text[at] != ')') {
      const char c = text[at];
      if (c == '*' || c == '+' || c == '?' || Counted()) {
        if (seq.parts.empty()) {
          fail(IncludePattern::State::NotCompiled, "a repeat follows nothing");
          break;
        }
        Node& last = seq.parts.back();
        if (last.kind == Node::Start || last.kind == Node::End) {
          fail(IncludePattern::State::NotModelled, "a repeat of \"^\" or \"$\"");
          break;
        }
        Node repeat;
        repeat.kind = Node::Repeat;
        if (!quantifier(repeat)) break;
        repeat.parts.push_back(std::move(last));
        last = std::move(repeat);
        continue;
      }
      seq.parts.push_back(atom());
    }
    return seq;
  }

  // "{n}", "{n,}" or "{n,m}" at `at`: PCRE reads any other "{" as itself.
  bool Counted() const {
    if (text[at] != '{') return false;
    std::size_t i = at + 1;
    const std::size_t first = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    if (i == first || i >= text.size()) return false;
    if (text[i] == '}') return true;
    if (text[i] != ',') return false;
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    return i < text.size() && text[i] == '}';
  }

  int number() {
    long value = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      value = std::min<long>(value * 10 + (text[at++] - '0'), kMaxCount + 1L);
    }
    return static_cast<int>(value);
  }

  bool quantifier(Node& repeat) {
    const char c = text[at];
    if (c == '*') {
      ++at;
    } else if (c == '+') {
      repeat.min = 1;
      ++at;
    } else if (c == '?') {
      repeat.max = 1;
      ++at;
    } else {
      ++at;  // "{"
      repeat.min = number();
      repeat.max = repeat.min;
      if (text[at] == ',') {
        ++at;
        repeat.max = at < text.size() && text[at] == '}' ? -1 : number();
      }
      ++at;  // "}"
      if (repeat.min > kMaxCount || repeat.max > kMaxCount) {
        fail(IncludePattern::State::NotCompiled, "a count above 65535");
        return false;
      }
      if (repeat.max != -1 && repeat.max < repeat.min) {
        fail(IncludePattern::State::NotCompiled, "a count out of order");
        return false;
      }
    }
    // A lazy repeat matches the same names; a possessive one gives up what the rest
    // needs, which this model does not follow.
    if (at < text.size() && text[at] == '?') {
      ++at;
    } else if (at < text.size() && text[at] == '+') {
      fail(IncludePattern::State::NotModelled, "a possessive repeat");
      return false;
    }
    if (at < text.size() && (text[at] == '*' || text[at] == '+' || text[at] == '?' || Counted())) {
      fail(IncludePattern::State::NotModelled, "a repeat of a repeat");
      return false;
    }
    return true;
  }

  Node atom() {
    Node node;
    const unsigned char c = static_cast<unsigned char>(text[at++]);
    switch (c) {
      case '(':
        if (at < text.size() && text[at] == '?') {
          if (at + 1 < text.size() && text[at + 1] == ':') {
            at += 2;
          } else {
            fail(IncludePattern::State::NotModelled, "a \"(?\" group");
            return node;
          }
        }
        node = alternatives();
        if (!failed() && (at >= text.size() || text[at] != ')')) {
          fail(IncludePattern::State::NotCompiled, "a \"(\" that is never closed");
        }
        ++at;
        return node;
      case '[':
        return charClass();
      case '.':
        node.kind = Node::Any;
        return node;
      case '^':
        node.kind = Node::Start;
        return node;
      case '$':
        node.kind = Node::End;
        return node;
      case '\\':
        // The server's own "\." is the only escape its patterns hold.
        if (at < text.size() && text[at] == '.') {
          ++at;
          node.kind = Node::Char;
          node.c = '.';
          return node;
        }
        fail(IncludePattern::State::NotModelled, "an escape other than \"\\.\"");
        return node;
      default:
        node.kind = Node::Char;
        node.c = c;
        return node;
    }
  }

  Node charClass() {
    Node node;
    node.kind = Node::Class;
    const std::size_t open = at - 1;
    bool negate = false;
    if (at < text.size() && text[at] == '^') {
      negate = true;
      ++at;
    }
    bool first = true;
    for (;;) {
      if (at >= text.size()) {
        at = open;
        fail(IncludePattern::State::NotCompiled, "a \"[\" that is never closed");
        return node;
      }
      unsigned char c = static_cast<unsigned char>(text[at]);
      if (c == ']' && !first) {
        ++at;
        break;
      }
      first = false;
      if (c == '[' && at + 1 < text.size() &&
          (text[at + 1] == ':' || text[at + 1] == '.' || text[at + 1] == '=')) {
        fail(IncludePattern::State::NotModelled, "a POSIX class");
        return node;
      }
      ++at;
      if (c == '\\') {
        if (at < text.size() && text[at] == '.') {
          c = '.';
          ++at;
        } else {
          fail(IncludePattern::State::NotModelled, "an escape other than \"\\.\"");
          return node;
        }
      }
      // "a-z": a range, unless the "-" ends the class.
      if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
        unsigned char last = static_cast<unsigned char>(text[at + 1]);
        at += 2;
        if (last == '\\' || last == '[') {
          fail(IncludePattern::State::NotModelled, "a range that ends in an escape or \"[\"");
          return node;
        }
        if (last < c) {
          fail(IncludePattern::State::NotCompiled, "a range out of order");
          return node;
        }
        for (unsigned v = c; v <= last; ++v) node.set.set(v);
        continue;
      }
      node.set.set(c);
    }
    if (negate) node.set.flip();
    return node;
  }

  const std::string& text;
  std::size_t at = 0;
  IncludePattern::State problem = IncludePattern::State::Ready;
  std::string reason;
};

}  // namespace

// Thompson's construction: each state consumes one character, or splits, or asserts.
struct IncludePattern::Program {
  enum Op { Char, Any, Class, Start, End, Split, Jump, Match };
  struct State {
    Op op;
    unsigned char c = 0;
    std::size_t set = 0;
    std::size_t x = 0, y = 0;
  };
  std::vector<State> states;
  std::vector<std::bitset<256>> sets;
  bool tooLarge = false;

  std::size_t add(State s) {
    if (states.size() >= kMaxStates) tooLarge = true;
    states.push_back(s);
    return states.size() - 1;
  }

  void emit(const Node& node) {
    if (tooLarge) return;
    switch (node.kind) {
      case Node::Char:
        add({Char, node.c});
        return;
      case Node::Any:
        add({Any});
        return;
      case Node::Class:
        sets.push_back(node.set);
        add({Class, 0, sets.size() - 1});
        return;
      case Node::Start:
        add({Start});
        return;
      case Node::End:
        add({End});
        return;
      case Node::Cat:
        for (const Node& part : node.parts) emit(part);
        return;
      case Node::Alt: {
        if (node.parts.size() == 1) {
          emit(node.parts[0]);
          return;
        }
        std::vector<std::size_t> jumps;
        for (std::size_t i = 0; i < node.parts.size(); ++i) {
          std::size_t split = 0;
          const bool last = i + 1 == node.parts.size();
          if (!last) split = add({Split});
          const std::size_t begin = states.size();
          emit(node.parts[i]);
          if (!last) {
            jumps.push_back(add({Jump}));
            states[split].x = begin;
            states[split].y = states.size();
          }
          if (tooLarge) return;
        }
        for (std::size_t jump : jumps) states[jump].x = states.size();
        return;
      }
      case Node::Repeat: {
        const Node& body = node.parts[0];
        for (int i = 0; i < node.min && !tooLarge; ++i) emit(body);
        if (node.max == -1) {
          const std::size_t split = add({Split});
          emit(body);
          add({Jump, 0, 0, split});
          if (tooLarge) return;
          states[split].x = split + 1;
          states[split].y = states.size();
          return;
        }
        std::vector<std::size_t> splits;
        for (int i = node.min; i < node.max && !tooLarge; ++i) {
          splits.push_back(add({Split}));
          emit(body);
        }
        if (tooLarge) return;
        for (std::size_t split : splits) {
          states[split].x = split + 1;
          states[split].y = states.size();
        }
        return;
      }
    }
  }

  // Adds `s` and every state it reaches without a character to `list`, once each.
  void follow(std::size_t s, std::size_t at, std::size_t length, bool endsInNewline,
              std::vector<std::size_t>& list, std::vector<std::size_t>& mark,
              std::size_t generation, std::vector<std::size_t>& work) const {
    work.clear();
    work.push_back(s);
    while (!work.empty()) {
      const std::size_t i = work.back();
      work.pop_back();
      if (mark[i] == generation) continue;
      mark[i] = generation;
      const State& st = states[i];
      switch (st.op) {
        case Split:
          work.push_back(st.y);
          work.push_back(st.x);
          break;
        case Jump:
          work.push_back(st.x);
          break;
        case Start:
          if (at == 0) work.push_back(i + 1);
          break;
        case End:
          // PCRE's "$": at the end, or before a last line feed.
          if (at == length || (endsInNewline && at + 1 == length)) work.push_back(i + 1);
          break;
        default:
          list.push_back(i);
      }
    }
  }
};

IncludePattern::IncludePattern(const std::string& lastPart) {
  expression_ = "^";
  for (const char c : lastPart) {
    if (c == '.') {
      expression_ += "\\.";
    } else if (c == '*') {
      expression_ += ".*";
    } else {
      expression_ += c;
    }
  }
  expression_ += "$";
  Node root;
  state_ = Parser(expression_).parse(root, why_);
  if (state_ != State::Ready) return;
  program_ = std::make_unique<Program>();
  program_->emit(root);
  program_->add({Program::Match});
  if (program_->tooLarge) {
    state_ = State::NotModelled;
    why_ = "more than " + std::to_string(kMaxStates) + " states once its counts are written out";
    program_.reset();
  }
}

IncludePattern::~IncludePattern() = default;

bool IncludePattern::matches(const std::string& subject, std::uint64_t& steps) const {
  if (!program_) return false;
  const Program& p = *program_;
  const std::size_t length = subject.size();
  const bool endsInNewline = length > 0 && subject.back() == '\n';
  std::vector<std::size_t> current, next, work;
  std::vector<std::size_t> mark(p.states.size(), 0);
  std::size_t generation = 1;
  // PCRE tries a match from every offset; "^" holds at the first alone.
  for (std::size_t at = 0;; ++at) {
    p.follow(0, at, length, endsInNewline, current, mark, generation, work);
    steps += current.size() + 1;
    for (const std::size_t i : current) {
      if (p.states[i].op == Program::Match) return true;
    }
    if (at == length) return false;
    const unsigned char c = static_cast<unsigned char>(subject[at]);
    next.clear();
    ++generation;
    for (const std::size_t i : current) {
      const Program::State& st = p.states[i];
      const bool takes = (st.op == Program::Char && st.c == c) ||
                         (st.op == Program::Any && c != '\n') ||
                         (st.op == Program::Class && p.sets[st.set].test(c));
      if (takes) p.follow(i + 1, at + 1, length, endsInNewline, next, mark, generation, work);
    }
    current.swap(next);
  }
}

}  // namespace vh::vhsslcheck
