// Programs that a Windows test starts as child processes: the one place that calls
// CreateProcessW. A start that fails means the program never ran (under Wine, now
// and then, for Wine's own reasons): it is tried once more, and the restart is
// reported on standard error and in the file VH_RESTART_LOG names (the test command
// counts them). A program that ran is never started again, whatever its end.
// Every program runs in a job of its own, so that stopping it also stops whatever it
// started (under Wine, a crashed program's debugger, say).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace vhtest {

// A child's standard handles: this process's, which the child inherits.
struct ChildHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// One started program; terminated with what it started (if still running) and waited
// for when the object goes, whatever path the test takes.
class ChildProcess {
 public:
  ChildProcess(const std::wstring& commandLine, const std::wstring& cwd,
               const ChildHandles& handles, DWORD creationFlags = 0);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return process != nullptr; }
  // CreateProcessW's error when the second start failed too.
  DWORD startError() const { return error; }
  DWORD id() const { return processId; }
  HANDLE handle() const { return process; }
  bool running() const;
  // Waits up to `ms` for the end; false while it still runs.
  bool wait(DWORD ms) const;
  // Its exit code; STILL_ACTIVE while it runs.
  DWORD exitCode() const;
  // Whether a process it started (and theirs) still runs; false where there is no job.
  bool othersRunning() const;
  // Terminates it and every process it started if they still run, and waits
  // (boundedly) for its end; a child that does not end fails the running test.
  void stop();

 private:
  HANDLE process = nullptr;
  HANDLE job = nullptr;  // null where the system gives none
  DWORD processId = 0;
  DWORD error = 0;
  DWORD endedWith = STILL_ACTIVE;
};

// A pipe whose write end a child inherits and whose read end stays here, read so that
// the reading can be given up: a process the child started may hold the write end for
// as long as it runs.
class OutputPipe {
 public:
  OutputPipe();
  ~OutputPipe();
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;
  HANDLE writeEnd() const { return write; }
  // This process's copy of the write end, closed once the child has its own: reading
  // then ends when the child's output does.
  void closeWriteEnd();
  // Everything written until every write end is closed, or until `stop` (an event) is
  // set: then what came so far.
  std::string readAll(HANDLE stop);

 private:
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

struct ChildRun {
  bool started = false;
  DWORD startError = 0;
  DWORD processId = 0;
  DWORD exitCode = 0;
  // It was stopped: it ran past its time limit, or left a process holding its output.
  bool timedOut = false;
  DWORD ranMs = 0;  // from its start until it and its output had ended, or were stopped
  std::string out;  // standard output, and standard error when joined
  std::string err;
};

enum class ErrorOutput { Apart, Joined };

// Runs a program to its end, with this process's standard input and its output read
// on pipes. `attend`, when given, runs on this thread while the program runs (a
// debugger's loop must, for a child started with DEBUG_ONLY_THIS_PROCESS) and returns
// once it ended. A program still running after `timeoutMs` fails the running test,
// saying how long it ran, and is terminated with every process it started; so is one
// whose output a process it started still holds open a moment after it ended (a
// crashed program's debugger aside, which is only stopped).
ChildRun RunChild(const std::wstring& commandLine, const std::wstring& cwd, ErrorOutput errors,
                  DWORD timeoutMs, DWORD creationFlags = 0,
                  const std::function<void(const ChildProcess&)>& attend = {});

// The text's lines, without their line ends ("\n" or "\r\n").
std::vector<std::string> Lines(const std::string& text);

}  // namespace vhtest
