#include "kiv/TaskMem.h"

#include <objbase.h>

namespace vh::kiv {

namespace {

// The module holds one reference on the task allocator from load to unload.
struct TaskAllocatorReference {
  IMalloc* allocator = nullptr;
  TaskAllocatorReference() noexcept { ::CoGetMalloc(1, &allocator); }
  ~TaskAllocatorReference() {
    if (allocator != nullptr) allocator->Release();
  }
  TaskAllocatorReference(const TaskAllocatorReference&) = delete;
  TaskAllocatorReference& operator=(const TaskAllocatorReference&) = delete;
};

TaskAllocatorReference taskAllocatorReference;

}  // namespace

void* AllocTaskMem(std::size_t bytes) {
  void* block = ::CoTaskMemAlloc(bytes);
  if (block == nullptr) throw BadAllocation();
  return block;
}

void* ReallocTaskMem(void* block, std::size_t bytes) {
  void* resized = ::CoTaskMemRealloc(block, bytes);
  if (resized == nullptr && bytes > 0) throw BadAllocation();
  return resized;
}

void FreeTaskMem(void* block) noexcept {
  if (block != nullptr) ::CoTaskMemFree(block);
}

}  // namespace vh::kiv
