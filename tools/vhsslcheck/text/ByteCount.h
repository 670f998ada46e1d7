// A count of bytes as the reports say it.
#pragma once

#include <cstdint>
#include <string>

namespace vh::vhsslcheck {

// "1 byte", "12 bytes".
std::string Bytes(std::uint64_t count);

}  // namespace vh::vhsslcheck
