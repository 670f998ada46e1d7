// Task-memory accounting for the tests, the same in both builds: the native build
// asks the stand-in allocator; the Windows build registers an IMallocSpy with COM.
#pragma once

#include <cstddef>
#include <vector>

namespace vhtest {

struct TaskRequest {
  enum Kind { Alloc, Realloc, Free } kind;
  std::size_t size;  // bytes asked for (0 for Free)
  bool operator==(const TaskRequest& o) const { return kind == o.kind && size == o.size; }
};

// Task blocks allocated and not yet freed (by anybody in the process).
std::size_t OutstandingTaskBlocks();
// Every request to the task allocator since the last ClearTaskRequests.
std::vector<TaskRequest> TaskRequests();
void ClearTaskRequests();

// Sets up the accounting; the test main calls it before any test runs.
void InstallTaskMemoryAccounting();

}  // namespace vhtest
