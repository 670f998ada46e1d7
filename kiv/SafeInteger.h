// Overflow-checked arithmetic on the size type. Every block size a string asks the
// task allocator for goes through it, so a size that does not fit raises OutOfRange
// before anything is allocated.
#pragma once

#include <cstddef>
#include <limits>

#include "kiv/Exception.h"

namespace vh::kiv {

class SafeInteger {
 public:
  SafeInteger(std::size_t v) noexcept : value(v) {}  // NOLINT: reads as a plain size

  std::size_t get() const noexcept { return value; }
  operator std::size_t() const noexcept { return value; }  // NOLINT

  SafeInteger operator+(std::size_t other) const {
    if (other > std::numeric_limits<std::size_t>::max() - value) {
      throw WithLocation(exception::OutOfRange(), __FILE__, __LINE__);
    }
    return SafeInteger(value + other);
  }

  // Multiplication by an element size (1 or 2 in this system).
  SafeInteger operator*(std::size_t elementSize) const {
    if (elementSize != 0 && value > std::numeric_limits<std::size_t>::max() / elementSize) {
      throw WithLocation(exception::OutOfRange(), __FILE__, __LINE__);
    }
    return SafeInteger(value * elementSize);
  }

 private:
  std::size_t value;
};

}  // namespace vh::kiv
