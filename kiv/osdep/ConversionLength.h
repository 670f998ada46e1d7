// The conversion calls count in int; a longer range must not reach them as a
// negative length (which they would read as "up to the first zero").
#pragma once

#include <climits>
#include <cstddef>

#include "kiv/Exception.h"

namespace vh::kiv::osdep::detail {

inline int ConversionLength(std::ptrdiff_t length) {
  if (length < 0 || length > INT_MAX) {
    throw WithLocation(exception::OutOfRange(), __FILE__, __LINE__);
  }
  return static_cast<int>(length);
}

}  // namespace vh::kiv::osdep::detail
