// The report's steps, in order: the server's side, then the module's own steps, then
// who may change what they load.
#include "tools/vhsslcheck/findings/StepList.h"

#include <algorithm>
#include <string>
#include <vector>

#include "tools/vhsslcheck/findings/Findings.h"
#include "tools/vhsslcheck/text/ByteCount.h"
#include "tools/vhsslcheck/text/TextEscapes.h"

namespace vh::vhsslcheck {

namespace {

// A value found (a path, a line of the configuration, a system's text): shown as one
// piece, kept on one line when its paragraph is wrapped.
std::string Shown(const std::string& text, std::size_t limit = 200) {
  std::string shown = Printable(text, limit);
  std::replace(shown.begin(), shown.end(), ' ', kUnbroken);
  return shown;
}

// Why the server reads a folder as another.
const char* const kReadOtherwise =
    "the ANSI code page writes a character of its name with the byte 0x5C, which the server "
    "takes for a separator, or lacks one";

// "PE32, i386 DLL", or what the image is instead.
std::string Kind(const PeImage& image, const char* notDll) {
  return Kind(Machine{image.machine, image.pe32Plus}) + (image.isDll ? " DLL" : notDll);
}

class StepList {
 public:
  explicit StepList(const Findings& f) : f(f), v(f.verdicts), target(f.serverMachine) {}

  std::vector<Step> build() {
    add(Mark::Fact, "server directory",
        Shown(f.serverDir) + (f.serverDirGiven
                                  ? " (--server-dir)"
                                  : " (this tool's own; --server-dir names the server's)"));
    serverSide();
    sharedDirectory();
    libraryShown();
    file();
    machine();
    dependencies();
    load();
    signatures();
    permissions();
    return std::move(steps);
  }

 private:
  void add(Mark mark, const std::string& label, const std::string& detail) {
    steps.push_back(Step{mark, label, detail, {}, std::nullopt});
  }
  void note(const std::string& text) { steps.back().notes.push_back(text); }
  void fix(const std::string& text) { steps.back().fix = text; }
  // The fix that names the package of the server's size.
  void packageFix(const std::string& before, const std::string& after) {
    fix(before + (target.pe32Plus ? "win64" : "win32") + " package" + after);
  }

  std::string serverKind() const {
    return Kind(target) + ", a " + Bits(target.pe32Plus) + "-bit server";
  }

  void serverSide() {
    if (!f.server) {
      add(Mark::NotReached, "server program",
          "not checked (--no-server): the result below is the module's own steps alone");
      return;
    }
    const ServerFindings& s = *f.server;
    add(v.program, "server program",
        !s.program                ? "no appweb.exe in the server directory"
        : v.program == Mark::Fail ? Shown(*s.program) + ": " + Shown(s.programImage->problem)
                                  : Shown(*s.program) + ": " + serverKind());
    if (!s.serverDirAsServer.empty()) {
      note("the server reads its own folder as " + Shown(s.serverDirAsServer) + ": " +
           kReadOtherwise);
    }
    startSteps(s);
    if (v.bitness == Mark::Fail) {
      add(v.bitness, "tool",
          "this tool is " + Bits(f.tool.pe32Plus) + "-bit, the server " + Bits(target.pe32Plus) +
              "-bit: its own load below is not the server's");
      packageFix("run the vhsslcheck.exe of the ", "");
    }
    if (configuration(s)) module(s);
  }

  // The start judged: the folder --server-cwd names, the service's, or the server's
  // own; and every service of this appweb.exe.
  void startSteps(const ServerFindings& s) {
    const ServerService* judged = s.serviceJudged ? &s.services[*s.serviceJudged] : nullptr;
    add(Mark::Fact, "server's cwd",
        Shown(s.cwd) + (s.start == StartJudged::ServerCwdOption ? " (--server-cwd)"
                        : judged ? " (the service \"" + Shown(judged->name) + "\" starts it there)"
                                 : " (the server's folder, as when started there)"));
    if (!s.cwdAsServer.empty()) {
      note("the server reads it as " + Shown(s.cwdAsServer) +
           ", and makes its relative paths full from there: " + kReadOtherwise);
    }
    for (const ServerService& service : s.services) {
      std::string text = "the service \"" + Shown(service.name) + "\" (" +
                         Shown(service.displayName) + "), as " + Shown(service.account) + ": " +
                         Shown(service.binaryPath);
      if (!service.runsServer) text += ", a program that starts this server itself";
      note(text);
    }
    if (s.servicesError) {
      note("the services could not be listed: " + Shown(*s.servicesError));
    }
    if (s.start == StartJudged::ServerFolder) {
      note(s.services.empty() && !s.servicesError
               ? "no service runs this appweb.exe; started elsewhere, --server-cwd names the "
                 "folder"
               : "a service starts in C:\\Windows\\System32: --server-cwd names another");
    }
    if (s.startUnknown) note(Shown(*s.startUnknown, 600));
  }

  // Whether the configuration has the LoadModule line.
  bool configuration(const ServerFindings& s) {
    if (!s.conf) {
      std::string looked;
      for (const std::string& place : s.confLooked) {
        looked += (looked.empty() ? "" : ", ") + Shown(place);
      }
      add(v.conf, "configuration",
          (s.confError ? "cannot be read: " + Shown(*s.confError) : std::string("not found")) +
              "; looked at " + looked);
      note("the server says \"Can't open config file\" and does not start");
      fix(s.confGiven ? "name with --conf the file the server is started with"
                      : "name the file the server is started with (--conf FILE), or the folder "
                        "it is started in (--server-cwd DIR)");
      return false;
    }
    add(v.conf, "configuration",
        Shown(*s.conf) + (s.confGiven         ? " (--conf)"
                          : s.confFromService ? " (the service's --config)"
                                              : " (where the server looks)"));
    const ConfigScan& scan = s.scan;
    for (std::size_t i = 1; i < scan.filesRead.size(); ++i) {
      note("and, by Include: " + Shown(scan.filesRead[i]));
    }
    if (!scan.encoding.empty()) {
      note(Shown(scan.encodingFile) + " is in " + scan.encoding +
           ", which the server reads byte by byte as ANSI text: each line ends at its first "
           "NUL byte");
      fix("save " + Shown(scan.encodingFile) + " as ANSI (Notepad: Save As, Encoding \"ANSI\")");
    }
    if (v.confRead == Mark::Fail) return stopped(scan);
    if (v.loadModule == Mark::NotReached) return false;
    if (scan.otherName) {
      const ConfigLine& at = *scan.otherName;
      add(v.loadModule, "LoadModule line",
          "line " + std::to_string(at.number) + ": " + Shown(at.text));
      note(
          "mod_vhssl under another module name: the server looks in it for an entry point of "
          "that name, which it lacks, and stops there (or, not finding the file, loads nothing)");
      fix("make line " + std::to_string(at.number) + " of " + Shown(at.file) +
          " read \"LoadModule vhSslInitModule mod_vhssl\"");
      return false;
    }
    if (!scan.line) {
      add(v.loadModule, "LoadModule line", "none for vhSslInitModule that the server carries out");
      if (scan.skipped) {
        note(Shown(scan.skipped->file) + ", line " + std::to_string(scan.skipped->number) + ": " +
             Shown(scan.skipped->text));
        if (scan.skippedBy) {
          note("is in a block the server skips: line " + std::to_string(scan.skippedBy->number) +
               ": " + Shown(scan.skippedBy->text));
        }
        fix("move that line out of the block");
        return false;
      }
      fix("add the line \"LoadModule vhSslInitModule mod_vhssl\" to " + Shown(*s.conf));
      return false;
    }
    add(v.loadModule, "LoadModule line",
        "line " + std::to_string(*scan.line) + ": " + Shown(scan.text));
    if (scan.where != *s.conf) note("in " + Shown(scan.where));
    if (s.namesOtherFile) {
      note("note: it names " + Shown(scan.file) + ", not mod_vhssl: the server loads that file");
    }
    if (scan.loadModulePath) note("LoadModulePath in effect: " + Shown(*scan.loadModulePath));
    if (!scan.before.empty()) {
      add(Mark::Fact, "modules before", ModulesBefore(scan));
      note(
          "the server loads and starts them first, and stops at the first that does not "
          "start: whether they do, this tool cannot tell");
    }
    if (v.listen == Mark::Fail) {
      add(v.listen, "Listen line", "none that the server carries out");
      note(
          "the server starts the module, then has nothing to listen on: \"Can't start HTTP "
          "service\", exit status 9");
      fix("add a line such as \"Listen 80\" to " + Shown(*s.conf));
    }
    return true;
  }

  // Where the server reads a path of the configuration as other bytes than its writer
  // meant, the fix for that.
  void fixEncoding(const std::string& file) {
    note(
        "the path's bytes are UTF-8, which the server reads in the ANSI code page as "
        "other characters");
    fix("save " + Shown(file) +
        " as ANSI (Notepad: Save As, Encoding \"ANSI\"), or write the "
        "path with its short 8.3 name (dir /x shows it)");
  }

  // Where the server's own folder or working directory reads as another, the fix.
  void fixFolderName(const ServerFindings& s) {
    fix("rename the folder on the path " + Shown(s.cwdAsServer.empty() ? f.serverDir : s.cwd) +
        " whose name ends in a character the ANSI code page writes with the byte 0x5C (such "
        "as \u8868, \u80FD, \u30BD; a letter after it will do) or holds one it lacks, or give "
        "the server a folder whose path is ASCII");
  }

  // Where and why the server stops reading its configuration.
  bool stopped(const ConfigScan& scan) {
    const ConfigLine& at = *scan.stopAt;
    const std::string where = Shown(at.file) + ", line " + std::to_string(at.number);
    if (scan.stop == ConfigStop::ByteOrderMark) {
      add(v.confRead, "configuration", "starts with a UTF-8 byte-order mark");
      note(
          "the server reads the mark as part of the first directive: it stops at line 1 with "
          "Unknown directive \"" +
          Shown(scan.stopName) + "\" before it opens its error log, and does not start");
      fix("save " + Shown(at.file) +
          " without the mark (Notepad: \"ANSI\", or \"UTF-8\" where it also offers \"UTF-8 with "
          "BOM\")");
    } else if (scan.stop == ConfigStop::IncludeMissing) {
      add(v.confRead, "configuration", where + ": " + Shown(at.text));
      note("the server cannot open " + Shown(scan.stopName) +
           (scan.stopWhy.empty() ? "" : " (it " + Shown(scan.stopWhy) + ")") +
           ", stops there and does not start");
      fix("correct that line, or create the file it names");
      if (scan.stopInUtf8) fixEncoding(at.file);
    } else if (scan.stop == ConfigStop::CannotOpen) {
      add(v.confRead, "configuration", "the server opens it as " + Shown(scan.stopName));
      note(
          "there is no such file: \"Can't open ... for config directives\"; it does not "
          "start (exit status 237)");
      fixFolderName(*f.server);
    } else if (scan.stop == ConfigStop::ErrorLog) {
      add(v.confRead, "ErrorLog", where + ": " + Shown(at.text));
      note("the server opens " + Shown(scan.stopName) + ", but " + Shown(scan.stopWhy) +
           ": \"Can't write to ErrorLog\"; it stops there and does not start" +
           (scan.errorLogs.back().afterModule ? " (after it has started the module)"
                                              : " (exit status 237)"));
      fix("create that folder, or correct line " + std::to_string(at.number) + " of " +
          Shown(at.file));
      if (scan.stopInUtf8) fixEncoding(at.file);
      if (!f.server->cwdAsServer.empty()) fixFolderName(*f.server);
    } else if (scan.stop == ConfigStop::ModuleFails) {
      add(v.confRead, "modules before", where + ": " + Shown(at.text));
      note("the server cannot load it: " + Shown(scan.stopWhy) +
           " (\"Can't load module\"); it stops there and does not start (exit status 237)");
      fix("correct that line, install the module it names, or take the line out");
    } else {
      add(v.confRead, "configuration",
          where + ": Unknown directive \"" + Shown(scan.stopName) + "\"");
      note("the server stops reading there and does not start (exit status 237)");
      fix("correct line " + std::to_string(at.number) +
          (scan.nearest.empty() ? std::string(" of ") + Shown(at.file)
                                : " (\"" + scan.nearest + "\"?) of " + Shown(at.file)));
    }
    return false;
  }

  void module(const ServerFindings& s) {
    add(v.module, "module file", s.module ? Shown(*s.module) : "not found: " + Shown(s.scan.file));
    note("the server's search, in order: the name as it stands, LoadModulePath, its own folder, " +
         Shown(s.binPrefix) + (s.binPrefixFromRuntime ? " (its runtime's own);" : ";") +
         " relative paths from its working directory; it looked at:");
    for (const std::string& path : s.moduleLooked) note("  " + Shown(path, 400));
    if (s.moduleFound) {
      note("it found " + Shown(*s.moduleFound) +
           " by a relative path, which the system's loader looks for in its own order, the "
           "server's folder first; it looked at:");
      for (const std::string& path : s.loaderLooked) note("  " + Shown(path, 400));
    }
    if (!s.module) {
      note("the server's log: Can't find module \"" + Shown(s.scan.file) + "\", ...");
      if (s.scan.moduleInUtf8) {
        fixEncoding(s.scan.where);
      } else if (!s.serverDirAsServer.empty()) {
        fixFolderName(s);
      } else if (s.namesOtherFile) {
        fix("make the line \"LoadModule vhSslInitModule mod_vhssl\"");
      } else {
        packageFix("copy mod_vhssl.dll of the ", " into the server's folder, beside appweb.exe");
      }
      return;
    }
    const PeImage& image = *s.moduleImage;
    if (!image.valid()) return add(v.moduleMachine, "module machine", Shown(image.problem));
    if (v.moduleMachine == Mark::Fail) {
      add(v.moduleMachine, "module machine",
          Kind(image, " program") + "; the server is " + serverKind());
      note("the server cannot load it (its log: Can't load module ..., Reason: \"193\")");
      return packageFix("use mod_vhssl.dll of the ", "");
    }
    add(v.moduleMachine, "module machine", Kind(image, " program") + ", as the server");
    if (v.moduleEntry == Mark::Ok) {
      return add(v.moduleEntry, "module entry", std::string("exports ") + kModuleEntry);
    }
    add(v.moduleEntry, "module entry",
        std::string("does not export ") + kModuleEntry + ": it is not mod_vhssl.dll");
    packageFix("copy mod_vhssl.dll of the ", " over it");
  }

  void sharedDirectory() {
    if (!f.sharedDir) {
      add(v.sharedDir, "shared directory", "none found: " + Shown(f.sharedDirError.value_or("")));
      return;
    }
    add(v.sharedDir, "shared directory", f.sharedDir->empty() ? "(empty)" : Shown(*f.sharedDir));
    using kiv::osdep::VHSharedDirSource;
    std::string from = "from " + std::string(SourceName(f.source));
    if (f.source == VHSharedDirSource::VhDirValue) {
      from += ", \"" + Ascii(kiv::osdep::kSharedBelowInstallDir) + "\" joined on";
    }
    if (f.source == VHSharedDirSource::ProgramFiles) {
      from += ", \"" + Ascii(kiv::osdep::kSharedBelowProgramFiles) +
              "\" joined on (no usable registry value)";
    }
    note(from);
    if (f.joinedInUtf16) {
      note(std::string("note: the system's ANSI code page ") +
           (f.ansiLookalike ? "writes a character of it with a byte that the server's path join "
                              "takes for a separator or a dot"
                            : "lacks a character of it, which the server's path join would see "
                              "as \"?\"") +
           "; the module joins \"vhssl\\vhsslinit\" onto it in UTF-16 and loads exactly that path");
    }
  }

  void libraryShown() {
    add(v.libraryPath, "library path", f.libraryPath ? Shown(*f.libraryPath, 400) : "not known");
    if (v.libraryPath == Mark::Fail) {
      note(
          "not a fully qualified path (no drive letter and colon, no \\\\server\\share): the "
          "module refuses to load it, so that nothing is picked up from the current directory "
          "or PATH");
    }
  }

  void file() {
    const std::string error = f.fileError ? ": " + *f.fileError : "";
    switch (f.file) {
      case FileState::NotChecked:
        return add(v.file, "file", "not checked");
      case FileState::Missing:
        return add(v.file, "file", "not present" + error);
      case FileState::Directory:
        return add(v.file, "file", "is a directory, not a DLL");
      case FileState::Unreadable:
        return add(v.file, "file", "present, but cannot be read" + error);
      case FileState::Present:
        return add(v.file, "file", "present, " + Bytes(f.fileSize));
    }
  }

  void machine() {
    if (!f.image) return add(v.machine, "machine", "not checked");
    if (!f.image->valid()) return add(v.machine, "machine", Shown(f.image->problem));
    const std::string found = Kind(*f.image, " program (EXE), not a DLL");
    // Judged against the server when its program is known, else against this tool.
    const bool known = f.server && v.program == Mark::Ok;
    const std::string tool = Kind(f.tool);
    if (f.machineMatches) {
      return add(v.machine, "machine",
                 found + (known ? ", as the server" : ", as this tool (" + tool + ")"));
    }
    add(v.machine, "machine",
        found +
            (known ? "; the server is " + serverKind() : "; this tool and its server are " + tool));
    note("a " + Bits(target.pe32Plus) + "-bit server loads only a " + Bits(target.pe32Plus) +
         "-bit vhsslinit.dll");
  }

  void dependencies() {
    if (!f.dependencies) return add(v.dependencies, "dependencies", "not checked");
    std::string found;
    for (const Dependency& d : *f.dependencies) {
      if (d.usable) {
        found += (found.empty() ? "" : ", ") + Printable(d.name, 80);
        if (*d.foundIn != "System32") found += " (" + *d.foundIn + ")";
        continue;
      }
      add(Mark::Fail, "dependency",
          Printable(d.name, 80) + " (needed by " + Printable(d.neededBy, 80) + ")" +
              (d.foundIn ? ": found in the " + *d.foundIn + ", but " + Shown(d.problem.value_or(""))
                         : ": not found " + searched(&PlaceNames::where)));
    }
    if (!f.image->importProblem.empty()) {
      add(Mark::Fail, "dependencies", Shown(f.image->importProblem));
    }
    if (v.dependencies == Mark::Ok) {
      add(v.dependencies, "dependencies",
          f.dependencies->empty() ? std::string("none") : "all found: " + found);
    } else if (!found.empty()) {
      note("found: " + found);
    }
  }

  // The places the load's search looks in, in its order, by the names `which` picks:
  // "a, b or c" for where a file was not found, "a, b, c" for the search itself.
  std::string searched(const char* PlaceNames::*which) const {
    const kiv::osdep::LibrarySearchOrder order =
        kiv::osdep::SearchOrder(f.load ? f.load->search : kiv::osdep::LibrarySearch::BesideLibrary);
    std::vector<std::string> names;
    for (std::size_t i = 0; i < order.count; ++i) {
      // The folders the tool adds for its own load stand for the server's.
      if (order.places[i] != kiv::osdep::SearchPlace::AddedFolders) {
        names.push_back(NamesOf(order.places[i]).*which);
      }
    }
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
      const bool last = i + 1 == names.size() && i > 0 && which == &PlaceNames::where;
      text += (i == 0 ? "" : last ? " or " : ", ") + names[i];
    }
    return text;
  }

  void load() {
    if (!f.searchFlags) {
      add(Mark::Fact, "search flags",
          "missing: kernel32 has no AddDllDirectory (Windows 7 or Server 2008 R2 without update "
          "KB2533623)");
      note(
          "the module loads once more with LOAD_WITH_ALTERED_SEARCH_PATH, which also searches "
          "the current directory, after the system folders");
    }
    const std::string refused = "the first, with the search flags, was refused with error " +
                                std::to_string(ERROR_INVALID_PARAMETER);
    const bool faultInLoad =
        f.fault && !f.fault->caught && f.fault->stage == LibraryFault::Stage::Load;
    if (!f.load) {
      add(v.load, "load", "not tried");
    } else if (faultInLoad) {
      add(v.load, "load",
          "the library " + Shown(FaultText(*f.fault), 600) + " while it was loaded");
      note(f.fault->timedOut
               ? "its DllMain, or the loader's work for it, does not end: the server's start "
                 "would hang there"
               : "in its DllMain, or in the loader's work for it: the server would end there, "
                 "with no line in its log");
    } else if (f.load->error == 0 && !f.load->retried) {
      add(v.load, "load", "loaded, searching as the module does: " + searched(&PlaceNames::listed));
    } else if (f.load->error == 0) {
      add(v.load, "load",
          "loaded by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH (the library's "
          "folder first)");
      note(refused);
    } else {
      add(v.load, "load",
          "failed: error " + std::to_string(f.load->error) + ", " + Shown(f.load->errorText));
      if (f.load->retried) {
        note("by the module's second load, with LOAD_WITH_ALTERED_SEARCH_PATH: " + refused);
      }
      if (f.fault && f.fault->caught) {
        note("the library " + Shown(FaultText(*f.fault), 600) +
             " in its DllMain, which the loader caught: the load failed");
      }
    }
    add(v.symbol, "VHSSLINIT_Init",
        !f.symbolFound    ? "not looked up"
        : !*f.symbolFound ? "not exported: " + Shown(f.symbolError.value_or(""))
        : f.initResult    ? "exported"
                          : "exported (not called; --init calls it)");
    if (f.fault && !f.fault->caught && f.fault->stage == LibraryFault::Stage::Init) {
      add(v.init, "VHSSLINIT_Init()", Shown(FaultText(*f.fault), 600));
      note(f.fault->timedOut ? "the server's start would hang there"
                             : "the server would end there, with no line in its log");
    } else if (f.initResult) {
      add(v.init, "VHSSLINIT_Init()",
          "returned " + std::to_string(*f.initResult) +
              (v.init == Mark::Ok ? " (started)" : " (its own start failed)"));
    }
  }

  void signatures() {
    for (const SignatureFinding& s : f.signatures) {
      const SignatureReading& r = s.reading;
      const std::string label = FileNameOf(s.role);
      const std::string signer = s.signer ? "signed by \"" + Shown(*s.signer) + "\"" : "signed";
      const std::string answer = "WinVerifyTrust: " + r.code + ", " + r.meaning;
      switch (r.state) {
        case SignatureState::Unsigned:
          add(Mark::Fact, "signature", label + ": not signed (" + answer + ")");
          break;
        case SignatureState::Trusted:
          add(Mark::Ok, "signature", label + ": " + signer + ", digest intact");
          note(answer);
          break;
        case SignatureState::IntactUntrusted:
          add(Mark::Ok, "signature", label + ": " + signer + ", digest intact");
          note("note: " + answer);
          break;
        case SignatureState::Damaged:
          add(Mark::Fail, "signature",
              label + ": " + signer +
                  (r.digestIntact == false ? ", but its digest does not match" : ", but refused"));
          note(answer);
          fix("replace " + Shown(s.file) + " with the file as its maker shipped it");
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
        add(Mark::Fact, "permissions",
            Shown(object.path) + " (" + RoleText(object.roles) +
                "): not read: " + Shown(*object.readError));
        continue;
      }
      ++read;
      for (const ChainObject::Finding& w : object.writers) {
        add(Mark::Fail, "permissions", Shown(object.path) + " (" + RoleText(object.roles) + ")");
        note(How(w));
        if (!w.fix.empty()) fix(Shown(w.fix, 600));
      }
    }
    if (v.permissions == Mark::Ok) {
      std::string admins;
      for (const std::string& sid : p.administrators) {
        admins += ", " + Shown(AccountName(p, sid));
      }
      add(Mark::Ok, "permissions",
          std::to_string(read) + " objects of the load chain: only SYSTEM, Administrators, " +
              "TrustedInstaller" + admins + " may change them");
    }
  }

  // Who may change an object, and how.
  static std::string How(const ChainObject::Finding& w) {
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
    std::replace(how.begin(), how.end(), ' ', kUnbroken);  // one finding, on one line
    return how;
  }

  const Findings& f;
  const Verdicts& v;
  const Machine& target;  // the server's machine, which the libraries must have
  std::vector<Step> steps;
};

}  // namespace

std::vector<Step> BuildSteps(const Findings& findings) { return StepList(findings).build(); }

}  // namespace vh::vhsslcheck
