// Size arithmetic at the limits of the size type (32 bits in the product, 64 natively),
// and the doubled capacity that string growth prefers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "kiv/SafeInteger.h"
#include "kiv/String.h"

namespace {

using vh::kiv::SafeInteger;
namespace ex = vh::kiv::exception;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
// Half the range: the least value whose double does not fit.
constexpr std::size_t kHalf = kMax / 2 + 1;

#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(std::size_t) == 4, "the product is a 32-bit program");
#endif
static_assert(sizeof(std::size_t) != 4 || (kMax == 0xFFFFFFFFu && kHalf == 0x80000000u), "");
static_assert(sizeof(std::size_t) != 8 ||
                  (kMax == 0xFFFFFFFFFFFFFFFFu && kHalf == 0x8000000000000000u),
              "");
static_assert(vh::kiv::npos == kMax, "npos is the all-ones size");

template <class Operation>
void ExpectOutOfRangeFromSafeInteger(Operation operation) {
  try {
    operation();
    ADD_FAILURE() << "no OutOfRange";
  } catch (const ex::OutOfRange& e) {
    ASSERT_NE(e.getFile(), nullptr);
    EXPECT_STREQ(e.getFile(), "kiv/SafeInteger.h");
    EXPECT_GT(e.getLine(), 0);
    EXPECT_STREQ(e.what(), "Out of range");
    EXPECT_EQ(e.getErrorCode(), static_cast<std::int32_t>(0x8ABC7007u));
  }
}

TEST(SafeIntegerLimits, OverflowRaisesOutOfRangeAndTheRestFits) {
  ExpectOutOfRangeFromSafeInteger([] { (void)(SafeInteger(kMax) + 1); });
  ExpectOutOfRangeFromSafeInteger([] { (void)(SafeInteger(1) + kMax); });
  ExpectOutOfRangeFromSafeInteger([] { (void)(SafeInteger(kHalf) + kHalf); });
  ExpectOutOfRangeFromSafeInteger([] { (void)(SafeInteger(kHalf) * 2); });
  ExpectOutOfRangeFromSafeInteger([] { (void)(SafeInteger(kMax) * 2); });

  EXPECT_EQ(SafeInteger(kHalf - 1) * 2, kMax - 1);  // 0x7FFFFFFF x 2 = 0xFFFFFFFE
  EXPECT_EQ(SafeInteger(kMax - 1) + 1, kMax);
  EXPECT_EQ(SafeInteger(0) + kMax, kMax);
  EXPECT_EQ(SafeInteger(kMax) * 1, kMax);  // element size 1 never overflows
  EXPECT_EQ(SafeInteger(kMax) + 0, kMax);
  EXPECT_EQ((SafeInteger(kHalf - 2) + 1) * 2, kMax - 1);
}

TEST(SafeIntegerLimits, DoubledGrowthCapacityFallsBackWhenItDoesNotFit) {
  struct Case {
    std::size_t needed;
    std::size_t elementSize;
    bool fits;
    std::size_t capacity;
    std::size_t bytes;
  } const cases[] = {
      {5, 1, true, 10, 11},
      {5, 2, true, 10, 22},
      {kMax / 2, 1, true, kMax - 1, kMax},  // the largest narrow growth
      {kMax / 2 + 1, 1, false, 0, 0},       // the doubled capacity overflows
      {kMax / 4, 2, true, kMax / 2 - 1, kMax - 1},
      {kMax / 4 + 1, 2, false, 0, 0},  // the capacity fits, its block size does not
      {kMax, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("needed " + std::to_string(c.needed) + " element size " +
                 std::to_string(c.elementSize));
    std::size_t capacity = 0;
    std::size_t bytes = 0;
    EXPECT_EQ(vh::kiv::detail::DoubledCapacity(c.needed, c.elementSize, capacity, bytes), c.fits);
    if (c.fits) {
      EXPECT_EQ(capacity, c.capacity);
      EXPECT_EQ(bytes, c.bytes);
    }
  }
}

}  // namespace
