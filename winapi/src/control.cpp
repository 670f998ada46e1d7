// Failure injection and call counting shared by every part.
#include <array>

#include "internal.h"

namespace winapi {
namespace {

constexpr std::size_t kCalls = static_cast<std::size_t>(testing::Call::Count_);

struct PendingFailure {
  unsigned usesLeft = 0;  // 0: none pending
  DWORD error = 0;
};

// One slot past the last call soaks up out-of-range values rather than
// charging them to a real call.
struct Control {
  std::array<PendingFailure, kCalls + 1> failures{};
  std::array<unsigned, kCalls + 1> counts{};
};

Control& TheControl() {
  static Control* control = new Control;
  return *control;
}

std::size_t IndexOf(testing::Call call) {
  auto index = static_cast<std::size_t>(call);
  return index < kCalls ? index : kCalls;
}

}  // namespace

namespace detail {

std::recursive_mutex& StateMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

bool ShouldFail(testing::Call call, DWORD* error) {
  Lock lock(StateMutex());
  Control& control = TheControl();
  std::size_t index = IndexOf(call);
  ++control.counts[index];
  PendingFailure& pending = control.failures[index];
  if (pending.usesLeft == 0 || --pending.usesLeft != 0) return false;
  *error = pending.error;
  return true;
}

char16_t FoldAscii(char16_t unit) { return unit >= u'A' && unit <= u'Z' ? unit + 32 : unit; }

std::u16string FoldAscii(std::u16string text) {
  for (char16_t& unit : text) unit = FoldAscii(unit);
  return text;
}

}  // namespace detail

namespace testing {

void FailNth(Call call, unsigned k, DWORD error) {
  detail::Lock lock(detail::StateMutex());
  TheControl().failures[IndexOf(call)] = PendingFailure{k, error};
}

unsigned CallCount(Call call) {
  detail::Lock lock(detail::StateMutex());
  return TheControl().counts[IndexOf(call)];
}

void ResetCallCounts() {
  detail::Lock lock(detail::StateMutex());
  TheControl().counts.fill(0);
}

void ClearFailures() {
  detail::Lock lock(detail::StateMutex());
  TheControl().failures.fill(PendingFailure{});
}

void ResetAll() {
  detail::Lock lock(detail::StateMutex());
  ClearFailures();
  ResetCallCounts();
  ClearTaskRequests();
  SetAnsiCodePage(1252);
  ResetRegistry();
  SetProcessIs32Bit(false);
  OnNextSizeQuery(nullptr);
  ClearCancelledConnections();
  ClearDebugOutput();
  ClearLoadCalls();
  detail::ResetLoaderSettings();
  detail::ResetProgramFilesPath();
  detail::ResetObjectSecurity();
  ResetServices();
}

}  // namespace testing
}  // namespace winapi
