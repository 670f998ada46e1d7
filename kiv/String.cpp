#include "kiv/String.h"

#include <objbase.h>

#include <cassert>
#include <cstring>
#include <functional>

#include "kiv/SafeInteger.h"
#include "kiv/TaskMem.h"
#include "kiv/osdep/AnsiToWide.h"
#include "kiv/osdep/WideToAnsi.h"

namespace vh::kiv {

namespace detail {

bool DoubledCapacity(std::size_t needed, std::size_t elementSize, std::size_t& capacity,
                     std::size_t& bytes) noexcept {
  try {
    const std::size_t doubled = SafeInteger(needed) * 2;
    bytes = (SafeInteger(doubled) + 1) * elementSize;
    capacity = doubled;
    return true;
  } catch (const exception::OutOfRange&) {
    return false;
  }
}

template <class Char>
Char* TaskText<Char>::allocateFor(std::size_t n) {
  const std::size_t bytes = (SafeInteger(n) + 1) * sizeof(Char);
  return static_cast<Char*>(AllocTaskMem(bytes));
}

template <class Char>
std::size_t TaskText<Char>::zeroTerminatedLength(const Char* text) noexcept {
  std::size_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0) ++n;
  }
  return n;
}

template <class Char>
TaskText<Char>::TaskText(const Char* text, std::size_t n) {
  dataStart = allocateFor(n);
  if (n != 0) std::memcpy(dataStart, text, n * sizeof(Char));
  dataStop = capacityEnd = dataStart + n;
  *dataStop = 0;
}

template <class Char>
TaskText<Char>::TaskText(const TaskText& other) : TaskText(other.dataStart, other.length()) {}

template <class Char>
TaskText<Char>::TaskText(std::size_t n, Char unit) {
  dataStart = allocateFor(n);
  for (std::size_t i = 0; i < n; ++i) dataStart[i] = unit;
  dataStop = capacityEnd = dataStart + n;
  *dataStop = 0;
}

template <class Char>
TaskText<Char>::TaskText(const Char* a, std::size_t aLength, const Char* b, std::size_t bLength) {
  const std::size_t total = SafeInteger(aLength) + bLength;
  dataStart = allocateFor(total);
  if (aLength != 0) std::memcpy(dataStart, a, aLength * sizeof(Char));
  if (bLength != 0) std::memcpy(dataStart + aLength, b, bLength * sizeof(Char));
  dataStop = capacityEnd = dataStart + total;
  *dataStop = 0;
}

template <class Char>
TaskText<Char>::TaskText(const Adopted& adopted) noexcept
    : dataStart(adopted.block),
      dataStop(adopted.block + adopted.length),
      capacityEnd(adopted.block + adopted.capacity) {
  *dataStop = 0;
}

template <class Char>
TaskText<Char>::~TaskText() {
  FreeTaskMem(dataStart);
  dataStart = nullptr;
}

template <class Char>
bool TaskText<Char>::ownsAddress(const Char* p) const noexcept {
  // Ordered comparison of unrelated pointers is only meaningful through std::less.
  const std::less<const Char*> before;
  return !before(p, dataStart) && before(p, capacityEnd + 1);
}

template <class Char>
void TaskText<Char>::growTo(std::size_t needed) {
  const std::size_t oldLength = length();
  Char* block = nullptr;
  std::size_t newCapacity = 0;
  std::size_t bytes = 0;
  if (DoubledCapacity(needed, sizeof(Char), newCapacity, bytes)) {
    block = static_cast<Char*>(::CoTaskMemRealloc(dataStart, bytes));
  }
  if (block == nullptr) {
    // The doubled size is only a preference; the exact one must fit or fail here,
    // and on failure the old block is still ours.
    bytes = (SafeInteger(needed) + 1) * sizeof(Char);
    block = static_cast<Char*>(ReallocTaskMem(dataStart, bytes));
    newCapacity = needed;
  }
  dataStart = block;
  dataStop = block + oldLength;
  capacityEnd = block + newCapacity;
}

template <class Char>
void TaskText<Char>::appendUnits(const Char* source, std::size_t n) {
  if (n == 0) return;
  if (static_cast<std::size_t>(capacityEnd - dataStop) < n) {
    // A source inside our own block (our whole text, or a part of it) moves with the
    // block when it is resized.
    const bool fromOwnBlock = ownsAddress(source);
    const std::size_t sourceOffset =
        fromOwnBlock ? static_cast<std::size_t>(source - dataStart) : 0;
    growTo(SafeInteger(length()) + n);
    if (fromOwnBlock) source = dataStart + sourceOffset;
  }
  // The source ends at or before dataStop, so it never overlaps the target. A
  // single character (the common case in loops) is cheaper without the call.
  Char* target = dataStop;
  if (n == 1) {
    *target = *source;
  } else {
    std::memcpy(target, source, n * sizeof(Char));
  }
  target += n;
  *target = 0;
  dataStop = target;
}

template <class Char>
void TaskText<Char>::assignUnits(const Char* source, std::size_t n) {
  // Its own whole text: nothing to do. A shorter front part of it is a new text
  // like any other, and goes through the own-block path below.
  if (source == dataStart && n == length()) return;
  static const Char emptyText[1] = {0};
  if (source == nullptr) {
    source = emptyText;
    n = 0;
  }
  const std::size_t capacityNow = capacity();
  const bool resize = n > capacityNow || n < capacityNow - n;
  if (ownsAddress(source)) {
    assert(source + n <= dataStop && "assign of own units past the end of the text");
    // Part of our own text: bring it to the front first; the resize can then only
    // shrink, which keeps the front.
    std::memmove(dataStart, source, n * sizeof(Char));
    if (resize) {
      void* block = ::CoTaskMemRealloc(dataStart, (SafeInteger(n) + 1) * sizeof(Char));
      if (block != nullptr) {
        dataStart = static_cast<Char*>(block);
        capacityEnd = dataStart + n;
      }
    }
  } else {
    if (resize) {
      const std::size_t bytes = (SafeInteger(n) + 1) * sizeof(Char);
      dataStart = static_cast<Char*>(ReallocTaskMem(dataStart, bytes));
      capacityEnd = dataStart + n;
    }
    if (n != 0) std::memcpy(dataStart, source, n * sizeof(Char));
  }
  dataStop = dataStart + n;
  *dataStop = 0;
}

template <class Char>
void TaskText<Char>::swapWith(TaskText& other) noexcept {
  std::swap(dataStart, other.dataStart);
  std::swap(dataStop, other.dataStop);
  std::swap(capacityEnd, other.capacityEnd);
}

template class TaskText<char>;
template class TaskText<char16_t>;

}  // namespace detail

// ---- String ----

String::String(const char* text) : TaskText(text, zeroTerminatedLength(text)) {}

String::String(const String& other) : TaskText(other) {}

String::String(const WString& text) : String(text.data(), text.length(), "") {}

namespace {

// The converted text in an exact block: measure, allocate, convert. The block is
// returned when the conversion fails, and the failure propagates unchanged. Empty
// input gives the empty text without looking at the encoding name.
template <class From, class To, class Measure, class Convert>
detail::AdoptedBlock<To> ConvertIntoBlock(const From* first, std::size_t count,
                                          const char* encoding, Measure measure, Convert convert) {
  if (count == 0) return {static_cast<To*>(AllocTaskMem(sizeof(To))), 0, 0};
  const std::size_t n = measure(first, first + count, encoding);
  const std::size_t bytes = (SafeInteger(n) + 1) * sizeof(To);
  To* block = static_cast<To*>(AllocTaskMem(bytes));
  std::size_t written = 0;
  try {
    To* outEnd = block + n;
    written = convert(first, first + count, encoding, block, outEnd);
  } catch (const std::exception&) {
    FreeTaskMem(block);
    throw;
  }
  return {block, written, n};
}

}  // namespace

String::Adopted String::convertFrom(const char16_t* units, std::size_t count,
                                    const char* encoding) {
  return ConvertIntoBlock<char16_t, char>(
      units, count, encoding,
      [](const char16_t* f, const char16_t* l, const char* e) {
        return osdep::WideToAnsi(f, l, e);
      },
      [](const char16_t* f, const char16_t* l, const char* e, char* out, char*& outEnd) {
        return osdep::WideToAnsi(f, l, e, out, outEnd);
      });
}

String::String(const char16_t* units, std::size_t count, const char* encoding)
    : TaskText(convertFrom(units, count, encoding)) {}

String& String::operator=(const String& other) {
  if (this != &other) {
    String copy(other);
    swap(copy);
  }
  return *this;
}

String& String::append(const String& source, std::size_t start, std::size_t count) {
  assert(start <= source.length() && "append starts past the end of its source");
  const std::size_t available = source.length() - start;
  appendUnits(source.data() + start, count < available ? count : available);
  return *this;
}

String& String::assign(const char* bytes, std::size_t length) {
  assert((bytes != nullptr || length == 0) && "assign of a null pointer with a length");
  assignUnits(bytes, length);
  return *this;
}

// ---- WString ----

WString::WString() : TaskText(static_cast<const char16_t*>(nullptr), 0) {}

WString::WString(const char16_t* text) : TaskText(text, zeroTerminatedLength(text)) {}

WString::WString(const WString& other) : TaskText(other) {}

WString::WString(const char16_t* first, const char16_t* last)
    : TaskText(first, static_cast<std::size_t>(last - first)) {}

WString::WString(std::size_t count, char16_t unit) : TaskText(count, unit) {}

WString::WString(const WString& a, const WString& b)
    : TaskText(a.data(), a.length(), b.data(), b.length()) {}

WString::WString(const String& text) : WString(text.data(), text.length(), "") {}

WString::WString(const char* text)
    : WString(text == nullptr ? "" : text, String::zeroTerminatedLength(text), "") {}

WString::Adopted WString::convertFrom(const char* bytes, std::size_t length, const char* encoding) {
  return ConvertIntoBlock<char, char16_t>(
      bytes, length, encoding,
      [](const char* f, const char* l, const char* e) { return osdep::AnsiToWide(f, l, e); },
      [](const char* f, const char* l, const char* e, char16_t* out, char16_t*& outEnd) {
        return osdep::AnsiToWide(f, l, e, out, outEnd);
      });
}

WString::WString(const char* bytes, std::size_t length, const char* encoding)
    : TaskText(convertFrom(bytes, length, encoding)) {}

WString& WString::operator=(const WString& other) {
  if (this != &other) {
    WString copy(other);
    swap(copy);
  }
  return *this;
}

WString& WString::append(const char16_t* text) {
  appendUnits(text, zeroTerminatedLength(text));
  return *this;
}

std::size_t WString::rfind(const WString& needle, std::size_t position) const noexcept {
  const std::size_t n = needle.length();
  const std::size_t m = length();
  if (n > m) return npos;
  std::size_t i = m - n < position ? m - n : position;
  for (;;) {
    if (n == 0 || std::memcmp(data() + i, needle.data(), n * sizeof(char16_t)) == 0) return i;
    if (i == 0) return npos;
    --i;
  }
}

WString operator+(const WString& a, const WString& b) { return WString(a, b); }

WString operator+(const WString& a, const char16_t* b) {
  WString result(a);
  result.append(b);
  return result;
}

bool operator==(const String& a, const String& b) noexcept {
  return a.length() == b.length() && std::memcmp(a.data(), b.data(), a.length()) == 0;
}

bool operator==(const WString& a, const WString& b) noexcept {
  return a.length() == b.length() &&
         std::memcmp(a.data(), b.data(), a.length() * sizeof(char16_t)) == 0;
}

}  // namespace vh::kiv
