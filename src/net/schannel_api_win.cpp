/*
 * Fills a table of system TLS functions at run time and makes the one outbound credentials handle
 * from it. Both live in function-local statics, so the first caller does the work and others share
 * the result. Callers reach the table through SchannelApi, which refuses to hand out an incomplete
 * one.
 */
#include "net/schannel_api_win.h"

#include <cstdio>

#include "net/tls_channel.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

class TCredentials {
 public:
  // Tries the newer structure first and falls back to the older on any failure. When both fail the
  // constructor throws, so the destructor never frees a handle that was not acquired.
  TCredentials() {
    constexpr DWORD kFlags =
        SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
    // Newer systems take this form, the only one that allows TLS 1.3.
    TLS_PARAMETERS parameters{};
    // This lists what is off, so protocols newer than TLS 1.1 stay available; the older form below
    // lists what is on.
    parameters.grbitDisabledProtocols =
        SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    if (Acquire(&current) == SEC_E_OK) return;
    // Older systems know only this form, and TLS 1.2 is their newest.
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kFlags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    if (const SECURITY_STATUS status = Acquire(&older); status != SEC_E_OK)
      throw TTlsError("TLS handshake failed: no TLS credentials: " + SecurityStatusText(status));
  }
  // Acquire has already called SchannelApi, so the function table was complete before this static
  // and is destroyed after it.
  ~TCredentials() { SchannelApi().sspi->FreeCredentialsHandle(&handle_); }
  TCredentials(const TCredentials&) = delete;
  TCredentials& operator=(const TCredentials&) = delete;

  CredHandle* Get() { return &handle_; }

 private:
  SECURITY_STATUS Acquire(void* data) {
    TimeStamp expiry{};
    return SchannelApi().sspi->AcquireCredentialsHandleW(
        nullptr, const_cast<SEC_WCHAR*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, data, nullptr,
        nullptr, &handle_, &expiry);
  }

  CredHandle handle_{};
};

}  // namespace

TSchannelApi::TSchannelApi() {
  if (const auto init = secur32.Function<INIT_SECURITY_INTERFACE_W>("InitSecurityInterfaceW"))
    sspi = init();
  GetCertificateChain = crypt32.Function<decltype(GetCertificateChain)>("CertGetCertificateChain");
  VerifyChainPolicy =
      crypt32.Function<decltype(VerifyChainPolicy)>("CertVerifyCertificateChainPolicy");
  FreeCertificateChain =
      crypt32.Function<decltype(FreeCertificateChain)>("CertFreeCertificateChain");
  FreeCertificateContext =
      crypt32.Function<decltype(FreeCertificateContext)>("CertFreeCertificateContext");
  FindExtension = crypt32.Function<decltype(FindExtension)>("CertFindExtension");
  DecodeObject = crypt32.Function<decltype(DecodeObject)>("CryptDecodeObjectEx");
}

// The constructor leaves a failed lookup as null; this check must name each function used, or a
// missing one would be called through a null pointer.
bool TSchannelApi::Complete() const {
  return sspi && sspi->InitializeSecurityContextW && sspi->AcquireCredentialsHandleW &&
         sspi->FreeCredentialsHandle && sspi->DeleteSecurityContext && sspi->FreeContextBuffer &&
         sspi->QueryContextAttributesW && sspi->EncryptMessage && sspi->DecryptMessage &&
         sspi->ApplyControlToken && GetCertificateChain && VerifyChainPolicy &&
         FreeCertificateChain && FreeCertificateContext && FindExtension && DecodeObject;
}

// The lookup is not repeated: if the table is incomplete, later calls throw as well.
const TSchannelApi& SchannelApi() {
  static const TSchannelApi api;
  if (!api.Complete())
    throw TTlsError("TLS handshake failed: the system's TLS (secur32.dll, crypt32.dll) is missing");
  return api;
}

CredHandle* SchannelCredentials() {
  static TCredentials credentials;
  return credentials.Get();
}

std::string SecurityStatusText(SECURITY_STATUS status) {
  const auto code = static_cast<DWORD>(status);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  const std::string text = SystemErrorText(code);
  // A text that is only "error " and the decimal code says nothing more than the hex: for
  // 0x80090326, "error 2148074278" is dropped.
  if (text == "error " + std::to_string(code)) return hex;
  return text + " (" + hex + ")";
}

}  // namespace quor
