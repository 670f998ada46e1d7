// The COM task allocator: CoTaskMem* and the IMalloc that CoGetMalloc hands out,
// over one counted heap so tests see every block and every request.
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "internal.h"

namespace {

using winapi::detail::Lock;
using winapi::detail::ShouldFail;
using winapi::detail::StateMutex;
using winapi::testing::Call;
using winapi::testing::TaskRequest;

// A 32-bit process never gets a larger block; refusing here also keeps the
// sanitizers' allocator from aborting on absurd requests.
constexpr SIZE_T kLargestBlock = 0x7FFFFFFF;

struct TaskHeap {
  std::unordered_map<void*, SIZE_T> blocks;  // live block -> requested size
  std::vector<TaskRequest> requests;
  long references = 0;
};

TaskHeap& Heap() {
  static auto* heap = new TaskHeap;
  return *heap;
}

// Handing the allocator a block it never gave out corrupts a real heap; here it
// stops the program at the faulty call.
[[noreturn]] void ForeignBlock(const char* call, const void* block) {
  std::fprintf(stderr, "winapi: %s: %p is not a live task-allocator block\n", call, block);
  std::abort();
}

void Record(TaskRequest::Kind kind, SIZE_T bytes) {
  try {
    Heap().requests.push_back(TaskRequest{kind, bytes});
  } catch (...) {
    // A full log must not turn into a failed allocation.
  }
}

// The caller holds the lock.
void* AllocateLocked(SIZE_T bytes) {
  if (bytes > kLargestBlock) return nullptr;
  void* block = std::malloc(bytes ? bytes : 1);
  if (block == nullptr) return nullptr;
  try {
    Heap().blocks.emplace(block, bytes);
  } catch (...) {
    std::free(block);
    return nullptr;
  }
  return block;
}

void* Allocate(SIZE_T bytes) {
  Lock lock(StateMutex());
  Record(TaskRequest::Alloc, bytes);
  DWORD ignored;
  if (ShouldFail(Call::TaskAlloc, &ignored)) return nullptr;
  return AllocateLocked(bytes);
}

void* Reallocate(void* block, SIZE_T bytes) {
  Lock lock(StateMutex());
  Record(TaskRequest::Realloc, bytes);
  DWORD ignored;
  if (ShouldFail(Call::TaskRealloc, &ignored)) return nullptr;
  if (block == nullptr) return AllocateLocked(bytes);
  auto found = Heap().blocks.find(block);
  if (found == Heap().blocks.end()) ForeignBlock("CoTaskMemRealloc", block);
  if (bytes == 0) {
    Heap().blocks.erase(found);
    std::free(block);
    return nullptr;
  }
  if (bytes > kLargestBlock) return nullptr;
  void* moved = std::realloc(block, bytes);
  if (moved == nullptr) return nullptr;
  // Re-keying the entry's own node needs no allocation, so the move cannot be lost.
  auto entry = Heap().blocks.extract(found);
  entry.key() = moved;
  entry.mapped() = bytes;
  Heap().blocks.insert(std::move(entry));
  return moved;
}

void Deallocate(void* block) {
  // Freeing null is no request, as the system's allocator spy sees it.
  if (block == nullptr) return;
  Lock lock(StateMutex());
  Record(TaskRequest::Free, 0);
  if (Heap().blocks.erase(block) == 0) ForeignBlock("CoTaskMemFree", block);
  std::free(block);
}

// {00000000-0000-0000-C000-000000000046} and {00000002-0000-0000-C000-000000000046}
// as they lie in memory.
constexpr unsigned char kIidUnknown[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
constexpr unsigned char kIidMalloc[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};

class TaskAllocator final : public IMalloc {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(const void* iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == nullptr) return E_INVALIDARG;
    if (std::memcmp(iid, kIidUnknown, 16) != 0 && std::memcmp(iid, kIidMalloc, 16) != 0) {
      return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IMalloc*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    Lock lock(StateMutex());
    return static_cast<ULONG>(++Heap().references);
  }
  // The allocator lives for the whole process; releasing only counts.
  ULONG STDMETHODCALLTYPE Release() override {
    Lock lock(StateMutex());
    return static_cast<ULONG>(--Heap().references);
  }
  void* STDMETHODCALLTYPE Alloc(SIZE_T bytes) override { return Allocate(bytes); }
  void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T bytes) override {
    return Reallocate(block, bytes);
  }
  void STDMETHODCALLTYPE Free(void* block) override { Deallocate(block); }
  SIZE_T STDMETHODCALLTYPE GetSize(void* block) override {
    Lock lock(StateMutex());
    auto found = Heap().blocks.find(block);
    return found == Heap().blocks.end() ? static_cast<SIZE_T>(-1) : found->second;
  }
  int STDMETHODCALLTYPE DidAlloc(void* block) override {
    if (block == nullptr) return -1;
    Lock lock(StateMutex());
    return Heap().blocks.count(block) ? 1 : 0;
  }
  void STDMETHODCALLTYPE HeapMinimize() override {}
};

TaskAllocator& TheAllocator() {
  static auto* allocator = new TaskAllocator;
  return *allocator;
}

}  // namespace

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) { return Allocate(bytes); }

LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T bytes) { return Reallocate(block, bytes); }

void WINAPI CoTaskMemFree(LPVOID block) { Deallocate(block); }

HRESULT WINAPI CoGetMalloc(DWORD memoryContext, IMalloc** allocator) {
  if (allocator == nullptr) return E_INVALIDARG;
  *allocator = nullptr;
  if (memoryContext != MEMCTX_TASK) return E_INVALIDARG;
  TheAllocator().AddRef();
  *allocator = &TheAllocator();
  return S_OK;
}

}  // extern "C"

namespace winapi::testing {

std::size_t OutstandingTaskBlocks() {
  Lock lock(StateMutex());
  return Heap().blocks.size();
}

std::vector<TaskRequest> TaskRequests() {
  Lock lock(StateMutex());
  return Heap().requests;
}

void ClearTaskRequests() {
  Lock lock(StateMutex());
  Heap().requests.clear();
}

long TaskAllocatorReferences() {
  Lock lock(StateMutex());
  return Heap().references;
}

}  // namespace winapi::testing
