// The tool's reading of a file's owner and DACL through GetNamedSecurityInfoW, over the
// stand-in, where a test gives an object any descriptor: what was set comes back in
// order, a NULL DACL stays one, a refusal is the system's error, and the descriptor is
// given back.
#include <gtest/gtest.h>
#include <windows.h>

#include "tools/vhsslcheck/audit/SecurityInfo.h"
#include "winapi/testing.h"

namespace {

namespace wt = winapi::testing;
using vh::vhsslcheck::ReadFileSecurity;
using vh::vhsslcheck::SecurityRead;

class SecurityInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 7, 8, 9, 1001, 0, 0, 0, &user));
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, 0, 0, 0, 0, 0, 0, 0, 0, &everyone));
    acl = reinterpret_cast<PACL>(bytes);
    ASSERT_TRUE(InitializeAcl(acl, sizeof bytes, ACL_REVISION));
  }
  void TearDown() override {
    FreeSid(user);
    FreeSid(everyone);
  }

  PSID user = nullptr;
  PSID everyone = nullptr;
  BYTE bytes[256] = {};
  PACL acl = nullptr;
};

TEST_F(SecurityInfo, WhatWasSetIsRead) {
  ASSERT_TRUE(AddAccessDeniedAceEx(acl, ACL_REVISION, 0, DELETE, everyone));
  ASSERT_TRUE(AddAccessAllowedAceEx(acl, ACL_REVISION, INHERITED_ACE, FILE_ALL_ACCESS, everyone));
  wt::SetObjectSecurity(u"C:\\Shared\\vhssl", user, acl);
  const std::size_t blocks = wt::OutstandingLocalBlocks();
  // Either separator, any case, a trailing separator: the same folder.
  const SecurityRead read = ReadFileSecurity(u"c:/shared/VHSSL\\");
  EXPECT_EQ(wt::OutstandingLocalBlocks(), blocks) << "the descriptor is given back";
  ASSERT_TRUE(read.facts.has_value()) << read.error;
  EXPECT_EQ(read.facts->owner, "S-1-5-21-7-8-9-1001");
  EXPECT_TRUE(read.facts->hasDacl);
  ASSERT_EQ(read.facts->aces.size(), 2u);
  EXPECT_FALSE(read.facts->aces[0].allow);
  EXPECT_EQ(read.facts->aces[0].mask, static_cast<std::uint32_t>(DELETE));
  EXPECT_EQ(read.facts->aces[0].sid, "S-1-1-0");
  EXPECT_TRUE(read.facts->aces[1].allow);
  EXPECT_EQ(read.facts->aces[1].flags, INHERITED_ACE);
  EXPECT_EQ(read.facts->aces[1].mask, static_cast<std::uint32_t>(FILE_ALL_ACCESS));
}

TEST_F(SecurityInfo, NullDaclStaysNull) {
  wt::SetObjectSecurity(u"C:\\Open", user, nullptr);
  const SecurityRead read = ReadFileSecurity(u"C:\\Open");
  ASSERT_TRUE(read.facts.has_value());
  EXPECT_FALSE(read.facts->hasDacl);
  EXPECT_TRUE(read.facts->aces.empty());
}

TEST_F(SecurityInfo, AnExistingFileWithoutSecurityOfItsOwnIsTheAdministrators) {
  wt::SetDriveRoot('C', "/");
  const SecurityRead read = ReadFileSecurity(u"C:\\");
  ASSERT_TRUE(read.facts.has_value()) << read.error;
  EXPECT_EQ(read.facts->owner, "S-1-5-32-544");
  ASSERT_EQ(read.facts->aces.size(), 3u);
  EXPECT_EQ(read.facts->aces[0].sid, "S-1-5-18");
  EXPECT_EQ(read.facts->aces[2].sid, "S-1-5-32-545");
}

TEST_F(SecurityInfo, RefusalsAreTheSystemsErrors) {
  EXPECT_EQ(ReadFileSecurity(u"C:\\no such folder here\\x").error,
            static_cast<std::uint32_t>(ERROR_FILE_NOT_FOUND));
  wt::SetObjectSecurity(u"C:\\Locked", user, acl);
  wt::FailNth(wt::Call::NamedSecurity, 1, ERROR_ACCESS_DENIED);
  const std::size_t blocks = wt::OutstandingLocalBlocks();
  const SecurityRead read = ReadFileSecurity(u"C:\\Locked");
  EXPECT_FALSE(read.facts.has_value());
  EXPECT_EQ(read.error, static_cast<std::uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(wt::OutstandingLocalBlocks(), blocks);
}

}  // namespace
