// The stand-in's task_memory.cpp: the task allocator, its counts and its record of
// requests.
#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "WinapiTest.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vhtest::Winapi;
using wt::Call;

std::vector<std::pair<wt::TaskRequest::Kind, std::size_t>> Requests() {
  std::vector<std::pair<wt::TaskRequest::Kind, std::size_t>> result;
  for (const auto& request : wt::TaskRequests()) result.emplace_back(request.kind, request.size);
  return result;
}

TEST_F(Winapi, TaskAllocatorCountsBlocksAndLogsRequests) {
  const std::size_t before = wt::OutstandingTaskBlocks();
  char* grown = static_cast<char*>(CoTaskMemAlloc(10));
  void* fromNull = CoTaskMemRealloc(nullptr, 4);
  ASSERT_NE(grown, nullptr);
  ASSERT_NE(fromNull, nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 2);
  std::copy_n("0123456789", 10, grown);
  grown = static_cast<char*>(CoTaskMemRealloc(grown, 1000));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::string(grown, 10), "0123456789");
  EXPECT_EQ(CoTaskMemRealloc(fromNull, 0), nullptr);  // a resize to 0 frees
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  CoTaskMemFree(grown);
  CoTaskMemFree(nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
  using K = wt::TaskRequest;
  const std::vector<std::pair<K::Kind, std::size_t>> expected = {
      {K::Alloc, 10}, {K::Realloc, 4}, {K::Realloc, 1000}, {K::Realloc, 0}, {K::Free, 0}};
  EXPECT_EQ(Requests(), expected);
  wt::ClearTaskRequests();
  EXPECT_TRUE(wt::TaskRequests().empty());
}

TEST_F(Winapi, FailedTaskReallocLeavesTheOldBlock) {
  const std::size_t before = wt::OutstandingTaskBlocks();
  char* block = static_cast<char*>(CoTaskMemAlloc(3));
  ASSERT_NE(block, nullptr);
  std::copy_n("abc", 3, block);
  wt::FailNth(Call::TaskRealloc, 1);
  EXPECT_EQ(CoTaskMemRealloc(block, 100), nullptr);
  // A request no 32-bit process could be granted fails the same way.
  EXPECT_EQ(CoTaskMemRealloc(block, static_cast<SIZE_T>(-1)), nullptr);
  EXPECT_EQ(std::string(block, 3), "abc");
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  EXPECT_EQ(CoTaskMemAlloc(static_cast<SIZE_T>(-1)), nullptr);
  CoTaskMemFree(block);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
}

TEST_F(Winapi, CoGetMallocHandsOutOneCountedAllocator) {
  IMalloc* allocator = reinterpret_cast<IMalloc*>(1);
  EXPECT_EQ(CoGetMalloc(0, &allocator), E_INVALIDARG);
  EXPECT_EQ(allocator, nullptr);

  const long references = wt::TaskAllocatorReferences();
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &allocator), S_OK);
  IMalloc* again = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &again), S_OK);
  EXPECT_EQ(again, allocator);
  EXPECT_EQ(wt::TaskAllocatorReferences(), references + 2);

  const std::size_t before = wt::OutstandingTaskBlocks();
  void* block = allocator->Alloc(7);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before + 1);
  EXPECT_EQ(allocator->GetSize(block), 7u);
  EXPECT_EQ(allocator->DidAlloc(block), 1);
  int notOurs = 0;
  EXPECT_EQ(allocator->DidAlloc(&notOurs), 0);
  EXPECT_EQ(allocator->DidAlloc(nullptr), -1);
  EXPECT_EQ(allocator->GetSize(&notOurs), static_cast<SIZE_T>(-1));
  block = allocator->Realloc(block, 9);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator->GetSize(block), 9u);
  allocator->Free(block);
  EXPECT_EQ(wt::OutstandingTaskBlocks(), before);
  wt::FailNth(Call::TaskAlloc, 1);
  EXPECT_EQ(allocator->Alloc(1), nullptr);

  const unsigned char iidMalloc[16] = {2, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0, 0, 0, 0, 0x46};
  const unsigned char iidOther[16] = {9};
  void* queried = nullptr;
  EXPECT_EQ(allocator->QueryInterface(iidMalloc, &queried), S_OK);
  EXPECT_EQ(queried, allocator);
  EXPECT_EQ(wt::TaskAllocatorReferences(), references + 3);
  EXPECT_EQ(allocator->QueryInterface(iidOther, &queried), E_NOINTERFACE);
  EXPECT_EQ(queried, nullptr);

  for (int i = 0; i < 3; ++i) allocator->Release();
  EXPECT_EQ(wt::TaskAllocatorReferences(), references);
}

}  // namespace
