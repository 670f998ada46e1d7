// The stand-in's debug_output.cpp: what OutputDebugStringA was given.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Winapi;

// Checks that each string given to OutputDebugStringA is kept as its own entry, in call order,
// until ClearDebugOutput or ResetAll empties the list.
TEST_F(Winapi, DebugOutputKeepsEachTextInOrder) {
  OutputDebugStringA("first line\n");
  // Null adds no entry while the empty text does: four calls leave three entries.
  OutputDebugStringA(nullptr);
  OutputDebugStringA("");
  OutputDebugStringA("second, without a line break");
  EXPECT_EQ(wt::DebugOutput(),
            (std::vector<std::string>{"first line\n", "", "second, without a line break"}));
  wt::ClearDebugOutput();
  EXPECT_TRUE(wt::DebugOutput().empty());
  OutputDebugStringA("kept until a reset");
  wt::ResetAll();
  EXPECT_TRUE(wt::DebugOutput().empty());
}

}  // namespace
