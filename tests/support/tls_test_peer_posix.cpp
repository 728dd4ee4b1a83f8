/*
 * Sets up the native test servers in a fixed order: a script run in bash makes the certificates,
 * SSL_CERT_FILE is pointed at the authority, and then one server is started for each kind. The
 * servers live in a map inside the peer, so destroying the peer stops them all.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

#include "support/tls_test_peer.h"
#include "support/tls_test_server_posix.h"

extern char** environ;

namespace quor::test {
namespace {

// tests/support/make-test-ca writes the certificates into DIR, once per build tree.
void MakeCertificates(const std::string& dir) {
  // posix_spawnp takes pointers to non-const characters, so the arguments are kept in writable
  // strings that outlive the call.
  std::string shell = "bash";
  std::string script = QUOR_MAKE_TEST_CA;
  std::string target = dir;
  char* arguments[] = {shell.data(), script.data(), target.data(), nullptr};
  pid_t pid = 0;
  if (const int error = posix_spawnp(&pid, "bash", nullptr, nullptr, arguments, environ);
      error != 0)
    throw std::runtime_error("cannot start bash for " + script);
  int status = 0;
  // A signal can interrupt the wait before the script ends; only EINTR is worth another try.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("lost " + script);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(script + " " + dir + " failed");
}

}  // namespace

struct TTlsTestPeer::TImpl {
  std::map<TTlsServer, std::unique_ptr<TTlsTestServer>> servers;
};

TTlsTestPeer::TTlsTestPeer(std::unique_ptr<TImpl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the header because unique_ptr needs the complete TImpl to delete
// it.
TTlsTestPeer::~TTlsTestPeer() = default;

std::unique_ptr<TTlsTestPeer> TTlsTestPeer::Start(std::string&) {
  const std::string dir = QUOR_TEST_CA_DIR;
  MakeCertificates(dir);
  // OpenSSL reads the variable when the process's client context is made, at its first
  // handshake.
  ::setenv("SSL_CERT_FILE", (dir + "/ca.pem").c_str(), 1);

  auto impl = std::make_unique<TImpl>();
  struct TKind {
    TTlsServer server;
    const char* certificate;
    bool only_tls11;
  };
  // Good and OnlyTls11 share one certificate, so they differ only in the protocol version.
  const TKind kinds[] = {{TTlsServer::Good, "server", false},
                         {TTlsServer::OtherName, "other-name", false},
                         {TTlsServer::Expired, "expired", false},
                         {TTlsServer::Untrusted, "untrusted", false},
                         {TTlsServer::OnlyTls11, "server", true}};
  for (const TKind& kind : kinds) {
    const std::string base = dir + "/" + kind.certificate;
    impl->servers[kind.server] =
        std::make_unique<TTlsTestServer>(base + ".pem", base + ".key", kind.only_tls11);
  }
  return std::make_unique<TTlsTestPeer>(std::move(impl));
}

uint16_t TTlsTestPeer::Port(TTlsServer server) const {
  return impl_->servers.at(server)->Port();
}

}  // namespace quor::test
