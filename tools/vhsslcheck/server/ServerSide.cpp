// The server's side of the check: its program, its configuration's LoadModule line
// and the module file it would load, found as Appweb 4.1 finds them.
#include "tools/vhsslcheck/server/ServerSide.h"

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kiv/osdep/UniqueHandle.h"
#include "server/JoinPath.h"
#include "tools/vhsslcheck/server/ServerConfig.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"

namespace vh::vhsslcheck {

namespace {

// What the system's loader loads for a path the server's search found.
// mprLoadNativeModule hands LoadLibrary that path as it stands; a relative one (the
// bare name found in the working directory, a relative LoadModulePath) the loader
// looks for in its standard order, the program's folder first and the working
// directory after the system's folders, so that it may load another file of that
// name. Each place it looks, in order, up to the file it loads; none when it loads
// the path itself.
struct LoaderPick {
  std::wstring loaded;  // empty: it finds none
  std::vector<std::wstring> looked;
};
LoaderPick PickOfTheLoader(const std::wstring& found, const std::wstring& programDir) {
  LoaderPick pick;
  const bool drive = found.size() >= 2 && found[1] == L':';
  const bool rooted = !found.empty() && (found[0] == L'\\' || found[0] == L'/');
  if (drive || rooted) {
    pick.loaded = FullPath(found);
    return pick;
  }
  std::wstring name = found;
  // A bare name without an extension is looked for with ".dll".
  if (name.find_first_of(L"\\/") == std::wstring::npos && name.find(L'.') == std::wstring::npos) {
    name += L".dll";
  }
  wchar_t system[MAX_PATH] = {};
  wchar_t windows[MAX_PATH] = {};
  std::vector<std::wstring> dirs = {programDir};
  if (::GetSystemDirectoryW(system, MAX_PATH) != 0) dirs.emplace_back(system);
  if (::GetWindowsDirectoryW(windows, MAX_PATH) != 0) {
    dirs.push_back(Join(windows, L"System"));
    dirs.emplace_back(windows);
  }
  dirs.push_back(CurrentDirectory());
  for (const std::wstring& dir : dirs) {
    const std::wstring path = FullPath(Join(dir, name));
    pick.looked.push_back(path);
    if (IsFile(path)) {
      pick.loaded = path;
      return pick;
    }
  }
  return pick;
}

// The server's files, read as it reads them: names in the ANSI code page, relative
// ones relative to the working directory (the server's, while the check reads them).
class ServerFiles final : public ConfigFiles {
 public:
  // The server's own folder as it reads it, and its build's module folder: its module
  // search's last two folders.
  ServerFiles(std::string appDir, std::wstring programDir, std::string binPrefix, Machine machine)
      : appDir(std::move(appDir)),
        programDir(std::move(programDir)),
        binPrefix(std::move(binPrefix)),
        machine(machine) {}
  std::optional<std::string> read(const std::string& path) const override {
    std::vector<unsigned char> bytes;
    std::string error;
    if (!ReadWholeFile(FromAnsi(path), bytes, error)) return std::nullopt;
    return std::string(bytes.begin(), bytes.end());
  }
  // In the order the system lists them, as the server's own listing.
  std::vector<std::string> list(const std::string& dir) const override {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    const kiv::osdep::UniqueFind find(::FindFirstFileW(Join(FromAnsi(dir), L"*").c_str(), &found));
    if (!find) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(ToAnsi(name));
    } while (::FindNextFileW(find.get(), &found));
    return names;
  }
  // mprGetAbsPath: the system's full path in the ANSI code page, then the server's
  // normalisation, which takes every 0x5C byte for a separator.
  std::string absolute(const std::string& path) const override {
    return server::NormalizePath(ToAnsi(FullPath(FromAnsi(path))));
  }
  std::optional<std::string> unwritable(const std::string& path) const override {
    const std::wstring wide = FromAnsi(path);
    if (IsFolder(wide)) return std::string("it is a folder");
    const std::size_t cut = wide.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return std::nullopt;
    const std::wstring dir = wide.substr(0, cut);
    if (!IsFolder(dir)) return "there is no folder " + Utf8(dir);
    return std::nullopt;
  }
  ModuleLoad loadModule(const std::string& file, const std::optional<std::string>& path,
                        const std::string& entry) const override {
    using Outcome = ModuleLoad::Outcome;
    for (const std::string& probe : ModuleProbes(file, path, appDir, binPrefix)) {
      if (!IsFile(FromAnsi(probe))) continue;
      const std::wstring wide = PickOfTheLoader(FromAnsi(probe), programDir).loaded;
      if (wide.empty())
        return {Outcome::Fails, Utf8(FullPath(FromAnsi(probe))) + ": the loader finds no such DLL"};
      const std::string where = Utf8(wide);
      std::string error;
      const std::optional<PeImage> image = ReadImage(wide, error);
      if (!image) return {Outcome::NotKnown, ""};
      if (!image->valid()) return {Outcome::Fails, where + ": " + image->problem};
      if (!machine.fits(*image) || !image->isDll) {
        return {Outcome::Fails, where + " is no DLL of the server's machine"};
      }
      const std::vector<std::string>& exports = image->exports;
      if (std::find(exports.begin(), exports.end(), entry) == exports.end()) {
        return {Outcome::Fails, where + " does not export " + entry};
      }
      return {Outcome::NotKnown, ""};
    }
    return {Outcome::NotFound, ""};
  }
  std::optional<Unread> unread(const std::string& path) const override {
    const std::wstring wide = FromAnsi(path);
    const kiv::osdep::FileKind kind = KindAt(wide).kind;
    if (kind == kiv::osdep::FileKind::None) return std::nullopt;
    if (kind == kiv::osdep::FileKind::Folder) return Unread{"is a folder", false};
    std::vector<unsigned char> bytes;
    std::string error;
    if (ReadWholeFile(wide, bytes, error)) return std::nullopt;
    return Unread{error, error.rfind(kTooLargeText, 0) == 0};
  }

 private:
  std::string appDir;
  std::wstring programDir;
  std::string binPrefix;
  Machine machine;
};

// mprGetPathDir: up to the last separator byte.
std::string PathDir(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

// The folder as the server reads it, when that is another: the ANSI code page writes a
// character of its name with a 0x5C byte, which the server's normalisation takes for a
// separator (and, where a separator follows it, makes the two one), or has no such
// character at all.
std::string ReadOtherwise(const std::wstring& dir, const std::string& asServer) {
  std::wstring read = FromAnsi(asServer);
  std::replace(read.begin(), read.end(), L'/', L'\\');
  std::wstring full = FullPath(dir);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return Lower(read) == Lower(full) ? "" : Utf8(read);
}

// A configuration's bytes as they are, every one beyond ASCII as \xNN.
std::string Bytes(const std::string& text) {
  std::string out;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      static const char digits[] = "0123456789ABCDEF";
      out += std::string("\\x") + digits[u >> 4] + digits[u & 15];
    }
  }
  return out;
}

// The working directory for the length of the server's side, then the tool's own again.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::wstring& dir) : before(CurrentDirectory()) {
    changed = ::SetCurrentDirectoryW(dir.c_str()) != 0;
  }
  ~WorkingDirectory() {
    if (changed) ::SetCurrentDirectoryW(before.c_str());
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::wstring before;
  bool changed = false;
};

}  // namespace

// The server's configuration and the module file it names, found as the server finds
// them from its working directory.
void CheckServer(Findings& f, const std::wstring& serverDir, const Options& options) {
  const std::wstring program = Join(serverDir, L"appweb.exe");
  ServerFindings& s = f.server.emplace();
  std::string error;
  if (IsFile(program)) {
    s.program = Utf8(program);
    s.programImage = ReadImage(program, error);
    if (!s.programImage) s.programImage.emplace().problem = "it cannot be read: " + error;
  }
  s.cwdGiven = !options.serverCwd.empty();
  const std::wstring cwd = s.cwdGiven ? FullPath(options.serverCwd) : serverDir;
  s.cwd = Utf8(cwd);
  // mprGetAppDir and mprGetCurrentPath as the server makes them full.
  const std::string appDir =
      PathDir(server::NormalizePath(ToAnsi(FullPath(Join(serverDir, L"appweb.exe")))));
  s.serverDirAsServer = ReadOtherwise(serverDir, appDir);
  s.cwdAsServer = ReadOtherwise(cwd, server::NormalizePath(ToAnsi(FullPath(cwd))));
  // The module folder the runtime was built with; its size's when it shows none.
  ServerBuild build;
  const std::string runtime = FileBytes(Join(serverDir, L"libmpr.dll"));
  const std::optional<std::string> prefix = FindBinPrefix(runtime);
  s.binPrefixFromRuntime = prefix.has_value();
  const bool program64 = s.programImage && s.programImage->valid() && s.programImage->pe32Plus;
  s.binPrefix = prefix ? *prefix : program64 ? kServerBinPrefix64 : kServerBinPrefix32;
  build.platform = program64 ? "windows-x64-vs" : "windows-x86-vs";
  // ${LIBDIR}: the platform folder's "bin", which is the server's own folder where it
  // knows its platform.
  build.libDir = appDir;
  // What "<If NAME_MODULE>" asks: the server's library names the modules its build
  // loads by itself.
  const std::string library = FileBytes(Join(serverDir, L"libappweb.dll"));
  if (!library.empty()) {
    const auto holds = [&](const char* name) {
      return library.find(std::string(name) + '\0') != std::string::npos;
    };
    build.cgi = holds("mod_cgi");
    build.esp = holds("mod_esp");
    build.ejs = holds("mod_ejs");
    build.php = holds("mod_php");
  }

  // config.c's maSetPlatform: the platform is set only for a program in the build's
  // module folder (a development tree aside).
  std::wstring prefixWide = FromAnsi(s.binPrefix);
  std::replace(prefixWide.begin(), prefixWide.end(), L'/', L'\\');
  build.platformKnown = Lower(FullPath(serverDir)) == Lower(prefixWide);

  WorkingDirectory inServerCwd(cwd);
  // Where the server looks when started without --config: "appweb.conf" in its working
  // directory, then beside its program.
  s.confGiven = !options.conf.empty();
  std::vector<std::wstring> places = {s.confGiven ? options.conf : L"appweb.conf"};
  if (!s.confGiven) places.push_back(FromAnsi(server::JoinPath(appDir, "appweb.conf")));
  std::wstring found;
  for (const std::wstring& place : places) {
    const std::wstring full = FullPath(place);
    if (std::find(s.confLooked.begin(), s.confLooked.end(), Utf8(full)) != s.confLooked.end())
      continue;
    s.confLooked.push_back(Utf8(full));
    // The server takes the first that it may read (access(), which a folder passes).
    const kiv::osdep::FileKind kind = KindAt(place).kind;
    if (kind == kiv::osdep::FileKind::None) continue;
    if (kind == kiv::osdep::FileKind::Folder) {
      s.confError = "it is a folder, which the server takes and then cannot open";
      break;
    }
    std::vector<unsigned char> bytes;
    if (ReadWholeFile(place, bytes, error)) {
      s.conf = Utf8(full);
      found = place;
    } else if (error.rfind(kTooLargeText, 0) == 0) {
      // The server would read it: what it makes of it is not known here.
      s.conf = Utf8(full);
      s.scan.unknown = Utf8(full) + " " + error + ", which this tool does not read whole";
      return;
    } else {
      s.confError = error;
    }
    break;
  }
  if (!s.conf) return;
  const Machine machine = s.programImage && s.programImage->valid()
                              ? Machine{s.programImage->machine, s.programImage->pe32Plus}
                              : f.tool;
  ServerFiles files(appDir, serverDir, s.binPrefix, machine);
  const ConfigScan scan = ScanConfig(ToAnsi(found), files, build);
  s.scan = scan;
  // The server reads its files in the ANSI code page; the report is UTF-8.
  const auto inUtf8 = [](ConfigLine& at) {
    at.file = Utf8(FullPath(FromAnsi(at.file)));
    at.text = AnsiToUtf8(at.text);
  };
  const auto line = [&](std::optional<ConfigLine>& at) {
    if (at) inUtf8(*at);
  };
  line(s.scan.otherName);
  line(s.scan.skipped);
  line(s.scan.skippedBy);
  line(s.scan.stopAt);
  line(s.scan.listen);
  for (OtherModule& m : s.scan.before) {
    inUtf8(m.at);
    m.file = AnsiToUtf8(m.file);
  }
  for (OpenedPath& log : s.scan.errorLogs) {
    inUtf8(log.at);
    log.path = Utf8(FromAnsi(log.path));
  }

  s.scan.stopName = AnsiToUtf8(scan.stopName);
  // A wide text's first name as the bytes the server read, not as the code page shows them.
  if (!scan.encoding.empty() && scan.stopAt && scan.stopAt->number == 1 &&
      scan.stopAt->file == scan.encodingFile) {
    s.scan.stopName = Bytes(scan.stopName);
  }
  s.scan.encodingFile =
      scan.encodingFile.empty() ? "" : Utf8(FullPath(FromAnsi(scan.encodingFile)));
  // The mark as the bytes it is, not as the code page shows them.
  if (scan.stop == ConfigStop::ByteOrderMark)
    s.scan.stopName = "\\xEF\\xBB\\xBF" + scan.stopName.substr(3);
  for (std::string& read : s.scan.filesRead) read = Utf8(FullPath(FromAnsi(read)));
  for (auto& listed : s.scan.foldersListed) listed.first = Utf8(FullPath(FromAnsi(listed.first)));
  if (scan.unknown) s.scan.unknown = AnsiToUtf8(*scan.unknown);
  if (scan.otherNameLine) s.scan.otherNameLine = AnsiToUtf8(*scan.otherNameLine);
  if (!scan.line) return;
  s.scan.text = AnsiToUtf8(scan.text);
  s.scan.where = Utf8(FullPath(FromAnsi(scan.where)));
  s.scan.file = AnsiToUtf8(scan.file);
  if (scan.loadModulePath) s.scan.loadModulePath = AnsiToUtf8(*scan.loadModulePath);
  s.namesOtherFile = !NamesTheModule(scan.file);
  for (const std::string& probe :
       ModuleProbes(scan.file, scan.loadModulePath, appDir, s.binPrefix)) {
    const std::wstring path = FromAnsi(probe);
    const std::string full = Utf8(FullPath(path));
    if (std::find(s.moduleLooked.begin(), s.moduleLooked.end(), full) != s.moduleLooked.end())
      continue;
    s.moduleLooked.push_back(full);
    if (!IsFile(path)) continue;
    const LoaderPick pick = PickOfTheLoader(path, serverDir);
    // Shown where the loader looks anywhere but at the file found.
    if (pick.looked.size() > 1 ||
        (pick.looked.size() == 1 && Lower(pick.loaded) != Lower(FullPath(path)))) {
      s.moduleFound = full;
      for (const std::wstring& looked : pick.looked) s.loaderLooked.push_back(Utf8(looked));
    }
    if (pick.loaded.empty()) break;
    s.module = Utf8(pick.loaded);
    s.moduleImage = ReadImage(pick.loaded, error);
    if (!s.moduleImage) s.moduleImage.emplace().problem = "it cannot be read";
    const std::vector<std::string>& exports = s.moduleImage->exports;
    s.exportsEntry = std::find(exports.begin(), exports.end(), kModuleEntry) != exports.end();
    break;
  }
}

}  // namespace vh::vhsslcheck
