#include "tools/vhsslcheck/audit/SignatureVerdict.h"

#include <cstdio>

namespace vh::vhsslcheck {

namespace {

struct Answer {
  std::uint32_t result;
  const char* code;
  SignatureState state;
  const char* meaning;
};

// WinVerifyTrust's answers as its documentation and the certificate errors name them.
constexpr Answer kAnswers[] = {
    {0x00000000, "ERROR_SUCCESS", SignatureState::Trusted, "the chain is trusted"},
    {0x800B0100, "TRUST_E_NOSIGNATURE", SignatureState::Unsigned, "no signature"},
    {0x800B0003, "TRUST_E_SUBJECT_FORM_UNKNOWN", SignatureState::Unsigned,
     "not a file that can carry a signature"},
    {0x80096010, "TRUST_E_BAD_DIGEST", SignatureState::Damaged,
     "the file was changed after it was signed"},
    {0x80096004, "TRUST_E_CERT_SIGNATURE", SignatureState::Damaged,
     "a certificate's own signature does not verify"},
    {0x80096002, "TRUST_E_NO_SIGNER_CERT", SignatureState::Damaged,
     "the signer's certificate is missing"},
    {0x800B0111, "TRUST_E_EXPLICIT_DISTRUST", SignatureState::Damaged,
     "the signer's certificate is marked as not trusted on this system"},
    {0x800B010C, "CERT_E_REVOKED", SignatureState::Damaged, "the signer's certificate was revoked"},
    {0x800B0109, "CERT_E_UNTRUSTEDROOT", SignatureState::IntactUntrusted,
     "the chain ends in a root this system does not trust"},
    {0x800B010A, "CERT_E_CHAINING", SignatureState::IntactUntrusted,
     "no chain to a trusted root could be built"},
    {0x800B0101, "CERT_E_EXPIRED", SignatureState::IntactUntrusted,
     "the certificate has expired, and the signature carries no time stamp"},
    {0x800B0110, "CERT_E_WRONG_USAGE", SignatureState::IntactUntrusted,
     "the certificate is not one for code signing"},
    {0x800B0004, "TRUST_E_SUBJECT_NOT_TRUSTED", SignatureState::IntactUntrusted,
     "the system's policy does not trust the signer"},
};

}  // namespace

SignatureReading ReadTrustResult(std::uint32_t result) {
  SignatureReading reading;
  const Answer* answer = nullptr;
  for (const Answer& a : kAnswers) {
    if (a.result == result) answer = &a;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
  if (answer == nullptr) {
    // An answer not listed is a signature the system refused for a reason of its own.
    reading.state = SignatureState::Damaged;
    reading.isSigned = true;
    reading.code = hex;
    reading.meaning = "the signature was refused";
    return reading;
  }
  reading.state = answer->state;
  reading.code = answer->code;
  reading.meaning = answer->meaning;
  reading.isSigned = answer->state != SignatureState::Unsigned;
  // The chain is judged only once the digest matched; the policy's own refusal says
  // nothing of the digest.
  if (answer->state == SignatureState::Trusted ||
      (answer->state == SignatureState::IntactUntrusted && result != 0x800B0004)) {
    reading.digestIntact = true;
  } else if (result == 0x80096010) {
    reading.digestIntact = false;
  }
  return reading;
}

}  // namespace vh::vhsslcheck
