#include "support/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

#include "support/TestPaths.h"
#include "support/TestText.h"

namespace vhtest {

namespace {

constexpr DWORD kStopTimeoutMs = 10000;
// How long a child's output may stay open after the child has ended or been stopped.
// Then a process started after it holds the output: one the program started, which
// fails its test; a crashed program's debugger, or what that started (under Wine, the
// desktop process explorer.exe inherits the handles and lives on); or a process
// outside its job, which is not waited for.
constexpr DWORD kOutputGraceMs = 2000;

// An exit code that is an exception's: the program crashed.
bool Crashed(DWORD exitCode) { return exitCode >= 0xC0000000u && exitCode != STILL_ACTIVE; }

// A job whose processes end when its last handle is closed; null where the system
// refuses one.
HANDLE MakeJob() {
  const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

// A manual-reset event, closed with the object.
struct Event {
  Event() : handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle != nullptr) ::CloseHandle(handle);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE handle;
};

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
  // A child inherits the error mode: with this one a crash shows no dialog that waits
  // for a click (Wine's debugger then only writes its backtrace), and the program ends.
  ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // CreateProcessW may write to the command line.
    std::wstring line = commandLine;
    PROCESS_INFORMATION info = {};
    // Suspended until it is in its job, so that all it starts is in the job too.
    if (::CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE,
                         creationFlags | CREATE_SUSPENDED, nullptr, cwd.c_str(), &startup, &info)) {
      job = MakeJob();
      if (job != nullptr && !::AssignProcessToJobObject(job, info.hProcess)) {
        ::CloseHandle(job);
        job = nullptr;
      }
      ::ResumeThread(info.hThread);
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

bool ChildProcess::othersRunning() const {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting = {};
  if (job == nullptr || !::QueryInformationJobObject(job, JobObjectBasicAccountingInformation,
                                                     &accounting, sizeof accounting, nullptr)) {
    return false;
  }
  return accounting.ActiveProcesses > (running() ? 1u : 0u);
}

void ChildProcess::stop() {
  if (process == nullptr) return;
  // Whatever it started may outlive it: the job ends them all.
  if (job != nullptr) ::TerminateJobObject(job, 1);
  if (running()) ::TerminateProcess(process, 1);
  EXPECT_EQ(::WaitForSingleObject(process, kStopTimeoutMs), WAIT_OBJECT_0)
      << "a child process did not end";
  ::GetExitCodeProcess(process, &endedWith);
  ::CloseHandle(process);
  process = nullptr;
  if (job != nullptr) ::CloseHandle(job);
  job = nullptr;
}

// A named pipe, since only those read asynchronously: an anonymous pipe's read could
// not be given up.
OutputPipe::OutputPipe() {
  static std::atomic<unsigned> made{0};
  // A name of this pipe's own: a pipe of an earlier process of the same id may still be
  // held open by what that process started.
  std::wstring name;
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = L"\\\\.\\pipe\\vhtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
           std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++made);
    read = ::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
    if (read != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_ACCESS_DENIED) break;
  }
  EXPECT_NE(read, INVALID_HANDLE_VALUE) << "CreateNamedPipeW: error " << ::GetLastError();
  if (read == INVALID_HANDLE_VALUE) {
    read = nullptr;
    return;
  }
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  write = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(write, INVALID_HANDLE_VALUE) << "opening the pipe: error " << ::GetLastError();
  if (write == INVALID_HANDLE_VALUE) write = nullptr;
}

OutputPipe::~OutputPipe() {
  closeWriteEnd();
  if (read != nullptr) ::CloseHandle(read);
}

void OutputPipe::closeWriteEnd() {
  if (write != nullptr) ::CloseHandle(write);
  write = nullptr;
}

std::string OutputPipe::readAll(HANDLE stop) {
  std::string text;
  if (read == nullptr) return text;
  Event done;
  char buffer[4096];
  for (;;) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = done.handle;
    DWORD got = 0;
    if (!::ReadFile(read, buffer, sizeof buffer, &got, &overlapped)) {
      if (::GetLastError() != ERROR_IO_PENDING) break;  // ERROR_BROKEN_PIPE: all written
      const HANDLE waits[] = {done.handle, stop};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIo(read);
        ::GetOverlappedResult(read, &overlapped, &got, TRUE);
        text.append(buffer, got);
        break;
      }
      if (!::GetOverlappedResult(read, &overlapped, &got, FALSE)) break;
    }
    text.append(buffer, got);
  }
  return text;
}

ChildRun RunChild(const std::wstring& commandLine, const std::wstring& cwd, ErrorOutput errors,
                  DWORD timeoutMs, DWORD creationFlags,
                  const std::function<void(const ChildProcess&)>& attend) {
  const ULONGLONG began = ::GetTickCount64();
  const auto ran = [began] { return static_cast<DWORD>(::GetTickCount64() - began); };
  const auto left = [&] { return ran() < timeoutMs ? timeoutMs - ran() : 0; };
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
  run.processId = child.id();

  // Both pipes are read while the child runs, so that neither fills up and stops it.
  Event stopReading;
  Event outRead;
  Event errRead;
  std::thread outReader([&] {
    run.out = out.readAll(stopReading.handle);
    ::SetEvent(outRead.handle);
  });
  std::thread errReader([&] {
    run.err = err.readAll(stopReading.handle);
    ::SetEvent(errRead.handle);
  });
  if (attend) attend(child);
  if (!child.wait(left())) {
    run.timedOut = true;
    ADD_FAILURE() << ToAnsi(commandLine) << ": still running after " << ran()
                  << " ms, past its time limit " << timeoutMs << " ms: killed";
    child.stop();
  }
  // The output ends with the child, or soon after.
  const HANDLE read[] = {outRead.handle, errRead.handle};
  const DWORD endedAfter = ran();
  if (::WaitForMultipleObjects(2, read, TRUE, kOutputGraceMs) != WAIT_OBJECT_0) {
    if (child.othersRunning() && !run.timedOut && !Crashed(child.exitCode())) {
      ADD_FAILURE() << ToAnsi(commandLine) << ": ended after " << endedAfter
                    << " ms, but a process it started still held its output after " << ran()
                    << " ms: killed what it started";
      run.timedOut = true;
    }
    child.stop();
    if (::WaitForMultipleObjects(2, read, TRUE, kOutputGraceMs) != WAIT_OBJECT_0) {
      ::SetEvent(stopReading.handle);
    }
  }
  outReader.join();
  errReader.join();
  run.ranMs = ran();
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
