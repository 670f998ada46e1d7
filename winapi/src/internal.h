// Shared plumbing of the stand-in's parts.
//
// Everything here is reached from static initialisers and destructors of other
// shared objects (the module asks for the task allocator while it is being
// loaded), so state lives in never-destroyed function-local objects.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>

#include "winapi/testing.h"

namespace winapi::detail {

// The one lock over all state. Recursive: a test's hook runs while a call is in
// progress and may call back in.
std::recursive_mutex& StateMutex();
using Lock = std::lock_guard<std::recursive_mutex>;

// Counts one use of `call`. True when FailNth picked this use; `error` then holds
// the status the call must give.
bool ShouldFail(testing::Call call, DWORD* error);

// Resets of each part's settings, for ResetAll.
void ResetLoaderSettings();
void ResetProgramFilesPath();
void ResetObjectSecurity();

// ASCII case folding, which is all the registry and the loader compare by.
char16_t FoldAscii(char16_t unit);
std::u16string FoldAscii(std::u16string text);

// UTF-16 to UTF-8 for file names handed to the Linux loader; lone surrogates
// become U+FFFD.
std::string ToUtf8(const std::u16string& text);

}  // namespace winapi::detail
