// The absolute-path tests read nothing after the terminating zero: every short input
// is handed over in a heap block of exactly its size, which AddressSanitizer guards.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "kiv/Path.h"

namespace {

using vh::kiv::IsAbsolutePath;
using vh::kiv::IsFullyQualifiedPath;

bool OnExactCopy(const std::u16string& text, bool (*test)(const char16_t*) = IsAbsolutePath) {
  std::unique_ptr<char16_t[]> copy(new char16_t[text.size() + 1]);
  std::copy(text.begin(), text.end(), copy.get());
  copy[text.size()] = 0;
  return test(copy.get());
}

TEST(IsAbsolutePathBounds, EveryShortInputOnAnExactHeapCopy) {
  const char16_t alphabet[] = {u'\\', u'/', u':', u'C', u'z', u'1', u'\u00C4'};
  std::vector<std::u16string> inputs = {u""};
  for (std::size_t from = 0; from < inputs.size(); ++from) {
    if (inputs[from].size() == 4) continue;
    for (char16_t unit : alphabet) inputs.push_back(inputs[from] + unit);
  }
  std::size_t absolute = 0;
  for (const std::u16string& input : inputs) {
    const bool answer = OnExactCopy(input);
    // The same text with more after it: the short answer can only turn true when
    // the text goes on.
    const bool longer = IsAbsolutePath((input + u"\\x").c_str());
    if (answer) {
      ++absolute;
      EXPECT_TRUE(longer) << ::testing::PrintToString(input);
    }
  }
  EXPECT_EQ(1u + 7 + 49 + 343 + 2401, inputs.size());
  EXPECT_GT(absolute, 0u);
}

TEST(IsFullyQualifiedPathBounds, EveryShortInputOnAnExactHeapCopy) {
  const char16_t alphabet[] = {u'\\', u'/', u':', u'C', u'z', u'1', u'\u00C4'};
  std::vector<std::u16string> inputs = {u""};
  for (std::size_t from = 0; from < inputs.size(); ++from) {
    if (inputs[from].size() == 3) continue;
    for (char16_t unit : alphabet) inputs.push_back(inputs[from] + unit);
  }
  std::size_t qualified = 0;
  for (const std::u16string& input : inputs) {
    const bool answer = OnExactCopy(input, IsFullyQualifiedPath);
    // Three units decide: whatever follows leaves the answer as it is.
    for (const std::u16string tail : {u"\\x", u"x", u"/"}) {
      if (input.size() == 3) {
        EXPECT_EQ(answer, IsFullyQualifiedPath((input + tail).c_str()))
            << ::testing::PrintToString(input);
      }
    }
    if (answer) ++qualified;
  }
  EXPECT_EQ(1u + 7 + 49 + 343, inputs.size());
  EXPECT_GT(qualified, 0u);
}

}  // namespace
