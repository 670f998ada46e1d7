// A library for the loader tests to load. Like the module, it takes the task
// allocator in a static initialiser and gives it back in a static destructor, so
// loading and unloading it shows in the allocator's reference count.
#include <objbase.h>

namespace {

struct AllocatorReference {
  IMalloc* allocator = nullptr;
  AllocatorReference() { CoGetMalloc(MEMCTX_TASK, &allocator); }
  ~AllocatorReference() {
    if (allocator != nullptr) allocator->Release();
  }
} reference;

}  // namespace

extern "C" int WinapiProbeAnswer() { return 42; }

// Allocates through the stand-in from inside the library, to show that the
// library and the test program share one state.
extern "C" void* WinapiProbeTaskAlloc(SIZE_T bytes) { return CoTaskMemAlloc(bytes); }
