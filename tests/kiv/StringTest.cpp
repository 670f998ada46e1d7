// String and WString: what they hold, and exactly which blocks they ask the task
// allocator for (constructors exact, appends doubled, assign reusing or shrinking).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "TaskRequestMatchers.h"
#include "kiv/String.h"
#include "support/TaskMemory.h"
#include "support/TestText.h"

namespace {

using vh::kiv::npos;
using vh::kiv::String;
using vh::kiv::WString;
using vhtest::Alloc;
using vhtest::Free;
using vhtest::Realloc;
using vhtest::Requests;
using vhtest::Text;

// Every string keeps a zero after its text, whatever its length.
template <class S>
void ExpectTerminated(const S& s) {
  EXPECT_EQ(s.data()[s.length()], 0);
  EXPECT_LE(s.length(), s.capacity());
}

class StringRequests : public ::testing::Test {
 protected:
  void SetUp() override { vhtest::ClearTaskRequests(); }
  static Requests Seen() { return vhtest::TaskRequests(); }
  static void Forget() { vhtest::ClearTaskRequests(); }
};

TEST_F(StringRequests, ConstructorsAllocateExactly) {
  const char16_t units[] = u"abcdef";
  const String withZero = [] {
    String s("");
    s.assign("a\0b", 3);
    return s;
  }();
  const WString a(u"ab");
  const WString b(u"cde");
  struct Case {
    const char* name;
    std::function<void()> makeAndCheck;
    Requests expected;
  } const cases[] = {
      {"String from abc",
       [] {
         const String s("abc");
         EXPECT_EQ(Text(s), "abc");
         EXPECT_EQ(s.capacity(), 3u);
         ExpectTerminated(s);
       },
       {Alloc(4), Free()}},
      {"String from null",
       [] {
         const String s(nullptr);
         EXPECT_TRUE(s.empty());
         EXPECT_EQ(s.data()[0], '\0');
         ExpectTerminated(s);
       },
       {Alloc(1), Free()}},
      {"String copy carries inner zero bytes",
       [&] {
         const String s(withZero);
         EXPECT_EQ(s.length(), 3u);
         EXPECT_EQ(std::memcmp(s.data(), "a\0b", 3), 0);
         EXPECT_NE(s.data(), withZero.data());
         ExpectTerminated(s);
       },
       {Alloc(4), Free()}},
      {"WString default",
       [] {
         const WString s;
         EXPECT_TRUE(s.empty());
         EXPECT_EQ(s.data()[0], u'\0');
         EXPECT_EQ(s.dataEnd(), s.data());
       },
       {Alloc(2), Free()}},
      {"WString from null",
       [] {
         const WString s(static_cast<const char16_t*>(nullptr));
         EXPECT_TRUE(s.empty());
         EXPECT_EQ(s.data()[0], u'\0');
       },
       {Alloc(2), Free()}},
      {"WString from abc",
       [] {
         const WString s(u"abc");
         EXPECT_EQ(Text(s), u"abc");
         EXPECT_EQ(s.dataEnd(), s.data() + 3);
         ExpectTerminated(s);
       },
       {Alloc(8), Free()}},
      {"WString copy",
       [&] {
         const WString s(b);
         EXPECT_EQ(Text(s), u"cde");
         EXPECT_NE(s.data(), b.data());
       },
       {Alloc(8), Free()}},
      {"WString range",
       [&] {
         const WString s(units + 1, units + 4);
         EXPECT_EQ(Text(s), u"bcd");
         ExpectTerminated(s);
       },
       {Alloc(8), Free()}},
      {"WString empty range",
       [&] {
         const WString s(units + 2, units + 2);
         EXPECT_TRUE(s.empty());
       },
       {Alloc(2), Free()}},
      {"WString fill",
       [] {
         const WString s(4, u'x');
         EXPECT_EQ(Text(s), u"xxxx");
         ExpectTerminated(s);
       },
       {Alloc(10), Free()}},
      {"WString concatenation",
       [&] {
         const WString s(a, b);
         EXPECT_EQ(Text(s), u"abcde");
         EXPECT_EQ(s.capacity(), 5u);
         ExpectTerminated(s);
       },
       {Alloc(12), Free()}},
      {"WString operator+ of two strings",
       [&] {
         const WString s = a + b;
         EXPECT_EQ(Text(s), u"abcde");
       },
       {Alloc(12), Free()}},
      {"WString operator+ of a text: copy, then append",
       [&] {
         const WString s = a + u"cde";
         EXPECT_EQ(Text(s), u"abcde");
         EXPECT_EQ(s.capacity(), 10u);
       },
       {Alloc(6), Realloc(22), Free()}},
      {"WString operator+ of null: the copy alone",
       [&] {
         const WString s = a + static_cast<const char16_t*>(nullptr);
         EXPECT_EQ(Text(s), u"ab");
       },
       {Alloc(6), Free()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    c.makeAndCheck();
    EXPECT_EQ(Seen(), c.expected);
  }
}

TEST_F(StringRequests, FirstAppendReallocatesToTwiceTheNewLength) {
  struct NarrowCase {
    const char* initial;
    const char* appended;
    std::size_t bytes;  // (2 x new length + 1) bytes
  } const narrow[] = {{"abc", "de", 11}, {"", "x", 3}, {"abcdefgh", "i", 19}};
  for (const NarrowCase& c : narrow) {
    SCOPED_TRACE(std::string(c.initial) + " + " + c.appended);
    String s(c.initial);
    const String source(c.appended);
    Forget();
    s.append(source, 0, npos);
    EXPECT_EQ(Seen(), Requests{Realloc(c.bytes)});
    EXPECT_EQ(Text(s), std::string(c.initial) + c.appended);
    EXPECT_EQ(s.capacity(), c.bytes - 1);
    ExpectTerminated(s);
  }
  struct WideCase {
    const char16_t* initial;
    const char16_t* appended;
    std::size_t bytes;  // (2 x new length + 1) x 2 bytes
  } const wide[] = {{u"abc", u"de", 22}, {u"", u"x", 6}, {u"abcd", u"efg", 30}};
  for (const WideCase& c : wide) {
    WString s(c.initial);
    Forget();
    s.append(c.appended);
    EXPECT_EQ(Seen(), Requests{Realloc(c.bytes)});
    EXPECT_EQ(Text(s), std::u16string(c.initial) + c.appended);
    EXPECT_EQ(s.capacity(), c.bytes / 2 - 1);
    ExpectTerminated(s);
  }
}

TEST_F(StringRequests, AppendsUseSpareCapacityBeforeGrowingAgain) {
  String s("abc");
  const String two("de");
  const String four("wxyz");
  s.append(two, 0, npos);  // capacity 10
  Forget();
  s.append(two, 0, npos);
  s.append(two, 0, npos);
  s.append(two, 0, 1);
  EXPECT_EQ(Seen(), Requests{}) << "10 characters fit in capacity 10";
  EXPECT_EQ(Text(s), "abcdededed");
  s.append(four, 0, npos);  // 14 needed
  EXPECT_EQ(Seen(), Requests{Realloc(29)});
  EXPECT_EQ(Text(s), "abcdedededwxyz");
  EXPECT_EQ(s.capacity(), 28u);
}

TEST_F(StringRequests, AppendingNothingNeverReallocates) {
  String s("abc");
  const String empty("");
  const String five("hello");
  WString w(u"abc");
  Forget();
  s.append(empty, 0, npos);
  s.append(five, 0, 0);
  s.append(five, 5, npos);
  w.append(nullptr);
  w.append(u"");
  EXPECT_EQ(Seen(), Requests{});
  EXPECT_EQ(Text(s), "abc");
  EXPECT_EQ(s.capacity(), 3u);
  EXPECT_EQ(Text(w), u"abc");
  EXPECT_EQ(w.capacity(), 3u);
}

TEST_F(StringRequests, AppendTakesAtMostCountFromStart) {
  const String source("hello");
  struct Case {
    std::size_t start;
    std::size_t count;
    const char* added;
  } const cases[] = {
      {0, npos, "hello"}, {2, npos, "llo"}, {1, 2, "el"}, {3, 10, "lo"}, {4, 1, "o"}, {5, npos, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("start " + std::to_string(c.start) + " count " + std::to_string(c.count));
    String s("ab");
    s.append(source, c.start, c.count);
    EXPECT_EQ(Text(s), std::string("ab") + c.added);
    ExpectTerminated(s);
  }
}

TEST_F(StringRequests, AppendingItselfDoublesTheText) {
  String s("abc");
  Forget();
  s.append(s, 0, npos);  // grows: the source moves with the block
  EXPECT_EQ(Text(s), "abcabc");
  EXPECT_EQ(Seen(), Requests{Realloc(13)});
  s.append(s, 0, npos);  // fits in capacity 12
  EXPECT_EQ(Text(s), "abcabcabcabc");
  s.append(s, 9, npos);  // the tail of its own text
  EXPECT_EQ(Text(s), "abcabcabcabcabc");

  WString w(u"xyz");
  w.append(w.data());
  EXPECT_EQ(Text(w), u"xyzxyz");
  w.append(w.data());
  EXPECT_EQ(Text(w), u"xyzxyzxyzxyz");
  ExpectTerminated(w);
}

TEST_F(StringRequests, AssignReusesABlockUpToTwiceTheNeededSize) {
  const char bytes[] = "0123456789AB";
  struct Case {
    std::size_t length;
    Requests expected;
    std::size_t capacity;
  } const cases[] = {
      {0, {Realloc(1)}, 0},     // 0 < 10 / 2: shrink
      {4, {Realloc(5)}, 4},     // 8 < 10: shrink to fit
      {5, {}, 10},              // 10 is not below 10: keep the 11-byte block
      {10, {}, 10},             //
      {11, {Realloc(12)}, 11},  // does not fit: exactly what is needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("assign of " + std::to_string(c.length) + " bytes into capacity 10");
    String s("abc");
    s.append(String("de"), 0, npos);
    ASSERT_EQ(s.capacity(), 10u);
    Forget();
    s.assign(bytes, c.length);
    EXPECT_EQ(Seen(), c.expected);
    EXPECT_EQ(Text(s), std::string(bytes, c.length));
    EXPECT_EQ(s.capacity(), c.capacity);
    ExpectTerminated(s);
  }
}

TEST_F(StringRequests, AssignOfItsOwnText) {
  // The source lies inside the block that the assignment replaces.
  struct Case {
    std::size_t length;
    Requests expected;
    std::size_t capacity;
  } const cases[] = {
      {6, {}, 6},            // its whole text: nothing changes
      {2, {Realloc(3)}, 2},  // a front part: 4 < 6, shrunk to fit like any other text
      {4, {}, 6},            // a front part that the block still suits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("assign(data(), " + std::to_string(c.length) + ") on \"abcdef\"");
    String s("abcdef");
    const char* before = s.data();
    Forget();
    s.assign(s.data(), c.length);
    EXPECT_EQ(Seen(), c.expected);
    EXPECT_EQ(Text(s), std::string("abcdef", c.length));
    EXPECT_EQ(s.capacity(), c.capacity);
    if (c.expected.empty()) {
      EXPECT_EQ(s.data(), before);
    }
    ExpectTerminated(s);
  }
}

TEST_F(StringRequests, AssignOfNullOrInnerZeros) {
  String s("abc");
  s.assign(nullptr, 0);
  EXPECT_TRUE(s.empty());
  ExpectTerminated(s);

  s.assign("x\0y\0", 4);  // held by length, not by the zeros
  EXPECT_EQ(s.length(), 4u);
  const String copy(s);
  EXPECT_EQ(copy.length(), 4u);
  EXPECT_EQ(std::memcmp(copy.data(), "x\0y\0", 4), 0);
  String appended("<");
  appended.append(s, 0, npos);
  EXPECT_EQ(Text(appended), std::string("<x\0y\0", 5));
}

TEST(WStringRfind, FindsTheLastOccurrenceAtOrBeforeThePosition) {
  const WString text(u"a.b.c");
  struct Case {
    const char16_t* needle;
    std::size_t position;
    std::size_t expected;
  } const cases[] = {
      {u".", npos, 3},      {u".", 3, 3},       {u".", 2, 1},        {u".", 1, 1},
      {u".", 0, npos},      {u"", npos, 5},     {u"", 2, 2},         {u"abcdef", npos, npos},
      {u"a.b.c.", 0, npos}, {u"z", npos, npos}, {u"a", 0, 0},        {u"a", npos, 0},
      {u"c", npos, 4},      {u".c", npos, 3},   {u"a.b.c", npos, 0}, {u"a.b.c", 0, 0},
      {u"b.", 1, npos},
  };
  for (const Case& c : cases) {
    const WString needle(c.needle);
    SCOPED_TRACE("needle of " + std::to_string(needle.length()) + " units, position " +
                 std::to_string(c.position));
    EXPECT_EQ(text.rfind(needle, c.position), c.expected);
  }
  EXPECT_EQ(WString().rfind(WString(), npos), 0u);
  EXPECT_EQ(WString().rfind(WString(u"."), npos), npos);
}

// Equal length, so only the units themselves decide, every one of them: a late
// difference is the one that a comparison of too few bytes would miss.
TEST(WStringEquality, ComparesEveryUnit) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool equal;
  } const cases[] = {
      {u"abcdef", u"abcdef", true},
      {u"abcdef", u"Xbcdef", false},  // first unit
      {u"abcdef", u"abcXef", false},  // first unit of the second half
      {u"abcdef", u"abcdeX", false},  // last unit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(vhtest::Printable(c.a) + " and " + vhtest::Printable(c.b));
    const WString a(c.a);
    const WString b(c.b);
    EXPECT_EQ(a == b, c.equal);
    EXPECT_EQ(b == a, c.equal);
    EXPECT_EQ(a != b, !c.equal);
  }
}

TEST_F(StringRequests, SwapExchangesBlocksWithoutAllocating) {
  WString a(u"first");
  WString b;
  b.append(u"second");
  const char16_t* aData = a.data();
  const char16_t* bData = b.data();
  const std::size_t bCapacity = b.capacity();
  Forget();
  a.swap(b);
  EXPECT_EQ(Seen(), Requests{});
  EXPECT_EQ(a.data(), bData);
  EXPECT_EQ(b.data(), aData);
  EXPECT_EQ(Text(a), u"second");
  EXPECT_EQ(Text(b), u"first");
  EXPECT_EQ(a.capacity(), bCapacity);
  EXPECT_EQ(b.capacity(), 5u);

  String c("one");
  String d("three");
  c.swap(d);
  EXPECT_EQ(Text(c), "three");
  EXPECT_EQ(Text(d), "one");
}

}  // namespace
