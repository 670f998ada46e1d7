// The module in the real server, end to end: Appweb 4's appweb.exe (built from its
// source in the build tree, mod_vhssl.dll beside it) runs under Wine as a child
// process with `LoadModule vhSslInitModule mod_vhssl`, listening on a free port of
// 127.0.0.1, with the registry values in the real 32-bit view and the real fixture
// libraries in scratch directories. Each case checks whether the server serves a
// static file over HTTP, the server's error-log lines, whether VHSSLINIT_Init ran and
// whether the library stayed loaded, and the server's exit status when it gives up.
//
// Loaded or not: the fixture library appends to the file named by VH_FIXTURE_TRACE a
// line per start, and "vhsslinit: unloaded" when it is released by FreeLibrary (its
// DllMain sees DLL_PROCESS_DETACH with a null lpReserved). A server that serves with
// no such line still holds the library; the test then terminates it, which runs no
// DllMain and so writes nothing.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "InstallerRegistry.h"
#include "SystemText.h"
#include "TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::ErrorText;
using vhtest::FromAnsi;
using vhtest::RemoveVarnholtKeys;
using vhtest::SetInstallerText;
using vhtest::ToAnsi;

constexpr DWORD kStartTimeoutMs = 20000;
constexpr DWORD kStopTimeoutMs = 10000;
// Appweb's main returns MPR_ERR_CANT_INITIALIZE (-19) when a module fails its start;
// a Unix shell sees its low byte, status 237.
constexpr DWORD kModuleFailedExit = static_cast<DWORD>(-19);
constexpr int kNoCall = 0x7fffffff;

constexpr const char* kErrorPrefix = "appweb: Error: ";
constexpr const char* kModuleLinePrefix =
    "appweb: Error: Could not load VhSslInit shared library: ";
// What the server itself writes after a module's failed start.
constexpr const char* kServerFailureLines[] = {
    "appweb: Error: Initialization for module vhSslInitModule failed",
    "appweb: Error: Error with directive \"LoadModule\""};

std::wstring ServerBinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\appweb\\bin"; }

std::wstring ProgramFilesFolder() {
  char path[MAX_PATH] = {};
  const HRESULT status =
      ::SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, path);
  EXPECT_GE(status, 0) << "SHGetFolderPathA";
  return FromAnsi(path);
}

std::wstring Environment(const wchar_t* name) {
  std::vector<wchar_t> value(32767);
  const DWORD length =
      ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  return length < value.size() ? std::wstring(value.data(), length) : std::wstring();
}

std::wstring WithForwardSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

std::string ForConfig(const std::wstring& path) { return ToAnsi(WithForwardSlashes(path)); }

// The file's lines without their line ends; none when there is no file.
std::vector<std::string> ReadLines(const std::wstring& path) {
  std::vector<std::string> lines;
  std::ifstream in{fs::path(path)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string ReadAll(const std::wstring& path) {
  std::ifstream in{fs::path(path), std::ios::binary};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class Winsock {
 public:
  Winsock() { ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0; }
  ~Winsock() {
    if (ok) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool ok = false;

 private:
  WSADATA data = {};
};

class Socket {
 public:
  Socket() : s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {}
  ~Socket() {
    if (s != INVALID_SOCKET) ::closesocket(s);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET s;
};

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  return address;
}

// A port of 127.0.0.1 that nobody listens on just now.
unsigned short FreePort() {
  Socket probe;
  sockaddr_in address = Loopback(0);
  if (probe.s == INVALID_SOCKET ||
      ::bind(probe.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return 0;
  }
  int length = sizeof address;
  ::getsockname(probe.s, reinterpret_cast<sockaddr*>(&address), &length);
  return ::ntohs(address.sin_port);
}

bool Accepts(unsigned short port) {
  Socket client;
  sockaddr_in address = Loopback(port);
  return client.s != INVALID_SOCKET &&
         ::connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

struct HttpResponse {
  std::string statusLine;
  std::string body;
};

// GET over HTTP/1.0 from 127.0.0.1, read until the server closes (5 s at most per read).
HttpResponse HttpGet(unsigned short port, const std::string& target) {
  HttpResponse response;
  Socket client;
  sockaddr_in address = Loopback(port);
  if (client.s == INVALID_SOCKET ||
      ::connect(client.s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return response;
  }
  DWORD timeout = 5000;
  ::setsockopt(client.s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
               sizeof timeout);
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(client.s, request.data(), static_cast<int>(request.size()), 0);
  std::string raw;
  char buffer[4096];
  int got = 0;
  while ((got = ::recv(client.s, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, got);
  response.statusLine = raw.substr(0, raw.find("\r\n"));
  const std::size_t headersEnd = raw.find("\r\n\r\n");
  if (headersEnd != std::string::npos) response.body = raw.substr(headersEnd + 4);
  return response;
}

// Variables set in this process for the length of one server start, so that the
// server inherits them; the old values come back afterwards.
class ScopedEnvironment {
 public:
  void set(const std::wstring& name, const std::wstring& value) {
    const bool had = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0) > 0;
    saved.emplace_back(name, had ? Environment(name.c_str()) : std::wstring());
    hadValue.push_back(had);
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  ~ScopedEnvironment() {
    for (std::size_t i = saved.size(); i-- > 0;) {
      ::SetEnvironmentVariableW(saved[i].first.c_str(),
                                hadValue[i] ? saved[i].second.c_str() : nullptr);
    }
  }

 private:
  std::vector<std::pair<std::wstring, std::wstring>> saved;
  std::vector<bool> hadValue;
};

// appweb.exe as a child process; terminated (if still running) and waited for when
// the object goes, whatever path the test takes.
class Server {
 public:
  Server(const std::wstring& config, const std::wstring& cwd, const std::wstring& output) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::wstring commandLine =
        L"\"" + ServerBinDir() + L"\\appweb.exe\" --config \"" + config + L"\"";
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, cwd.c_str(),
                         &startup, &info)) {
      ::CloseHandle(info.hThread);
      process = info.hProcess;
    } else {
      startError = ::GetLastError();
    }
  }
  ~Server() {
    stop();
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool started() const { return process != nullptr; }
  bool running() const {
    return process != nullptr && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  }

  enum class Outcome { Listening, Exited, TimedOut };
  // Polls the port and the process until one of them answers, boundedly.
  Outcome waitForStart(unsigned short port) const {
    const ULONGLONG deadline = ::GetTickCount64() + kStartTimeoutMs;
    for (;;) {
      if (!running()) return Outcome::Exited;
      if (Accepts(port)) return Outcome::Listening;
      if (::GetTickCount64() > deadline) return Outcome::TimedOut;
      ::Sleep(50);
    }
  }
  DWORD exitCode() const {
    DWORD code = endedWith;
    if (process != nullptr) ::GetExitCodeProcess(process, &code);
    return code;
  }
  // Terminates the server if it still runs, and waits for its end.
  void stop() {
    if (process == nullptr) return;
    if (running()) ::TerminateProcess(process, 1);
    EXPECT_EQ(::WaitForSingleObject(process, kStopTimeoutMs), WAIT_OBJECT_0)
        << "appweb.exe did not end";
    ::GetExitCodeProcess(process, &endedWith);
    ::CloseHandle(process);
    process = nullptr;
  }

  DWORD startError = 0;

 private:
  HANDLE process = nullptr;
  HANDLE out = INVALID_HANDLE_VALUE;
  DWORD endedWith = STILL_ACTIVE;
};

void PrintTo(Server::Outcome outcome, std::ostream* out) {
  switch (outcome) {
    case Server::Outcome::Listening:
      *out << "listening";
      return;
    case Server::Outcome::Exited:
      *out << "ended";
      return;
    case Server::Outcome::TimedOut:
      *out << "neither listening nor ended in time";
      return;
  }
}

// What one case sets up: registry values, libraries below directories, the server's
// environment. Undone by the test's TearDown.
struct Scene {
  std::wstring dir;  // this case's scratch directory
  std::wstring cwd;  // the server's working directory, inside dir
  std::wstring programFiles;
  // A library path, relative to cwd or rooted without a drive, that the ordinary
  // loader finds from cwd: the case shows that the module still does not load it.
  std::wstring plantedReachable;
  std::vector<std::pair<std::wstring, std::wstring>> environment;

  // The fixture variant's `file` copied into `into`.
  void copy(const char* variant, const wchar_t* file, const std::wstring& into) const {
    fs::create_directories(fs::path(into));
    fs::copy_file(fs::path(FromAnsi(vhtest::FixtureDir(variant)) + L"\\" + file),
                  fs::path(into + L"\\" + file), fs::copy_options::overwrite_existing);
  }
  // `variant`'s vhsslinit.dll as <sharedDir>\vhssl\vhsslinit.dll.
  void install(const char* variant, const std::wstring& sharedDir) const {
    copy(variant, L"vhsslinit.dll", sharedDir + L"\\vhssl");
  }
  void installInProgramFiles(const char* variant) const {
    install(variant, programFiles + L"\\Varnholt\\Shared");
  }
  // The library that imports vhssldep.dll, with that DLL beside it or not.
  void installWithDependency(const std::wstring& sharedDir, bool dependencyBeside) const {
    install("withdep", sharedDir);
    if (dependencyBeside) copy("withdep", L"vhssldep.dll", sharedDir + L"\\vhssl");
  }
  // The copy of vhssldep.dll that must never be used, in `into`.
  void plantDependency(const std::wstring& into) const { copy("planted", L"vhssldep.dll", into); }
  // `path` without its drive: "\dir\...", which Windows resolves on the current drive.
  std::wstring withoutDrive(const std::wstring& path) const {
    EXPECT_EQ(path.compare(1, 2, L":\\"), 0) << ToAnsi(path);
    return path.substr(2);
  }
};

struct ServerCase {
  const char* name;
  void (*setUp)(Scene&);
  bool serves;           // the server starts and serves the static file
  int initReturns;       // what the one start-up call returned, or kNoCall
  bool unloaded;         // the library was released again (by the module)
  const char* logText;   // the module's line after its prefix; null: no line
  DWORD logSystemError;  // nonzero: the line's text is the system's text for this error
};

void PrintTo(const ServerCase& c, std::ostream* out) { *out << c.name; }

// Shared directories of the cases, as the installer would record them.
std::wstring Shared(const Scene& s) { return s.dir + L"\\shared"; }

const ServerCase kCases[] = {
    // Where the library is found.
    {"SharedDirWithBackslashes",
     [](Scene& s) {
       s.install("ret1", Shared(s));
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     true, 1, false, nullptr, 0},
    {"SharedDirWithTrailingBackslash",
     [](Scene& s) {
       s.install("ret1", Shared(s));
       SetInstallerText(L"VHSHAREDDIR", Shared(s) + L"\\");
     },
     true, 1, false, nullptr, 0},
    {"SharedDirWithForwardSlashes",
     [](Scene& s) {
       s.install("ret1", Shared(s));
       SetInstallerText(L"VHSHAREDDIR", WithForwardSlashes(Shared(s)));
     },
     true, 1, false, nullptr, 0},
    {"SharedDirWithForwardSlashesAndDottedDirectory",
     [](Scene& s) {
       // The whole path is then one file name with a dot to the module: Windows adds
       // ".dll" to the last component itself.
       s.install("ret2", s.dir + L"\\v1.2\\shared");
       SetInstallerText(L"VHSHAREDDIR", WithForwardSlashes(s.dir + L"\\v1.2\\shared"));
     },
     true, 2, false, nullptr, 0},
    {"SharedDirWithSlashFirstThenBackslashes",
     [](Scene& s) {
       // The server joins with the first separator it sees and makes all alike.
       s.install("ret1", Shared(s));
       std::wstring mixed = Shared(s);
       mixed[2] = L'/';
       SetInstallerText(L"VHSHAREDDIR", mixed);
     },
     true, 1, false, nullptr, 0},
    {"SharedDirWithBackslashFirstThenSlashes",
     [](Scene& s) {
       s.install("ret1", Shared(s));
       std::wstring mixed = WithForwardSlashes(Shared(s));
       mixed[2] = L'\\';
       SetInstallerText(L"VHSHAREDDIR", mixed);
     },
     true, 1, false, nullptr, 0},
    {"VhDirFallback",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", s.dir + L"\\root");
     },
     true, 2, false, nullptr, 0},
    {"VhDirWithForwardSlashes",
     [](Scene& s) {
       s.install("ret2", s.dir + L"\\root\\Shared");
       SetInstallerText(L"VHDIR", WithForwardSlashes(s.dir + L"\\root"));
     },
     true, 2, false, nullptr, 0},
    {"ProgramFilesFallback", [](Scene& s) { s.installInProgramFiles("retm1"); }, true, -1, false,
     nullptr, 0},

    // The library's own failures.
    {"LibraryMissing", [](Scene& s) { SetInstallerText(L"VHSHAREDDIR", Shared(s)); }, false,
     kNoCall, false, "load() failed", 0},
    {"StartFunctionReturns0",
     [](Scene& s) {
       s.install("ret0", Shared(s));
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, 0, true, "VHSSLINIT failed", 0},
    {"LibraryWithoutStartFunction",
     [](Scene& s) {
       s.install("noinit", Shared(s));
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, kNoCall, true, nullptr, ERROR_PROC_NOT_FOUND},
    {"LibraryFor64BitWindows",
     [](Scene& s) {
       if (*VH_FOREIGN_FIXTURE == 0) {
         GTEST_SKIP()
             << "no 64-bit fixture: x86_64-w64-mingw32-g++ was not found at configure time";
       }
       s.install(VH_FOREIGN_FIXTURE, Shared(s));
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, kNoCall, false, "load() failed", 0},

    // The library's dependency: beside it, never from the working directory or PATH.
    {"DependencyBesideLibrary",
     [](Scene& s) {
       s.installWithDependency(Shared(s), true);
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     true, 3, false, nullptr, 0},
    {"DependencyBesideLibraryWithForwardSlashes",
     [](Scene& s) {
       s.installWithDependency(Shared(s), true);
       SetInstallerText(L"VHSHAREDDIR", WithForwardSlashes(Shared(s)));
     },
     true, 3, false, nullptr, 0},
    {"DependencyBesideAndPlantedInWorkingDirectory",
     [](Scene& s) {
       s.installWithDependency(Shared(s), true);
       s.plantDependency(s.cwd);
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     true, 3, false, nullptr, 0},
    {"DependencyOnlyInWorkingDirectory",
     [](Scene& s) {
       s.installWithDependency(Shared(s), false);
       s.plantDependency(s.cwd);
       s.plantedReachable = Shared(s) + L"\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, kNoCall, false, "load() failed", 0},
    {"DependencyOnlyOnPath",
     [](Scene& s) {
       s.installWithDependency(Shared(s), false);
       s.plantDependency(s.dir + L"\\onpath");
       s.environment.emplace_back(L"PATH", s.dir + L"\\onpath;" + Environment(L"PATH"));
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, kNoCall, false, "load() failed", 0},

    // Whatever the registry holds: one clear line and the server's refusal, or a
    // start; nothing from the working directory.
    {"EmptySharedDir",
     [](Scene& s) {
       s.install("ret1", s.cwd);
       s.plantedReachable = L"vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"");
     },
     false, kNoCall, false, "load() failed", 0},
    {"RelativeSharedDir",
     [](Scene& s) {
       s.install("ret1", s.cwd + L"\\shared");
       s.plantedReachable = L"shared\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"shared");
     },
     false, kNoCall, false, "load() failed", 0},
    {"UncWithBackslashes",
     [](Scene& s) {
       // The server's join collapses the leading pair: the module sees a rooted path
       // without a drive, which Windows would resolve on the working directory's drive.
       const std::wstring rooted = s.withoutDrive(s.dir) + L"\\unc";
       s.install("ret1", s.dir + L"\\unc");
       s.plantedReachable = rooted + L"\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"\\" + rooted);
     },
     false, kNoCall, false, "load() failed", 0},
    {"UncWithForwardSlashes",
     [](Scene& s) {
       const std::wstring rooted = s.withoutDrive(s.dir) + L"\\unc";
       s.install("ret1", s.dir + L"\\unc");
       s.plantedReachable = rooted + L"\\vhssl\\vhsslinit.dll";
       SetInstallerText(L"VHSHAREDDIR", L"/" + WithForwardSlashes(rooted));
     },
     false, kNoCall, false, "load() failed", 0},
    {"SharedDirIsAFile",
     [](Scene& s) {
       std::ofstream{fs::path(Shared(s))} << "not a directory\n";
       SetInstallerText(L"VHSHAREDDIR", Shared(s));
     },
     false, kNoCall, false, "load() failed", 0},
};

class AppwebWin32 : public ::testing::TestWithParam<ServerCase> {
 protected:
  void SetUp() override {
#if defined(VH_APPWEB_SKIP_REASON)
    GTEST_SKIP() << "the real server is not built: " << VH_APPWEB_SKIP_REASON;
#endif
    ASSERT_TRUE(winsock.ok);
    scene.programFiles = ProgramFilesFolder();
    CleanUp();
    scene.dir = FromAnsi(vhtest::MakeScratchDir(std::string("appweb_") + GetParam().name));
    scene.cwd = scene.dir + L"\\cwd";
    fs::create_directories(fs::path(scene.cwd));
  }
  void TearDown() override {
    if (scene.dir.empty()) return;
    CleanUp();
    std::error_code ignored;
    fs::remove_all(fs::path(scene.dir), ignored);
  }
  void CleanUp() {
    RemoveVarnholtKeys();
    std::error_code ignored;
    fs::remove_all(fs::path(scene.programFiles + L"\\Varnholt"), ignored);
    EXPECT_FALSE(fs::exists(fs::path(scene.programFiles + L"\\Varnholt")));
  }
  Winsock winsock;
  Scene scene;
};

TEST_P(AppwebWin32, ServesLogsAndLoadsExactlyAsTheCaseExpects) {
  const ServerCase& c = GetParam();
  c.setUp(scene);
  if (HasFatalFailure() || IsSkipped()) return;

  if (!scene.plantedReachable.empty()) {
    // What is planted lies within the ordinary loader's reach from the server's
    // working directory: only the module's own care keeps it out.
    wchar_t saved[MAX_PATH] = {};
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(scene.cwd.c_str()));
    HMODULE planted = ::LoadLibraryW(scene.plantedReachable.c_str());
    const DWORD error = ::GetLastError();
    ::SetCurrentDirectoryW(saved);
    ASSERT_NE(planted, nullptr) << "the planted library is not reachable: " << error;
    ::FreeLibrary(planted);
  }

  // The server's window needs an X display, which it inherits with this process.
  ASSERT_FALSE(Environment(L"DISPLAY").empty())
      << "no X display for the server's window: run the test through ctest, whose fixture "
         "starts one";
  const std::wstring log = scene.dir + L"\\error.log";
  const std::wstring trace = scene.dir + L"\\trace.txt";
  const std::wstring docs = scene.dir + L"\\docs";
  const std::wstring config = scene.dir + L"\\appweb.conf";
  const std::string page = std::string("served for ") + c.name + "\n";
  fs::create_directories(fs::path(docs));
  std::ofstream{fs::path(docs + L"\\index.html"), std::ios::binary} << page;
  const unsigned short port = FreePort();
  ASSERT_NE(port, 0);
  {
    std::ofstream conf{fs::path(config), std::ios::binary};
    conf << "ErrorLog \"" << ForConfig(log) << "\"\n"
         << "Listen 127.0.0.1:" << port << "\n"
         << "DocumentRoot \"" << ForConfig(docs) << "\"\n"
         << "LoadModulePath \"" << ForConfig(ServerBinDir()) << "\"\n"
         << "LoadModule vhSslInitModule mod_vhssl\n"
         << "AddHandler fileHandler\n";
  }

  const std::wstring output = scene.dir + L"\\server.out";
  std::vector<std::string> traceLines;
  {
    ScopedEnvironment environment;
    environment.set(L"VH_FIXTURE_TRACE", trace);
    for (const auto& variable : scene.environment) environment.set(variable.first, variable.second);
    Server server(config, scene.cwd, output);
    ASSERT_TRUE(server.started()) << "CreateProcessW failed: " << server.startError;
    const Server::Outcome outcome = server.waitForStart(port);
    ASSERT_NE(outcome, Server::Outcome::TimedOut)
        << "neither listening nor ended after " << kStartTimeoutMs << " ms; its output:\n"
        << ReadAll(output);
    if (c.serves) {
      ASSERT_EQ(outcome, Server::Outcome::Listening)
          << "ended with " << server.exitCode() << "; log:\n"
          << ReadAll(log) << "output:\n"
          << ReadAll(output);
      const HttpResponse response = HttpGet(port, "/index.html");
      EXPECT_EQ(response.statusLine, "HTTP/1.0 200 OK");
      EXPECT_EQ(response.body, page);
      EXPECT_TRUE(server.running()) << "the server ended after serving";
    } else {
      EXPECT_EQ(outcome, Server::Outcome::Exited) << "the server listens";
      server.stop();
      EXPECT_EQ(server.exitCode(), kModuleFailedExit) << ReadAll(output);
    }
    // Read while a serving server still holds the library.
    traceLines = ReadLines(trace);
  }

  std::vector<std::string> expectedTrace;
  if (c.initReturns != kNoCall) {
    expectedTrace.push_back("vhsslinit: VHSSLINIT_Init call 1 returns " +
                            std::to_string(c.initReturns));
  }
  if (c.unloaded) expectedTrace.push_back("vhsslinit: unloaded");
  EXPECT_EQ(traceLines, expectedTrace);

  // The server's own error lines and the module's; the log's other lines (where in
  // the configuration the error was) are the server's business.
  std::vector<std::string> errorLines;
  for (const std::string& line : ReadLines(log)) {
    if (line.rfind(kErrorPrefix, 0) == 0) errorLines.push_back(line);
  }
  std::vector<std::string> expectedErrors;
  if (c.logSystemError != 0) {
    expectedErrors.push_back(kModuleLinePrefix + ErrorText(c.logSystemError));
  } else if (c.logText != nullptr) {
    expectedErrors.push_back(std::string(kModuleLinePrefix) + c.logText);
  }
  if (!c.serves) {
    for (const char* line : kServerFailureLines) expectedErrors.push_back(line);
  }
  EXPECT_EQ(errorLines, expectedErrors);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppwebWin32, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ServerCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
