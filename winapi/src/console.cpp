// Consoles and pipes for output: what a program writes to each is kept for the tests
// to read. A console decodes the bytes WriteFile gives it in its output code page; on
// Windows 7 a console in code page 65001 answered WriteFile with the number of
// characters written, not bytes, which a console made with that quirk repeats.
#include <memory>
#include <string>
#include <vector>

#include "internal.h"

namespace {

// Records what is written to each output and answers the console queries about it. A handle is the
// address of its VhOutput, so each call takes the state lock, looks the handle up in one table and
// then works on that record. Pipe bytes are kept as given, while console bytes pass through Decode
// and join the UTF-16 that WriteConsoleW appends directly. Nothing leaves the table, so a handle
// stays good until the process ends.
struct VhOutput {
  bool console = false;
  UINT outputCodePage = 0;
  bool countsCharacters = false;
  std::u16string text;  // a console's
  std::string bytes;    // a pipe's
};

using winapi::detail::Lock;
using winapi::detail::StateMutex;

struct Outputs {
  // Held by pointer so that a record's address, which is its handle, stays put when the vector
  // grows.
  std::vector<std::unique_ptr<VhOutput>> all;
  // Borrowed from `all`; null until the first MakeConsole, then the newest console.
  VhOutput* attached = nullptr;  // the process's console
};

Outputs& TheOutputs() {
  static auto* outputs = new Outputs;
  return *outputs;
}

// The caller holds the lock.
VhOutput* Find(HANDLE handle) {
  for (const auto& output : TheOutputs().all) {
    // The handle is only compared, not dereferenced, so null or a foreign value simply finds
    // nothing.
    if (output.get() == handle) return output.get();
  }
  return nullptr;
}

std::u16string Decode(UINT codePage, const char* bytes, DWORD count) {
  if (count == 0) return std::u16string();
  // The first call only measures, the second fills. For C3 A9 in 65001, n is 1 and the text is
  // U+00E9. Both go through ShouldFail, so they show up in the MultiByteToWide count.
  const int n = MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), nullptr, 0);
  std::u16string text(static_cast<std::size_t>(n > 0 ? n : 0), u'\0');
  if (n > 0) MultiByteToWideChar(codePage, 0, bytes, static_cast<int>(count), text.data(), n);
  return text;
}

}  // namespace

extern "C" {

BOOL WINAPI GetConsoleMode(HANDLE handle, LPDWORD mode) {
  Lock lock(StateMutex());
  const VhOutput* output = Find(handle);
  // A pipe fails here too, which lets a program tell it from a console.
  if (output == nullptr || !output->console) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (mode != nullptr) *mode = 0x3;  // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
  return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE handle, const void* buffer, DWORD count, LPDWORD written,
                          LPVOID reserved) {
  (void)reserved;
  Lock lock(StateMutex());
  VhOutput* output = Find(handle);
  if (output == nullptr || !output->console) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The count is in UTF-16 units, and no code page is involved.
  output->text.append(static_cast<const char16_t*>(buffer), count);
  if (written != nullptr) *written = count;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD written,
                      LPOVERLAPPED overlapped) {
  (void)overlapped;
  // Still held while Decode runs; MultiByteToWideChar takes it again in ShouldFail, so the mutex
  // has to be recursive.
  Lock lock(StateMutex());
  VhOutput* output = Find(handle);
  if (output == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const char* bytes = static_cast<const char*>(buffer);
  if (!output->console) {
    output->bytes.append(bytes, count);
    if (written != nullptr) *written = count;
    return TRUE;
  }
  const std::u16string text = Decode(output->outputCodePage, bytes, count);
  output->text += text;
  // With the quirk, C3 A9 reports 1 although count was 2. Units are counted, so a four-byte
  // character reports 2.
  if (written != nullptr) {
    *written = output->countsCharacters && output->outputCodePage == CP_UTF8
                   ? static_cast<DWORD>(text.size())
                   : count;
  }
  return TRUE;
}

UINT WINAPI GetConsoleOutputCP(void) {
  Lock lock(StateMutex());
  return TheOutputs().attached != nullptr ? TheOutputs().attached->outputCodePage : 0;
}

BOOL WINAPI SetConsoleOutputCP(UINT codePage) {
  Lock lock(StateMutex());
  if (TheOutputs().attached == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  TheOutputs().attached->outputCodePage = codePage;
  return TRUE;
}

}  // extern "C"

namespace winapi::testing {

HANDLE MakeConsole(UINT outputCodePage, bool windows7Utf8Count) {
  Lock lock(StateMutex());
  auto output = std::make_unique<VhOutput>();
  output->console = true;
  output->outputCodePage = outputCodePage;
  output->countsCharacters = windows7Utf8Count;
  // Taken before the move below, which leaves `output` null.
  TheOutputs().attached = output.get();
  TheOutputs().all.push_back(std::move(output));
  return TheOutputs().attached;
}

HANDLE MakePipe() {
  Lock lock(StateMutex());
  TheOutputs().all.push_back(std::make_unique<VhOutput>());
  return TheOutputs().all.back().get();
}

std::u16string ConsoleText(HANDLE console) {
  Lock lock(StateMutex());
  const VhOutput* output = Find(console);
  // Returns a copy, made while the lock is held.
  return output != nullptr ? output->text : std::u16string();
}

std::string PipeBytes(HANDLE pipe) {
  Lock lock(StateMutex());
  const VhOutput* output = Find(pipe);
  return output != nullptr ? output->bytes : std::string();
}

}  // namespace winapi::testing
