// The findings as a person reads them: the registry as the module sees it, then one
// line a step, marked by its verdict, then the result and the log line it leads to.
#include "tools/vhsslcheck/report/TextReport.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/vhsslcheck/server/ServerConfig.h"
#include "tools/vhsslcheck/text/ByteCount.h"
#include "tools/vhsslcheck/text/TextEscapes.h"
#include "vhSslInitModule/LogText.h"

namespace vh::vhsslcheck {

namespace {

std::string Shown(const std::string& text) { return Printable(text, 200); }

// A step's text with every control character escaped, whatever the step put in: no
// byte from outside (a path, a configuration line, a system's text) can move the
// terminal or end a line of the report. kUnbroken stays, for the wrapping.
std::string Escaped(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char u = static_cast<unsigned char>(c);
    const auto at = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    // The C1 controls and U+2028, U+2029 are controls too, in UTF-8.
    const std::size_t control = (u == 0xc2 && at(1) >= 0x80 && at(1) <= 0x9f) ? 2
                                : (u == 0xe2 && at(1) == 0x80 && (at(2) == 0xa8 || at(2) == 0xa9))
                                    ? 3
                                    : 0;
    if ((u < 0x20 && c != kUnbroken) || u == 0x7f) {
      out += Printable(std::string(1, c), 1);
    } else if (control > 0) {
      out += Printable(text.substr(i, control), 1);
      i += control - 1;
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::size_t kWidth = 100;
constexpr std::size_t kIndent = 27;  // where a step's text begins

// Columns a UTF-8 text takes: one a character.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

// `text` after `first` (kIndent columns), in lines of at most kWidth columns, the later
// ones indented to kIndent as well; broken only at spaces, never at kUnbroken, which
// shows as a space.
std::string Wrapped(const std::string& first, const std::string& text) {
  std::string out = first;
  std::size_t column = first.size();
  bool lineHasWord = false;
  // A paragraph's own indent belongs to its first word.
  for (std::size_t at = 0;;) {
    const std::size_t from = at == 0 ? text.find_first_not_of(' ') : at;
    const std::size_t end = std::min(text.find(' ', std::min(from, text.size())), text.size());
    std::string word = text.substr(at, end - at);
    std::replace(word.begin(), word.end(), kUnbroken, ' ');
    const std::size_t width = Columns(word);
    // A word too long for any line stays where it is: a new line would not hold it.
    if (lineHasWord && column + 1 + width > kWidth && kIndent + width <= kWidth) {
      out += "\n" + std::string(kIndent, ' ');
      column = kIndent;
      lineHasWord = false;
    }
    if (lineHasWord) {
      out += ' ';
      ++column;
    }
    out += word;
    column += width;
    lineHasWord = true;
    if (end == text.size()) break;
    at = end + 1;
  }
  return out + "\n";
}

class TextReport {
 public:
  explicit TextReport(const Findings& f) : f(f) {}

  std::string render() {
    const std::string bits = Bits(f.tool.pe32Plus);
    out += "vhsslcheck " + f.version + (f.commit.empty() ? "" : " (commit " + f.commit + ")");
    out += ", a " + bits + "-bit program (" + Kind(f.tool) + ")\n";
    out += "How mod_vhssl.dll in a " + bits + "-bit server would find and start vhsslinit.dll:\n\n";
    for (const RegistryView& view : f.views) registry(view);
    out += "\n";
    static const char* const marks[] = {"    ", "ok  ", "FAIL", "--  "};
    for (const Step& step : f.steps) {
      std::string label = step.label;
      if (label.size() < 18) label.resize(18, ' ');
      // The step itself on one line; what explains it, wrapped below.
      std::string detail = Escaped(step.detail);
      std::replace(detail.begin(), detail.end(), kUnbroken, ' ');
      out += "  " + std::string(marks[static_cast<int>(step.mark)]) + "  " + label + " " + detail +
             "\n";
      const std::string indent(kIndent, ' ');
      for (const std::string& note : step.notes) out += Wrapped(indent, Escaped(note));
      if (step.fix) out += Wrapped(indent, "fix: " + Escaped(*step.fix));
    }
    out += "\n";
    for (const std::string& hint : f.hints) out += "Fix: " + Printable(hint, 600) + "\n";
    if (!f.hints.empty()) out += "\n";
    result();
    return out;
  }

 private:
  void registry(const RegistryView& view) {
    const ViewNames& names = NamesOf(view.bits);
    out += "Registry, HKLM\\" + InstallerKeyPath() + ", " + names.view + " view";
    // Each size of the module reads its own view.
    out += " (read by a " + std::string(names.bits) + "-bit mod_vhssl.dll" +
           (view.used ? ", as this check):\n" : "; not this check's):\n");
    if (!view.keyPresent) {
      out += "    " +
             (view.keyProblem ? "the key cannot be opened: " + Shown(*view.keyProblem)
                              : std::string("the key is not present")) +
             "\n";
      return;
    }
    for (const RegistryValue& value : view.values) {
      std::string name = value.name;
      name.resize(12, ' ');
      out += "    " + name + " " + describe(value);
      if (view.used && value.present) {
        out += value.used ? "  <- used"
               : value.moduleReads
                   ? "  (readable, not needed: " +
                         std::string(SourceName(kiv::osdep::VHSharedDirSource::SharedDirValue)) +
                         " comes first)"
                   : "  <- passed over: " + Shown(value.moduleError.value_or(""));
      }
      out += "\n";
    }
  }

  // A value as the module sees it: a string's text, or what it is instead.
  static std::string describe(const RegistryValue& value) {
    if (!value.present) return "not present";
    if (value.readProblem) return "present, but " + Shown(*value.readProblem);
    const std::string type = RegistryTypeName(value.type);
    if (value.text) return type + " \"" + Shown(*value.text) + "\"";
    return "not a string: " + type + ", " + Bytes(value.size);
  }

  // The module's own verdict last, unless someone other than the administrators may
  // change what it runs: then that verdict comes first, in words that cannot be read as
  // a go-ahead, and the last line says not to start the server.
  void result() {
    const std::string verdict = moduleVerdict();
    if (f.chainSafe) {
      out += verdict;
      return;
    }
    const std::string prefix = "Result: ";
    std::string body = verdict.rfind(prefix, 0) == 0 ? verdict.substr(prefix.size()) : verdict;
    const std::string ok = "OK, the module would start.";
    if (body.rfind(ok, 0) == 0) body = "it would start." + body.substr(ok.size());
    out += "Apart from who may change it, the module itself: " + body;
    out +=
        "Result: NOT SAFE: someone other than the administrators may change what the server "
        "runs,\nor a signature is damaged: see the FAIL lines above.\n"
        "NOT SAFE: do not start the server until those FAIL lines are fixed.\n";
  }

  std::string moduleVerdict() const {
    std::string out;
    if (!f.serverChecked && f.libraryStarts) {
      out += f.initResult ? "Result: the module's own steps pass and VHSSLINIT_Init started "
                            "(--no-server: the server's side was not checked).\n"
                          : "Result: the module's own steps pass; VHSSLINIT_Init was not called "
                            "(--init calls it)\nand the server's side was not checked "
                            "(--no-server).\n";
      return out;
    }
    if (f.wouldStart) {
      out += f.initResult ? "Result: OK, the module would start.\n"
                          : "Result: the library would load and exports VHSSLINIT_Init, but "
                            "VHSSLINIT_Init was not called\n(--init calls it, as the server "
                            "does): whether the module starts is not known.\n";
      return out;
    }
    // Only a module whose own steps pass leaves the server's side to decide.
    if (f.unknown && f.libraryStarts) {
      out += "Result: NOT KNOWN whether the server would start the module: " +
             Printable(*f.unknown, 400) + ".\n";
      return out;
    }
    out += "Result: the module would NOT start.";
    if (f.fault && !f.fault->caught) {
      out += f.fault->timedOut ? " The start-up library does not finish: the server would hang.\n"
                               : " The start-up library faulted: the server would end with it, "
                                 "and its log would say nothing.\n";
      return out;
    }
    if (!f.serverLoadsModule) {
      out += " The server would not load it: see the FAIL lines above.\n";
      return out;
    }
    if (f.expectedLogText) {
      out += " The server's error log would say:\n    " + std::string(vhSslInitModule::kLogPrefix) +
             Printable(*f.expectedLogText, 400);
    }
    out += "\n";
    return out;
  }

  const Findings& f;
  std::string out;
};

}  // namespace

std::string RenderText(const Findings& findings) { return TextReport(findings).render(); }

}  // namespace vh::vhsslcheck
