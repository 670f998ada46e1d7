// Readable task-allocator requests for the foundation tests' expectations.
#pragma once

#include <cstddef>
#include <ostream>
#include <vector>

#include "support/TaskMemory.h"

namespace vhtest {

inline void PrintTo(const TaskRequest& r, std::ostream* os) {
  switch (r.kind) {
    case TaskRequest::Alloc:
      *os << "Alloc(" << r.size << ")";
      break;
    case TaskRequest::Realloc:
      *os << "Realloc(" << r.size << ")";
      break;
    case TaskRequest::Free:
      *os << "Free";
      break;
  }
}

inline TaskRequest Alloc(std::size_t bytes) { return {TaskRequest::Alloc, bytes}; }
inline TaskRequest Realloc(std::size_t bytes) { return {TaskRequest::Realloc, bytes}; }
inline TaskRequest Free() { return {TaskRequest::Free, 0}; }

using Requests = std::vector<TaskRequest>;

}  // namespace vhtest
