// What the server reads of its configuration before it calls the module, modelled on
// Appweb 4.1's own reading (docs/behaviour.md names the functions): the file it reads,
// each directive's name against the ones it knows, its Include lines and <If> blocks,
// the LoadModule line for vhSslInitModule and the LoadModulePath in effect there, and
// the paths its module search tries for the file that line names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vh::vhsslcheck {

// The built-in module folder of a 32-bit and of a 64-bit server's build, for a server
// whose runtime does not show its own.
inline constexpr const char* kServerBinPrefix32 = "C:/Program Files (x86)/Embedthis Appweb/bin";
inline constexpr const char* kServerBinPrefix64 = "C:/Program Files/Embedthis Appweb/bin";

// The files as the server sees them from its working directory: a relative path is
// relative to that directory.
class ConfigFiles {
 public:
  // The whole file; none when it cannot be opened.
  virtual std::optional<std::string> read(const std::string& path) const = 0;
  // The names of the files in a folder, in the order the server lists them; none when
  // there is no such folder.
  virtual std::vector<std::string> list(const std::string& dir) const = 0;
  // The path made full, as the server makes a path full before it reads it; as it
  // stands by default.
  virtual std::string absolute(const std::string& path) const { return path; }
  // Why `read` gives none for a path that is there: a folder, or a file too large for
  // this tool to read whole (which the server would read). None: it is not there.
  struct Unread {
    std::string why;
    bool tooLarge = false;
  };
  virtual std::optional<Unread> unread(const std::string&) const { return std::nullopt; }
  // Why the server could not open the file at this full path to append to it (its
  // folder missing, a folder of that name); none: it could.
  virtual std::optional<std::string> unwritable(const std::string&) const { return std::nullopt; }
  // What the server's load of another module does (mprLoadNativeModule): its search
  // finds the file nowhere, and it goes on without it; the load fails for sure (a file
  // that is no DLL of the server's machine, or lacks the entry point `entry`), and it
  // stops; or whether the module starts is not known here.
  struct ModuleLoad {
    enum class Outcome { NotFound, Fails, NotKnown } outcome = Outcome::NotKnown;
    std::string why;  // for Fails
  };
  virtual ModuleLoad loadModule(const std::string&, const std::optional<std::string>&,
                                const std::string&) const {
    return {};
  }

 protected:
  ~ConfigFiles() = default;
};

// What the server's build decides about its configuration.
struct ServerBuild {
  // Whether the server's build holds each optional module that "<If NAME_MODULE>" asks
  // about (CGI, ESP, EJS, PHP); none: not known.
  std::optional<bool> cgi, esp, ejs, php;
  // The server knows its platform only where it is installed (its program in its
  // build's own module folder); elsewhere its <If> reads names it never set, and what
  // it does is not known.
  bool platformKnown = true;
  // The platform it then sets (config.c's maSetPlatform: os-cpu-profile, lower case),
  // whose parts and whole its <If> takes as true.
  std::string platform = "windows-x86-vs";
  // ${LIBDIR}, which the server sets to its platform folder's "bin": its build's module
  // folder, where it knows its platform.
  std::string libDir = "C:\\Program Files (x86)\\Embedthis Appweb\\bin";
};

// A line of a configuration file.
struct ConfigLine {
  std::string file;
  int number = 0;    // counted from 1
  std::string text;  // without its leading and trailing blanks
};

// Why the server stops reading its configuration, and then exits without serving.
enum class ConfigStop {
  None,
  UnknownDirective,  // a name it does not know ("Unknown directive")
  ByteOrderMark,     // the same, for a first name that starts with a UTF-8 byte-order mark
  IncludeMissing,    // an Include of a file it cannot open, or of a folder
  // The configuration itself, at the full path the server makes of its name (which its
  // folder's name can make another path).
  CannotOpen,
  ErrorLog,     // an ErrorLog it cannot open ("Can't write to ErrorLog")
  ModuleFails,  // another module's LoadModule line whose file it cannot load
};

// A LoadModule line for another module, carried out before ours: the server stops
// there when that module does not load or start.
struct OtherModule {
  ConfigLine at;
  std::string name;
  std::string file;  // as the line names it, or the server's default
  std::optional<std::string> loadModulePath;
};

// A file the server opens while it reads its configuration, at the full path it makes
// of the line's value (${...} expanded, joined onto ServerRoot): where it cannot, it
// stops there.
struct OpenedPath {
  ConfigLine at;
  std::string path;
  bool afterModule = false;  // after our LoadModule line: the module has started by then
  // The value's bytes are UTF-8 beyond ASCII, which the server reads as ANSI text.
  bool utf8 = false;
};

// How much of an Include tree this tool reads before it says it cannot tell: far more
// than any real configuration, small enough for a report in seconds.
inline constexpr std::size_t kMaxConfigFiles = 1000;
inline constexpr std::uint64_t kMaxConfigBytes = 256u << 20;
inline constexpr std::size_t kMaxIncludeEntries = 10000;
inline constexpr std::uint64_t kMaxPatternSteps = 10000000;

struct ConfigScan {
  std::vector<std::string> filesRead;  // in the order the server reads them
  // Each folder an Include pattern lists (a new file there that matches is read), with
  // how many files the server had read when it listed it.
  std::vector<std::pair<std::string, std::size_t>> foldersListed;

  // The LoadModule line for vhSslInitModule that the server carries out.
  std::optional<int> line;
  std::string text;
  std::string where;  // the file that holds it
  // The file that line names; the server's default ("mod_" + name + ".dll") when it
  // names none.
  std::string file;
  std::optional<std::string> loadModulePath;  // the LoadModulePath in effect at that line
  // A LoadModule line that loads mod_vhssl under another module name, as "line N: ...";
  // where it is carried out, the server finds no entry point in the file and stops.
  std::optional<std::string> otherNameLine;
  std::optional<ConfigLine> otherName;

  // A LoadModule line for vhSslInitModule in a block that the server skips, and the
  // line that opens that block.
  std::optional<ConfigLine> skipped;
  std::optional<ConfigLine> skippedBy;

  // Where the server stops, and for a name it does not know the known one nearest to it.
  ConfigStop stop = ConfigStop::None;
  std::optional<ConfigLine> stopAt;
  std::string stopName;
  std::string nearest;
  // For IncludeMissing, why the file cannot be read when it is there (a folder).
  std::string stopWhy;
  // The first file read whose bytes are UTF-16 or UTF-32, and which: the server reads
  // them as ANSI text, and so ends its lines at their NUL bytes.
  std::string encoding;
  std::string encodingFile;

  // Other modules' LoadModule lines before ours, in order.
  std::vector<OtherModule> before;
  // The first Listen line carried out; none: the server starts, listens nowhere and
  // exits (appweb.c's main: "Can't start HTTP service", status 9).
  std::optional<ConfigLine> listen;
  // Each ErrorLog line carried out, its path made full.
  std::vector<OpenedPath> errorLogs;
  // The LoadModule line's file name or the LoadModulePath in effect is UTF-8 beyond
  // ASCII.
  bool moduleInUtf8 = false;
  // The path the server stops at (ErrorLog, Include) is written in UTF-8 beyond ASCII.
  bool stopInUtf8 = false;

  // A construct whose outcome this model cannot tell, with where it is: the verdict is
  // then not known.
  std::optional<std::string> unknown;
};

// The server's reading of its configuration file `path` (as it names it).
ConfigScan ScanConfig(const std::string& path, const ConfigFiles& files,
                      const ServerBuild& build = {});
// One file's text alone, as "appweb.conf".
ConfigScan ScanConfig(const std::string& text);

// "UTF-16 (little-endian, with a byte-order mark)" and the like for text in UTF-16 or
// UTF-32, by its mark or by the NUL bytes beside its first ASCII characters; empty
// for any other.
std::string WideEncoding(const std::string& bytes);

// Whether `bytes` are valid UTF-8 with at least one character beyond ASCII: text that
// an editor saved as UTF-8, which the server takes byte by byte in the ANSI code page.
bool IsUtf8BeyondAscii(const std::string& bytes);

// Whether `file` is mod_vhssl (".dll" or not, any folder, any case).
bool NamesTheModule(const std::string& file);

// Whether the server knows a directive of that name (any case).
bool IsKnownDirective(const std::string& name);

// The paths the server tries for `file`, in order, none twice: the name itself, then
// the name joined onto each folder of the search path (LoadModulePath's folders, the
// server's own folder, the built-in module folder `binPrefix`); each path as it is and,
// when it holds no ".dll", with ".dll" added. Relative paths are the server's: relative
// to its working directory.
std::vector<std::string> ModuleProbes(const std::string& file,
                                      const std::optional<std::string>& loadModulePath,
                                      const std::string& serverDir, const std::string& binPrefix);

// The built-in module folder that a server's runtime (libmpr.dll's bytes) holds: the
// text that ends in "/Embedthis Appweb/bin"; none when it holds none.
std::optional<std::string> FindBinPrefix(const std::string& runtimeBytes);

}  // namespace vh::vhsslcheck
