#include "tools/vhsslcheck/server/ServiceStart.h"

#include <windows.h>

#include <cstdint>
#include <cwctype>
#include <string>
#include <vector>

#include "tools/vhsslcheck/text/WideText.h"

namespace vh::vhsslcheck {

namespace {

// wchar_t is UTF-16 on Windows; elsewhere (the stand-in) one unit a wchar_t.
std::u16string U16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }
std::wstring Wide(const WCHAR* text) {
  std::wstring out;
  for (; text != nullptr && *text != 0; ++text) out += static_cast<wchar_t>(*text);
  return out;
}

// A path as Windows compares names: letters folded, either separator, and without the
// "\??\" or "\\?\" that a binary path may start with.
std::wstring PathKey(std::wstring path) {
  for (const wchar_t* prefix : {L"\\??\\", L"\\\\?\\"}) {
    if (path.rfind(prefix, 0) == 0) path.erase(0, 4);
  }
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(c));
  return path;
}

// ".exe" added to a name whose last part has no extension; a name that ends in a
// dot has none added.
std::wstring WithExe(const std::wstring& name) {
  const std::size_t slash = name.find_last_of(L"\\/");
  const std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) return name;
  return name + L".exe";
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Closes what the manager gave.
struct ServiceHandle {
  SC_HANDLE handle = nullptr;
  ~ServiceHandle() {
    if (handle != nullptr) ::CloseServiceHandle(handle);
  }
};

}  // namespace

bool ReadServices(std::vector<ServiceConfig>& services, unsigned long& error) {
  services.clear();
  ServiceHandle manager{
      ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE)};
  if (manager.handle == nullptr) {
    error = ::GetLastError();
    return false;
  }
  // The names first, in as many calls as the list takes; each call fills at most 256 KB.
  std::vector<std::wstring> names;
  std::vector<std::uint64_t> buffer(std::size_t{64} * 1024 / sizeof(std::uint64_t));
  DWORD resume = 0;
  for (;;) {
    DWORD needed = 0;
    DWORD returned = 0;
    const BOOL done = ::EnumServicesStatusExW(
        manager.handle, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_STATE_ALL,
        reinterpret_cast<LPBYTE>(buffer.data()), static_cast<DWORD>(buffer.size() * 8), &needed,
        &returned, &resume, nullptr);
    const DWORD status = done ? ERROR_SUCCESS : ::GetLastError();
    if (!done && status != ERROR_MORE_DATA) {
      error = status;
      return false;
    }
    const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
    for (DWORD i = 0; i < returned; ++i) names.push_back(Wide(entries[i].lpServiceName));
    if (done) break;
    // Not one entry fitted: a buffer large enough for the next.
    if (returned == 0) buffer.resize(needed / sizeof(std::uint64_t) + 1);
  }
  for (const std::wstring& name : names) {
    ServiceHandle service{::OpenServiceW(
        manager.handle, reinterpret_cast<LPCWSTR>(U16(name).c_str()), SERVICE_QUERY_CONFIG)};
    if (service.handle == nullptr) continue;
    DWORD needed = 0;
    if (::QueryServiceConfigW(service.handle, nullptr, 0, &needed) ||
        ::GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
      continue;
    }
    std::vector<std::uint64_t> config(needed / sizeof(std::uint64_t) + 1);
    auto* c = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(config.data());
    if (!::QueryServiceConfigW(service.handle, c, static_cast<DWORD>(config.size() * 8), &needed)) {
      continue;
    }
    services.push_back(
        {name, Wide(c->lpDisplayName), Wide(c->lpBinaryPathName), Wide(c->lpServiceStartName)});
  }
  error = 0;
  return true;
}

std::vector<std::wstring> SplitArguments(const std::wstring& text) {
  std::vector<std::wstring> arguments;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (i < text.size() && (quoted || !IsBlank(text[i]))) {
      std::size_t slashes = 0;
      while (i < text.size() && text[i] == L'\\') {
        ++slashes;
        ++i;
      }
      if (i < text.size() && text[i] == L'"') {
        argument.append(slashes / 2, L'\\');
        if (slashes % 2 == 1) {
          argument += L'"';
        } else if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
          argument += L'"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        argument.append(slashes, L'\\');
        if (i < text.size() && (quoted || !IsBlank(text[i]))) argument += text[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

ServiceCommand ReadServiceCommand(const std::wstring& binaryPath,
                                  bool (*isFile)(const std::wstring& path)) {
  ServiceCommand command;
  std::size_t start = 0;
  while (start < binaryPath.size() && IsBlank(binaryPath[start])) ++start;
  if (start < binaryPath.size() && binaryPath[start] == L'"') {
    const std::size_t close = binaryPath.find(L'"', start + 1);
    const std::size_t end = close == std::wstring::npos ? binaryPath.size() : close;
    const std::wstring name = WithExe(binaryPath.substr(start + 1, end - start - 1));
    if (isFile(name)) command.program = name;
    if (close != std::wstring::npos)
      command.arguments = SplitArguments(binaryPath.substr(close + 1));
    return command;
  }
  // Unquoted: each blank in turn ends the name, and the whole line last.
  for (std::size_t at = start;;) {
    const std::size_t blank = binaryPath.find_first_of(L" \t", at);
    const std::size_t end = blank == std::wstring::npos ? binaryPath.size() : blank;
    const std::wstring name = WithExe(binaryPath.substr(start, end - start));
    if (end > start && isFile(name)) {
      command.program = name;
      if (blank != std::wstring::npos) command.arguments = SplitArguments(binaryPath.substr(end));
      return command;
    }
    if (blank == std::wstring::npos) return command;
    at = blank + 1;
  }
}

std::vector<ServerService> ServicesOf(const std::wstring& appweb,
                                      const std::vector<ServiceConfig>& services,
                                      bool (*isFile)(const std::wstring& path)) {
  const std::wstring key = PathKey(appweb);
  const std::size_t slash = key.rfind(L'\\');
  const std::wstring manager = key.substr(0, slash + 1) + L"appman.exe";
  std::vector<ServerService> found;
  for (const ServiceConfig& config : services) {
    const ServiceCommand command = ReadServiceCommand(config.binaryPath, isFile);
    const std::wstring program = PathKey(command.program);
    const bool runs = !program.empty() && program == key;
    // Another program that starts it: one that names it, or Appweb's own manager.
    const bool starts = !runs && (PathKey(config.binaryPath).find(key) != std::wstring::npos ||
                                  (!program.empty() && program == manager));
    if (!runs && !starts) continue;
    ServerService& s = found.emplace_back();
    s.name = WideToUtf8(config.name);
    s.displayName = WideToUtf8(config.displayName);
    s.binaryPath = WideToUtf8(config.binaryPath);
    s.account = WideToUtf8(config.account);
    s.program = WideToUtf8(command.program);
    for (const std::wstring& argument : command.arguments)
      s.arguments.push_back(WideToUtf8(argument));
    s.runsServer = runs;
  }
  return found;
}

ServerArguments ReadServerArguments(const std::vector<std::wstring>& arguments) {
  ServerArguments read;
  std::size_t i = 0;
  for (; i < arguments.size() && !arguments[i].empty() && arguments[i][0] == L'-'; ++i) {
    const std::wstring& a = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if ((a == L"--config" || a == L"--conf") && hasValue) {
      read.config = arguments[++i];
    } else if ((a == L"--log" || a == L"-l" || a == L"--threads") && hasValue) {
      ++i;
    } else if (a == L"--debugger" || a == L"-D" || a == L"--verbose" || a == L"-v") {
      continue;
    } else {
      // --home, --name, --exe, --version, a value missing, or a switch the server
      // does not know (it then stops).
      read.notModelled.push_back(a);
      if (hasValue && (a == L"--home" || a == L"--name" || a == L"-n" || a == L"--exe")) {
        read.notModelled.push_back(arguments[++i]);
      }
    }
  }
  // An address to listen on: the server then reads no configuration at all.
  for (; i < arguments.size(); ++i) read.notModelled.push_back(arguments[i]);
  return read;
}

}  // namespace vh::vhsslcheck
