// The check tool's reading of the server's configuration, with the files it includes,
// through its file interface. The input is the configuration, then further files, each
// after a line "==> NAME" (NAME as an Include or a folder listing would find it); a
// first byte below 0x10 chooses what the server's build holds. Checked: the reading
// ends (libFuzzer's -timeout holds it to seconds), what it reports lies in the files it
// read, a stop has its line, one file alone reads as the text alone, and the module's
// search tries no path twice. With a build byte, an error log whose path holds "nolog"
// cannot be opened, and another module's file that holds "bad" cannot be loaded, one
// that holds "gone" is found nowhere.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "tools/vhsslcheck/server/ServerConfig.h"

namespace {

using vh::vhsslcheck::ConfigFiles;
using vh::vhsslcheck::ConfigScan;
using vh::vhsslcheck::ConfigStop;
using vh::vhsslcheck::ScanConfig;
using vh::vhsslcheck::ServerBuild;

std::string Slashed(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

class Files final : public ConfigFiles {
 public:
  Files(std::vector<std::pair<std::string, std::string>> files, bool failing)
      : files_(std::move(files)), failing_(failing) {}
  std::optional<std::string> unwritable(const std::string& path) const override {
    if (failing_ && path.find("nolog") != std::string::npos) return std::string("no folder");
    return std::nullopt;
  }
  ModuleLoad loadModule(const std::string& file, const std::optional<std::string>&,
                        const std::string&) const override {
    using Outcome = ModuleLoad::Outcome;
    if (failing_ && file.find("bad") != std::string::npos) return {Outcome::Fails, "bad"};
    if (failing_ && file.find("gone") != std::string::npos) return {Outcome::NotFound, ""};
    return {};
  }
  std::optional<std::string> read(const std::string& path) const override {
    const std::string wanted = Slashed(path);
    for (const auto& [name, text] : files_) {
      if (Slashed(name) == wanted) return text;
    }
    return std::nullopt;
  }
  std::vector<std::string> list(const std::string& dir) const override {
    std::vector<std::string> names;
    for (const auto& file : files_) {
      const std::string name = Slashed(file.first);
      const std::size_t cut = name.find_last_of('/');
      if (cut != std::string::npos && name.substr(0, cut) == Slashed(dir)) {
        names.push_back(name.substr(cut + 1));
      }
    }
    return names;
  }

 private:
  std::vector<std::pair<std::string, std::string>> files_;
  bool failing_;
};

std::optional<bool> Held(unsigned bits) {
  return (bits & 2) == 0 ? std::nullopt : std::optional<bool>((bits & 1) != 0);
}

bool WasRead(const ConfigScan& scan, const std::string& file) {
  for (const std::string& read : scan.filesRead) {
    if (Slashed(read) == Slashed(file)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vhfuzz::LeakCheck leaks;
  std::string input(reinterpret_cast<const char*>(data), size);
  ServerBuild build;
  bool defaultBuild = true;
  if (!input.empty() && static_cast<unsigned char>(input[0]) < 0x10) {
    const unsigned bits = static_cast<unsigned char>(input[0]);
    build.cgi = Held(bits);
    build.esp = Held(bits >> 1);
    build.platformKnown = (bits & 8) == 0;
    defaultBuild = false;
    input.erase(0, 1);
  }
  std::vector<std::pair<std::string, std::string>> files = {{"appweb.conf", ""}};
  for (std::size_t at = 0; at < input.size();) {
    std::size_t end = input.find('\n', at);
    end = end == std::string::npos ? input.size() : end + 1;
    const std::string line = input.substr(at, end - at);
    if (line.rfind("==> ", 0) == 0) {
      std::string name = line.substr(4);
      while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
      files.emplace_back(name, "");
    } else {
      files.back().second += line;
    }
    at = end;
  }

  const Files view(files, !defaultBuild);
  const ConfigScan scan = ScanConfig("appweb.conf", view, build);
  if (scan.line) {
    VH_FUZZ_CHECK(*scan.line >= 1);
    VH_FUZZ_CHECK(WasRead(scan, scan.where));
    VH_FUZZ_CHECK(!scan.file.empty());
  }
  if (scan.stop != ConfigStop::None) {
    VH_FUZZ_CHECK(scan.stopAt.has_value());
    VH_FUZZ_CHECK(scan.stopAt->number >= 1);
  }
  if (scan.stopAt && scan.stop != ConfigStop::IncludeMissing) {
    VH_FUZZ_CHECK(WasRead(scan, scan.stopAt->file));
  }
  if (scan.skipped) VH_FUZZ_CHECK(WasRead(scan, scan.skipped->file));
  if (scan.stop == ConfigStop::ErrorLog) {
    VH_FUZZ_CHECK(!scan.errorLogs.empty());
    VH_FUZZ_CHECK(scan.errorLogs.back().path.find("nolog") != std::string::npos);
  }
  if (scan.stop == ConfigStop::ModuleFails) VH_FUZZ_CHECK(scan.stopWhy == "bad");
  for (const auto& m : scan.before) {
    VH_FUZZ_CHECK(WasRead(scan, m.at.file));
    if (!defaultBuild) {
      VH_FUZZ_CHECK(m.file.find("gone") == std::string::npos);
      VH_FUZZ_CHECK(m.file.find("bad") == std::string::npos);
    }
  }
  if (scan.listen) VH_FUZZ_CHECK(WasRead(scan, scan.listen->file));

  if (files.size() == 1 && defaultBuild) {
    const ConfigScan alone = ScanConfig(files[0].second);
    VH_FUZZ_CHECK(alone.stop == scan.stop);
    VH_FUZZ_CHECK(alone.line == scan.line);
    VH_FUZZ_CHECK(alone.text == scan.text);
    VH_FUZZ_CHECK(alone.nearest == scan.nearest);
    VH_FUZZ_CHECK(alone.unknown.has_value() == scan.unknown.has_value());
  }

  if (scan.line) {
    const std::vector<std::string> probes = vh::vhsslcheck::ModuleProbes(
        scan.file, scan.loadModulePath, "C:/srv", vh::vhsslcheck::kServerBinPrefix32);
    VH_FUZZ_CHECK(!probes.empty());
    for (std::size_t i = 0; i < probes.size(); ++i) {
      VH_FUZZ_CHECK(std::find(probes.begin() + static_cast<std::ptrdiff_t>(i) + 1, probes.end(),
                              probes[i]) == probes.end());
    }
  }

  const std::optional<std::string> prefix = vh::vhsslcheck::FindBinPrefix(input);
  if (prefix) {
    const std::string tail = "/Embedthis Appweb/bin";
    VH_FUZZ_CHECK(prefix->size() >= tail.size() &&
                  prefix->compare(prefix->size() - tail.size(), tail.size(), tail) == 0);
  }
  return 0;
}
