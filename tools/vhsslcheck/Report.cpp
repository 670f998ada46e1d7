#include "tools/vhsslcheck/Report.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

namespace {

constexpr const char* kLogPrefix = "Could not load VhSslInit shared library: ";
constexpr std::size_t kTextLimit = 200;

// The length of the UTF-8 sequence at `at`, or 0 when the bytes there are none.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    lowest = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    lowest = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  std::uint32_t code = lead & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3f);
  }
  if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

std::string HexByte(unsigned char c, const char* format) {
  char text[8];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(c));
  return text;
}

std::string HexBytes(const std::vector<unsigned char>& bytes) {
  std::string text;
  for (unsigned char b : bytes) {
    if (!text.empty()) text += ' ';
    text += HexByte(b, "%02x");
  }
  return text;
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// ----- text -----

class TextReport {
 public:
  explicit TextReport(const Findings& f) : f(f) {}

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
  void line(const char* mark, const std::string& label, const std::string& text) {
    std::string padded = label;
    if (padded.size() < 18) padded.resize(18, ' ');
    out += "  ";
    out += mark;
    out += "  " + padded + " " + text + "\n";
  }
  void more(const std::string& text) { out += std::string(2 + 4 + 2 + 18 + 1, ' ') + text + "\n"; }

  void header() {
    out += "vhsslcheck " + f.version;
    if (!f.commit.empty()) out += " (commit " + f.commit + ")";
    out += ", a " + std::string(f.toolPe32Plus ? "64" : "32") + "-bit program (" +
           FormatName(f.toolPe32Plus) + ", " + MachineName(f.toolMachine) + ")\n";
    out += "How mod_vhssl.dll in a " + std::string(f.toolPe32Plus ? "64" : "32") +
           "-bit server would find and start vhsslinit.dll:\n\n";
  }

  void registry(const RegistryView& view) {
    out += "Registry, HKLM\\Software\\Varnholt\\Common\\Installer, " + view.name + " view";
    out += view.used ? " (the view the module reads):\n"
                     : " (for comparison only: the module does not read it):\n";
    if (!view.keyPresent) {
      out += "    " +
             (view.keyProblem.empty() ? std::string("the key is not present")
                                      : "the key cannot be opened: " + view.keyProblem) +
             "\n";
      return;
    }
    for (const RegistryValue& value : view.values) {
      std::string name = value.name;
      name.resize(12, ' ');
      out += "    " + name + " " + describe(value);
      if (view.used) out += verdict(value);
      out += "\n";
    }
  }

  std::string describe(const RegistryValue& value) const {
    if (!value.present) return "not present";
    if (!value.readProblem.empty()) return "present, but " + value.readProblem;
    std::string text = RegistryTypeName(value.type);
    if (value.hasText) {
      text += " \"" + Printable(value.text, kTextLimit) + "\"";
    } else if (value.hasNumber) {
      text += " " + std::to_string(value.number);
    } else {
      text += ", " + Plural(value.size, "byte", "bytes");
      if (!value.firstBytes.empty()) {
        text += value.firstBytes.size() < value.size ? ", starting " : ": ";
        text += HexBytes(value.firstBytes);
      }
    }
    return text;
  }

  std::string verdict(const RegistryValue& value) const {
    if (!value.present) return "";
    const bool chosen = (f.source == Source::SharedDirValue && value.name == "VHSHAREDDIR") ||
                        (f.source == Source::VhDirValue && value.name == "VHDIR");
    if (chosen) return "  <- used";
    if (value.moduleReads) return "  (readable, not needed: VHSHAREDDIR comes first)";
    return "  <- passed over: " + Printable(value.moduleError, kTextLimit);
  }

  void steps() {
    line("    ", "server directory",
         Printable(f.serverDir, kTextLimit) +
             (f.serverDirGiven ? " (--server-dir)"
                               : " (this tool's own; --server-dir names the server's)"));
    sharedDirectory();
    libraryPath();
    file();
    machine();
    dependencies();
    load();
  }

  void sharedDirectory() {
    if (!f.sharedDirFound) {
      line("FAIL", "shared directory", "none found: " + Printable(f.sharedDirError, kTextLimit));
      return;
    }
    std::string from = "from " + std::string(SourceName(f.source));
    if (f.source == Source::VhDirValue) from += ", \"Shared\" joined on";
    if (f.source == Source::ProgramFiles) {
      from += ", \"Varnholt\\Shared\" joined on (no usable registry value)";
    }
    line(f.sharedDir.empty() ? "FAIL" : "ok  ", "shared directory",
         f.sharedDir.empty() ? std::string("(empty)") : Printable(f.sharedDir, kTextLimit));
    more(from);
    if (f.sharedDirChanged) {
      more("note: characters the system's ANSI code page cannot hold were replaced, as the");
      more("module replaces them");
    }
  }

  void libraryPath() {
    if (!f.pathKnown) {
      line("--  ", "library path", "not known");
      return;
    }
    line(f.pathFullyQualified ? "ok  " : "FAIL", "library path", Printable(f.libraryPath, 400));
    if (!f.pathFullyQualified) {
      more("not a fully qualified path (no drive letter and colon, no \\\\server\\share):");
      more("the module refuses to load it, so that nothing is picked up from the");
      more("current directory or PATH");
    }
  }

  void file() {
    using S = Findings::FileState;
    switch (f.file) {
      case S::NotChecked:
        line("--  ", "file", "not checked");
        break;
      case S::Missing:
        line("FAIL", "file", "not present" + (f.fileError.empty() ? "" : ": " + f.fileError));
        break;
      case S::Directory:
        line("FAIL", "file", "is a directory, not a DLL");
        break;
      case S::Unreadable:
        line("FAIL", "file", "present, but cannot be read: " + f.fileError);
        break;
      case S::Present:
        line("ok  ", "file", "present, " + Plural(f.fileSize, "byte", "bytes"));
        break;
    }
  }

  void machine() {
    const std::string tool =
        std::string(FormatName(f.toolPe32Plus)) + ", " + MachineName(f.toolMachine);
    if (!f.imageRead) {
      line("--  ", "machine", "not checked");
      return;
    }
    const PeImage& image = f.image;
    if (!image.valid()) {
      line("FAIL", "machine", Printable(image.problem, kTextLimit));
      return;
    }
    const std::string kind = image.isDll ? "DLL" : "program (EXE), not a DLL";
    const std::string found =
        std::string(FormatName(image.pe32Plus)) + ", " + MachineName(image.machine) + " " + kind;
    if (f.machineMatches) {
      line(image.isDll ? "ok  " : "FAIL", "machine", found + ", as this tool (" + tool + ")");
    } else {
      line("FAIL", "machine", found + "; this tool and its server are " + tool);
      more("a " + std::string(f.toolPe32Plus ? "64" : "32") + "-bit server loads only a " +
           (f.toolPe32Plus ? "64" : "32") + "-bit vhsslinit.dll");
    }
  }

  void dependencies() {
    if (!f.dependenciesChecked) {
      line("--  ", "dependencies", "not checked");
      return;
    }
    std::vector<const Dependency*> bad;
    std::string found;
    for (const Dependency& d : f.dependencies) {
      if (d.foundIn.empty() || !d.problem.empty()) {
        bad.push_back(&d);
      } else {
        if (!found.empty()) found += ", ";
        found += Printable(d.name, 80);
        if (d.foundIn != "System32") found += " (" + d.foundIn + ")";
      }
    }
    for (const Dependency* d : bad) {
      std::string text = Printable(d->name, 80) + " (needed by " + Printable(d->neededBy, 80) + ")";
      if (d->foundIn.empty()) {
        text += ": not found beside the library, in the server directory or in System32";
      } else {
        text += ": found in the " + d->foundIn + ", but " + Printable(d->problem, kTextLimit);
      }
      line("FAIL", "dependency", text);
    }
    if (!f.image.importProblem.empty()) {
      line("FAIL", "dependencies", Printable(f.image.importProblem, kTextLimit));
    }
    if (bad.empty() && f.image.importProblem.empty()) {
      line("ok  ", "dependencies",
           f.dependencies.empty() ? std::string("none") : "all found: " + found);
    } else if (!found.empty()) {
      more("found: " + found);
    }
  }

  void load() {
    if (!f.loadTried) {
      line("--  ", "load", "not tried");
    } else if (f.loaded) {
      line("ok  ", "load",
           "loaded, searching as the module does: the library's folder, the server's, System32");
    } else {
      line("FAIL", "load",
           "failed: error " + std::to_string(f.loadError) + ", " +
               Printable(f.loadErrorText, kTextLimit));
    }
    if (!f.symbolLooked) {
      line("--  ", "VHSSLINIT_Init", "not looked up");
    } else if (!f.symbolFound) {
      line("FAIL", "VHSSLINIT_Init", "not exported: " + Printable(f.symbolError, kTextLimit));
    } else if (!f.initRequested) {
      line("ok  ", "VHSSLINIT_Init", "exported (not called; --init calls it)");
    } else {
      line("ok  ", "VHSSLINIT_Init", "exported");
    }
    if (f.initCalled) {
      line(f.initResult != 0 ? "ok  " : "FAIL", "VHSSLINIT_Init()",
           "returned " + std::to_string(f.initResult) +
               (f.initResult != 0 ? " (started)" : " (its own start failed)"));
    }
  }

  void result() {
    if (f.wouldStart) {
      out += f.initCalled ? "Result: OK, the module would start.\n"
                          : "Result: OK, the module would load the library and call its "
                            "VHSSLINIT_Init\n(not called here; --init calls it).\n";
      return;
    }
    out += "Result: the module would NOT start.";
    if (!f.expectedLogText.empty()) {
      out += " The server's error log would say:\n    " + std::string(kLogPrefix) +
             Printable(f.expectedLogText, 400);
    }
    out += "\n";
  }

  const Findings& f;
  std::string out;
};

// ----- JSON -----

class Json {
 public:
  void open(char bracket) {
    separate();
    out += bracket;
    first.push_back(true);
  }
  void close(char bracket) {
    out += bracket;
    first.pop_back();
  }
  void key(const char* name) {
    separate();
    out += JsonString(name) + ":";
    pendingValue = true;
  }
  void string(const std::string& text) {
    separate();
    out += JsonString(text);
  }
  void number(std::uint64_t value) {
    separate();
    out += std::to_string(value);
  }
  void signedNumber(long long value) {
    separate();
    out += std::to_string(value);
  }
  void boolean(bool value) {
    separate();
    out += value ? "true" : "false";
  }
  void null() {
    separate();
    out += "null";
  }
  // A string, or null when it is empty.
  void optional(const std::string& text) {
    if (text.empty()) {
      null();
    } else {
      string(text);
    }
  }

  std::string out;

 private:
  void separate() {
    if (pendingValue) {
      pendingValue = false;
      return;
    }
    if (!first.empty()) {
      if (!first.back()) out += ",";
      first.back() = false;
    }
  }

  std::vector<bool> first;
  bool pendingValue = false;
};

const char* FileStateName(Findings::FileState state) {
  using S = Findings::FileState;
  switch (state) {
    case S::Missing:
      return "missing";
    case S::Directory:
      return "directory";
    case S::Unreadable:
      return "unreadable";
    case S::Present:
      return "present";
    case S::NotChecked:
      break;
  }
  return "not checked";
}

void JsonValue(Json& j, const RegistryValue& v, Source chosen) {
  j.open('{');
  j.key("name");
  j.string(v.name);
  j.key("present");
  j.boolean(v.present);
  if (v.present) {
    j.key("readProblem");
    j.optional(v.readProblem);
    j.key("type");
    j.string(RegistryTypeName(v.type));
    j.key("typeCode");
    j.number(v.type);
    j.key("size");
    j.number(v.size);
    if (v.hasText) {
      j.key("text");
      j.string(v.text);
    }
    if (v.hasNumber) {
      j.key("number");
      j.number(v.number);
    }
    if (!v.hasText && !v.hasNumber) {
      j.key("firstBytesHex");
      j.string(HexBytes(v.firstBytes));
    }
  }
  j.key("moduleReads");
  j.boolean(v.moduleReads);
  j.key("moduleError");
  j.optional(v.moduleError);
  j.key("used");
  j.boolean((chosen == Source::SharedDirValue && v.name == "VHSHAREDDIR") ||
            (chosen == Source::VhDirValue && v.name == "VHDIR"));
  j.close('}');
}

}  // namespace

std::string RegistryTypeName(std::uint32_t type) {
  static const char* const names[] = {"REG_NONE",
                                      "REG_SZ",
                                      "REG_EXPAND_SZ",
                                      "REG_BINARY",
                                      "REG_DWORD",
                                      "REG_DWORD_BIG_ENDIAN",
                                      "REG_LINK",
                                      "REG_MULTI_SZ",
                                      "REG_RESOURCE_LIST",
                                      "REG_FULL_RESOURCE_DESCRIPTOR",
                                      "REG_RESOURCE_REQUIREMENTS_LIST",
                                      "REG_QWORD"};
  if (type < sizeof names / sizeof names[0]) return names[type];
  return "type " + std::to_string(type);
}

const char* SourceName(Source source) {
  switch (source) {
    case Source::SharedDirValue:
      return "VHSHAREDDIR";
    case Source::VhDirValue:
      return "VHDIR";
    case Source::ProgramFiles:
      return "the Program Files folder";
    case Source::None:
      break;
  }
  return "no source";
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += "\xef\xbf\xbd";
      ++i;
      continue;
    }
    if (length > 1) {
      out.append(text, i, length);
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      out += HexByte(c, "\\u%04x");
    } else {
      out += static_cast<char>(c);
    }
    i += length;
  }
  return out + "\"";
}

std::string Printable(const std::string& text, std::size_t limit) {
  std::string out;
  std::size_t characters = 0;
  std::size_t i = 0;
  for (; i < text.size() && characters < limit; ++characters) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const std::size_t length = Utf8Length(text, i);
    if (length == 0) {
      out += HexByte(c, "\\x%02x");
      ++i;
    } else if (length > 1) {
      out.append(text, i, length);
      i += length;
    } else if (c == 0) {
      out += "\\0";
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      out += HexByte(c, "\\x%02x");
      ++i;
    } else {
      out += static_cast<char>(c);
      ++i;
    }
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

std::string RenderJson(const Findings& f) {
  Json j;
  j.open('{');
  j.key("tool");
  j.open('{');
  j.key("version");
  j.string(f.version);
  j.key("commit");
  j.optional(f.commit);
  j.key("machine");
  j.string(MachineName(f.toolMachine));
  j.key("format");
  j.string(FormatName(f.toolPe32Plus));
  j.close('}');

  j.key("serverDirectory");
  j.open('{');
  j.key("path");
  j.string(f.serverDir);
  j.key("given");
  j.boolean(f.serverDirGiven);
  j.close('}');

  j.key("registry");
  j.open('[');
  for (const RegistryView& view : f.views) {
    j.open('{');
    j.key("view");
    j.string(view.name);
    j.key("usedByModule");
    j.boolean(view.used);
    j.key("keyPresent");
    j.boolean(view.keyPresent);
    j.key("keyProblem");
    j.optional(view.keyProblem);
    j.key("values");
    j.open('[');
    for (const RegistryValue& value : view.values) {
      JsonValue(j, value, view.used ? f.source : Source::None);
    }
    j.close(']');
    j.close('}');
  }
  j.close(']');

  j.key("sharedDirectory");
  j.open('{');
  j.key("found");
  j.boolean(f.sharedDirFound);
  j.key("path");
  if (f.sharedDirFound) {
    j.string(f.sharedDir);
  } else {
    j.null();
  }
  j.key("source");
  if (f.source == Source::None) {
    j.null();
  } else {
    j.string(SourceName(f.source));
  }
  j.key("changedByAnsiCodePage");
  j.boolean(f.sharedDirChanged);
  j.key("error");
  j.optional(f.sharedDirError);
  j.close('}');

  j.key("library");
  j.open('{');
  j.key("path");
  if (f.pathKnown) {
    j.string(f.libraryPath);
  } else {
    j.null();
  }
  j.key("fullyQualified");
  j.boolean(f.pathFullyQualified);
  j.key("file");
  j.string(FileStateName(f.file));
  j.key("size");
  j.number(f.fileSize);
  j.key("fileError");
  j.optional(f.fileError);
  j.close('}');

  j.key("image");
  if (!f.imageRead) {
    j.null();
  } else {
    const PeImage& image = f.image;
    j.open('{');
    j.key("valid");
    j.boolean(image.valid());
    j.key("problem");
    j.optional(image.problem);
    j.key("machine");
    j.string(MachineName(image.machine));
    j.key("machineCode");
    j.number(image.machine);
    j.key("format");
    j.string(FormatName(image.pe32Plus));
    j.key("isDll");
    j.boolean(image.isDll);
    j.key("matchesTool");
    j.boolean(f.machineMatches);
    j.key("imports");
    j.open('[');
    for (const std::string& name : image.imports) j.string(name);
    j.close(']');
    j.key("importProblem");
    j.optional(image.importProblem);
    j.close('}');
  }

  j.key("dependencies");
  j.open('{');
  j.key("checked");
  j.boolean(f.dependenciesChecked);
  j.key("all");
  j.open('[');
  for (const Dependency& d : f.dependencies) {
    j.open('{');
    j.key("name");
    j.string(d.name);
    j.key("neededBy");
    j.string(d.neededBy);
    j.key("found");
    j.boolean(!d.foundIn.empty());
    j.key("foundIn");
    j.optional(d.foundIn);
    j.key("path");
    j.optional(d.path);
    j.key("problem");
    j.optional(d.problem);
    j.close('}');
  }
  j.close(']');
  j.key("missing");
  j.open('[');
  for (const Dependency& d : f.dependencies) {
    if (d.foundIn.empty()) j.string(d.name);
  }
  j.close(']');
  j.close('}');

  j.key("load");
  j.open('{');
  j.key("tried");
  j.boolean(f.loadTried);
  j.key("loaded");
  j.boolean(f.loaded);
  j.key("error");
  j.number(f.loadError);
  j.key("errorText");
  j.optional(f.loadErrorText);
  j.close('}');

  j.key("VHSSLINIT_Init");
  j.open('{');
  j.key("lookedUp");
  j.boolean(f.symbolLooked);
  j.key("found");
  j.boolean(f.symbolFound);
  j.key("error");
  j.optional(f.symbolError);
  j.key("callRequested");
  j.boolean(f.initRequested);
  j.key("called");
  j.boolean(f.initCalled);
  j.key("result");
  if (f.initCalled) {
    j.signedNumber(f.initResult);
  } else {
    j.null();
  }
  j.close('}');

  j.key("wouldStart");
  j.boolean(f.wouldStart);
  j.key("expectedLogLine");
  if (f.expectedLogText.empty()) {
    j.null();
  } else {
    j.string(kLogPrefix + f.expectedLogText);
  }
  j.close('}');
  return j.out + "\n";
}

}  // namespace vh::vhsslcheck
