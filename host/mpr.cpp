// Stand-in for the server's portable runtime: text in its own memory, path joins
// as the server makes them on Windows, and an error log kept in memory.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/HostTesting.h"
#include "server/JoinPath.h"

namespace {

struct Runtime {
  // Text handed out stays valid until the next reset, as the server's memory would.
  std::vector<std::unique_ptr<char[]>> handedOut;
  std::vector<std::string> errorLines;
  std::vector<std::string> joinResults;
  int failJoinAt = 0;
  int joinsSinceFailSet = 0;
  int clones = 0;
  bool keepUncNames = false;
};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Two separators first: a network name, as the base of a join.
bool IsUncName(const std::string& path) {
  return path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
}

Runtime& State() {
  static Runtime runtime;
  return runtime;
}

char* HandOut(const std::string& text) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  char* result = copy.get();
  State().handedOut.push_back(std::move(copy));
  return result;
}

}  // namespace

extern "C" {

char* VH_HOST_CDECL sclone(const char* text) {
  ++State().clones;
  return HandOut(text != nullptr ? text : "");
}

char* VH_HOST_CDECL mprJoinPath(const char* base, const char* name) {
  Runtime& state = State();
  ++state.joinsSinceFailSet;
  if (state.failJoinAt != 0 && state.joinsSinceFailSet == state.failJoinAt) {
    state.failJoinAt = 0;
    state.joinResults.emplace_back("(null)");
    return nullptr;
  }
  // The server is Windows code; the native build's loader maps its paths onto the
  // Linux file system, so both builds join as Windows does.
  const std::string baseText = base != nullptr ? base : "";
  std::string joined = vh::server::JoinPath(baseText, name != nullptr ? name : "");
  // The server collapses the network name's leading pair; a server that keeps it would
  // give it back.
  if (state.keepUncNames && IsUncName(baseText) && !joined.empty() && IsSeparator(joined[0]) &&
      !IsUncName(joined)) {
    joined.insert(joined.begin(), joined[0]);
  }
  state.joinResults.push_back(joined);
  return HandOut(joined);
}

void VH_HOST_CDECL mprError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string line(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(&line[0], line.size() + 1, format, args);
  va_end(args);
  State().errorLines.push_back(line);
}

void VH_HOST_CDECL mprTestKeepUncNames(int keep) { State().keepUncNames = keep != 0; }

void VH_HOST_CDECL mprTestReset(void) {
  Runtime& state = State();
  state.handedOut.clear();
  state.errorLines.clear();
  state.joinResults.clear();
  state.failJoinAt = 0;
  state.joinsSinceFailSet = 0;
  state.clones = 0;
  state.keepUncNames = false;
}
int VH_HOST_CDECL mprTestErrorCount(void) { return static_cast<int>(State().errorLines.size()); }
const char* VH_HOST_CDECL mprTestErrorLine(int index) {
  const auto& lines = State().errorLines;
  if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return nullptr;
  return lines[static_cast<std::size_t>(index)].c_str();
}
void VH_HOST_CDECL mprTestFailJoin(int k) {
  State().failJoinAt = k;
  State().joinsSinceFailSet = 0;
}
int VH_HOST_CDECL mprTestJoinCount(void) { return static_cast<int>(State().joinResults.size()); }
const char* VH_HOST_CDECL mprTestJoinResult(int index) {
  const auto& joins = State().joinResults;
  if (index < 0 || static_cast<std::size_t>(index) >= joins.size()) return nullptr;
  return joins[static_cast<std::size_t>(index)].c_str();
}
int VH_HOST_CDECL mprTestCloneCount(void) { return State().clones; }
}
