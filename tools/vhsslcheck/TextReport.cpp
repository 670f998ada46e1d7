// The findings as a person reads them: the registry as the module sees it, then one
// line a step, marked by its verdict, then the result and the log line it leads to.
#include <algorithm>
#include <string>
#include <vector>

#include "tools/vhsslcheck/Report.h"
#include "tools/vhsslcheck/ServerConfig.h"
#include "vhSslInitModule/LogText.h"

namespace vh::vhsslcheck {

namespace {

std::string Shown(const std::string& text) { return Printable(text, 200); }

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

std::string Bits(bool pe32Plus) { return pe32Plus ? "64" : "32"; }

// "PE32, i386"
std::string Kind(const Machine& m) {
  return std::string(FormatName(m.pe32Plus)) + ", " + MachineName(m.machine);
}

// "PE32, i386 DLL", or what the image is instead.
std::string Kind(const PeImage& image, const char* notDll) {
  return Kind(Machine{image.machine, image.pe32Plus}) + (image.isDll ? " DLL" : notDll);
}

class TextReport {
 public:
  explicit TextReport(const Findings& f) : f(f), v(f.verdicts), target(f.serverMachine) {}

  std::string render() {
    const std::string bits = Bits(f.tool.pe32Plus);
    out += "vhsslcheck " + f.version + (f.commit.empty() ? "" : " (commit " + f.commit + ")");
    out += ", a " + bits + "-bit program (" + Kind(f.tool) + ")\n";
    out += "How mod_vhssl.dll in a " + bits + "-bit server would find and start vhsslinit.dll:\n\n";
    for (const RegistryView& view : f.views) registry(view);
    out += "\n";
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
    signatures();
    permissions();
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
  // A line under a step's, its text where the step's own begins.
  void more(const std::string& text) { out += std::string(27, ' ') + text + "\n"; }
  // The fix that names the package of the server's size.
  void fix(const std::string& before, const std::string& after) {
    more("fix: " + before + (target.pe32Plus ? "win64" : "win32") + " package" + after);
  }

  std::string serverKind() const {
    return Kind(target) + ", a " + Bits(target.pe32Plus) + "-bit server";
  }

  void registry(const RegistryView& view) {
    out += "Registry, HKLM\\Software\\Varnholt\\Common\\Installer, " + view.name + " view";
    // Each size of the module reads its own view.
    out += " (read by a " + view.name.substr(0, 2) + "-bit mod_vhssl.dll" +
           (view.used ? ", as this check):\n" : "; not this check's):\n");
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
      if (view.used && value.present) {
        out += value.used          ? "  <- used"
               : value.moduleReads ? "  (readable, not needed: VHSHAREDDIR comes first)"
                                   : "  <- passed over: " + Shown(value.moduleError.value_or(""));
      }
      out += "\n";
    }
  }

  static std::string describe(const RegistryValue& value) {
    if (!value.present) return "not present";
    if (value.readProblem) return "present, but " + *value.readProblem;
    const std::string type = RegistryTypeName(value.type);
    if (value.text) return type + " \"" + Shown(*value.text) + "\"";
    if (value.number) return type + " " + std::to_string(*value.number);
    const std::string text = type + ", " + Bytes(value.size);
    if (value.firstBytes.empty()) return text;
    return text + (value.firstBytes.size() < value.size ? ", starting " : ": ") +
           HexBytes(value.firstBytes);
  }

  void serverSide() {
    if (!f.server) {
      line(Mark::NotReached, "server program",
           "not checked (--no-server): the result below is the module's own steps alone");
      return;
    }
    const ServerFindings& s = *f.server;
    line(v.program, "server program",
         !s.program                ? "no appweb.exe in the server directory"
         : v.program == Mark::Fail ? Shown(*s.program) + ": " + Shown(s.programImage->problem)
                                   : Shown(*s.program) + ": " + serverKind());
    line(
        Mark::Fact, "server's cwd",
        Shown(s.cwd) + (s.cwdGiven ? " (--server-cwd)" : " (the server's folder, as when started"));
    if (!s.cwdGiven) {
      more("there; a service starts in C:\\Windows\\System32: --server-cwd names another)");
    }
    if (v.bitness == Mark::Fail) {
      line(v.bitness, "tool",
           "this tool is " + Bits(f.tool.pe32Plus) + "-bit, the server " + Bits(target.pe32Plus) +
               "-bit: its own load below is not the server's");
      fix("run the vhsslcheck.exe of the ", "");
    }
    if (configuration(s)) module(s);
  }

  // Whether the configuration has the LoadModule line.
  bool configuration(const ServerFindings& s) {
    if (!s.conf) {
      std::string looked;
      for (const std::string& place : s.confLooked) {
        looked += (looked.empty() ? "" : ", ") + Shown(place);
      }
      line(v.conf, "configuration",
           (s.confError ? "cannot be read: " + Shown(*s.confError) : std::string("not found")) +
               "; looked at " + looked);
      more("the server says \"Can't open config file\" and does not start");
      if (s.confGiven) {
        more("fix: name with --conf the file the server is started with");
      } else {
        more("fix: name the file the server is started with (--conf FILE), or the folder it");
        more("is started in (--server-cwd DIR)");
      }
      return false;
    }
    line(v.conf, "configuration",
         Shown(*s.conf) + (s.confGiven ? " (--conf)" : " (where the server looks)"));
    const ConfigScan& scan = s.scan;
    for (std::size_t i = 1; i < scan.filesRead.size(); ++i) {
      more("and, by Include: " + Shown(scan.filesRead[i]));
    }
    if (v.confRead == Mark::Fail) return stopped(scan);
    if (v.loadModule == Mark::NotReached) return false;
    if (scan.otherName) {
      const ConfigLine& at = *scan.otherName;
      line(v.loadModule, "LoadModule line",
           "line " + std::to_string(at.number) + ": " + Shown(at.text));
      more("mod_vhssl under another module name: the server looks in it for an entry point");
      more("of that name, which it lacks, and stops there (or, not finding the file, loads");
      more("nothing)");
      more("fix: make line " + std::to_string(at.number) + " of " + Shown(at.file) +
           " read \"LoadModule vhSslInitModule mod_vhssl\"");
      return false;
    }
    if (!scan.line) {
      line(v.loadModule, "LoadModule line", "none for vhSslInitModule that the server carries out");
      if (scan.skipped) {
        more(Shown(scan.skipped->file) + ", line " + std::to_string(scan.skipped->number) + ": " +
             Shown(scan.skipped->text));
        if (scan.skippedBy) {
          more("is in a block the server skips: line " + std::to_string(scan.skippedBy->number) +
               ": " + Shown(scan.skippedBy->text));
        }
        more("fix: move that line out of the block");
        return false;
      }
      more("fix: add the line \"LoadModule vhSslInitModule mod_vhssl\" to " + Shown(*s.conf));
      return false;
    }
    line(v.loadModule, "LoadModule line",
         "line " + std::to_string(*scan.line) + ": " + Shown(scan.text));
    if (scan.where != *s.conf) more("in " + Shown(scan.where));
    if (s.namesOtherFile) {
      more("note: it names " + Shown(scan.file) + ", not mod_vhssl: the server loads that file");
    }
    if (scan.loadModulePath) more("LoadModulePath in effect: " + Shown(*scan.loadModulePath));
    return true;
  }

  // Where and why the server stops reading its configuration.
  bool stopped(const ConfigScan& scan) {
    const ConfigLine& at = *scan.stopAt;
    const std::string where = Shown(at.file) + ", line " + std::to_string(at.number);
    if (scan.stop == ConfigStop::ByteOrderMark) {
      line(v.confRead, "configuration", "starts with a UTF-8 byte-order mark, which the server");
      more("reads as part of the first directive: it stops at line 1 with Unknown directive");
      more("\"" + Shown(scan.stopName) + "\" before it opens its error log, and does not start");
      more("fix: save " + Shown(at.file) + " without the mark (Notepad: \"ANSI\", or \"UTF-8\"");
      more("where it also offers \"UTF-8 with BOM\")");
    } else if (scan.stop == ConfigStop::IncludeMissing) {
      line(v.confRead, "configuration", where + ": " + Shown(at.text));
      more("the server cannot open " + Shown(scan.stopName) + ", stops there and does not start");
      more("fix: correct that line, or create the file it names");
    } else {
      line(v.confRead, "configuration",
           where + ": Unknown directive \"" + Shown(scan.stopName) + "\"");
      more("the server stops reading there and does not start (exit status 237)");
      more("fix: correct line " + std::to_string(at.number) +
           (scan.nearest.empty() ? std::string(" of ") + Shown(at.file)
                                 : " (\"" + scan.nearest + "\"?) of " + Shown(at.file)));
    }
    return false;
  }

  void module(const ServerFindings& s) {
    line(v.module, "module file", s.module ? Shown(*s.module) : "not found: " + Shown(s.scan.file));
    more("the server's search, in order: the name as it stands, LoadModulePath, its own");
    more("folder, " + Shown(s.binPrefix) +
         (s.binPrefixFromRuntime ? " (its runtime's own);" : ";") + " relative paths from its");
    more("working directory; it looked at:");
    for (const std::string& path : s.moduleLooked) more("  " + Printable(path, 400));
    if (!s.module) {
      more("the server's log: Can't find module \"" + Shown(s.scan.file) + "\", ...");
      if (s.namesOtherFile) {
        more("fix: make the line \"LoadModule vhSslInitModule mod_vhssl\"");
      } else {
        fix("copy mod_vhssl.dll of the ", " into the server's folder, beside appweb.exe");
      }
      return;
    }
    const PeImage& image = *s.moduleImage;
    if (!image.valid()) return line(v.moduleMachine, "module machine", Shown(image.problem));
    if (v.moduleMachine == Mark::Fail) {
      line(v.moduleMachine, "module machine",
           Kind(image, " program") + "; the server is " + serverKind());
      more("the server cannot load it (its log: Can't load module ..., Reason: \"193\")");
      return fix("use mod_vhssl.dll of the ", "");
    }
    line(v.moduleMachine, "module machine", Kind(image, " program") + ", as the server");
    if (v.moduleEntry == Mark::Ok) {
      return line(v.moduleEntry, "module entry", std::string("exports ") + kModuleEntry);
    }
    line(v.moduleEntry, "module entry",
         std::string("does not export ") + kModuleEntry + ": it is not mod_vhssl.dll");
    fix("copy mod_vhssl.dll of the ", " over it");
  }

  void sharedDirectory() {
    if (!f.sharedDir) {
      line(v.sharedDir, "shared directory", "none found: " + Shown(f.sharedDirError.value_or("")));
      return;
    }
    line(v.sharedDir, "shared directory", f.sharedDir->empty() ? "(empty)" : Shown(*f.sharedDir));
    using kiv::osdep::VHSharedDirSource;
    std::string from = "from " + std::string(SourceName(f.source));
    if (f.source == VHSharedDirSource::VhDirValue) from += ", \"Shared\" joined on";
    if (f.source == VHSharedDirSource::ProgramFiles) {
      from += ", \"Varnholt\\Shared\" joined on (no usable registry value)";
    }
    more(from);
    if (f.joinedInUtf16) {
      if (f.ansiLookalike) {
        more("note: the system's ANSI code page writes a character of it with a byte");
        more("that the server's path join takes for a separator or a dot; the module");
      } else {
        more("note: the system's ANSI code page lacks a character of it, which the");
        more("server's path join would see as \"?\"; the module");
      }
      more("joins \"vhssl\\vhsslinit\" onto it in UTF-16 and loads exactly that path");
    }
  }

  void libraryPath() {
    line(v.libraryPath, "library path",
         f.libraryPath ? Printable(*f.libraryPath, 400) : "not known");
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
        return line(v.file, "file", "present, " + Bytes(f.fileSize));
    }
  }

  void machine() {
    if (!f.image) return line(v.machine, "machine", "not checked");
    if (!f.image->valid()) return line(v.machine, "machine", Shown(f.image->problem));
    const std::string found = Kind(*f.image, " program (EXE), not a DLL");
    // Judged against the server when its program is known, else against this tool.
    const bool known = f.server && v.program == Mark::Ok;
    const std::string tool = Kind(f.tool);
    if (f.machineMatches) {
      return line(v.machine, "machine",
                  found + (known ? ", as the server" : ", as this tool (" + tool + ")"));
    }
    line(v.machine, "machine",
         found + (known ? "; the server is " + serverKind()
                        : "; this tool and its server are " + tool));
    more("a " + Bits(target.pe32Plus) + "-bit server loads only a " + Bits(target.pe32Plus) +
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
      line(Mark::Fail, "dependency",
           Printable(d.name, 80) + " (needed by " + Printable(d.neededBy, 80) + ")" +
               (d.foundIn
                    ? ": found in the " + *d.foundIn + ", but " + Shown(d.problem.value_or(""))
                    : ": not found beside the library, in the server directory or in System32"));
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
    line(v.symbol, "VHSSLINIT_Init",
         !f.symbolFound    ? "not looked up"
         : !*f.symbolFound ? "not exported: " + Shown(f.symbolError.value_or(""))
         : f.initResult    ? "exported"
                           : "exported (not called; --init calls it)");
    if (f.initResult) {
      line(v.init, "VHSSLINIT_Init()",
           "returned " + std::to_string(*f.initResult) +
               (v.init == Mark::Ok ? " (started)" : " (its own start failed)"));
    }
  }

  void signatures() {
    for (const SignatureFinding& s : f.signatures) {
      const SignatureReading& r = s.reading;
      const std::string signer = s.signer ? "signed by \"" + Shown(*s.signer) + "\"" : "signed";
      const std::string answer = "WinVerifyTrust: " + r.code + ", " + r.meaning;
      switch (r.state) {
        case SignatureState::Unsigned:
          line(Mark::Fact, "signature", s.label + ": not signed (" + answer + ")");
          break;
        case SignatureState::Trusted:
          line(Mark::Ok, "signature", s.label + ": " + signer + ", digest intact");
          more(answer);
          break;
        case SignatureState::IntactUntrusted:
          line(Mark::Ok, "signature", s.label + ": " + signer + ", digest intact");
          more("note: " + answer);
          break;
        case SignatureState::Damaged:
          line(Mark::Fail, "signature",
               s.label + ": " + signer +
                   (r.digestIntact == false ? ", but its digest does not match" : ", but refused"));
          more(answer);
          more("fix: replace " + Shown(s.file) + " with the file as its maker shipped it");
          break;
      }
    }
  }

  void permissions() {
    const PermissionFindings& p = f.permissions;
    if (!p.checked) return;
    std::size_t read = 0;
    for (const ChainObject& object : p.objects) {
      if (object.readError) {
        line(Mark::Fact, "permissions",
             Shown(object.path) + " (" + object.role + "): not read: " + Shown(*object.readError));
        continue;
      }
      ++read;
      for (const ChainObject::Finding& w : object.writers) {
        std::vector<std::string> rights = w.writer.rights;
        std::string how;
        if (w.writer.noDacl) {
          how = "has no DACL: everyone may do anything";
          rights.clear();
        } else if (w.writer.owner) {
          how = Shown(w.name) + " owns it (an owner may always rewrite the DACL)";
          rights.erase(std::remove(rights.begin(), rights.end(), "write DAC"), rights.end());
          if (!rights.empty()) how += "; it may also ";
        } else {
          how = Shown(w.name) + " may ";
        }
        if (!rights.empty() && !w.writer.generic.empty()) how += w.writer.generic + ": ";
        for (std::size_t i = 0; i < rights.size(); ++i) how += (i == 0 ? "" : ", ") + rights[i];
        if (!rights.empty() && w.writer.inherited) how += " (inherited)";
        line(Mark::Fail, "permissions", Shown(object.path) + " (" + object.role + ")");
        more(how);
        if (!w.fix.empty()) more("fix: " + Printable(w.fix, 600));
      }
    }
    if (v.permissions == Mark::Ok) {
      std::string admins;
      for (const std::string& sid : p.administrators) {
        admins += ", " + Shown(AccountName(p, sid));
      }
      line(Mark::Ok, "permissions",
           std::to_string(read) + " objects of the load chain: only SYSTEM, Administrators,");
      more("TrustedInstaller" + admins + " may change them");
    }
  }

  void result() {
    if (!f.chainSafe) {
      out +=
          "Result: NOT SAFE: someone other than the administrators may change what the server "
          "runs,\nor a signature is damaged: see the FAIL lines above. Apart from that:\n";
    }
    if (!f.serverChecked && f.libraryStarts) {
      out += f.initResult ? "Result: the module's own steps pass and VHSSLINIT_Init started "
                            "(--no-server: the server's side was not checked).\n"
                          : "Result: the module's own steps pass; VHSSLINIT_Init was not called "
                            "(--init calls it)\nand the server's side was not checked "
                            "(--no-server).\n";
      return;
    }
    if (f.wouldStart) {
      out += f.initResult ? "Result: OK, the module would start.\n"
                          : "Result: the library would load and exports VHSSLINIT_Init, but "
                            "VHSSLINIT_Init was not called\n(--init calls it, as the server "
                            "does): whether the module starts is not known.\n";
      return;
    }
    // Only a module whose own steps pass leaves the server's side to decide.
    if (f.unknown && f.libraryStarts) {
      out += "Result: NOT KNOWN whether the server would start the module: " +
             Printable(*f.unknown, 400) + ".\n";
      return;
    }
    out += "Result: the module would NOT start.";
    if (!f.serverLoadsModule) {
      out += " The server would not load it: see the FAIL lines above.\n";
      return;
    }
    if (f.expectedLogText) {
      out += " The server's error log would say:\n    " + std::string(vhSslInitModule::kLogPrefix) +
             Printable(*f.expectedLogText, 400);
    }
    out += "\n";
  }

  const Findings& f;
  const Verdicts& v;
  const Machine& target;  // the server's machine, which the libraries must have
  std::string out;
};

}  // namespace

std::string RenderText(const Findings& findings) { return TextReport(findings).render(); }

}  // namespace vh::vhsslcheck
