// String (8-bit) and WString (UTF-16) keep their text in one block from the COM
// task allocator, always zero-terminated, with the length held apart so that text
// may carry zero units inside. Constructors allocate exactly; appends double the
// needed capacity (falling back to the exact size when the doubled one cannot be had).
//
// Failures: OutOfRange when a size does not fit the size type, BadAllocation
// ("bad allocation") when the allocator has no memory. Neither changes the string.
#pragma once

#include <cstddef>

namespace vh::kiv {

// No position as a result; up to the end as an argument.
inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

class String;
class WString;

namespace detail {

// A block of capacity + 1 units holding `length` units of text, handed to a string.
template <class Char>
struct AdoptedBlock {
  Char* block;
  std::size_t length;
  std::size_t capacity;
};

// Growth prefers twice the needed capacity. Gives that capacity and its block size in
// bytes, or false when either does not fit the size type; growth then settles for the
// exact size.
bool DoubledCapacity(std::size_t needed, std::size_t elementSize, std::size_t& capacity,
                     std::size_t& bytes) noexcept;

// The storage both string types share: three pointers into the one owned block.
template <class Char>
class TaskText {
 public:
  const Char* data() const noexcept { return dataStart; }
  std::size_t length() const noexcept { return static_cast<std::size_t>(dataStop - dataStart); }
  // Character slots, not counting the one of the terminating zero.
  std::size_t capacity() const noexcept {
    return static_cast<std::size_t>(capacityEnd - dataStart);
  }
  bool empty() const noexcept { return dataStop == dataStart; }

 protected:
  // Exactly n characters copied from text (which may be null only when n is 0).
  TaskText(const Char* text, std::size_t n);
  TaskText(const TaskText& other);
  // n copies of one unit.
  TaskText(std::size_t n, Char unit);
  // a followed by b, in one exact block.
  TaskText(const Char* a, std::size_t aLength, const Char* b, std::size_t bLength);
  using Adopted = AdoptedBlock<Char>;
  explicit TaskText(const Adopted& adopted) noexcept;
  ~TaskText();

  TaskText& operator=(const TaskText&) = delete;

  void appendUnits(const Char* source, std::size_t n);
  void assignUnits(const Char* source, std::size_t n);
  void swapWith(TaskText& other) noexcept;

  // A block for n characters and the zero: (n + 1) elements, checked.
  static Char* allocateFor(std::size_t n);
  static std::size_t zeroTerminatedLength(const Char* text) noexcept;

 private:
  void growTo(std::size_t needed);
  bool ownsAddress(const Char* p) const noexcept;

  Char* dataStart;
  Char* dataStop;  // the element here is always the zero
  Char* capacityEnd;
};

extern template class TaskText<char>;
extern template class TaskText<char16_t>;

}  // namespace detail

class String : public detail::TaskText<char> {
 public:
  // Zero-terminated text; null reads as the empty text.
  String(const char* text);  // NOLINT: strings are made from literals everywhere
  String(const String& other);
  // UTF-16 text converted to the system's ANSI code page.
  explicit String(const WString& text);
  // `count` UTF-16 units converted to the named encoding ("" is the ANSI code page).
  String(const char16_t* units, std::size_t count, const char* encoding);
  ~String() = default;

  String& operator=(const String& other);

  // At most `count` characters of `source` from `start` on; npos takes all of them.
  String& append(const String& source, std::size_t start, std::size_t count);
  // Replaces the text by `length` bytes from `bytes` (null only with a length of 0).
  // The bytes may be a part of its own text; its own whole text changes nothing.
  String& assign(const char* bytes, std::size_t length);
  void swap(String& other) noexcept { swapWith(other); }

 private:
  friend class WString;
  static Adopted convertFrom(const char16_t* units, std::size_t count, const char* encoding);
};

class WString : public detail::TaskText<char16_t> {
 public:
  WString();
  // Zero-terminated text; null reads as the empty text.
  WString(const char16_t* text);  // NOLINT: strings are made from literals everywhere
  WString(const WString& other);
  // The units of [first, last).
  WString(const char16_t* first, const char16_t* last);
  // `count` copies of `unit`.
  WString(std::size_t count, char16_t unit);
  // a followed by b.
  WString(const WString& a, const WString& b);
  // 8-bit text in the system's ANSI code page.
  explicit WString(const String& text);
  // Zero-terminated 8-bit text in the system's ANSI code page; null reads as empty.
  explicit WString(const char* text);
  // `length` bytes in the named encoding ("" is the ANSI code page).
  WString(const char* bytes, std::size_t length, const char* encoding);
  ~WString() = default;

  WString& operator=(const WString& other);

  const char16_t* dataEnd() const noexcept { return data() + length(); }

  // Adds the units before the first zero; null adds nothing.
  WString& append(const char16_t* text);
  // Start of the last occurrence of `needle` that begins at or before `position`, or npos.
  std::size_t rfind(const WString& needle, std::size_t position) const noexcept;
  void swap(WString& other) noexcept { swapWith(other); }

 private:
  static Adopted convertFrom(const char* bytes, std::size_t length, const char* encoding);
};

WString operator+(const WString& a, const WString& b);
WString operator+(const WString& a, const char16_t* b);

bool operator==(const String& a, const String& b) noexcept;
bool operator==(const WString& a, const WString& b) noexcept;
inline bool operator!=(const String& a, const String& b) noexcept { return !(a == b); }
inline bool operator!=(const WString& a, const WString& b) noexcept { return !(a == b); }

}  // namespace vh::kiv
