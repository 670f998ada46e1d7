// String growth and construction when the task allocator says no, reached through
// the stand-in's controls: the doubled block is only a preference, the exact one
// must be had or the string stays as it was.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <functional>
#include <new>
#include <string>

#include "TaskRequestMatchers.h"
#include "kiv/String.h"
#include "support/BadAllocation.h"
#include "support/TaskMemory.h"
#include "support/TestText.h"
#include "winapi/testing.h"

namespace {

using vh::kiv::npos;
using vh::kiv::String;
using vh::kiv::WString;
using vhtest::ExpectBadAllocation;
using vhtest::Realloc;
using vhtest::Requests;
using vhtest::Text;
using winapi::testing::Call;
using winapi::testing::FailNth;

class StringFailures : public ::testing::Test {
 protected:
  static Requests Seen() { return vhtest::TaskRequests(); }
};

// What a string holds and where, to show that a failed operation changed nothing.
template <class S>
struct Snapshot {
  explicit Snapshot(const S& s) : data(s.data()), text(Text(s)), capacity(s.capacity()) {}
  bool operator==(const Snapshot& o) const {
    return data == o.data && text == o.text && capacity == o.capacity;
  }
  const void* data;
  decltype(Text(std::declval<const S&>())) text;
  std::size_t capacity;
};

template <class S>
void PrintTo(const Snapshot<S>& s, std::ostream* os) {
  *os << "block " << s.data << ", length " << s.text.size() << ", capacity " << s.capacity;
}

TEST_F(StringFailures, RefusedDoubledBlockFallsBackToTheExactSize) {
  String s("abc");
  const String two("de");
  vhtest::ClearTaskRequests();
  FailNth(Call::TaskRealloc, 1);
  s.append(two, 0, npos);
  EXPECT_EQ(Seen(), (Requests{Realloc(11), Realloc(6)}));
  EXPECT_EQ(Text(s), "abcde");
  EXPECT_EQ(s.capacity(), 5u);
  // The next growth prefers the doubled size again.
  vhtest::ClearTaskRequests();
  s.append(two, 0, 1);
  EXPECT_EQ(Seen(), Requests{Realloc(13)});
  EXPECT_EQ(Text(s), "abcded");

  WString w(u"abc");
  vhtest::ClearTaskRequests();
  FailNth(Call::TaskRealloc, 1);
  w.append(u"de");
  EXPECT_EQ(Seen(), (Requests{Realloc(22), Realloc(12)}));
  EXPECT_EQ(Text(w), u"abcde");
  EXPECT_EQ(w.capacity(), 5u);
}

// A block the allocator never grants (the stand-in, like a 32-bit process, has no
// block above 0x7FFFFFFF bytes) makes the doubled request fail on its own; failing
// the exact one as well leaves growth nothing to fall back on. This needs a
// WString of 2^29 units, one 1 GiB block, copied from zero pages that cost nothing.
TEST_F(StringFailures, GrowthWithoutAnyBlockFailsAndKeepsTheString) {
  constexpr std::size_t kUnits = (std::size_t{1} << 29) - 1;
  void* zeros =
      ::mmap(nullptr, kUnits * sizeof(char16_t), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(zeros, MAP_FAILED);
  const auto* first = static_cast<const char16_t*>(zeros);
  WString big(first, first + kUnits);
  ::munmap(zeros, kUnits * sizeof(char16_t));
  const char16_t* const block = big.data();
  vhtest::ClearTaskRequests();
  FailNth(Call::TaskRealloc, 2);
  ExpectBadAllocation([&] { big.append(u"y"); });
  // Doubled: (2 x 2^29 + 1) x 2 bytes, refused; exact: (2^29 + 1) x 2 bytes, failed.
  EXPECT_EQ(Seen(), (Requests{Realloc(0x80000002u), Realloc(0x40000002u)}));
  EXPECT_EQ(big.data(), block);
  EXPECT_EQ(big.length(), kUnits);
  EXPECT_EQ(big.capacity(), kUnits);
}

TEST_F(StringFailures, FailedAssignKeepsTheString) {
  String s("abc");
  const Snapshot<String> before(s);
  FailNth(Call::TaskRealloc, 1);
  ExpectBadAllocation([&] { s.assign("longer than three", 17); });
  EXPECT_EQ(Snapshot<String>(s), before);
  // Shrinking goes through the same resize.
  s.append(String("defghij"), 0, npos);  // capacity 20
  const Snapshot<String> grown(s);
  FailNth(Call::TaskRealloc, 1);
  ExpectBadAllocation([&] { s.assign("z", 1); });
  EXPECT_EQ(Snapshot<String>(s), grown);
}

TEST_F(StringFailures, FailedConstructorLeavesNothingAllocated) {
  const WString a(u"ab");
  const WString b(u"cd");
  const String narrow("abc");
  const char16_t units[] = u"xyz";
  const std::pair<const char*, std::function<void()>> constructors[] = {
      {"String from text", [] { String s("abc"); }},
      {"String from null", [] { String s(nullptr); }},
      {"String copy", [&] { String s(narrow); }},
      {"WString default", [] { WString s; }},
      {"WString from text", [] { WString s(u"abc"); }},
      {"WString copy", [&] { WString s(a); }},
      {"WString range", [&] { WString s(units, units + 3); }},
      {"WString fill", [] { WString s(3, u'x'); }},
      {"WString concatenation", [&] { WString s(a, b); }},
      {"operator+ of two strings", [&] { WString s = a + b; }},
      {"operator+ of a text", [&] { WString s = a + u"ef"; }},
  };
  for (const auto& [name, construct] : constructors) {
    SCOPED_TRACE(name);
    const std::size_t outstanding = vhtest::OutstandingTaskBlocks();
    FailNth(Call::TaskAlloc, 1);
    ExpectBadAllocation(construct);
    EXPECT_EQ(vhtest::OutstandingTaskBlocks(), outstanding);
  }
}

}  // namespace
