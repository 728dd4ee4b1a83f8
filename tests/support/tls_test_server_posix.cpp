#include "support/tls_test_server_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>

#include "support/loopback_listener_posix.h"

namespace quor::test {
namespace {

constexpr size_t kMaxHead = 16 * 1024;
constexpr size_t kMaxBody = 64 * 1024 * 1024;
// A client that stops in the middle holds the server this long at most.
constexpr time_t kIoTimeoutSeconds = 30;

struct TSslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

std::string Lower(std::string text) {
  // tolower is defined only for unsigned char values and EOF, so a negative char must be converted
  // first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Reads on until `buffer` holds a whole request head and moves the head into `head`; false
// when the client has ended the connection or sends an overlong head.
bool ReadHead(SSL* ssl, std::string& buffer, std::string& head) {
  for (;;) {
    if (const size_t end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      // Keeps the line break of the last header, which HeaderValue needs to find where that value
      // ends. What follows the blank line stays in `buffer` as the start of the body or of the
      // next request.
      head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      return true;
    }
    // Checked before each read, so the buffer can pass the limit by up to one chunk before the
    // client is dropped.
    if (buffer.size() > kMaxHead) return false;
    char chunk[4096];
    const int got = SSL_read(ssl, chunk, sizeof chunk);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(got));
  }
}

// The value of the header `name` (lower case), empty when there is none.
std::string HeaderValue(const std::string& head, const std::string& name) {
  const std::string lower = Lower(head);
  // The line break in front ties the match to the start of a line, so neither the request line nor
  // the tail of a longer header name can match. Lowering keeps the length, so positions found in
  // `lower` hold in `head` too.
  const size_t at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) return {};
  // Skips the line break, the name and the colon: for "connection" that is 10 + 3 = 13 characters.
  size_t begin = at + name.size() + 3;
  const size_t end = head.find("\r\n", begin);
  while (begin < end && head[begin] == ' ') ++begin;
  return head.substr(begin, end - begin);
}

bool WriteAll(SSL* ssl, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // SSL_write takes its length as an int, so long answers go out in pieces of at most 1 MiB.
    const int piece = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
    const int sent = SSL_write(ssl, bytes.data() + done, piece);
    if (sent <= 0) return false;
    done += static_cast<size_t>(sent);
  }
  return true;
}

}  // namespace

TTlsTestServer::TTlsTestServer(const std::string& certificate_file, const std::string& key_file,
                               bool only_tls11)
    : context_(SSL_CTX_new(TLS_server_method())) {
  if (!context_ ||
      SSL_CTX_use_certificate_chain_file(context_.get(), certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load " + certificate_file + " and " + key_file);
  if (only_tls11) {
    // TLS 1.1 needs the old digests, which only security level 0 allows.
    SSL_CTX_set_security_level(context_.get(), 0);
    SSL_CTX_set_cipher_list(context_.get(), "DEFAULT@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_1_VERSION);
    SSL_CTX_set_max_proto_version(context_.get(), TLS1_1_VERSION);
  } else {
    SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
  }

  listener_ = ListenOnLoopback(port_);
  stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) throw std::runtime_error("cannot make an eventfd");
  thread_ = std::thread([this] { Serve(); });
}

TTlsTestServer::~TTlsTestServer() {
  // Must be set before the lock is taken below. Serve checks it under the same mutex before
  // publishing a connection, so either Serve sees the flag or this thread sees the connection to
  // shut down.
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_.Get(), &one, sizeof one);
  {
    std::lock_guard lock(connection_mutex_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
  }
  thread_.join();
}

void TTlsTestServer::Serve() {
  // A client that has gone away must not end the test process with SIGPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask applies to this thread alone; a write to a closed connection then fails with an error
  // instead.
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  while (!stopping_) {
    pollfd fds[2] = {{listener_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    TScopedFd connection(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) continue;
    const timeval limit{kIoTimeoutSeconds, 0};
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    {
      std::lock_guard lock(connection_mutex_);
      if (stopping_) return;
      connection_ = connection.Get();
    }
    Answer(connection.Get());
    std::lock_guard lock(connection_mutex_);
    // Cleared before `connection` closes the descriptor at the end of the loop body, so the
    // destructor cannot shut down a number that has since been reused.
    connection_ = -1;
  }
}

void TTlsTestServer::Answer(int connection) {
  // SSL_set_fd does not take over the descriptor: Serve still closes it after the SSL object is
  // gone.
  const std::unique_ptr<SSL, TSslFree> ssl(SSL_new(context_.get()));
  if (!ssl || SSL_set_fd(ssl.get(), connection) != 1) return;
  // A client that refuses the certificate, or speaks no TLS, ends here.
  if (SSL_accept(ssl.get()) != 1) return;
  // Lives across requests, because one read may bring in the beginning of the next request.
  std::string buffer;
  std::string head;
  while (!stopping_ && ReadHead(ssl.get(), buffer, head)) {
    const size_t method_end = head.find(' ');
    const size_t path_end = head.find(' ', method_end + 1);
    if (method_end == std::string::npos || path_end == std::string::npos) return;
    const std::string method = head.substr(0, method_end);
    const std::string path = head.substr(method_end + 1, path_end - method_end - 1);
    const bool close = Lower(HeaderValue(head, "connection")) == "close";
    const bool upload = path.rfind("/upload/", 0) == 0;

    std::string status = "404 Not Found";
    std::string body;
    if (method == "PUT" && upload) {
      const std::string length_text = HeaderValue(head, "content-length");
      // Nine digits at most keep stoul within range; the size limit itself is checked after the
      // conversion.
      if (length_text.empty() || length_text.size() > 9 ||
          length_text.find_first_not_of("0123456789") != std::string::npos)
        return;
      const size_t length = std::stoul(length_text);
      if (length > kMaxBody) return;
      while (buffer.size() < length) {
        char chunk[64 * 1024];
        const int got = SSL_read(ssl.get(), chunk, sizeof chunk);
        if (got <= 0) return;
        buffer.append(chunk, static_cast<size_t>(got));
      }
      // Only `length` bytes belong to this body; anything after them is left for the next
      // ReadHead.
      stored_[path] = buffer.substr(0, length);
      buffer.erase(0, length);
      status = "201 Created";
    } else if (method == "GET" && stored_.count(path)) {
      status = "200 OK";
      // erase returns how many entries it removed, so deleting an unknown path falls through and
      // keeps the 404.
      body = stored_[path];
    } else if (method == "DELETE" && stored_.erase(path)) {
      status = "204 No Content";
    } else if (method != "GET" && method != "DELETE") {
      status = "405 Not Allowed";
    }
    std::string answer = "HTTP/1.1 " + status + "\r\n";
    // A 204 answer has no body and must not carry a Content-Length.
    if (status.rfind("204", 0) != 0)
      answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (close) answer += "Connection: close\r\n";
    answer += "\r\n" + body;
    if (!WriteAll(ssl.get(), answer)) return;
    if (close) {
      SSL_shutdown(ssl.get());
      return;
    }
  }
}

}  // namespace quor::test
