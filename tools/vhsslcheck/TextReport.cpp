// The findings as a person reads them: the registry as the module sees it, then one
// line a step, marked by its verdict, then the result and the log line it leads to.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vhsslcheck/Report.h"
#include "tools/vhsslcheck/ServerConfig.h"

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
    for (const std::string& hint : f.hints) out += "Fix: " + Printable(hint, 600) + "\n";
    if (!f.hints.empty()) out += "\n";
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
    serverSide();
    sharedDirectory();
    libraryPath();
    file();
    machine();
    dependencies();
    load();
  }

  std::string serverKind() const {
    return std::string(FormatName(f.serverPe32Plus)) + ", " + MachineName(f.serverMachine) +
           ", a " + bits(f.serverPe32Plus) + "-bit server";
  }
  std::string package(bool pe32Plus) const { return pe32Plus ? "win64" : "win32"; }

  void serverSide() {
    if (!f.server) {
      line(Mark::NotReached, "server program",
           "no appweb.exe in the server directory: the server's configuration and module are "
           "not checked (run the tool from the server's folder, or name it with --server-dir)");
      return;
    }
    const ServerFindings& s = *f.server;
    if (!s.program) {
      line(v.program, "server program", "no appweb.exe in the server directory");
    } else if (v.program == Mark::Fail) {
      line(v.program, "server program", Shown(*s.program) + ": " + Shown(s.programImage->problem));
    } else {
      line(v.program, "server program", Shown(*s.program) + ": " + serverKind());
    }
    if (v.bitness == Mark::Fail) {
      line(v.bitness, "tool",
           "this tool is " + bits(f.toolPe32Plus) + "-bit, the server " + bits(f.serverPe32Plus) +
               "-bit: its own load below is not the server's");
      more("fix: run the vhsslcheck.exe of the " + package(f.serverPe32Plus) + " package");
    }
    configuration(s);
    module(s);
  }

  void configuration(const ServerFindings& s) {
    if (!s.conf) {
      std::string looked;
      for (const std::string& place : s.confLooked)
        looked += (looked.empty() ? "" : ", ") + Shown(place);
      line(v.conf, "configuration",
           (s.confError ? "cannot be read: " + Shown(*s.confError) : std::string("not found")) +
               "; looked at " + looked);
      more(s.confGiven ? "fix: name with --conf the file the server is started with"
                       : "fix: name the file the server is started with: --conf FILE");
      return;
    }
    line(v.conf, "configuration",
         Shown(*s.conf) + (s.confGiven ? " (--conf)" : " (where the server looks)"));
    if (!s.loadModuleLine) {
      line(v.loadModule, "LoadModule line", "none for vhSslInitModule");
      if (s.otherNameLine) {
        more(Shown(*s.otherNameLine) + ": mod_vhssl under another module name, whose entry");
        more("point it does not have");
      }
      if (s.includes) more("(its Include lines name files that this tool does not read)");
      more("fix: add the line \"LoadModule vhSslInitModule mod_vhssl\" to " + Shown(*s.conf));
      return;
    }
    line(v.loadModule, "LoadModule line",
         "line " + std::to_string(*s.loadModuleLine) + ": " + Shown(s.loadModuleText));
    if (s.namesOtherFile) {
      more("note: it names " + Shown(s.moduleFile) + ", not mod_vhssl: the server loads that file");
    }
    if (s.loadModulePath) more("LoadModulePath in effect: " + Shown(*s.loadModulePath));
  }

  void module(const ServerFindings& s) {
    if (!s.loadModuleLine) return;
    if (!s.module) {
      line(v.module, "module file", "not found: " + Shown(s.moduleFile));
    } else {
      line(v.module, "module file", Shown(*s.module));
    }
    more("the server's search, in order: the name as it stands, LoadModulePath, its own");
    more("folder, " + std::string(kServerBinPrefix) + "; it looked at:");
    for (const std::string& path : s.moduleLooked) more("  " + Printable(path, 400));
    if (!s.module) {
      more("the server's log: Can't find module \"" + Shown(s.moduleFile) + "\", ...");
      more(s.namesOtherFile
               ? std::string("fix: make the line \"LoadModule vhSslInitModule mod_vhssl\"")
               : "fix: copy mod_vhssl.dll of the " + package(f.serverPe32Plus) +
                     " package into the server's folder, beside appweb.exe");
      return;
    }
    const PeImage& image = *s.moduleImage;
    if (!image.valid()) return line(v.moduleMachine, "module machine", Shown(image.problem));
    const std::string found = std::string(FormatName(image.pe32Plus)) + ", " +
                              MachineName(image.machine) + (image.isDll ? " DLL" : " program");
    if (v.moduleMachine == Mark::Ok) {
      line(v.moduleMachine, "module machine", found + ", as the server");
    } else {
      line(v.moduleMachine, "module machine", found + "; the server is " + serverKind());
      more("the server cannot load it (its log: Can't load module ..., Reason: \"193\")");
      more("fix: use mod_vhssl.dll of the " + package(f.serverPe32Plus) + " package");
      return;
    }
    if (v.moduleEntry == Mark::Ok) {
      line(v.moduleEntry, "module entry", std::string("exports ") + kModuleEntry);
    } else {
      line(v.moduleEntry, "module entry",
           std::string("does not export ") + kModuleEntry + ": it is not mod_vhssl.dll");
      more("fix: copy mod_vhssl.dll of the " + package(f.serverPe32Plus) + " package over it");
    }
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
    // Judged against the server when its program is known, else against this tool.
    const bool known = f.server && v.program == Mark::Ok;
    if (f.machineMatches) {
      return line(v.machine, "machine",
                  found + (known ? ", as the server" : ", as this tool (" + tool() + ")"));
    }
    line(v.machine, "machine",
         found + (known ? "; the server is " + serverKind()
                        : "; this tool and its server are " + tool()));
    more("a " + bits(f.serverPe32Plus) + "-bit server loads only a " + bits(f.serverPe32Plus) +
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
    if (!f.searchFlags) {
      line(Mark::Fact, "search flags",
           "missing: kernel32 has no AddDllDirectory (Windows 7 or Server 2008 R2 without update");
      more("KB2533623); the module loads once more with LOAD_WITH_ALTERED_SEARCH_PATH, which also");
      more("searches the current directory, after the system folders");
    }
    if (!f.load) {
      line(v.load, "load", "not tried");
    } else if (f.load->error == 0 && !f.load->retried) {
      line(v.load, "load",
           "loaded, searching as the module does: the library's folder, the server's, System32");
    } else if (f.load->error == 0) {
      line(v.load, "load",
           "loaded by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH (the library's");
      more("folder first): the first, with the search flags, was refused with error 87");
    } else {
      line(v.load, "load",
           "failed: error " + std::to_string(f.load->error) + ", " + Shown(f.load->errorText));
      if (f.load->retried) {
        more("by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH: the first, with");
        more("the search flags, was refused with error 87");
      }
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
                          : "Result: the library would load and exports VHSSLINIT_Init, but "
                            "VHSSLINIT_Init was not called\n(--init calls it, as the server "
                            "does): whether the module starts is not known.\n";
      return;
    }
    out += "Result: the module would NOT start.";
    if (!f.serverLoadsModule) {
      out += " The server would not load it: see the FAIL lines above.\n";
      return;
    }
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
