// The module pins itself on its first load, so that it stays for the life of the
// process, like the SSL start-up library that it starts.
//
// The C++ runtime and GCC's support libraries linked into this DLL take process-wide
// resources at load that nothing in them gives back at unload: a TLS slot, four
// handles and about 20 KB of heap (76 KB in the 64-bit DLL), winpthreads' TLS slot and
// its record of the loading thread, some locks and the exception runtime's emergency
// pool among them. They live in the runtimes' own file-local state, out of reach of
// any unload code. A fresh copy per load would take them all again, until the process
// ran out of TLS slots and the runtime aborted the host. Pinned, the module is loaded
// and initialised once: a host that frees and loads it again gets the same module, and
// that costs nothing.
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
