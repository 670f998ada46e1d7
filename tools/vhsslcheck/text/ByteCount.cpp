#include "tools/vhsslcheck/text/ByteCount.h"

#include <cstdint>
#include <string>

namespace vh::vhsslcheck {

std::string Bytes(std::uint64_t count) {
  return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

}  // namespace vh::vhsslcheck
