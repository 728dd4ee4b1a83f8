/*
 * Decides whether a server's certificate may be used for a host, in stages that each throw on
 * failure. It builds a chain, reads the chain's own trust status, runs the system's SSL policy,
 * then checks dates and, for an address literal, the certificate's addresses. The order settles
 * which fault is reported when several apply: an untrusted certificate that has also expired
 * counts as untrusted.
 */
#include "net/server_certificate_win.h"

#include <cstring>
#include <memory>

#include "net/tls_channel.h"
#include "shell/wide_text_win.h"
#include "shell/win_error_win.h"

namespace quor {
namespace {

// SECURITY_FLAG_IGNORE_CERT_CN_INVALID (winhttp.h): an address literal is checked here.
constexpr DWORD kSkipNameCheck = 0x00001000;

struct TChainTraits {
  using Handle = PCCERT_CHAIN_CONTEXT;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle chain) { SchannelApi().FreeCertificateChain(chain); }
};
using TScopedChain = TScopedHandle<TChainTraits>;

// The certificate lists `address` among its subject's other names.
bool CertificateNamesAddress(PCCERT_CONTEXT certificate, const std::string& address) {
  // Finds the alternative-name extension, decodes it and compares its IP entries byte for byte. A
  // certificate without the extension, or with one that does not decode, names no address.
  const TSchannelApi& api = SchannelApi();
  const CERT_INFO* info = certificate->pCertInfo;
  const CERT_EXTENSION* extension =
      api.FindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!api.DecodeObject(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                        extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size) ||
      !names)
    return false;
  // CRYPT_DECODE_ALLOC_FLAG makes the decoder allocate the result, which the caller must release
  // with LocalFree; the owner does so on every return.
  const std::unique_ptr<CERT_ALT_NAME_INFO, decltype(&LocalFree)> owned(names, &LocalFree);
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    // Comparing lengths first keeps memcmp inside the entry and keeps a 4-byte IPv4 address from
    // matching the start of a 16-byte IPv6 one.
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
        entry.IPAddress.cbData == address.size() &&
        std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0)
      return true;
  }
  return false;
}

// The CERT_E_ constants are signed HRESULTs while the policy reports a DWORD, hence the casts in
// the cases.
[[noreturn]] void FailVerification(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_EXPIRED):
      throw TTlsError("certificate has expired", TTlsFault::Expired);
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      throw TTlsError("certificate is for another name", TTlsFault::OtherName);
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
    case static_cast<DWORD>(CERT_E_UNTRUSTEDCA):
      throw TTlsError("certificate is not trusted", TTlsFault::Untrusted);
    default:
      throw TTlsError("TLS handshake failed: " +
                      SecurityStatusText(static_cast<SECURITY_STATUS>(error)));
  }
}

}  // namespace

std::optional<std::string> AddressBytes(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
    return std::string(reinterpret_cast<const char*>(&v4), sizeof v4);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return std::string(reinterpret_cast<const char*>(&v6), sizeof v6);
  return std::nullopt;
}

void VerifyServerCertificate(PCCERT_CONTEXT certificate, const std::string& host,
                             const std::optional<std::string>& address, int retrieval_timeout_ms) {
  const TSchannelApi& api = SchannelApi();
  LPSTR usages[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  chain_para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chain_para.RequestedUsage.Usage.cUsageIdentifier = 1;
  chain_para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  chain_para.dwUrlRetrievalTimeout = static_cast<DWORD>(retrieval_timeout_ms);
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!api.GetCertificateChain(nullptr, certificate, nullptr, certificate->hCertStore, &chain_para,
                               0, nullptr, &built) ||
      !built)
    throw TTlsError("TLS handshake failed: cannot build the certificate chain: " +
                    SystemErrorText(GetLastError()));
  // Owned from here on, so the chain is freed whichever check below throws.
  const TScopedChain chain(built);
  // Wine's SSL policy passes a chain that stops short of a trusted root; Windows' does not.
  // The chain's own status decides that here, the same on both.
  const DWORD faults = chain.Get()->TrustStatus.dwErrorStatus;
  if (faults & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN))
    throw TTlsError("certificate is not trusted", TTlsFault::Untrusted);

  // The policy parameters keep only a pointer to this text, so it must outlive the
  // VerifyChainPolicy call.
  std::wstring name = Utf8ToWide(host);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl_para{};
  ssl_para.cbSize = sizeof ssl_para;
  ssl_para.dwAuthType = AUTHTYPE_SERVER;
  if (address) {
    // The policy's name check is switched off for an address only because CertificateNamesAddress
    // makes the comparison at the end; the two must stay together.
    ssl_para.fdwChecks = kSkipNameCheck;
  } else {
    ssl_para.pwszServerName = name.data();
  }
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl_para;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!api.VerifyChainPolicy(CERT_CHAIN_POLICY_SSL, chain.Get(), &policy, &verdict))
    throw TTlsError("TLS handshake failed: cannot check the certificate: " +
                    SystemErrorText(GetLastError()));
  // A successful call means only that the policy could be evaluated; the judgement itself is in
  // dwError.
  if (verdict.dwError != 0) FailVerification(verdict.dwError);
  // The chain's own status is consulted again, so a date fault still fails when the policy
  // reported no error.
  if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
    throw TTlsError("certificate has expired", TTlsFault::Expired);
  // The SSL policy matches names only; an address must be among the certificate's.
  if (address && !CertificateNamesAddress(certificate, *address))
    throw TTlsError("certificate is for another name", TTlsFault::OtherName);
}

}  // namespace quor
