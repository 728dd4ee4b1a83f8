/*
 * Serves a fixed map of paths to bodies over TLS and HTTP/2 from a single thread. Serve accepts a
 * connection and hands it to Answer, which does the handshake and then moves bytes between the SSL
 * object and an nghttp2 session. While it takes in bytes, nghttp2 calls back into TConnection,
 * which collects the request's fields and queues the response; it asks for the body later, while
 * sending. mutex_ guards connection_ and last_range_, which other threads touch too; the file map
 * is const and read without it.
 */
#include "support/http2_test_server_posix.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "support/loopback_listener_posix.h"

namespace quor::test {
namespace {

// Applies to each blocking read or write of a connection, so a silent client holds up the only
// serving thread for a bounded time per call.
constexpr time_t kIoTimeoutSeconds = 30;

struct TSslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Both protocol lists are in ALPN wire form, each name after its length byte, hence the 2 before
// "h2". The return value has to be checked, because without a match OpenSSL still points chosen at
// a fallback.
int ChooseHttp2(SSL*, const unsigned char** out, unsigned char* out_size, const unsigned char* in,
                unsigned int in_size, void*) {
  static const unsigned char kHttp2[] = {2, 'h', '2'};
  unsigned char* chosen = nullptr;
  if (SSL_select_next_proto(&chosen, out_size, kHttp2, sizeof kHttp2, in, in_size) !=
      OPENSSL_NPN_NEGOTIATED)
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  *out = chosen;
  return SSL_TLSEXT_ERR_OK;
}

}  // namespace

// One connection's requests, by stream.
struct THttp2TestServer::TConnection {
  // Body is already cut to the part to send, and Sent counts the bytes of it handed to nghttp2.
  // Entries stay until the connection ends.
  struct TRequest {
    std::string Path;
    std::string Range;
    std::string Body;
    size_t Sent = 0;
  };
  THttp2TestServer& Server;
  std::map<int32_t, TRequest> Requests;

  // Runs once per field; the first one creates the stream's entry. HTTP/2 field names are lower
  // case, so an exact comparison is enough.
  static int OnHeader(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                      size_t name_size, const uint8_t* value, size_t value_size, uint8_t,
                      void* user) {
    auto& self = *static_cast<TConnection*>(user);
    const std::string field(reinterpret_cast<const char*>(name), name_size);
    TRequest& request = self.Requests[frame->hd.stream_id];
    if (field == ":path") request.Path.assign(reinterpret_cast<const char*>(value), value_size);
    if (field == "range") request.Range.assign(reinterpret_cast<const char*>(value), value_size);
    return 0;
  }

  // nghttp2 calls this while it sends, until it sees the EOF flag. With room for 16384 bytes, a
  // body of 40000 goes out as 16384, 16384 and 7232, the last with EOF; an empty body sets EOF on
  // the first call.
  static ssize_t ReadBody(nghttp2_session*, int32_t stream_id, uint8_t* buffer, size_t size,
                          uint32_t* flags, nghttp2_data_source*, void* user) {
    auto& self = *static_cast<TConnection*>(user);
    TRequest& request = self.Requests[stream_id];
    const size_t count = std::min(size, request.Body.size() - request.Sent);
    std::memcpy(buffer, request.Body.data() + request.Sent, count);
    request.Sent += count;
    if (request.Sent == request.Body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(count);
  }

  // Acts on a HEADERS frame that also ends the stream, which is a request without a body. nghttp2
  // reports the frame after its fields, so Path and Range are complete here.
  static int OnFrame(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    auto& self = *static_cast<TConnection*>(user);
    if (frame->hd.type != NGHTTP2_HEADERS || !(frame->hd.flags & NGHTTP2_FLAG_END_STREAM)) return 0;
    TRequest& request = self.Requests[frame->hd.stream_id];
    ++self.Server.requests_;
    std::string status = "404";
    size_t from = 0;
    if (const auto file = self.Server.files_.find(request.Path); file != self.Server.files_.end()) {
      status = "200";
      if (!request.Range.empty()) {
        std::lock_guard lock(self.Server.mutex_);
        self.Server.last_range_ = request.Range;
        // For "bytes=5-" the text after '=' is "5-", and stoul stops at the dash, giving 5.
        from = std::stoul(request.Range.substr(request.Range.find('=') + 1));
        status = "206";
      }
      // substr throws when the start lies past the end, so the start is clamped to the file's
      // size.
      request.Body = file->second.substr(std::min(from, file->second.size()));
    }
    const std::string length = std::to_string(request.Body.size());
    // The body is the file's tail, so start plus length gives the full size: a 10-byte file from 4
    // leaves 6 bytes and "bytes 4-9/10".
    const std::string range = "bytes " + std::to_string(from) + "-" +
                              std::to_string(from + request.Body.size() - 1) + "/" +
                              std::to_string(from + request.Body.size());
    std::vector<nghttp2_nv> fields;
    // The entries point into the strings, which must live until the submit call; with
    // NGHTTP2_NV_FLAG_NONE nghttp2 then keeps copies of its own.
    const auto add = [&](const char* name, const std::string& value) {
      fields.push_back({reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                        reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
                        std::strlen(name), value.size(), NGHTTP2_NV_FLAG_NONE});
    };
    add(":status", status);
    add("content-length", length);
    if (status == "206") add("content-range", range);
    nghttp2_data_provider body{};
    body.read_callback = ReadBody;
    // This only queues the response; the send loop in Answer writes it out.
    nghttp2_submit_response(session, frame->hd.stream_id, fields.data(), fields.size(), &body);
    return 0;
  }
};

THttp2TestServer::THttp2TestServer(const std::string& certificate_file, const std::string& key_file,
                                   std::map<std::string, std::string> files)
    : context_(SSL_CTX_new(TLS_server_method())), files_(std::move(files)) {
  if (!context_ ||
      SSL_CTX_use_certificate_chain_file(context_.get(), certificate_file.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context_.get(), key_file.c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load " + certificate_file + " and " + key_file);
  SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
  SSL_CTX_set_alpn_select_cb(context_.get(), ChooseHttp2, nullptr);
  listener_ = ListenOnLoopback(port_);
  stop_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) throw std::runtime_error("cannot make an eventfd");
  // Started last, since Serve uses the context, the listener and the eventfd at once. A throw
  // before this leaves no thread to join.
  thread_ = std::thread([this] { Serve(); });
}

THttp2TestServer::~THttp2TestServer() {
  // The flag comes first, then the eventfd wakes a waiting poll, and the shutdown breaks a blocked
  // read or write in Answer. Without these the join could wait for a client.
  stopping_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(stop_.Get(), &one, sizeof one);
  {
    std::lock_guard lock(mutex_);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
  }
  thread_.join();
}

std::string THttp2TestServer::LastRange() const {
  std::lock_guard lock(mutex_);
  return last_range_;
}

void THttp2TestServer::Serve() {
  // Writing to a connection the client has closed raises SIGPIPE in the writing thread, which
  // would by default end the process. Blocked here, it leaves just a failed write.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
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
    ++connections_;
    const timeval limit{kIoTimeoutSeconds, 0};
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(connection.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    {
      std::lock_guard lock(mutex_);
      // Checked under the mutex the destructor takes: either it finds the descriptor published and
      // shuts it down, or the flag is seen here.
      if (stopping_) return;
      connection_ = connection.Get();
    }
    Answer(connection.Get());
    // Cleared while the descriptor is still held, so the destructor cannot shut down a number that
    // has since been reused.
    std::lock_guard lock(mutex_);
    connection_ = -1;
  }
}

void THttp2TestServer::Answer(int connection) {
  std::unique_ptr<SSL, TSslFree> ssl(SSL_new(context_.get()));
  if (!ssl || SSL_set_fd(ssl.get(), connection) != 1 || SSL_accept(ssl.get()) != 1) return;
  // The session keeps a pointer to this as its user data, so it must outlive the session.
  TConnection state{*this, {}};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, TConnection::OnHeader);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, TConnection::OnFrame);
  nghttp2_session* session = nullptr;
  nghttp2_session_server_new(&session, callbacks, &state);
  nghttp2_session_callbacks_del(callbacks);
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, settings, 1);
  // Whatever is queued goes out before each read, because the read blocks and the client may be
  // waiting for those bytes. The first pass sends the settings.
  for (;;) {
    const uint8_t* out = nullptr;
    ssize_t size = 0;
    bool failed = false;
    while ((size = nghttp2_session_mem_send(session, &out)) > 0) {
      if (SSL_write(ssl.get(), out, static_cast<int>(size)) <= 0) failed = true;
      if (failed) break;
    }
    if (failed || size < 0) break;
    if (!nghttp2_session_want_read(session) && !nghttp2_session_want_write(session)) break;
    uint8_t buffer[16384];
    const int got = SSL_read(ssl.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    // OnHeader and OnFrame run inside this call, so new responses are queued by the time the loop
    // sends again.
    if (nghttp2_session_mem_recv(session, buffer, static_cast<size_t>(got)) < 0) break;
  }
  nghttp2_session_del(session);
}

std::unique_ptr<THttp2TestServer> StartHttp2TestServer(std::map<std::string, std::string> files) {
  const std::string base = std::string(QUOR_TEST_CA_DIR) + "/server";
  return std::make_unique<THttp2TestServer>(base + ".pem", base + ".key", std::move(files));
}

}  // namespace quor::test
