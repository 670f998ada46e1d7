// What a module can leave behind in a process once it is freed, counted as a 32-bit
// program under Wine can count it: handles by probing the handle values (Wine's
// GetProcessHandleCount answers 0), free TLS slots by taking every one there is and
// giving them back, heap bytes in use by walking every heap of the process, and COM
// task blocks outstanding by the test main's IMallocSpy.
#pragma once

#include <string>

namespace vhtest {

struct ProcessResources {
  long long handles = 0;
  long long freeTlsSlots = 0;
  long long heapBytes = 0;
  long long taskBlocks = 0;
};

// Allocates nothing on any heap, so that measuring does not move the figures.
ProcessResources MeasureProcessResources();

ProcessResources operator-(const ProcessResources& later, const ProcessResources& earlier);

// "+4 handles, -1 free TLS slots, +20480 heap bytes, +0 task blocks".
std::string DescribeChange(const ProcessResources& change);

}  // namespace vhtest
