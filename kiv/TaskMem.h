// Blocks from the COM task allocator, the only storage of the string types.
#pragma once

#include <cstddef>
#include <new>

namespace vh::kiv {

// The allocation failure of this library. Its text is the one the module logs.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// A block of at least `bytes` bytes; raises BadAllocation when the allocator has none.
void* AllocTaskMem(std::size_t bytes);
// Resizes `block`; raises BadAllocation (the block untouched) when a size above 0
// cannot be had. A size of 0 frees the block and gives what the allocator gives.
void* ReallocTaskMem(void* block, std::size_t bytes);
// Returns the block; null is ignored.
void FreeTaskMem(void* block) noexcept;

}  // namespace vh::kiv
