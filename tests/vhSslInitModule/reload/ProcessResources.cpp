#include "ProcessResources.h"

#include <windows.h>

#include <cstdio>

#include "support/TaskMemory.h"

namespace vhtest {

namespace {

// Handle values are multiples of 4 and handed out lowest first, so a long enough run
// of values that are no handle ends the table.
long long CountHandles() {
  constexpr unsigned kRunThatEndsTheTable = 4096;
  long long count = 0;
  unsigned run = 0;
  for (ULONG_PTR value = 4; run < kRunThatEndsTheTable; value += 4) {
    DWORD flags = 0;
    if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
      ++count;
      run = 0;
    } else {
      ++run;
    }
  }
  return count;
}

long long CountFreeTlsSlots() {
  // More than a process has (64 plus 1024 expansion slots), held in static storage.
  static DWORD taken[2048];
  long long count = 0;
  while (count < static_cast<long long>(sizeof taken / sizeof taken[0])) {
    const DWORD slot = ::TlsAlloc();
    if (slot == TLS_OUT_OF_INDEXES) break;
    taken[count++] = slot;
  }
  for (long long i = 0; i < count; ++i) ::TlsFree(taken[i]);
  return count;
}

long long CountHeapBytesInUse() {
  static HANDLE heaps[256];
  const DWORD count = ::GetProcessHeaps(sizeof heaps / sizeof heaps[0], heaps);
  if (count > sizeof heaps / sizeof heaps[0]) return -1;  // shows as a change
  long long bytes = 0;
  for (DWORD i = 0; i < count; ++i) {
    if (!::HeapLock(heaps[i])) continue;
    PROCESS_HEAP_ENTRY entry = {};
    while (::HeapWalk(heaps[i], &entry)) {
      if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) bytes += entry.cbData;
    }
    ::HeapUnlock(heaps[i]);
  }
  return bytes;
}

}  // namespace

ProcessResources MeasureProcessResources() {
  ProcessResources now;
  now.taskBlocks = static_cast<long long>(OutstandingTaskBlocks());
  now.heapBytes = CountHeapBytesInUse();
  now.handles = CountHandles();
  now.freeTlsSlots = CountFreeTlsSlots();
  return now;
}

ProcessResources operator-(const ProcessResources& later, const ProcessResources& earlier) {
  ProcessResources change;
  change.handles = later.handles - earlier.handles;
  change.freeTlsSlots = later.freeTlsSlots - earlier.freeTlsSlots;
  change.heapBytes = later.heapBytes - earlier.heapBytes;
  change.taskBlocks = later.taskBlocks - earlier.taskBlocks;
  return change;
}

std::string DescribeChange(const ProcessResources& change) {
  char text[160];
  std::snprintf(text, sizeof text,
                "%+lld handles, %+lld free TLS slots, %+lld heap bytes, %+lld task blocks",
                change.handles, change.freeTlsSlots, change.heapBytes, change.taskBlocks);
  return text;
}

}  // namespace vhtest
