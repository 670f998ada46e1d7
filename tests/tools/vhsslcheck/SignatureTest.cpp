// WinVerifyTrust's answers as the check tool reads them: which mean no signature (a
// note), an intact one with a trusted or an untrusted chain, and a damaged one (a FAIL).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tools/vhsslcheck/audit/SignatureVerdict.h"

namespace {

using vh::vhsslcheck::ReadTrustResult;
using vh::vhsslcheck::SignatureReading;
using vh::vhsslcheck::SignatureState;

struct Case {
  std::uint32_t result;
  SignatureState state;
  bool isSigned;
  std::optional<bool> digestIntact;
  const char* code;
};

TEST(Signature, TrustResultsRead) {
  const Case cases[] = {
      {0x00000000, SignatureState::Trusted, true, true, "ERROR_SUCCESS"},
      {0x800B0100, SignatureState::Unsigned, false, std::nullopt, "TRUST_E_NOSIGNATURE"},
      {0x800B0003, SignatureState::Unsigned, false, std::nullopt, "TRUST_E_SUBJECT_FORM_UNKNOWN"},
      {0x80096010, SignatureState::Damaged, true, false, "TRUST_E_BAD_DIGEST"},
      {0x800B0109, SignatureState::IntactUntrusted, true, true, "CERT_E_UNTRUSTEDROOT"},
      {0x800B010A, SignatureState::IntactUntrusted, true, true, "CERT_E_CHAINING"},
      {0x800B0101, SignatureState::IntactUntrusted, true, true, "CERT_E_EXPIRED"},
      {0x800B0004, SignatureState::IntactUntrusted, true, std::nullopt,
       "TRUST_E_SUBJECT_NOT_TRUSTED"},
      {0x800B0111, SignatureState::Damaged, true, std::nullopt, "TRUST_E_EXPLICIT_DISTRUST"},
      {0x800B010C, SignatureState::Damaged, true, std::nullopt, "CERT_E_REVOKED"},
      // An answer the tool does not know is a refusal, shown by its number.
      {0x80004005, SignatureState::Damaged, true, std::nullopt, "0x80004005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const SignatureReading r = ReadTrustResult(c.result);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.isSigned, c.isSigned);
    EXPECT_EQ(r.digestIntact, c.digestIntact);
    EXPECT_EQ(r.code, c.code);
    EXPECT_FALSE(r.meaning.empty());
  }
}

}  // namespace
