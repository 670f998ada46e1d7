#include "tools/vhsslcheck/ServerConfig.h"

#include <algorithm>
#include <cctype>

#include "server/JoinPath.h"

namespace vh::vhsslcheck {

namespace {

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string Trim(const std::string& text, const char* blanks) {
  const std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Unquoted(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

// The words of a value: separated by blanks or commas, a word in quotes kept whole.
std::vector<std::string> Words(const std::string& value) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == ' ' || value[i] == '\t' || value[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (value[i] == '"') {
      end = value.find('"', i + 1);
      end = end == std::string::npos ? value.size() : end + 1;
    } else {
      end = value.find_first_of(" \t,", i);
      if (end == std::string::npos) end = value.size();
    }
    words.push_back(Unquoted(value.substr(i, end - i)));
    i = end;
  }
  return words;
}

// The server calls "ma" + the name, its first letter raised, + "Init".
bool IsTheModuleName(const std::string& name) {
  return !name.empty() && (name[0] == 'v' || name[0] == 'V') &&
         name.compare(1, std::string::npos, "hSslInitModule") == 0;
}

}  // namespace

bool NamesTheModule(const std::string& file) {
  std::string base = file.substr(file.find_last_of("\\/") + 1);
  if (base.size() > 4 && SameText(base.substr(base.size() - 4), ".dll"))
    base.resize(base.size() - 4);
  return SameText(base, "mod_vhssl");
}

ConfigScan ScanConfig(const std::string& text) {
  ConfigScan scan;
  std::optional<std::string> searchPath;
  int number = 0;
  for (std::size_t start = 0; start < text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trim(text.substr(start, end - start), " \t\r");
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::size_t split = std::min(line.find_first_of(" \t"), line.size());
    const std::string key = Trim(line.substr(0, split), ">");
    const std::string value = Trim(line.substr(split), " \t\r\n>");
    if (SameText(key, "LoadModulePath")) {
      searchPath = Unquoted(value);
      continue;
    }
    scan.includes = scan.includes || SameText(key, "Include");
    if (!SameText(key, "LoadModule")) continue;
    const std::vector<std::string> words = Words(value);
    if (words.empty()) continue;
    const std::string file = words.size() > 1 ? words[1] : "mod_" + words[0] + ".dll";
    if (IsTheModuleName(words[0])) {
      if (scan.line) continue;  // the server loads a module once
      scan.line = number + 1;
      scan.text = line;
      scan.file = file;
      scan.loadModulePath = searchPath;
    } else if (NamesTheModule(file) && !scan.otherNameLine) {
      scan.otherNameLine = "line " + std::to_string(number + 1) + ": " + line;
    }
  }
  return scan;
}

std::vector<std::string> ModuleProbes(const std::string& file,
                                      const std::optional<std::string>& loadModulePath,
                                      const std::string& serverDir) {
  const std::string name = server::NormalizePath(file);
  std::vector<std::string> dirs;
  std::string search =
      (loadModulePath ? *loadModulePath : serverDir) + ";" + serverDir + ";" + kServerBinPrefix;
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

}  // namespace vh::vhsslcheck
