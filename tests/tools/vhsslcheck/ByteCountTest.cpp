// A count of bytes as the reports say it: the whole number, whatever its size, and the
// word in the singular for exactly one.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tools/vhsslcheck/text/ByteCount.h"

namespace {

TEST(ByteCount, SaysTheWholeCount) {
  const struct {
    std::uint64_t count;
    const char* said;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {11, "11 bytes"},
      {101, "101 bytes"},
      // Past 32 bits: a count cut to 32 would say "1 byte".
      {0x100000001, "4294967297 bytes"},
      {UINT64_MAX, "18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vh::vhsslcheck::Bytes(c.count), c.said) << c.count;
  }
}

}  // namespace
