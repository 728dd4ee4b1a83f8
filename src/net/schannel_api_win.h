#pragma once
// SChannel's and crypt32's functions for the TLS channel. secur32.dll and crypt32.dll are
// not known DLLs: both are loaded at run time from the system folder, never imported.
// Included only by *_win.cpp files, before any other Windows header.

// dwUrlRetrievalTimeout in CERT_CHAIN_PARA; SCH_CREDENTIALS (with subauth.h's
// UNICODE_STRING) in schannel.h.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#define SCHANNEL_USE_BLACKLISTS
#define SECURITY_WIN32

// Winsock before windows.h, windows.h before the rest, subauth.h before schannel.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <subauth.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <string>

#include "shell/scoped_handle.h"
#include "shell/system_library_win.h"

namespace quor {

struct TSchannelApi {
  TSystemLibrary secur32{L"secur32.dll"};
  TSystemLibrary crypt32{L"crypt32.dll"};
  PSecurityFunctionTableW sspi = nullptr;
  decltype(&CertGetCertificateChain) GetCertificateChain = nullptr;
  decltype(&CertVerifyCertificateChainPolicy) VerifyChainPolicy = nullptr;
  decltype(&CertFreeCertificateChain) FreeCertificateChain = nullptr;
  decltype(&CertFreeCertificateContext) FreeCertificateContext = nullptr;
  decltype(&CertFindExtension) FindExtension = nullptr;
  decltype(&CryptDecodeObjectEx) DecodeObject = nullptr;

  TSchannelApi();
  bool Complete() const;
};

// The functions, looked up once (thread-safe); throws TTlsError when the system lacks one.
const TSchannelApi& SchannelApi();

// The process's one credentials handle, made on first use (thread-safe): client side, TLS
// 1.2 or later, no client certificate, the server's certificate left to the caller. Throws
// TTlsError when SChannel gives none; the next call tries again.
CredHandle* SchannelCredentials();

// The system's text for an SSPI status, with its code.
std::string SecurityStatusText(SECURITY_STATUS status);

struct TCertificateTraits {
  using Handle = PCCERT_CONTEXT;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle certificate) { SchannelApi().FreeCertificateContext(certificate); }
};
using TScopedCertificate = TScopedHandle<TCertificateTraits>;

}  // namespace quor
