// Debug output: kept for the tests to read, as a debugger or a debug-output viewer
// would show it.
#include <string>
#include <vector>

#include "internal.h"

namespace {

using winapi::detail::Lock;
using winapi::detail::StateMutex;

std::vector<std::string>& Lines() {
  static auto* lines = new std::vector<std::string>;
  return *lines;
}

}  // namespace

extern "C" void WINAPI OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  Lock lock(StateMutex());
  Lines().emplace_back(text);
}

namespace winapi::testing {

std::vector<std::string> DebugOutput() {
  detail::Lock lock(detail::StateMutex());
  return Lines();
}

void ClearDebugOutput() {
  detail::Lock lock(detail::StateMutex());
  Lines().clear();
}

}  // namespace winapi::testing
