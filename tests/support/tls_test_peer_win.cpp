#include <windows.h>

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "support/root_store/root_store.h"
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

}  // namespace

// The test authority in the current user's Root store, taken out again at the end.
struct TTlsTestPeer::TImpl {
  std::map<TTlsServer, uint16_t> ports;
  std::string authority;  // PEM, once it is in the store

  TImpl() = default;
  TImpl(const TImpl&) = delete;
  TImpl& operator=(const TImpl&) = delete;
  ~TImpl() {
    if (authority.empty()) return;
    try {
      RemoveFromRootStore(authority);
    } catch (const std::exception&) {
      // The store cannot be opened: nothing to take out.
    }
  }

  void TrustAuthority(const std::string& pem) {
    AddToRootStore(pem);
    authority = pem;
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
