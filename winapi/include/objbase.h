// COM task allocator, for the native (Linux) build.
#pragma once

#include <windows.h>

#define MEMCTX_TASK 1

struct IUnknown {
  virtual HRESULT STDMETHODCALLTYPE QueryInterface(const void* iid, void** object) = 0;
  virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE Release() = 0;
};

struct IMalloc : IUnknown {
  virtual void* STDMETHODCALLTYPE Alloc(SIZE_T bytes) = 0;
  virtual void* STDMETHODCALLTYPE Realloc(void* block, SIZE_T bytes) = 0;
  virtual void STDMETHODCALLTYPE Free(void* block) = 0;
  // (SIZE_T)-1 for a block this allocator did not hand out.
  virtual SIZE_T STDMETHODCALLTYPE GetSize(void* block) = 0;
  // 1: ours, 0: not ours, -1: cannot tell (a null block).
  virtual int STDMETHODCALLTYPE DidAlloc(void* block) = 0;
  virtual void STDMETHODCALLTYPE HeapMinimize() = 0;
};

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes);
LPVOID WINAPI CoTaskMemRealloc(LPVOID block, SIZE_T bytes);
void WINAPI CoTaskMemFree(LPVOID block);
HRESULT WINAPI CoGetMalloc(DWORD memoryContext, IMalloc** allocator);

}  // extern "C"
