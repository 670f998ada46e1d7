#include "tools/vhsslcheck/cli/CommandLine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/vhsslcheck/text/WideText.h"

namespace vh::vhsslcheck {

namespace {

std::string Escaped(const char* format, std::uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(code));
  return text;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

std::string Shown(const std::wstring& text) {
  std::string out;
  for (const std::uint32_t code : CodePoints(text)) {
    if (code < 0x20 || code == 0x7f) {
      out += Escaped("\\x%02X", code);
    } else if ((code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029 ||
               (code >= 0xd800 && code <= 0xdfff)) {
      out += Escaped("\\u%04X", code);
    } else if (code > 0x10ffff) {
      out += Escaped("\\U%08X", code);
    } else {
      AppendUtf8(out, code);
    }
  }
  return out;
}

CommandLine ReadCommandLine(const std::vector<std::wstring>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size() && line.error.empty(); ++i) {
    const std::wstring& arg = arguments[i];
    std::wstring* value = arg == L"--server-dir"   ? &line.options.serverDir
                          : arg == L"--server-cwd" ? &line.options.serverCwd
                          : arg == L"--conf"       ? &line.options.conf
                                                   : nullptr;
    if (value != nullptr && (i + 1 >= arguments.size() || arguments[i + 1].empty())) {
      line.error = Shown(arg) + " needs a value";
    } else if (value != nullptr) {
      *value = arguments[++i];
    } else if (arg == L"--json") {
      line.json = true;
    } else if (arg == L"--init") {
      line.options.callInit = true;
    } else if (arg == L"--no-server") {
      line.options.noServer = true;
    } else if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
      line.help = true;
      return line;
    } else {
      line.error = "unknown option \"" + Shown(arg) + "\"";
    }
  }
  return line;
}

std::wstring ConfigAsServerOpensIt(const std::wstring& name, const FileSystemView& fs) {
  if (!fs.exists(name)) return name;
  std::wstring opened;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (!IsSeparator(name[i])) {
      opened += name[i];
    } else if (opened.empty() || opened.back() != L'\\' || !IsSeparator(name[i - 1])) {
      opened += L'\\';
    }
  }
  return opened;
}

void CheckNamedPlaces(CommandLine& line, const std::wstring& serverDir, const FileSystemView& fs) {
  if (!line.error.empty() || line.help) return;
  const Options& o = line.options;
  if (!o.serverDir.empty() && !fs.isDirectory(o.serverDir)) {
    line.error = "the server's folder \"" + Shown(o.serverDir) +
                 "\" does not exist (--server-dir names the folder of appweb.exe)";
  } else if (!o.serverCwd.empty() && !fs.isDirectory(o.serverCwd)) {
    line.error = "the server's working directory \"" + Shown(o.serverCwd) + "\" does not exist";
  } else if (!o.noServer) {
    const std::wstring exe = serverDir + L"\\appweb.exe";
    // Anywhere else, the tool would judge another folder than the server's.
    if (!fs.exists(exe) || fs.isDirectory(exe)) {
      line.error = "no appweb.exe in \"" + Shown(serverDir) +
                   "\": run the tool from the server's folder (copy vhsslcheck.exe beside "
                   "appweb.exe), or name that folder with --server-dir";
    }
  }
  if (line.error.empty() && !o.conf.empty()) {
    line.options.conf = ConfigAsServerOpensIt(o.conf, fs);
  }
}

}  // namespace vh::vhsslcheck
