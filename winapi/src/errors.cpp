// The thread's last error, system message texts and the local heap they come from.
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "internal.h"

namespace {

using winapi::detail::Lock;
using winapi::detail::StateMutex;

thread_local DWORD lastError = ERROR_SUCCESS;

// A 32-bit process never gets a larger block; refusing here also keeps the
// sanitizers' allocator from aborting on absurd requests.
constexpr SIZE_T kLargestBlock = 0x7FFFFFFF;

std::unordered_set<void*>& LocalBlocks() {
  static auto* blocks = new std::unordered_set<void*>;
  return *blocks;
}

struct SystemMessage {
  DWORD id;
  const char* text;
};

// The system's English texts, with the line break every one of them ends in.
constexpr SystemMessage kSystemMessages[] = {
    {0, "The operation completed successfully.\r\n"},
    {1, "Incorrect function.\r\n"},
    {2, "The system cannot find the file specified.\r\n"},
    {3, "The system cannot find the path specified.\r\n"},
    {4, "The system cannot open the file.\r\n"},
    {5, "Access is denied.\r\n"},
    {6, "The handle is invalid.\r\n"},
    {8, "Not enough memory resources are available to process this command.\r\n"},
    {11, "An attempt was made to load a program with an incorrect format.\r\n"},
    {14, "Not enough memory resources are available to complete this operation.\r\n"},
    {15, "The system cannot find the drive specified.\r\n"},
    {16, "The directory cannot be removed.\r\n"},
    {19, "The media is write protected.\r\n"},
    {20, "The system cannot find the device specified.\r\n"},
    {23, "Data error (cyclic redundancy check).\r\n"},
    {32, "The process cannot access the file because it is being used by another process.\r\n"},
    {33,
     "The process cannot access the file because another process has locked a portion of the "
     "file.\r\n"},
    {38, "Reached the end of the file.\r\n"},
    {39, "The disk is full.\r\n"},
    {50, "The request is not supported.\r\n"},
    {53, "The network path was not found.\r\n"},
    {80, "The file exists.\r\n"},
    {87, "The parameter is incorrect.\r\n"},
    {122, "The data area passed to a system call is too small.\r\n"},
    {126, "The specified module could not be found.\r\n"},
    {127, "The specified procedure could not be found.\r\n"},
    {161, "The specified path is invalid.\r\n"},
    {193, "%1 is not a valid Win32 application.\r\n"},
    {234, "More data is available.\r\n"},
    {317,
     "The system cannot find message text for message number 0x%1 in the message file for "
     "%2.\r\n"},
    {1004, "Invalid flags.\r\n"},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion.\r\n"},
    {1113, "No mapping for the Unicode character exists in the target multi-byte code page.\r\n"},
};

const char* FindSystemMessage(DWORD id) {
  for (const SystemMessage& message : kSystemMessages) {
    if (message.id == id) return message.text;
  }
  return nullptr;
}

DWORD Fail(DWORD error) {
  lastError = error;
  return 0;
}

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD error) { lastError = error; }

HLOCAL WINAPI LocalAlloc(UINT flags, SIZE_T bytes) {
  // Movable blocks would need handle locking, which nothing here uses.
  if ((flags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
    lastError = ERROR_INVALID_PARAMETER;
    return nullptr;
  }
  void* block = nullptr;
  if (bytes <= kLargestBlock) {
    block = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                    : std::malloc(bytes ? bytes : 1);
  }
  if (block == nullptr) {
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  try {
    Lock lock(StateMutex());
    LocalBlocks().insert(block);
  } catch (...) {
    std::free(block);
    lastError = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  return block;
}

HLOCAL WINAPI LocalFree(HLOCAL memory) {
  if (memory == nullptr) return nullptr;
  {
    Lock lock(StateMutex());
    if (LocalBlocks().erase(memory) == 0) {
      // Not ours (or freed already): Windows hands the handle back.
      lastError = ERROR_INVALID_HANDLE;
      return memory;
    }
  }
  std::free(memory);
  return nullptr;
}

DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID /*source*/, DWORD messageId, DWORD /*languageId*/,
                            LPSTR buffer, DWORD size, va_list* /*arguments*/) {
  DWORD forced;
  if (winapi::detail::ShouldFail(winapi::testing::Call::FormatMessage, &forced)) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);  // as when the text's buffer cannot be had
  }
  // Only system texts are kept; message tables of modules and format strings are not.
  constexpr DWORD kSupported =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  if ((flags & ~kSupported) != 0 || (flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (buffer == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  const char* text = FindSystemMessage(messageId);
  if (text == nullptr) return Fail(ERROR_MR_MID_NOT_FOUND);
  // Inserts are never expanded: a text that has some needs IGNORE_INSERTS.
  if ((flags & FORMAT_MESSAGE_IGNORE_INSERTS) == 0 && std::strchr(text, '%') != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::size_t length = std::strlen(text);
  char* target = buffer;
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // `size` is then the least number of characters to allocate.
    const SIZE_T bytes = length + 1 > size ? length + 1 : size;
    target = static_cast<char*>(LocalAlloc(LMEM_FIXED, bytes));
    if (target == nullptr) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    *reinterpret_cast<LPSTR*>(buffer) = target;
  } else if (size < length + 1) {
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(target, text, length + 1);
  return static_cast<DWORD>(length);
}

}  // extern "C"

namespace winapi::testing {

std::size_t OutstandingLocalBlocks() {
  Lock lock(StateMutex());
  return LocalBlocks().size();
}

}  // namespace winapi::testing
