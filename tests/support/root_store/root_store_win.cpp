#include <windows.h>

#include <wincrypt.h>

#include <stdexcept>
#include <vector>

#include "root_store.h"
#include "shell/system_library_win.h"
#include "shell/win_error_win.h"

namespace quor::test {
namespace {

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

  TCrypt32() {
    if (!(OpenStore && CloseStore && AddEncoded && CreateCertificate && FreeCertificate && Find &&
          Delete && Control && FromText))
      throw std::runtime_error("crypt32.dll lacks a function");
  }

  std::vector<BYTE> Der(const std::string& pem) const {
    DWORD size = 0;
    if (!FromText(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                  &size, nullptr, nullptr))
      throw std::runtime_error("not a PEM certificate");
    std::vector<BYTE> der(size);
    if (!FromText(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                  &size, nullptr, nullptr))
      throw std::runtime_error("not a PEM certificate");
    der.resize(size);
    return der;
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

void AddToRootStore(const std::string& pem) {
  const TCrypt32 crypt32;
  std::vector<BYTE> der = crypt32.Der(pem);
  const TRootStore root(crypt32);
  // Wine adds it without a word; Windows asks the user first, so this wants Wine or
  // someone at the screen.
  if (!crypt32.AddEncoded(root.Get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                          CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
    throw std::runtime_error("cannot add the certificate to Root: " +
                             SystemErrorText(GetLastError()));
}

void RemoveFromRootStore(const std::string& pem) {
  const TCrypt32 crypt32;
  std::vector<BYTE> der = crypt32.Der(pem);
  const TRootStore root(crypt32);
  PCCERT_CONTEXT certificate =
      crypt32.CreateCertificate(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (!certificate) return;
  if (PCCERT_CONTEXT found =
          crypt32.Find(root.Get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, certificate, nullptr))
    crypt32.Delete(found);  // frees `found` too
  crypt32.FreeCertificate(certificate);
  root.Commit();
}

}  // namespace quor::test
