#include "tools/vhsslcheck/server/ServerConfig.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <map>
#include <string>

#include "server/JoinPath.h"
#include "tools/vhsslcheck/server/IncludePattern.h"

namespace vh::vhsslcheck {

namespace {

// Every directive name Appweb 4.1 registers (config.c's maParseInit, dirHandler.c's
// maOpenDirHandler); it matches them without regard to case.
const char* const kDirectives[] = {
    "AccessLog", "AddFilter", "AddHandler", "AddInputFilter", "AddLanguageDir", "AddLanguageSuffix",
    "AddOutputFilter", "AddType", "Alias", "Allow", "AuthAutoLogin", "AuthDigestQop",
    "AuthGroupFile", "AuthMethod", "AuthName", "AuthRealm", "AuthStore", "AuthType", "AuthUserFile",
    "Cache", "Chroot", "Compress", "Condition", "DefaultLanguage", "Deny", "DirectoryIndex",
    "DocumentRoot", "ErrorDocument", "ErrorLog", "ExitTimeout", "GroupAccount", "Header",
    "InactivityTimeout", "Include", "IndexOptions", "IndexOrder", "KeepAliveTimeout", "LimitCache",
    "LimitCacheItem", "LimitChunk", "LimitClients", "LimitKeepAlive", "LimitMemory",
    "LimitProcesses", "LimitRequestBody", "LimitRequestFieldSize", "LimitRequestFields",
    "LimitRequestForm", "LimitRequestHeader", "LimitRequestHeaderLines", "LimitRequests",
    "LimitResponseBody", "LimitStageBuffer", "LimitUpload", "LimitUri", "LimitUrl", "LimitWorkers",
    "Listen", "Load", "LoadModule", "LoadModulePath", "Log", "LogRoutes", "MaxKeepAliveRequests",
    "MemoryPolicy", "Methods", "MinWorkers", "Name", "NameVirtualHost", "Options", "Order", "Param",
    "Prefix", "Protocol", "PutMethod", "Redirect", "RequestTimeout", "Require", "Reset",
    "ResetPipeline", "Role", "ServerName", "ServerRoot", "SessionTimeout", "Set", "SetConnector",
    "SetHandler", "Source", "StartThreads", "StartWorkers", "Target", "Template", "ThreadLimit",
    "ThreadStack", "Timeout", "TraceMethod", "TypesConfig", "UnloadModule", "Update",
    "UploadAutoDelete", "UploadDir", "User", "UserAccount", "WorkerLimit",
    // Blocks: each opening one starts a block, each closing one ends the innermost.
    "<Directory", "</Directory", "<else", "<If", "</If", "<Location", "</Location", "<Route",
    "</Route", "<VirtualHost", "</VirtualHost"};

constexpr int kMaxIncludeDepth = 16;

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// isalnum in the "C" locale the server runs in, without one more C runtime import.
bool IsAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string Trim(const std::string& text, const char* blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string TrimEnd(const std::string& text, const char* chars) {
  const std::size_t last = text.find_last_not_of(chars);
  return last == std::string::npos ? "" : text.substr(0, last + 1);
}

// The next token of a directive's value as the server's tokenizer takes it: a token in
// quotes to its closing quote, else up to a blank.
std::string NextToken(const std::string& value, std::size_t& at) {
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  if (at >= value.size()) return "";
  if (value[at] == '"' || value[at] == '\'') {
    const char quote = value[at++];
    std::size_t end = at;
    while (end < value.size() && !(value[end] == quote && value[end - 1] != '\\')) ++end;
    const std::string token = value.substr(at, end - at);
    at = std::min(end + 1, value.size());
    return token;
  }
  std::size_t end = at;
  while (end < value.size() && !std::isspace(static_cast<unsigned char>(value[end]))) ++end;
  std::string token = value.substr(at, end - at);
  at = end;
  return Trim(token, "\"");
}

// The server calls "ma" + the name, its first letter raised, + "Init".
bool IsTheModuleName(const std::string& name) {
  return !name.empty() && (name[0] == 'v' || name[0] == 'V') &&
         name.compare(1, std::string::npos, "hSslInitModule") == 0;
}

std::size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NearestDirective(const std::string& name) {
  std::string best;
  std::size_t bestDistance = 3;  // more than two edits is no misspelling
  for (const char* known : kDirectives) {
    // Names whose lengths differ by more than that are further apart: the distance is
    // worked out for short names alone, whatever the length of the one given.
    const std::size_t length = std::char_traits<char>::length(known);
    if (name.size() > length + 2 || length > name.size() + 2) continue;
    const std::size_t d = EditDistance(name, known);
    if (d < bestDistance) {
      bestDistance = d;
      best = known;
    }
  }
  return best;
}

// The server's test for an absolute name (mprIsPathRel's opposite): its first separator
// comes first, or right after its first colon.
bool IsAbsolute(const std::string& path) {
  const std::size_t separator = path.find_first_of("\\/");
  if (separator == std::string::npos) return false;
  const std::size_t colon = path.find(':');
  return separator == 0 || (colon != std::string::npos && colon + 1 == separator);
}

// The names config.c's maLoadModule takes as built in: it loads nothing for them.
bool IsBuiltInModule(const std::string& name) {
  for (const char* builtIn :
       {"authFilter", "rangeFilter", "uploadFilter", "fileHandler", "dirHandler"}) {
    if (name == builtIn) return true;
  }
  return false;
}

// The blocks that give their lines a route of their own, and so variables of their own
// (a "Set" in them ends with them); <If> keeps the route it is in.
bool OpensARoute(const std::string& key) {
  return SameText(key, "<Route") || SameText(key, "<Location") || SameText(key, "<Directory") ||
         SameText(key, "<VirtualHost");
}

// A block's state: read, skipped, or not known (its <If> names what the model cannot
// evaluate).
enum class Enabled { Yes, No, Unknown };

class Reader {
 public:
  Reader(const ConfigFiles& files, const ServerBuild& build, ConfigScan& scan)
      : files(files), build(build), scan(scan) {
    // http's definePathVars and maParseConfig: the variables every route starts with.
    vars["PRODUCT"] = "appweb";
    vars["OS"] = "windows";
    vars["VERSION"] = "4.1.0";
    vars["SERVER_ROOT"] = ".";
    vars["DOCUMENT_ROOT"] = files.absolute(".");
    if (build.platformKnown) vars["LIBDIR"] = build.libDir;
  }

  // Reads one file (`from`: the Include line that names it); false once the server
  // would stop, or the outcome is not known.
  bool parse(const std::string& path, int depth, const ConfigLine* from = nullptr) {
    if (depth > kMaxIncludeDepth) {
      scan.unknown =
          "Include lines nest more than " + std::to_string(kMaxIncludeDepth) + " deep, at " + path;
      return false;
    }
    if (++filesOpened > kMaxConfigFiles) {
      scan.unknown = "the Include lines make the server read more than " +
                     std::to_string(kMaxConfigFiles) + " files, which this tool does not follow";
      return false;
    }
    std::optional<std::string> text = files.read(path);
    if (!text) {
      const std::optional<ConfigFiles::Unread> why = files.unread(path);
      if (why && why->tooLarge) {
        scan.unknown = path + " " + why->why;
        return false;
      }
      if (from == nullptr) {
        // maConfigureServer opens the full path it makes of the name.
        if (!why) stopAt(ConfigStop::CannotOpen, ConfigLine{path, 0, ""}, path);
        return false;
      }
      if (why) scan.stopWhy = why->why;
      scan.stopInUtf8 = includeInUtf8;
      return stopAt(ConfigStop::IncludeMissing, *from, path);
    }
    bytesRead += text->size();
    if (bytesRead > kMaxConfigBytes) {
      scan.unknown = "the configuration and the files it includes hold more than " +
                     std::to_string(kMaxConfigBytes >> 20) + " MB, which this tool does not read";
      return false;
    }
    if (scan.encoding.empty()) {
      scan.encoding = WideEncoding(*text);
      if (!scan.encoding.empty()) scan.encodingFile = path;
    }
    // The server reads in text mode: the C runtime ends the file at its first CTRL+Z.
    const std::size_t eof = text->find('\x1a');
    if (eof != std::string::npos) text->resize(eof);
    scan.filesRead.push_back(path);
    // A block opened in a file ends with that file.
    const std::size_t blocks = stack.size();
    int number = 0;
    for (std::size_t start = 0; start < text->size();) {
      ++number;
      std::size_t end = text->find_first_of("\r\n", start);
      if (end == std::string::npos) end = text->size();
      // The server takes each line as a C string: it ends at its first NUL.
      const std::string raw = text->substr(start, std::min(end, text->find('\0', start)) - start);
      start = end;
      // One line end: CR, LF, or the two together in either order.
      if (start < text->size()) {
        const char first = (*text)[start++];
        if (start < text->size() && ((*text)[start] == '\r' || (*text)[start] == '\n') &&
            (*text)[start] != first) {
          ++start;
        }
      }
      if (!line(ConfigLine{path, number, Trim(raw, " \t\r\n\f\v")}, raw, depth)) return false;
    }
    while (stack.size() > blocks) close();
    return true;
  }

  // The server opens its configuration at the full path it makes of the name given.
  bool parseFirst(const std::string& path) { return parse(files.absolute(path), 0); }

 private:
  Enabled enabled() const { return stack.empty() ? Enabled::Yes : stack.back(); }

  void close() {
    if (ownVars.back()) {
      vars = savedVars.back();
      savedVars.pop_back();
    }
    stack.pop_back();
    opener.pop_back();
    ownVars.pop_back();
  }

  // stemplate over the route's variables: "${NAME}" and "$NAME" replaced by their value;
  // one the server has no value for stays as it is written. False where it names one
  // whose value this tool does not know.
  bool expand(const ConfigLine& at, std::string& value) {
    if (value.find('$') == std::string::npos) return true;
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
      if (value[i] != '$') {
        out += value[i++];
        continue;
      }
      const bool braced = i + 1 < value.size() && value[i + 1] == '{';
      const std::size_t from = i + (braced ? 2 : 1);
      std::size_t end = from;
      if (braced) {
        end = std::min(value.find('}', from), value.size());
      } else {
        while (end < value.size() && (IsAsciiLetterOrDigit(value[end]) || value[end] == '_')) {
          ++end;
        }
      }
      const std::string name = value.substr(from, end - from);
      const auto found = vars.find(name);
      if (found != vars.end()) {
        out += found->second;
        i = braced ? std::min(end + 1, value.size()) : end;
        continue;
      }
      if (name == "LIBDIR" || name == "SERVER_NAME" || name == "SERVER_PORT") {
        notKnown(at, "\"" + at.text + "\" uses ${" + name + "}, whose value " +
                         (name == "LIBDIR" ? "the server sets only in its install folder"
                                           : "this tool does not know"));
        return false;
      }
      // No such variable: the "$" (and "{") stay, and the text goes on after them.
      out += '$';
      i = from;
      if (braced) out += '{';
    }
    value = out;
    return true;
  }

  // http's httpMakePath: variables expanded, a relative path joined onto ServerRoot,
  // then made full.
  bool makePath(const ConfigLine& at, std::string& path) {
    if (!expand(at, path)) return false;
    if (!IsAbsolute(path)) path = server::JoinPath(home, path);
    path = files.absolute(path);
    return true;
  }

  bool stopAt(ConfigStop why, const ConfigLine& at, const std::string& name) {
    scan.stop = why;
    scan.stopAt = at;
    scan.stopName = name;
    if (why == ConfigStop::UnknownDirective) scan.nearest = NearestDirective(name);
    return false;
  }

  bool notKnown(const ConfigLine& at, const std::string& why) {
    scan.unknown = at.file + ", line " + std::to_string(at.number) + ": " + why;
    return false;
  }

  bool line(const ConfigLine& at, const std::string& raw, int depth) {
    std::size_t i = 0;
    while (i < raw.size() && std::isspace(static_cast<unsigned char>(raw[i]))) ++i;
    if (i == raw.size() || raw[i] == '#') return true;
    // The name up to the first blank, its trailing ">" gone; the value after the
    // blanks, its trailing blanks and ">" gone.
    std::size_t split = i;
    while (split < raw.size() && !IsBlank(raw[split])) ++split;
    const std::string key = TrimEnd(raw.substr(i, split - i), ">");
    while (split < raw.size() && IsBlank(raw[split])) ++split;
    std::string value = TrimEnd(raw.substr(split), " \t\r\n>");
    // A value wholly in quotes, with no blank in it, loses them.
    if (value.size() > 2 && value.front() == '"' && value.back() == '"' && value[1] != '"' &&
        value.find_first_of(" \t") == std::string::npos && value.find('"', 1) == value.size() - 1) {
      value = value.substr(1, value.size() - 2);
    }
    const Enabled state = enabled();
    // In a skipped block only the block lines are read.
    if (state != Enabled::Yes && key[0] != '<') {
      if (state == Enabled::Unknown && matters(key, value)) {
        const std::string why =
            build.platformKnown
                ? "this tool cannot evaluate"
                : "the server evaluates at random outside its install folder (it then sets no "
                  "platform, and compares with names it never set): install it in its build's "
                  "module folder, or take the <If> out";
        return notKnown(at, "\"" + at.text + "\" is in a block whose <If> " + why);
      }
      if (state == Enabled::No && SameText(key, "LoadModule") && !scan.skipped) {
        std::size_t pos = 0;
        if (IsTheModuleName(NextToken(value, pos))) {
          scan.skipped = at;
          scan.skippedBy = opener.empty() ? std::nullopt : std::optional<ConfigLine>(opener.back());
        }
      }
      return true;
    }
    if (!IsKnownDirective(key)) {
      const bool mark = at.number == 1 && key.rfind("\xEF\xBB\xBF", 0) == 0 &&
                        scan.filesRead.size() == 1 && at.file == scan.filesRead.front();
      return stopAt(mark ? ConfigStop::ByteOrderMark : ConfigStop::UnknownDirective, at, key);
    }
    if (key[0] == '<') return block(at, key, value);
    std::size_t pos = 0;
    if (SameText(key, "ServerRoot")) {
      std::string path = NextToken(value, pos);
      if (!expand(at, path)) return false;
      vars["SERVER_ROOT"] = path;
      home = path;
    } else if (SameText(key, "LoadModulePath")) {
      std::string path = NextToken(value, pos);
      if (!expand(at, path)) return false;
      if (IsUtf8BeyondAscii(path)) pathInUtf8 = true;
      loadModulePath = path;
    } else if (SameText(key, "Set")) {
      // Set NAME VALUE: the value expanded as it is stored.
      const std::string name = NextToken(value, pos);
      std::string text = NextToken(value, pos);
      if (!expand(at, text)) return false;
      vars[name] = text;
    } else if (SameText(key, "DocumentRoot")) {
      std::string path = NextToken(value, pos);
      if (!expand(at, path) || !makePath(at, path)) return false;
      vars["DOCUMENT_ROOT"] = path;
    } else if (SameText(key, "ErrorLog")) {
      return errorLog(at, value);
    } else if (SameText(key, "Listen")) {
      if (!scan.listen) scan.listen = at;
    } else if (SameText(key, "Include")) {
      return include(at, value, depth);
    } else if (SameText(key, "LoadModule")) {
      return loadModule(at, value);
    }
    return true;
  }

  // config.c's errorLogDirective: its first token the path (its own tokenizer, which
  // keeps a quoted path with blanks whole), made full unless it names stdout or stderr;
  // the server stops where it cannot open it.
  bool errorLog(const ConfigLine& at, const std::string& value) {
    std::size_t pos = 0;
    std::string path = NextToken(value, pos);
    if (path.empty() || path.rfind("stdout", 0) == 0 || path.rfind("stderr", 0) == 0) return true;
    const bool utf8 = IsUtf8BeyondAscii(path);
    if (!makePath(at, path)) return false;
    scan.errorLogs.push_back(OpenedPath{at, path, scan.line.has_value(), utf8});
    if (const std::optional<std::string> why = files.unwritable(path)) {
      scan.stopWhy = *why;
      scan.stopInUtf8 = utf8;
      return stopAt(ConfigStop::ErrorLog, at, path);
    }
    return true;
  }

  // Whether a line in a block of unknown state could change the verdict.
  static bool matters(const std::string& key, const std::string&) {
    return SameText(key, "LoadModule") || SameText(key, "LoadModulePath") ||
           SameText(key, "Include") || !IsKnownDirective(key);
  }

  bool block(const ConfigLine& at, const std::string& key, const std::string& value) {
    if (key[1] == '/') {
      if (stack.empty()) return notKnown(at, "a block is closed that was never opened");
      close();
      return true;
    }
    if (SameText(key, "<else")) {
      // The server turns the innermost block's state over, whatever the block around it.
      if (!stack.empty() && stack.back() != Enabled::Unknown) {
        stack.back() = stack.back() == Enabled::Yes ? Enabled::No : Enabled::Yes;
      } else if (stack.empty()) {
        return notKnown(at, "<else> outside a block");
      }
      return true;
    }
    Enabled next = enabled();
    if (SameText(key, "<If") && next == Enabled::Yes) next = condition(value);
    stack.push_back(next);
    opener.push_back(at);
    ownVars.push_back(OpensARoute(key));
    if (ownVars.back()) savedVars.push_back(vars);
    return true;
  }

  // config.c's conditionalDefinition, for the names whose answer this build shows.
  Enabled condition(std::string name) const {
    if (!build.platformKnown) return Enabled::Unknown;
    bool negate = false;
    if (!name.empty() && name[0] == '!') {
      negate = true;
      name = Trim(name.substr(1), " \t");
    }
    std::optional<bool> result;
    // maParsePlatform's parts of "os-cpu-profile", and the whole.
    const std::size_t dash = build.platform.find('-');
    const std::size_t dash2 = build.platform.find('-', dash + 1);
    const std::string os = build.platform.substr(0, dash);
    const std::string cpu = build.platform.substr(dash + 1, dash2 - dash - 1);
    const std::string profile = build.platform.substr(dash2 + 1);
    // The directory handler is part of every Appweb 4 build.
    if (SameText(name, os) || SameText(name, cpu) || SameText(name, profile) ||
        SameText(name, build.platform) || SameText(name, "DIR_MODULE")) {
      result = true;
    } else if (SameText(name, "CGI_MODULE")) {
      result = build.cgi;
    } else if (SameText(name, "ESP_MODULE")) {
      result = build.esp;
    } else if (SameText(name, "EJS_MODULE")) {
      result = build.ejs;
    } else if (SameText(name, "PHP_MODULE")) {
      result = build.php;
    } else if (!SameText(name, "BIT_DEBUG")) {
      // A name it does not know is false; SSL_MODULE among them: no SSL pack in Appweb
      // 4.1's Windows build.
      result = false;
    }
    // BIT_DEBUG depends on how the server was built; a module the build's library does
    // not show, on what the build holds.
    if (!result) return Enabled::Unknown;
    return *result != negate ? Enabled::Yes : Enabled::No;
  }

  // config.c's includeDirective: the value made a full path (onto ServerRoot), read as
  // one file unless that full path holds a pattern's character; then its last part is
  // the pattern, matched against the full path of each entry of its folder that does
  // not start with ".", and each match read in the order the folder lists them.
  bool include(const ConfigLine& at, const std::string& value, int depth) {
    std::size_t pos = 0;
    std::string path = NextToken(value, pos);
    includeInUtf8 = IsUtf8BeyondAscii(path);
    if (!makePath(at, path)) return false;
    if (path.find_first_of("^$*+?([|{") == std::string::npos) return parse(path, depth + 1, &at);
    const std::size_t cut = path.find_last_of("\\/");
    const std::string dir = cut == std::string::npos ? "." : path.substr(0, cut);
    const IncludePattern pattern(cut == std::string::npos ? path : path.substr(cut + 1));
    if (pattern.state() == IncludePattern::State::NotModelled) {
      return notKnown(at, "Include's pattern \"" + pattern.expression() + "\" holds " +
                              pattern.why() + ", which this tool does not match");
    }
    // A pattern the server cannot compile: it logs so, includes nothing and reads on.
    if (pattern.state() == IncludePattern::State::NotCompiled) return true;
    scan.foldersListed.emplace_back(dir, scan.filesRead.size());
    for (const std::string& name : files.list(dir)) {
      if (++entriesListed > kMaxIncludeEntries) {
        return notKnown(at, "the Include patterns list more than " +
                                std::to_string(kMaxIncludeEntries) +
                                " folder entries, which this tool does not follow");
      }
      if (name.empty() || name[0] == '.') continue;
      const std::string entry = server::JoinPath(dir, name);
      const bool matched = pattern.matches(entry, patternSteps);
      if (patternSteps > kMaxPatternSteps) {
        return notKnown(at, "matching the Include patterns takes more than " +
                                std::to_string(kMaxPatternSteps) +
                                " steps, which this tool does not take");
      }
      if (matched && !parse(entry, depth + 1, &at)) return false;
    }
    return true;
  }

  bool loadModule(const ConfigLine& at, const std::string& value) {
    std::size_t pos = 0;
    const std::string name = NextToken(value, pos);
    std::string file = NextToken(value, pos);
    if (name.empty()) return true;
    if (file.empty()) file = "mod_" + name + ".dll";
    if (IsTheModuleName(name)) {
      if (scan.line) return true;  // the server loads a module once
      scan.line = at.number;
      scan.text = at.text;
      scan.where = at.file;
      scan.file = file;
      scan.loadModulePath = loadModulePath;
      scan.moduleInUtf8 = IsUtf8BeyondAscii(file) || pathInUtf8;
    } else if (NamesTheModule(file) && !scan.otherName) {
      scan.otherName = at;
      scan.otherNameLine = "line " + std::to_string(at.number) + ": " + at.text;
    } else if (!scan.line && !scan.otherName && !IsBuiltInModule(name) &&
               std::none_of(scan.before.begin(), scan.before.end(),
                            [&](const OtherModule& m) { return m.name == name; })) {
      // A module already loaded is not loaded again. One its search does not find is
      // passed over ("Can't find module"); one it cannot load stops the server there.
      std::string entry = "ma" + name + "Init";
      if (entry[2] >= 'a' && entry[2] <= 'z') entry[2] = static_cast<char>(entry[2] - 'a' + 'A');
      const ConfigFiles::ModuleLoad load = files.loadModule(file, loadModulePath, entry);
      if (load.outcome == ConfigFiles::ModuleLoad::Outcome::NotFound) return true;
      if (load.outcome == ConfigFiles::ModuleLoad::Outcome::Fails) {
        scan.stopWhy = load.why;
        return stopAt(ConfigStop::ModuleFails, at, file);
      }
      scan.before.push_back(OtherModule{at, name, file, loadModulePath});
    }
    return true;
  }

  const ConfigFiles& files;
  const ServerBuild& build;
  ConfigScan& scan;
  std::vector<Enabled> stack;
  std::vector<ConfigLine> opener;           // the line that opened each block of `stack`
  std::vector<bool> ownVars;                // whether each block of `stack` has its own route
  std::map<std::string, std::string> vars;  // the route's, which ${...} names
  std::vector<std::map<std::string, std::string>> savedVars;  // around each route block
  bool pathInUtf8 = false;     // the LoadModulePath in effect is UTF-8 beyond ASCII
  bool includeInUtf8 = false;  // so is the last Include's value
  std::string home = ".";      // ServerRoot, against which Include resolves
  // What the scan has taken so far, each against its bound.
  std::size_t filesOpened = 0;
  std::uint64_t bytesRead = 0;
  std::size_t entriesListed = 0;
  std::uint64_t patternSteps = 0;
  std::optional<std::string> loadModulePath;
};

class OneFile final : public ConfigFiles {
 public:
  explicit OneFile(const std::string& text) : text(text) {}
  std::optional<std::string> read(const std::string& path) const override {
    if (path == "appweb.conf") return text;
    return std::nullopt;
  }
  std::vector<std::string> list(const std::string&) const override { return {}; }

 private:
  std::string text;
};

}  // namespace

bool IsKnownDirective(const std::string& name) {
  return std::any_of(std::begin(kDirectives), std::end(kDirectives),
                     [&](const char* known) { return SameText(name, known); });
}

std::string WideEncoding(const std::string& bytes) {
  const auto starts = [&](const char* mark, std::size_t length) {
    return bytes.compare(0, length, mark, length) == 0;
  };
  if (starts("\xFF\xFE\0\0", 4)) return "UTF-32 (little-endian, with a byte-order mark)";
  if (starts("\0\0\xFE\xFF", 4)) return "UTF-32 (big-endian, with a byte-order mark)";
  if (starts("\xFF\xFE", 2)) return "UTF-16 (little-endian, with a byte-order mark)";
  if (starts("\xFE\xFF", 2)) return "UTF-16 (big-endian, with a byte-order mark)";
  if (bytes.size() < 4) return "";
  const auto ascii = [](char c) { return c > 0 && static_cast<unsigned char>(c) < 0x80; };
  if (ascii(bytes[0]) && bytes[1] == 0 && ascii(bytes[2]) && bytes[3] == 0) {
    return "UTF-16 (little-endian)";
  }
  if (bytes[0] == 0 && ascii(bytes[1]) && bytes[2] == 0 && ascii(bytes[3])) {
    return "UTF-16 (big-endian)";
  }
  return "";
}

bool IsUtf8BeyondAscii(const std::string& bytes) {
  bool beyond = false;
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                               : lead >= 0xE0 && lead <= 0xEF ? 3
                               : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                              : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
    }
    beyond = true;
    i += length;
  }
  return beyond;
}

bool NamesTheModule(const std::string& file) {
  std::string base = file.substr(file.find_last_of("\\/") + 1);
  if (base.size() > 4 && SameText(base.substr(base.size() - 4), ".dll"))
    base.resize(base.size() - 4);
  return SameText(base, "mod_vhssl");
}

ConfigScan ScanConfig(const std::string& path, const ConfigFiles& files, const ServerBuild& build) {
  ConfigScan scan;
  Reader(files, build, scan).parseFirst(path);
  return scan;
}

ConfigScan ScanConfig(const std::string& text) { return ScanConfig("appweb.conf", OneFile(text)); }

std::vector<std::string> ModuleProbes(const std::string& file,
                                      const std::optional<std::string>& loadModulePath,
                                      const std::string& serverDir, const std::string& binPrefix) {
  const std::string name = server::NormalizePath(file);
  std::vector<std::string> dirs;
  std::string search =
      (loadModulePath ? *loadModulePath : serverDir) + ";" + serverDir + ";" + binPrefix;
  for (std::size_t start = 0; start <= search.size();) {
    std::size_t end = std::min(search.find(';', start), search.size());
    if (end > start) dirs.push_back(search.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> probes;
  const auto add = [&](const std::string& path) {
    if (std::find(probes.begin(), probes.end(), path) == probes.end()) probes.push_back(path);
  };
  const auto probe = [&](const std::string& path) {
    add(path);
    if (path.find(".dll") == std::string::npos) add(path + ".dll");
  };
  probe(name);
  for (const std::string& dir : dirs) probe(server::JoinPath(dir, name));
  return probes;
}

std::optional<std::string> FindBinPrefix(const std::string& bytes) {
  static const std::string tail("/Embedthis Appweb/bin\0", 22);
  const std::size_t at = bytes.find(tail);
  if (at == std::string::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && bytes[start - 1] >= 0x20 && bytes[start - 1] < 0x7f) --start;
  return bytes.substr(start, at + tail.size() - 1 - start);
}

}  // namespace vh::vhsslcheck
