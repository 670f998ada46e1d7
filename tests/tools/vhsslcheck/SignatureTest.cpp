// WinVerifyTrust's answers as the check tool reads them: which mean no signature (a
// note), an intact one with a trusted or an untrusted chain, and a damaged one (a FAIL);
// each by its own name and in words of its own, and one the tool does not know by its
// number.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/vhsslcheck/audit/SignatureVerdict.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using vh::vhsslcheck::ReadTrustResult;
using vh::vhsslcheck::SignatureReading;
using vh::vhsslcheck::SignatureState;

// An answer by its number and its name in the SDK (winerror.h); the Windows builds hold
// each number against the SDK's own.
struct Answer {
  std::uint32_t result;
  const char* name;
};

#ifdef _WIN32
#define VH_SDK_ANSWER(number, name)                                   \
  static_assert(static_cast<std::uint32_t>(name) == (number), #name); \
  constexpr Answer k_##name { number, #name }
#else
#define VH_SDK_ANSWER(number, name) \
  constexpr Answer k_##name { number, #name }
#endif

VH_SDK_ANSWER(0x00000000u, ERROR_SUCCESS);
VH_SDK_ANSWER(0x800B0100u, TRUST_E_NOSIGNATURE);
VH_SDK_ANSWER(0x800B0003u, TRUST_E_SUBJECT_FORM_UNKNOWN);
VH_SDK_ANSWER(0x800B0004u, TRUST_E_SUBJECT_NOT_TRUSTED);
VH_SDK_ANSWER(0x80096010u, TRUST_E_BAD_DIGEST);
VH_SDK_ANSWER(0x80096004u, TRUST_E_CERT_SIGNATURE);
VH_SDK_ANSWER(0x80096002u, TRUST_E_NO_SIGNER_CERT);
VH_SDK_ANSWER(0x800B0111u, TRUST_E_EXPLICIT_DISTRUST);
VH_SDK_ANSWER(0x800B010Cu, CERT_E_REVOKED);
VH_SDK_ANSWER(0x800B0109u, CERT_E_UNTRUSTEDROOT);
VH_SDK_ANSWER(0x800B010Au, CERT_E_CHAINING);
VH_SDK_ANSWER(0x800B0101u, CERT_E_EXPIRED);
VH_SDK_ANSWER(0x800B0110u, CERT_E_WRONG_USAGE);

#undef VH_SDK_ANSWER

// The answers the tool can meet, by what they say of the file: whether the digest was
// found to match (the chain is judged only after it did), not to, or neither.
struct Group {
  SignatureState state;
  std::optional<bool> digestIntact;
  std::vector<Answer> answers;
};

const std::vector<Group>& Groups() {
  static const std::vector<Group> groups = {
      // Nothing to check: a note, the file is not at fault.
      {SignatureState::Unsigned,
       std::nullopt,
       {k_TRUST_E_NOSIGNATURE, k_TRUST_E_SUBJECT_FORM_UNKNOWN}},
      {SignatureState::Trusted, true, {k_ERROR_SUCCESS}},
      // The digest matched; only the certificates are not trusted here.
      {SignatureState::IntactUntrusted,
       true,
       {k_CERT_E_UNTRUSTEDROOT, k_CERT_E_CHAINING, k_CERT_E_EXPIRED, k_CERT_E_WRONG_USAGE}},
      // The system's policy refuses the signer: a note, and nothing known of the digest.
      {SignatureState::IntactUntrusted, std::nullopt, {k_TRUST_E_SUBJECT_NOT_TRUSTED}},
      {SignatureState::Damaged, false, {k_TRUST_E_BAD_DIGEST}},
      // Refused outright, for a reason that says nothing of the digest.
      {SignatureState::Damaged,
       std::nullopt,
       {k_TRUST_E_CERT_SIGNATURE, k_TRUST_E_NO_SIGNER_CERT, k_TRUST_E_EXPLICIT_DISTRUST,
        k_CERT_E_REVOKED}},
  };
  return groups;
}

// Each answer in its state, by its own name, with what it says of the digest and a
// meaning no other answer has.
TEST(Signature, EachAnswerInItsState) {
  std::set<std::string> meanings;
  for (const Group& group : Groups()) {
    for (const Answer& answer : group.answers) {
      SCOPED_TRACE(answer.name);
      const SignatureReading r = ReadTrustResult(answer.result);
      EXPECT_EQ(r.state, group.state);
      EXPECT_EQ(r.code, answer.name);
      EXPECT_EQ(r.digestIntact, group.digestIntact);
      EXPECT_EQ(r.isSigned, group.state != SignatureState::Unsigned);
      EXPECT_FALSE(r.meaning.empty());
      EXPECT_TRUE(meanings.insert(r.meaning).second) << "said of another answer: " << r.meaning;
    }
  }
}

// An answer the tool does not know is a refusal (a FAIL, never a pass), shown by its
// number in hex, in words that no known answer has; the numbers next to known ones too.
TEST(Signature, AnAnswerNotKnownIsARefusalByItsNumber) {
  std::set<std::string> known;
  for (const Group& group : Groups()) {
    for (const Answer& answer : group.answers) known.insert(ReadTrustResult(answer.result).meaning);
  }
  const struct {
    std::uint32_t result;
    const char* code;
  } cases[] = {
      {0x80004005u, "0x80004005"},  // E_FAIL
      {0x00000001u, "0x00000001"}, {0x0000ABCDu, "0x0000ABCD"},
      {0x800B0102u, "0x800B0102"},  // between CERT_E_EXPIRED and the next one known
      {0x80096011u, "0x80096011"},  // one past TRUST_E_BAD_DIGEST
      {0xFFFFFFFFu, "0xFFFFFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const SignatureReading r = ReadTrustResult(c.result);
    EXPECT_EQ(r.state, SignatureState::Damaged);
    EXPECT_TRUE(r.isSigned);
    EXPECT_EQ(r.digestIntact, std::nullopt);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(r.meaning.empty());
    EXPECT_EQ(known.count(r.meaning), 0u) << r.meaning;
  }
}

}  // namespace
