// Overflow-checked arithmetic on the size type. Every block size a string asks the
// task allocator for goes through it, so a size that does not fit raises OutOfRange
// before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "kiv/Exception.h"

namespace vh::kiv {

class SafeInteger {
 public:
  SafeInteger(std::size_t v) noexcept : value(v) {}  // NOLINT: reads as a plain size

  std::size_t get() const noexcept { return value; }
  operator std::size_t() const noexcept { return value; }  // NOLINT

  // The operands are templates so that a literal operand (an int) matches exactly;
  // otherwise the built-in operator, reached through the conversion above, would
  // compete with these and the arithmetic would be ambiguous.
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SafeInteger operator+(T other) const {
    if (!IsSize(other) ||
        static_cast<std::uintmax_t>(other) > std::numeric_limits<std::size_t>::max() - value) {
      throw WithLocation(exception::OutOfRange(), __FILE__, __LINE__);
    }
    return SafeInteger(value + static_cast<std::size_t>(other));
  }
  SafeInteger operator+(SafeInteger other) const { return *this + other.value; }

  // Multiplication by an element size (1 or 2 in this system).
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  SafeInteger operator*(T elementSize) const {
    if (!IsSize(elementSize) ||
        (elementSize != 0 && value > std::numeric_limits<std::size_t>::max() /
                                         static_cast<std::uintmax_t>(elementSize))) {
      throw WithLocation(exception::OutOfRange(), __FILE__, __LINE__);
    }
    return SafeInteger(value * static_cast<std::size_t>(elementSize));
  }

 private:
  // Whether an operand is a value of the size type at all (not negative, not wider).
  template <class T>
  static bool IsSize(T v) noexcept {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) return false;
    }
    return static_cast<std::uintmax_t>(v) <= std::numeric_limits<std::size_t>::max();
  }

  std::size_t value;
};

}  // namespace vh::kiv
