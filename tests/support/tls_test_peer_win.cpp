#include <windows.h>

#include <wincrypt.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "shell/system_library_win.h"
#include "shell/win_error_win.h"
#include "support/temp_dir.h"
#include "support/tls_test_peer.h"

namespace quor::test {
namespace {

// A host path ("/tmp/x") as Wine shows it: the host's root is drive Z:.
std::string FromHostPath(std::string path) {
  if (path.empty() || path.front() != '/') return path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return "Z:" + path;
}

uint16_t ReadPort(const std::string& path) {
  const int port = std::atoi(ReadFileBytes(path).c_str());
  if (port <= 0 || port > 65535) throw std::runtime_error("no port in " + path);
  return static_cast<uint16_t>(port);
}

// crypt32.dll is no known DLL: loaded from the system folder, as the program does.
struct TCrypt32 {
  TSystemLibrary library{L"crypt32.dll"};
  decltype(&CertOpenStore) OpenStore = library.Function<decltype(OpenStore)>("CertOpenStore");
  decltype(&CertCloseStore) CloseStore = library.Function<decltype(CloseStore)>("CertCloseStore");
  decltype(&CertAddEncodedCertificateToStore) AddEncoded =
      library.Function<decltype(AddEncoded)>("CertAddEncodedCertificateToStore");
  decltype(&CertCreateCertificateContext) CreateCertificate =
      library.Function<decltype(CreateCertificate)>("CertCreateCertificateContext");
  decltype(&CertFreeCertificateContext) FreeCertificate =
      library.Function<decltype(FreeCertificate)>("CertFreeCertificateContext");
  decltype(&CertFindCertificateInStore) Find =
      library.Function<decltype(Find)>("CertFindCertificateInStore");
  decltype(&CertDeleteCertificateFromStore) Delete =
      library.Function<decltype(Delete)>("CertDeleteCertificateFromStore");
  decltype(&CertControlStore) Control = library.Function<decltype(Control)>("CertControlStore");
  decltype(&CryptStringToBinaryA) FromText =
      library.Function<decltype(FromText)>("CryptStringToBinaryA");

  bool Complete() const {
    return OpenStore && CloseStore && AddEncoded && CreateCertificate && FreeCertificate && Find &&
           Delete && Control && FromText;
  }
};

// The current user's Root store, open for as long as this lives. A chain engine sees only
// what is in the registry, and Wine writes a change there when its store closes (an
// addition) or is told to (a removal): every change goes through a store of its own.
class TRootStore {
 public:
  explicit TRootStore(const TCrypt32& crypt32)
      : crypt32_(crypt32),
        store_(crypt32.OpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                 L"Root")) {
    if (!store_) throw std::runtime_error("cannot open Root: " + SystemErrorText(GetLastError()));
  }
  ~TRootStore() { crypt32_.CloseStore(store_, 0); }
  TRootStore(const TRootStore&) = delete;
  TRootStore& operator=(const TRootStore&) = delete;

  HCERTSTORE Get() const { return store_; }
  void Commit() const {
    crypt32_.Control(store_, CERT_STORE_CTRL_COMMIT_FORCE_FLAG, CERT_STORE_CTRL_COMMIT, nullptr);
  }

 private:
  const TCrypt32& crypt32_;
  HCERTSTORE store_;
};

}  // namespace

// The test authority in the current user's Root store, taken out again at the end.
struct TTlsTestPeer::TImpl {
  std::map<TTlsServer, uint16_t> ports;
  TCrypt32 crypt32;
  std::vector<BYTE> authority;  // DER, once it is in the store

  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  ~TImpl() {
    if (authority.empty()) return;
    try {
      const TRootStore root(crypt32);
      PCCERT_CONTEXT certificate = crypt32.CreateCertificate(X509_ASN_ENCODING, authority.data(),
                                                             static_cast<DWORD>(authority.size()));
      if (!certificate) return;
      if (PCCERT_CONTEXT found = crypt32.Find(root.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                              certificate, nullptr))
        crypt32.Delete(found);  // frees `found` too
      crypt32.FreeCertificate(certificate);
      root.Commit();
    } catch (const std::exception&) {
      // The store cannot be opened: nothing to take out.
    }
  }

  void TrustAuthority(const std::string& pem) {
    if (!crypt32.Complete()) throw std::runtime_error("crypt32.dll lacks a function");
    DWORD size = 0;
    if (!crypt32.FromText(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                          nullptr, &size, nullptr, nullptr))
      throw std::runtime_error("the test authority is no PEM certificate");
    std::vector<BYTE> der(size);
    if (!crypt32.FromText(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                          der.data(), &size, nullptr, nullptr))
      throw std::runtime_error("the test authority is no PEM certificate");
    der.resize(size);
    const TRootStore root(crypt32);
    // Wine adds it without a word; Windows asks the user first, so this test wants Wine or
    // someone at the screen.
    if (!crypt32.AddEncoded(root.Get(), X509_ASN_ENCODING, der.data(), size,
                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
      throw std::runtime_error("cannot add the test authority to Root: " +
                               SystemErrorText(GetLastError()));
    authority = std::move(der);
  }
};

TTlsTestPeer::TTlsTestPeer(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
TTlsTestPeer::~TTlsTestPeer() = default;

std::unique_ptr<TTlsTestPeer> TTlsTestPeer::Start(std::string& why_not) {
  const char* fixture = std::getenv("QUOR_NGINX_DIR");
  if (!fixture || !*fixture) {
    why_not =
        "QUOR_NGINX_DIR is not set: start a server with 'QUOR_NGINX_TLS=1 "
        "scripts/nginx-fixture start DIR' and set QUOR_NGINX_DIR=DIR (ctest does both)";
    return nullptr;
  }
  const std::string dir = FromHostPath(fixture);
  auto impl = std::make_unique<TImpl>();
  const std::pair<TTlsServer, const char*> kinds[] = {
      {TTlsServer::Good, "tls-port"},
      {TTlsServer::OtherName, "tls-other-name-port"},
      {TTlsServer::Expired, "tls-expired-port"},
      {TTlsServer::Untrusted, "tls-untrusted-port"},
      {TTlsServer::OnlyTls11, "tls-outdated-port"}};
  for (const auto& [server, file] : kinds) impl->ports[server] = ReadPort(dir + "\\" + file);
  impl->TrustAuthority(ReadFileBytes(dir + "\\tls\\ca.pem"));
  return std::make_unique<TTlsTestPeer>(std::move(impl));
}

uint16_t TTlsTestPeer::Port(TTlsServer server) const {
  return impl_->ports.at(server);
}

}  // namespace quor::test
