// The module pins itself on its first load, so that it stays for the life of the
// process, like the SSL start-up library that it starts.
//
// The C and C++ runtimes linked into this DLL take process-wide resources at load that
// nothing gives back at unload: the thread-local storage of libgcc (a TLS slot and a
// lock), the unwinder's lock, the exception runtime's emergency pool and its lock, and
// winpthreads' TLS slot, thread record, event and locks. They live in the runtimes'
// own file-local state, out of reach of any unload code. A fresh copy per load would
// take them again each time, until the process ran out of TLS slots and the runtime
// aborted the host. Pinned, the module is loaded and initialised once: a host that
// frees and loads it again gets the same module, and that costs nothing.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self = nullptr;
    // The image base lies inside the module. Should pinning fail, the module still
    // works; only freeing it would cost what is described above.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(instance), &self);
  }
  return TRUE;
}
