#include "support/TaskMemory.h"

#if defined(_WIN32)

#include <objbase.h>
#include <windows.h>

#include <mutex>
#include <set>

namespace vhtest {

namespace {

// Sees every task allocation of the process, the module's included.
class AccountingSpy final : public IMallocSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (riid == IID_IUnknown || riid == IID_IMallocSpy) {
      *object = static_cast<IMallocSpy*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T request) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back({TaskRequest::Alloc, request});
    return request;
  }
  void* STDMETHODCALLTYPE PostAlloc(void* actual) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (actual != nullptr) live.insert(actual);
    return actual;
  }
  void* STDMETHODCALLTYPE PreFree(void* request, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (request != nullptr) {
      requests.push_back({TaskRequest::Free, 0});
      live.erase(request);
    }
    return request;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* request, SIZE_T size, void** newRequest,
                                      BOOL) override {
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back({TaskRequest::Realloc, size});
    reallocFrom = request;
    reallocSize = size;
    *newRequest = request;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* actual, BOOL) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (actual != nullptr) {
      if (reallocFrom != nullptr) live.erase(reallocFrom);
      live.insert(actual);
    } else if (reallocSize == 0 && reallocFrom != nullptr) {
      live.erase(reallocFrom);  // a resize to 0 frees
    }
    return actual;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* request, BOOL) override { return request; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T actual, BOOL) override { return actual; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* request, BOOL) override { return request; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int actual) override { return actual; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  std::mutex mutex;
  std::set<void*> live;
  std::vector<TaskRequest> requests;
  void* reallocFrom = nullptr;
  SIZE_T reallocSize = 0;
};

AccountingSpy& Spy() {
  static AccountingSpy* spy = new AccountingSpy;  // lives as long as COM may call it
  return *spy;
}

}  // namespace

void InstallTaskMemoryAccounting() {
  const HRESULT hr = ::CoRegisterMallocSpy(&Spy());
  if (FAILED(hr)) {
    std::fprintf(stderr, "CoRegisterMallocSpy failed: 0x%08lX\n", static_cast<unsigned long>(hr));
    std::abort();
  }
}

std::size_t OutstandingTaskBlocks() {
  std::lock_guard<std::mutex> lock(Spy().mutex);
  return Spy().live.size();
}

std::vector<TaskRequest> TaskRequests() {
  std::lock_guard<std::mutex> lock(Spy().mutex);
  return Spy().requests;
}

void ClearTaskRequests() {
  std::lock_guard<std::mutex> lock(Spy().mutex);
  Spy().requests.clear();
}

}  // namespace vhtest

#else

#include "winapi/testing.h"

namespace vhtest {

void InstallTaskMemoryAccounting() {}

std::size_t OutstandingTaskBlocks() { return winapi::testing::OutstandingTaskBlocks(); }

std::vector<TaskRequest> TaskRequests() {
  std::vector<TaskRequest> result;
  for (const auto& r : winapi::testing::TaskRequests()) {
    const TaskRequest::Kind kind =
        r.kind == winapi::testing::TaskRequest::Alloc     ? TaskRequest::Alloc
        : r.kind == winapi::testing::TaskRequest::Realloc ? TaskRequest::Realloc
                                                          : TaskRequest::Free;
    result.push_back({kind, r.size});
  }
  return result;
}

void ClearTaskRequests() { winapi::testing::ClearTaskRequests(); }

}  // namespace vhtest

#endif
