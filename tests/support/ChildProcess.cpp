#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "support/TestPaths.h"
#include "support/TestText.h"

namespace vhtest {

namespace {

constexpr DWORD kStopTimeoutMs = 10000;

// The restart log the test command names, as a Windows path; empty when none. Read
// from the system's environment, which a test may change, not the C library's copy.
std::string RestartLog() {
  std::vector<WCHAR> value(32767);
  const DWORD length =
      ::GetEnvironmentVariableW(L"VH_RESTART_LOG", value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) return std::string();
  return FromLinuxPath(ToAnsi(WText(value.data(), length)));
}

void ReportRestart(const std::wstring& commandLine, DWORD error) {
  const std::string line = "vhtest: could not start " + ToAnsi(commandLine) + " (error " +
                           std::to_string(error) + "); starting it once more";
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  const std::string log = RestartLog();
  if (!log.empty()) std::ofstream(DiskPath(log), std::ios::app) << line << "\n";
}

}  // namespace

ChildProcess::ChildProcess(const std::wstring& commandLine, const std::wstring& cwd,
                           const ChildHandles& handles, DWORD creationFlags) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles.input;
  startup.hStdOutput = handles.output;
  startup.hStdError = handles.error;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // CreateProcessW may write to the command line.
    std::wstring line = commandLine;
    PROCESS_INFORMATION info = {};
    if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, creationFlags, nullptr,
                         cwd.c_str(), &startup, &info)) {
      ::CloseHandle(info.hThread);
      process = info.hProcess;
      processId = info.dwProcessId;
      error = 0;
      return;
    }
    error = ::GetLastError();
    if (attempt == 1) ReportRestart(commandLine, error);
  }
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::running() const {
  return process != nullptr && ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

bool ChildProcess::wait(DWORD ms) const {
  return process == nullptr || ::WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
}

DWORD ChildProcess::exitCode() const {
  DWORD code = endedWith;
  if (process != nullptr) ::GetExitCodeProcess(process, &code);
  return code;
}

void ChildProcess::stop() {
  if (process == nullptr) return;
  if (running()) ::TerminateProcess(process, 1);
  EXPECT_EQ(::WaitForSingleObject(process, kStopTimeoutMs), WAIT_OBJECT_0)
      << "a child process did not end";
  ::GetExitCodeProcess(process, &endedWith);
  ::CloseHandle(process);
  process = nullptr;
}

OutputPipe::OutputPipe() {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  EXPECT_TRUE(::CreatePipe(&read, &write, &inherit, 0));
  ::SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
}

OutputPipe::~OutputPipe() {
  closeWriteEnd();
  if (read != nullptr) ::CloseHandle(read);
}

void OutputPipe::closeWriteEnd() {
  if (write != nullptr) ::CloseHandle(write);
  write = nullptr;
}

std::string OutputPipe::readAll() {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

ChildRun RunChild(const std::wstring& commandLine, const std::wstring& cwd, ErrorOutput errors,
                  DWORD timeoutMs, DWORD creationFlags,
                  const std::function<void(const ChildProcess&)>& attend) {
  ChildRun run;
  OutputPipe out;
  OutputPipe err;
  ChildHandles handles;
  handles.input = ::GetStdHandle(STD_INPUT_HANDLE);
  handles.output = out.writeEnd();
  handles.error = errors == ErrorOutput::Joined ? out.writeEnd() : err.writeEnd();
  ChildProcess child(commandLine, cwd, handles, creationFlags);
  out.closeWriteEnd();
  err.closeWriteEnd();
  run.started = child.started();
  run.startError = child.startError();
  if (!run.started) return run;

  // Both pipes are read while the child runs, so that neither fills up and stops it.
  std::thread outReader([&] { run.out = out.readAll(); });
  std::thread errReader([&] { run.err = err.readAll(); });
  if (attend) attend(child);
  const bool ended = child.wait(timeoutMs);
  EXPECT_TRUE(ended) << "still running after " << timeoutMs << " ms: " << ToAnsi(commandLine);
  if (!ended) child.stop();
  outReader.join();
  errReader.join();
  run.exitCode = child.exitCode();
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace vhtest
