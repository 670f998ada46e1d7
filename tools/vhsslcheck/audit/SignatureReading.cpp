// The Authenticode signatures of the two DLLs, as WinVerifyTrust answers for them.
// clang-format off
#include "tools/vhsslcheck/audit/SignatureReading.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <optional>
#include <string>
#include <vector>

#include "kiv/osdep/UniqueHandle.h"
#include "tools/vhsslcheck/system/Conversions.h"
#include "tools/vhsslcheck/system/Files.h"

namespace vh::vhsslcheck {

namespace {

// The crypt API's own handles, owned as the foundation owns the system's.
struct StoreTraits {
  using Handle = HCERTSTORE;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle store) noexcept { ::CertCloseStore(store, 0); }
};
struct MessageTraits {
  using Handle = HCRYPTMSG;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle message) noexcept { ::CryptMsgClose(message); }
};
struct CertificateTraits {
  using Handle = PCCERT_CONTEXT;
  static Handle Empty() noexcept { return nullptr; }
  static void Close(Handle certificate) noexcept { ::CertFreeCertificateContext(certificate); }
};
using OwnedStore = kiv::osdep::UniqueHandle<StoreTraits>;
using OwnedMessage = kiv::osdep::UniqueHandle<MessageTraits>;
using OwnedCertificate = kiv::osdep::UniqueHandle<CertificateTraits>;

// The subject of the certificate that signed `path`, when it carries one.

std::optional<std::string> Signer(const std::wstring& path) {
  OwnedStore store;
  OwnedMessage message;
  DWORD encoding = 0;
  DWORD content = 0;
  DWORD format = 0;
  if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &content, &format, store.put(), message.put(), nullptr)) {
    return std::nullopt;
  }
  DWORD size = 0;
  std::vector<BYTE> info;
  if (::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
    info.assign(size, 0);
    if (!::CryptMsgGetParam(message.get(), CMSG_SIGNER_INFO_PARAM, 0, info.data(), &size)) {
      return std::nullopt;
    }
  }
  if (info.empty()) return std::nullopt;
  const CMSG_SIGNER_INFO* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(info.data());
  CERT_INFO wanted = {};
  wanted.Issuer = signer->Issuer;
  wanted.SerialNumber = signer->SerialNumber;
  const OwnedCertificate certificate(
      ::CertFindCertificateInStore(store.get(), X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                   CERT_FIND_SUBJECT_CERT, &wanted, nullptr));
  if (!certificate) return std::nullopt;
  wchar_t name[512] = {};
  const DWORD n = ::CertNameToStrW(X509_ASN_ENCODING, &certificate.get()->pCertInfo->Subject,
                                   CERT_X500_NAME_STR, name, 512);
  if (n <= 1) return std::nullopt;
  return Utf8(name);
}

}  // namespace

void CheckSignature(Findings& f, const std::wstring& path, SignedFile role) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = path.c_str();
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof data;
  // No UI, and no window: Wine opens the desktop for INVALID_HANDLE_VALUE, and the
  // explorer it starts for it keeps this tool's output handles open.
  data.dwUIChoice = WTD_UI_NONE;
  // Revocation needs the network; the tool says what the file itself says.
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  SignatureFinding& s = f.signatures.emplace_back();
  s.file = Utf8(path);
  s.role = role;
  s.trustResult = static_cast<std::uint32_t>(::WinVerifyTrust(nullptr, &action, &data));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  ::WinVerifyTrust(nullptr, &action, &data);
  s.signer = Signer(path);
}

}  // namespace vh::vhsslcheck
