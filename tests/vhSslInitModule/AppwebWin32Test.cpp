// The start-up cases (StartupCases.h) in the real server, end to end: Appweb 4's
// appweb.exe (built from its source in the build tree, mod_vhssl.dll beside it) runs
// under Wine as a child process with `LoadModule vhSslInitModule mod_vhssl`, listening
// on a free port of 127.0.0.1, with the case's registry values in the real registry and
// the real fixture libraries in scratch directories. Each case checks whether the
// server serves a static file over HTTP, the server's error-log lines, whether
// VHSSLINIT_Init ran and whether the library stayed loaded, and, of the real server
// alone, its exit status when it gives up (237 to a shell).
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

#include "StartupCases.h"
#include "StartupScene.h"
#include "support/ChildProcess.h"
#include "support/InstallerRegistry.h"
#include "support/Loopback.h"
#include "support/TestPaths.h"

namespace {

namespace fs = std::filesystem;

using vhtest::FromAnsi;
using vhtest::RemoveVarnholtKeys;
using vhtest::StartupCase;
using vhtest::ToAnsi;

// Bounded for a machine under load (a load average of 40 to 60 on 15 cores was seen):
// there, Wine took over 20 s to bring the server up.
constexpr DWORD kStartTimeoutMs = 90000;
// Appweb's main returns MPR_ERR_CANT_INITIALIZE (-19) when a module fails its start;
// a Unix shell sees its low byte, status 237.
constexpr DWORD kModuleFailedExit = static_cast<DWORD>(-19);

constexpr const char* kErrorPrefix = "appweb: Error: ";
// What the server itself writes after a module's failed start.
constexpr const char* kServerFailureLines[] = {
    "appweb: Error: Initialization for module vhSslInitModule failed",
    "appweb: Error: Error with directive \"LoadModule\""};

std::wstring ServerBinDir() { return FromAnsi(vhtest::BinaryDir()) + L"\\appweb\\bin"; }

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

using vhtest::Accepts;
using vhtest::FreePort;
using vhtest::Loopback;
using vhtest::Socket;
using vhtest::Winsock;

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

// appweb.exe as a child process, its output in a file; terminated (if still running)
// and waited for when the object goes, whatever path the test takes.
class Server {
 public:
  Server(const std::wstring& config, const std::wstring& cwd, const std::wstring& output)
      : out(::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &kInherited,
                          CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)),
        process(L"\"" + ServerBinDir() + L"\\appweb.exe\" --config \"" + config + L"\"", cwd,
                vhtest::ChildHandles{nullptr, out, out}) {}
  ~Server() {
    process.stop();
    if (out != INVALID_HANDLE_VALUE) ::CloseHandle(out);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool started() const { return process.started(); }
  DWORD startError() const { return process.startError(); }
  bool running() const { return process.running(); }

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
  DWORD exitCode() const { return process.exitCode(); }
  // Terminates the server if it still runs, and waits for its end.
  void stop() { process.stop(); }

 private:
  static inline SECURITY_ATTRIBUTES kInherited = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out;
  vhtest::ChildProcess process;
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

class AppwebWin32 : public vhtest::StartupSceneWin32Test {
 protected:
  void SetUp() override {
#if defined(VH_APPWEB_SKIP_REASON)
    GTEST_SKIP() << "the real server is not built: " << VH_APPWEB_SKIP_REASON;
#endif
    ASSERT_TRUE(winsock.ok);
    SetUpScene();
  }
  void TearDown() override { TearDownScene(); }
  Winsock winsock;
};

TEST_P(AppwebWin32, ServesLogsAndLoadsExactlyAsTheCaseExpects) {
  const StartupCase& c = GetParam();
  vhtest::LayOut(c, scene);
  if (HasFatalFailure() || IsSkipped()) return;
  vhtest::ExpectPlantedReachable(c, scene);
  if (HasFatalFailure()) return;
  // The real server refuses to run when a module cannot initialise.
  const bool serves = c.result == 0;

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
  // A port of this start's own, which nothing answers on yet: other tests beside this
  // one draw on the system's free ports too.
  unsigned short port = FreePort();
  for (int attempt = 0; attempt < 50 && port != 0 && Accepts(port); ++attempt) port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_FALSE(Accepts(port)) << "no free port of 127.0.0.1";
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
    Server server(config, scene.cwd, output);
    ASSERT_TRUE(server.started()) << "CreateProcessW failed: " << server.startError();
    const Server::Outcome outcome = server.waitForStart(port);
    ASSERT_NE(outcome, Server::Outcome::TimedOut)
        << "neither listening nor ended after " << kStartTimeoutMs << " ms; its output:\n"
        << ReadAll(output);
    if (serves) {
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

  EXPECT_EQ(traceLines, vhtest::ExpectedTraceLines(c, vhtest::TraceUnload::Shown));

  // The server's own error lines and the module's; the log's other lines (where in
  // the configuration the error was) are the server's business.
  std::vector<std::string> errorLines;
  for (const std::string& line : ReadLines(log)) {
    if (line.rfind(kErrorPrefix, 0) == 0) errorLines.push_back(line);
  }
  std::vector<std::string> expectedErrors = vhtest::ExpectedLogLines(c, kErrorPrefix);
  if (!serves) {
    for (const char* line : kServerFailureLines) expectedErrors.push_back(line);
  }
  EXPECT_EQ(errorLines, expectedErrors);
  if (HasFailure()) {
    ADD_FAILURE() << "the server on port " << port << "; its log:\n"
                  << ReadAll(log) << "its output:\n"
                  << ReadAll(output) << "the library's trace:\n"
                  << ReadAll(trace);
  }
}

std::string CaseName(const ::testing::TestParamInfo<StartupCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, AppwebWin32, ::testing::ValuesIn(vhtest::kStartupCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Names, AppwebWin32, ::testing::ValuesIn(vhtest::kNameCases), CaseName);
INSTANTIATE_TEST_SUITE_P(WindowsOnly, AppwebWin32, ::testing::ValuesIn(vhtest::kWindowsOnlyCases),
                         CaseName);

}  // namespace
