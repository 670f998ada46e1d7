// What WinVerifyTrust's answer for a file says of its Authenticode signature: whether
// there is one, whether the file's digest still matches it, and what the answer says
// of the certificate chain. Plain code, so every answer's reading is tested alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vh::vhsslcheck {

enum class SignatureState {
  Unsigned,         // no signature: a note, nothing is wrong with the file
  Trusted,          // intact, and the chain ends in a root this system trusts
  IntactUntrusted,  // intact, but the chain is not trusted here (a note)
  Damaged,          // the digest does not match, or the signature is refused outright
};

struct SignatureReading {
  SignatureState state = SignatureState::Unsigned;
  bool isSigned = false;
  std::optional<bool> digestIntact;  // none when the answer does not tell
  std::string code;                  // "TRUST_E_BAD_DIGEST", or the number in hex
  std::string meaning;               // the answer in plain words
};

SignatureReading ReadTrustResult(std::uint32_t result);

}  // namespace vh::vhsslcheck
