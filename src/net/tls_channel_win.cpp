// TLS through SChannel (SSPI), loaded from the system folder (schannel_api_win.h). SChannel
// is told to leave the server's certificate alone (Wine's would not check it anyway):
// server_certificate_win.h judges it, so Windows and Wine refuse the same servers.
//
// SChannel works on buffers only: this file moves the bytes between them and the TSocket,
// so every wait is the socket's own (bounded, and cut by Stop()).

// Before any other Windows header.
#include "net/schannel_api_win.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/server_certificate_win.h"
#include "net/tls_channel.h"
#include "net/wait_limit.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// What is received and not yet decrypted: a whole record of any size a server may send,
// and room to take in more than one per receive.
constexpr size_t kReceiveBuffer = 64 * 1024;
constexpr size_t kMaxHostLength = 253;
// A handshake step that takes no new bytes must end after a few rounds; SChannel never
// needs this many.
constexpr int kMaxRoundsWithoutInput = 16;
constexpr ULONG kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM;

// A security context, deleted when it has been made.
class TSecurityContext {
 public:
  TSecurityContext() = default;
  ~TSecurityContext() {
    if (held_) SchannelApi().sspi->DeleteSecurityContext(&handle_);
  }
  TSecurityContext(const TSecurityContext&) = delete;
  TSecurityContext& operator=(const TSecurityContext&) = delete;

  CtxtHandle* Get() { return &handle_; }
  // The first InitializeSecurityContext call made it.
  void Hold() { held_ = true; }

 private:
  CtxtHandle handle_{};
  bool held_ = false;
};

// A token SSPI writes into memory of its own (ISC_REQ_ALLOCATE_MEMORY), given back when done.
class TOutputToken {
 public:
  TOutputToken() = default;
  ~TOutputToken() {
    if (buffer_.pvBuffer) SchannelApi().sspi->FreeContextBuffer(buffer_.pvBuffer);
  }
  TOutputToken(const TOutputToken&) = delete;
  TOutputToken& operator=(const TOutputToken&) = delete;

  SecBufferDesc* Desc() { return &desc_; }
  const void* Data() const { return buffer_.pvBuffer; }
  size_t Size() const { return buffer_.pvBuffer ? buffer_.cbBuffer : 0; }

 private:
  SecBuffer buffer_{0, SECBUFFER_TOKEN, nullptr};
  SecBufferDesc desc_{SECBUFFER_VERSION, 1, &buffer_};
};

class TSchannelChannel final : public TNetChannel {
 public:
  explicit TSchannelChannel(TSocket socket) : socket_(std::move(socket)) {}
  TSchannelChannel(const TSchannelChannel&) = delete;
  TSchannelChannel& operator=(const TSchannelChannel&) = delete;
  ~TSchannelChannel() override { SendCloseNotify(); }

  void Handshake(const std::string& host, int timeout_ms, bool offer_http2);

  void SendAll(const void* data, size_t size, int timeout_ms) override;
  size_t Receive(void* buffer, size_t size, int timeout_ms) override;
  void Stop() override { socket_.Stop(); }
  TSocket& Socket() override { return socket_; }
  bool Readable(int timeout_ms) override;
  bool SpeaksHttp2() const override { return http2_; }

 private:
  // Whether the server chose HTTP/2 of the protocols offered.
  bool ChoseHttp2();
  // Feeds what was received to InitializeSecurityContext until it reports the handshake
  // done, sending what it answers: the handshake itself, and the messages TLS 1.3 servers
  // send after it.
  void Negotiate(const TWaitLimit& limit, bool need_input);
  void VerifyServer(const std::string& host, const std::optional<std::string>& address,
                    const TWaitLimit& limit);
  void ReadConnectionSizes();
  // Decrypts the next record of what was received; false when it has not all arrived.
  bool Decrypt(const TWaitLimit& limit);
  // Receives more after what is kept; false when the server has closed the connection.
  bool ReceiveMore(const TWaitLimit& limit, const char* what);
  // Keeps only the bytes SSPI left unused (`extra` is its SECBUFFER_EXTRA, if any).
  void KeepExtra(const SecBuffer* extra);
  void SendToken(const TOutputToken& token, const TWaitLimit& limit, const char* what);
  void CheckUsable(const char* what) const;
  void SendCloseNotify() noexcept;

  TSocket socket_;
  TSecurityContext context_;
  std::wstring target_;  // the name sent to the server; empty for an address literal
  SecPkgContext_StreamSizes sizes_{};
  bool tls13_ = false;
  std::vector<char> received_ = std::vector<char>(kReceiveBuffer);
  size_t received_size_ = 0;
  std::vector<char> plain_;  // decrypted and not yet handed out, from plain_taken_ on
  size_t plain_taken_ = 0;
  std::vector<char> sealed_;  // one record on its way out
  bool established_ = false;
  bool http2_ = false;
  bool ended_ = false;
  // After a failure the TLS state is unknown: every later operation fails too.
  bool broken_ = false;
};

void TSchannelChannel::Handshake(const std::string& host, int timeout_ms, bool offer_http2) {
  if (host.empty() || host.size() > kMaxHostLength || host.find('\0') != std::string::npos)
    throw TTlsError("TLS handshake failed: not a host name: " + host.substr(0, kMaxHostLength));
  const TSchannelApi& api = SchannelApi();
  const std::optional<std::string> address = AddressBytes(host);
  // An address literal is not sent as the server name (SNI carries names only).
  if (!address) target_ = Utf8ToWide(host);
  const TWaitLimit limit = TWaitLimit::AllWaits(timeout_ms);
  try {
    ULONG attributes = 0;
    TOutputToken hello;
    // The protocols offered (ALPN), as SChannel takes them: one list of length-prefixed
    // names after the list's kind and length, the whole after its own length.
    static constexpr unsigned char kProtocols[] = {2,   'h', '2', 8,   'h', 't',
                                                   't', 'p', '/', '1', '.', '1'};
    std::vector<unsigned char> offer(sizeof(unsigned long) + sizeof(SEC_APPLICATION_PROTOCOL_LIST) +
                                     sizeof kProtocols);
    auto* protocols = reinterpret_cast<SEC_APPLICATION_PROTOCOLS*>(offer.data());
    SEC_APPLICATION_PROTOCOL_LIST& list = protocols->ProtocolLists[0];
    list.ProtoNegoExt = SecApplicationProtocolNegotiationExt_ALPN;
    list.ProtocolListSize = sizeof kProtocols;
    std::memcpy(list.ProtocolList, kProtocols, sizeof kProtocols);
    protocols->ProtocolListsSize = static_cast<unsigned long>(
        offsetof(SEC_APPLICATION_PROTOCOL_LIST, ProtocolList) + sizeof kProtocols);
    SecBuffer offer_buffer{static_cast<ULONG>(sizeof(unsigned long) + protocols->ProtocolListsSize),
                           SECBUFFER_APPLICATION_PROTOCOLS, offer.data()};
    SecBufferDesc offer_desc{SECBUFFER_VERSION, 1, &offer_buffer};
    const SECURITY_STATUS status = api.sspi->InitializeSecurityContextW(
        SchannelCredentials(), nullptr, target_.empty() ? nullptr : target_.data(), kRequestFlags,
        0, 0, offer_http2 ? &offer_desc : nullptr, 0, context_.Get(), hello.Desc(), &attributes,
        nullptr);
    if (status != SEC_I_CONTINUE_NEEDED)
      throw TTlsError("TLS handshake failed: " + SecurityStatusText(status));
    context_.Hold();
    SendToken(hello, limit, "TLS handshake");
    Negotiate(limit, true);
    ReadConnectionSizes();
    VerifyServer(host, address, limit);
    http2_ = offer_http2 && ChoseHttp2();
  } catch (...) {
    broken_ = true;
    throw;
  }
  established_ = true;
}

bool TSchannelChannel::ChoseHttp2() {
  SecPkgContext_ApplicationProtocol chosen{};
  // A system whose SChannel cannot negotiate says so here: HTTP/1.1 then.
  if (SchannelApi().sspi->QueryContextAttributesW(context_.Get(), SECPKG_ATTR_APPLICATION_PROTOCOL,
                                                  &chosen) != SEC_E_OK)
    return false;
  return chosen.ProtoNegoStatus == SecApplicationProtocolNegotiationStatus_Success &&
         chosen.ProtoNegoExt == SecApplicationProtocolNegotiationExt_ALPN &&
         chosen.ProtocolIdSize == 2 && chosen.ProtocolId[0] == 'h' && chosen.ProtocolId[1] == '2';
}

bool TSchannelChannel::Readable(int timeout_ms) {
  CheckUsable("receive");
  if (plain_taken_ < plain_.size() || received_size_ > 0 || ended_) return true;
  return socket_.WaitReadable(timeout_ms);
}

void TSchannelChannel::Negotiate(const TWaitLimit& limit, bool need_input) {
  const TSchannelApi& api = SchannelApi();
  ULONG flags = kRequestFlags;
  int rounds_without_input = 0;
  for (;;) {
    if (need_input) {
      if (!ReceiveMore(limit, "TLS handshake"))
        throw TTlsError("TLS handshake failed: the server closed the connection");
      rounds_without_input = 0;
    } else if (++rounds_without_input > kMaxRoundsWithoutInput) {
      throw TTlsError("TLS handshake failed: it makes no progress");
    }
    SecBuffer input[2] = {{static_cast<ULONG>(received_size_), SECBUFFER_TOKEN, received_.data()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input_desc{SECBUFFER_VERSION, 2, input};
    TOutputToken answer;
    ULONG attributes = 0;
    const SECURITY_STATUS status = api.sspi->InitializeSecurityContextW(
        SchannelCredentials(), context_.Get(), target_.empty() ? nullptr : target_.data(), flags, 0,
        0, &input_desc, 0, nullptr, answer.Desc(), &attributes, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      need_input = true;
      continue;
    }
    // The server asks for a client certificate: go on without one, once.
    if (status == SEC_I_INCOMPLETE_CREDENTIALS && !(flags & ISC_REQ_USE_SUPPLIED_CREDS)) {
      flags |= ISC_REQ_USE_SUPPLIED_CREDS;
      need_input = false;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED)
      throw TTlsError("TLS handshake failed: " + SecurityStatusText(status));
    SendToken(answer, limit, "TLS handshake");
    KeepExtra(input[1].BufferType == SECBUFFER_EXTRA ? &input[1] : nullptr);
    if (status == SEC_E_OK) return;
    need_input = received_size_ == 0;
  }
}

void TSchannelChannel::ReadConnectionSizes() {
  const TSchannelApi& api = SchannelApi();
  if (const SECURITY_STATUS status =
          api.sspi->QueryContextAttributesW(context_.Get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
      status != SEC_E_OK)
    throw TTlsError("TLS handshake failed: " + SecurityStatusText(status));
  // What a record carries and adds stays well within the receive buffer.
  if (sizes_.cbMaximumMessage == 0 || sizes_.cbMaximumMessage > 32 * 1024 ||
      sizes_.cbHeader > 4096 || sizes_.cbTrailer > 4096)
    throw TTlsError("TLS handshake failed: SChannel reports record sizes out of range");
  sealed_.resize(size_t{sizes_.cbHeader} + sizes_.cbMaximumMessage + sizes_.cbTrailer);

  // Wine's SChannel ignores the protocols the credentials rule out: the version is checked
  // again here.
  SecPkgContext_ConnectionInfo info{};
  if (const SECURITY_STATUS status =
          api.sspi->QueryContextAttributesW(context_.Get(), SECPKG_ATTR_CONNECTION_INFO, &info);
      status != SEC_E_OK)
    throw TTlsError("TLS handshake failed: " + SecurityStatusText(status));
  constexpr DWORD kOutdated =
      SP_PROT_SSL2_CLIENT | SP_PROT_SSL3_CLIENT | SP_PROT_TLS1_0_CLIENT | SP_PROT_TLS1_1_CLIENT;
  if (info.dwProtocol & kOutdated)
    throw TTlsError("TLS handshake failed: the server speaks only an outdated TLS version");
  tls13_ = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT) != 0;
}

void TSchannelChannel::VerifyServer(const std::string& host,
                                    const std::optional<std::string>& address,
                                    const TWaitLimit& limit) {
  PCCERT_CONTEXT received = nullptr;
  if (SchannelApi().sspi->QueryContextAttributesW(context_.Get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT,
                                                  &received) != SEC_E_OK ||
      !received)
    throw TTlsError("TLS handshake failed: the server sent no certificate");
  const TScopedCertificate certificate(received);
  // Windows may fetch a missing issuer or root: within what is left of the handshake's time.
  VerifyServerCertificate(certificate.Get(), host, address, limit.NextMs("TLS handshake"));
}

bool TSchannelChannel::ReceiveMore(const TWaitLimit& limit, const char* what) {
  if (received_size_ == received_.size()) {
    if (!established_) throw TTlsError("TLS handshake failed: a record longer than TLS allows");
    throw TSocketError(std::string(what) + ": a TLS record longer than TLS allows");
  }
  const size_t got = socket_.Receive(received_.data() + received_size_,
                                     received_.size() - received_size_, limit.NextMs(what));
  received_size_ += got;
  return got > 0;
}

void TSchannelChannel::KeepExtra(const SecBuffer* extra) {
  if (!extra || extra->cbBuffer == 0 || extra->cbBuffer > received_size_) {
    received_size_ = 0;
    return;
  }
  // The unused bytes are the last ones of what was handed in.
  std::memmove(received_.data(), received_.data() + received_size_ - extra->cbBuffer,
               extra->cbBuffer);
  received_size_ = extra->cbBuffer;
}

void TSchannelChannel::SendToken(const TOutputToken& token, const TWaitLimit& limit,
                                 const char* what) {
  if (token.Size() > 0) socket_.SendAll(token.Data(), token.Size(), limit.NextMs(what));
}

void TSchannelChannel::CheckUsable(const char* what) const {
  if (broken_) throw TSocketError(std::string(what) + ": the TLS connection failed earlier");
}

void TSchannelChannel::SendAll(const void* data, size_t size, int timeout_ms) {
  CheckUsable("send");
  const TSchannelApi& api = SchannelApi();
  const auto* bytes = static_cast<const char*>(data);
  try {
    while (size > 0) {
      const size_t piece = std::min<size_t>(size, sizes_.cbMaximumMessage);
      char* header = sealed_.data();
      char* body = header + sizes_.cbHeader;
      std::memcpy(body, bytes, piece);
      SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, header},
                              {static_cast<ULONG>(piece), SECBUFFER_DATA, body},
                              {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, body + piece},
                              {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
      if (const SECURITY_STATUS status = api.sspi->EncryptMessage(context_.Get(), 0, &desc, 0);
          status != SEC_E_OK)
        throw TSocketError("send: TLS: " + SecurityStatusText(status));
      const size_t record = size_t{buffers[0].cbBuffer} + buffers[1].cbBuffer + buffers[2].cbBuffer;
      if (record > sealed_.size()) throw TSocketError("send: TLS: a record larger than its room");
      socket_.SendAll(sealed_.data(), record, timeout_ms);
      bytes += piece;
      size -= piece;
    }
  } catch (...) {
    broken_ = true;
    throw;
  }
}

bool TSchannelChannel::Decrypt(const TWaitLimit& limit) {
  SecBuffer buffers[4] = {{static_cast<ULONG>(received_size_), SECBUFFER_DATA, received_.data()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status =
      SchannelApi().sspi->DecryptMessage(context_.Get(), &desc, 0, nullptr);
  if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED)
    throw TSocketError("receive: TLS: " + SecurityStatusText(status));
  const SecBuffer* extra = nullptr;
  for (const SecBuffer& buffer : buffers) {
    // The plain bytes lie inside received_: taken before the unused ones move.
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0 && buffer.pvBuffer &&
        buffer.cbBuffer <= received_size_) {
      const auto* plain = static_cast<const char*>(buffer.pvBuffer);
      plain_.assign(plain, plain + buffer.cbBuffer);
      plain_taken_ = 0;
    }
    if (buffer.BufferType == SECBUFFER_EXTRA) extra = &buffer;
  }
  KeepExtra(extra);
  if (status == SEC_I_CONTEXT_EXPIRED) ended_ = true;  // the server's close_notify
  if (status == SEC_I_RENEGOTIATE) {
    // TLS 1.3 sends messages after the handshake (session tickets, key updates), which
    // SChannel takes through InitializeSecurityContext. An older server asking for a new
    // handshake is refused: its certificate could change under a running transfer.
    if (!tls13_) throw TTlsError("TLS handshake failed: the server asks to renegotiate");
    Negotiate(limit, received_size_ == 0);
  }
  return true;
}

size_t TSchannelChannel::Receive(void* buffer, size_t size, int timeout_ms) {
  CheckUsable("receive");
  if (size == 0) return 0;
  const TWaitLimit limit = TWaitLimit::EachWait(timeout_ms);
  try {
    for (;;) {
      if (plain_taken_ < plain_.size()) {
        const size_t count = std::min(size, plain_.size() - plain_taken_);
        std::memcpy(buffer, plain_.data() + plain_taken_, count);
        plain_taken_ += count;
        return count;
      }
      if (ended_) return 0;
      if (received_size_ > 0 && Decrypt(limit)) continue;
      if (!ReceiveMore(limit, "receive")) {
        // A connection that ends between records ends the stream, as a plain one would; the
        // HTTP layer knows how long the answer should have been. One that ends inside a
        // record was cut off.
        if (received_size_ > 0)
          throw TSocketError("receive: the connection ended inside a TLS record", TNetFault::Cut);
        ended_ = true;
        return 0;
      }
    }
  } catch (...) {
    broken_ = true;
    throw;
  }
}

// A close_notify only when it costs nothing: one small record into a send buffer that has
// room for it; no wait of any length.
void TSchannelChannel::SendCloseNotify() noexcept {
  if (!established_ || broken_ || ended_) return;
  try {
    const TSchannelApi& api = SchannelApi();
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer control{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control_desc{SECBUFFER_VERSION, 1, &control};
    if (api.sspi->ApplyControlToken(context_.Get(), &control_desc) != SEC_E_OK) return;
    TOutputToken notify;
    ULONG attributes = 0;
    const SECURITY_STATUS status = api.sspi->InitializeSecurityContextW(
        SchannelCredentials(), context_.Get(), target_.empty() ? nullptr : target_.data(),
        kRequestFlags, 0, 0, nullptr, 0, nullptr, notify.Desc(), &attributes, nullptr);
    if ((status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED) && notify.Size() > 0)
      socket_.SendAll(notify.Data(), notify.Size(), 0);
  } catch (...) {
    // The connection is going away either way.
  }
}

}  // namespace

std::unique_ptr<TNetChannel> StartTls(TSocket socket, const std::string& host, int timeout_ms,
                                      bool offer_http2) {
  auto channel = std::make_unique<TSchannelChannel>(std::move(socket));
  channel->Handshake(host, timeout_ms, offer_http2);
  return channel;
}

}  // namespace quor
