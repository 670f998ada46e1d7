// The findings as a person reads them: the registry as the module sees it, then one
// line a step, marked by its verdict, then the result and the log line it leads to.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vhsslcheck/Report.h"

namespace vh::vhsslcheck {

namespace {

constexpr std::size_t kTextLimit = 200;

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string Shown(const std::string& text) { return Printable(text, kTextLimit); }

class TextReport {
 public:
  explicit TextReport(const Findings& f) : f(f), v(f.verdicts) {}

  std::string render() {
    header();
    for (const RegistryView& view : f.views) registry(view);
    out += "\n";
    steps();
    out += "\n";
    result();
    return out;
  }

 private:
  void line(Mark mark, const std::string& label, const std::string& text) {
    static const char* const marks[] = {"    ", "ok  ", "FAIL", "--  "};
    std::string padded = label;
    if (padded.size() < 18) padded.resize(18, ' ');
    out += "  " + std::string(marks[static_cast<int>(mark)]) + "  " + padded + " " + text + "\n";
  }
  void more(const std::string& text) { out += std::string(2 + 4 + 2 + 18 + 1, ' ') + text + "\n"; }

  std::string bits(bool pe32Plus) const { return pe32Plus ? "64" : "32"; }
  std::string tool() const {
    return std::string(FormatName(f.toolPe32Plus)) + ", " + MachineName(f.toolMachine);
  }

  void header() {
    out += "vhsslcheck " + f.version;
    if (!f.commit.empty()) out += " (commit " + f.commit + ")";
    out += ", a " + bits(f.toolPe32Plus) + "-bit program (" + tool() + ")\n";
    out += "How mod_vhssl.dll in a " + bits(f.toolPe32Plus) +
           "-bit server would find and start vhsslinit.dll:\n\n";
  }

  void registry(const RegistryView& view) {
    out += "Registry, HKLM\\Software\\Varnholt\\Common\\Installer, " + view.name + " view";
    out += view.used ? " (the view the module reads):\n"
                     : " (for comparison only: the module does not read it):\n";
    if (!view.keyPresent) {
      out += "    " +
             (view.keyProblem ? "the key cannot be opened: " + *view.keyProblem
                              : std::string("the key is not present")) +
             "\n";
      return;
    }
    for (const RegistryValue& value : view.values) {
      std::string name = value.name;
      name.resize(12, ' ');
      out += "    " + name + " " + describe(value);
      if (view.used && value.present) out += verdict(value);
      out += "\n";
    }
  }

  static std::string describe(const RegistryValue& value) {
    if (!value.present) return "not present";
    if (value.readProblem) return "present, but " + *value.readProblem;
    std::string text = RegistryTypeName(value.type);
    if (value.text) return text + " \"" + Shown(*value.text) + "\"";
    if (value.number) return text + " " + std::to_string(*value.number);
    text += ", " + Plural(value.size, "byte", "bytes");
    if (value.firstBytes.empty()) return text;
    return text + (value.firstBytes.size() < value.size ? ", starting " : ": ") +
           HexBytes(value.firstBytes);
  }

  static std::string verdict(const RegistryValue& value) {
    if (value.used) return "  <- used";
    if (value.moduleReads) return "  (readable, not needed: VHSHAREDDIR comes first)";
    return "  <- passed over: " + Shown(value.moduleError.value_or(""));
  }

  void steps() {
    line(Mark::Fact, "server directory",
         Shown(f.serverDir) + (f.serverDirGiven
                                   ? " (--server-dir)"
                                   : " (this tool's own; --server-dir names the server's)"));
    sharedDirectory();
    libraryPath();
    file();
    machine();
    dependencies();
    load();
  }

  void sharedDirectory() {
    if (!f.sharedDir) {
      line(v.sharedDir, "shared directory", "none found: " + Shown(f.sharedDirError.value_or("")));
      return;
    }
    line(v.sharedDir, "shared directory", f.sharedDir->empty() ? "(empty)" : Shown(*f.sharedDir));
    std::string from = "from " + std::string(SourceName(f.source));
    if (f.source == Source::VhDirValue) from += ", \"Shared\" joined on";
    if (f.source == Source::ProgramFiles) {
      from += ", \"Varnholt\\Shared\" joined on (no usable registry value)";
    }
    more(from);
    if (f.sharedDirChanged) {
      more("note: characters the system's ANSI code page cannot hold were replaced, as the");
      more("module replaces them");
    }
  }

  void libraryPath() {
    if (!f.libraryPath) {
      line(v.libraryPath, "library path", "not known");
      return;
    }
    line(v.libraryPath, "library path", Printable(*f.libraryPath, 400));
    if (v.libraryPath == Mark::Fail) {
      more("not a fully qualified path (no drive letter and colon, no \\\\server\\share):");
      more("the module refuses to load it, so that nothing is picked up from the");
      more("current directory or PATH");
    }
  }

  void file() {
    const std::string error = f.fileError ? ": " + *f.fileError : "";
    switch (f.file) {
      case FileState::NotChecked:
        return line(v.file, "file", "not checked");
      case FileState::Missing:
        return line(v.file, "file", "not present" + error);
      case FileState::Directory:
        return line(v.file, "file", "is a directory, not a DLL");
      case FileState::Unreadable:
        return line(v.file, "file", "present, but cannot be read" + error);
      case FileState::Present:
        return line(v.file, "file", "present, " + Plural(f.fileSize, "byte", "bytes"));
    }
  }

  void machine() {
    if (!f.image) return line(v.machine, "machine", "not checked");
    const PeImage& image = *f.image;
    if (!image.valid()) return line(v.machine, "machine", Shown(image.problem));
    const std::string found = std::string(FormatName(image.pe32Plus)) + ", " +
                              MachineName(image.machine) +
                              (image.isDll ? " DLL" : " program (EXE), not a DLL");
    if (f.machineMatches)
      return line(v.machine, "machine", found + ", as this tool (" + tool() + ")");
    line(v.machine, "machine", found + "; this tool and its server are " + tool());
    more("a " + bits(f.toolPe32Plus) + "-bit server loads only a " + bits(f.toolPe32Plus) +
         "-bit vhsslinit.dll");
  }

  void dependencies() {
    if (!f.dependencies) return line(v.dependencies, "dependencies", "not checked");
    std::string found;
    for (const Dependency& d : *f.dependencies) {
      if (d.usable) {
        found += (found.empty() ? "" : ", ") + Printable(d.name, 80);
        if (*d.foundIn != "System32") found += " (" + *d.foundIn + ")";
        continue;
      }
      std::string text = Printable(d.name, 80) + " (needed by " + Printable(d.neededBy, 80) + ")";
      if (!d.foundIn) {
        text += ": not found beside the library, in the server directory or in System32";
      } else {
        text += ": found in the " + *d.foundIn + ", but " + Shown(d.problem.value_or(""));
      }
      line(Mark::Fail, "dependency", text);
    }
    if (!f.image->importProblem.empty()) {
      line(Mark::Fail, "dependencies", Shown(f.image->importProblem));
    }
    if (v.dependencies == Mark::Ok) {
      line(v.dependencies, "dependencies",
           f.dependencies->empty() ? std::string("none") : "all found: " + found);
    } else if (!found.empty()) {
      more("found: " + found);
    }
  }

  void load() {
    if (!f.load) {
      line(v.load, "load", "not tried");
    } else if (f.load->error == 0) {
      line(v.load, "load",
           "loaded, searching as the module does: the library's folder, the server's, System32");
    } else {
      line(v.load, "load",
           "failed: error " + std::to_string(f.load->error) + ", " + Shown(f.load->errorText));
    }
    if (!f.symbolFound) {
      line(v.symbol, "VHSSLINIT_Init", "not looked up");
    } else if (!*f.symbolFound) {
      line(v.symbol, "VHSSLINIT_Init", "not exported: " + Shown(f.symbolError.value_or("")));
    } else {
      line(v.symbol, "VHSSLINIT_Init",
           f.initRequested ? "exported" : "exported (not called; --init calls it)");
    }
    if (f.initResult) {
      line(v.init, "VHSSLINIT_Init()",
           "returned " + std::to_string(*f.initResult) +
               (v.init == Mark::Ok ? " (started)" : " (its own start failed)"));
    }
  }

  void result() {
    if (f.wouldStart) {
      out += f.initResult ? "Result: OK, the module would start.\n"
                          : "Result: OK, the module would load the library and call its "
                            "VHSSLINIT_Init\n(not called here; --init calls it).\n";
      return;
    }
    out += "Result: the module would NOT start.";
    if (f.expectedLogText) {
      out += " The server's error log would say:\n    " + std::string(kLogPrefix) +
             Printable(*f.expectedLogText, 400);
    }
    out += "\n";
  }

  const Findings& f;
  const Verdicts& v;
  std::string out;
};

}  // namespace

std::string Printable(const std::string& text, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  std::size_t i = 0;
  for (; i < text.size() && characters < limit; ++characters) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length > 1) {
      out.append(text, i, length);
      i += length;
      continue;
    }
    if (length == 1 && c == 0) {
      out += "\\0";
    } else if (length == 0 || c < 0x20 || c == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  if (i < text.size()) {
    std::size_t total = characters;
    for (; i < text.size(); ++total) {
      const std::size_t length = Utf8Length(text, i);
      i += length == 0 ? 1 : length;
    }
    out += "... (" + std::to_string(total) + " characters in all)";
  }
  return out;
}

std::string RenderText(const Findings& findings) { return TextReport(findings).render(); }

}  // namespace vh::vhsslcheck
