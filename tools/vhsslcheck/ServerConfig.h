// What the server reads of its configuration before it calls the module, modelled on
// Appweb 4's own reading: the LoadModule line for vhSslInitModule, the LoadModulePath
// in effect there, and the paths its module search tries for the file the line names.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vh::vhsslcheck {

// The folder the server's build adds last to every module search.
inline constexpr const char* kServerBinPrefix = "C:/Program Files (x86)/Embedthis Appweb/bin";

struct ConfigScan {
  std::optional<int> line;  // the LoadModule line for vhSslInitModule, counted from 1
  std::string text;         // that line, without its leading and trailing blanks
  // The file that line names; the server's default ("mod_" + name + ".dll") when it
  // names none.
  std::string file;
  std::optional<std::string> loadModulePath;  // the LoadModulePath in effect at that line
  // A LoadModule line that loads mod_vhssl under another module name, as "line N: ...".
  std::optional<std::string> otherNameLine;
  // The file has Include lines: the files they name are not read here.
  bool includes = false;
};

// The lines of a configuration file as the server reads them: a directive's name is
// matched without regard to case, "#" starts a comment line, a value in quotes loses them.
ConfigScan ScanConfig(const std::string& text);

// Whether `file` is mod_vhssl (".dll" or not, any folder, any case).
bool NamesTheModule(const std::string& file);

// The paths the server tries for `file`, in order, none twice: the name itself, then
// the name joined onto each folder of the search path (LoadModulePath's folders, the
// server's own folder, kServerBinPrefix); each path as it is and, when it holds no
// ".dll", with ".dll" added.
std::vector<std::string> ModuleProbes(const std::string& file,
                                      const std::optional<std::string>& loadModulePath,
                                      const std::string& serverDir);

}  // namespace vh::vhsslcheck
