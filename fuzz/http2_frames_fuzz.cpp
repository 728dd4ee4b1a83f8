// The client's HTTP/2 connection reading what a server sends: each input is everything a
// server sends after its opening settings, on a connection with three streams under way,
// fed in pieces the way receives bring them (the first byte of the input sets their size),
// with the client's own frames taken in between. Whatever comes, the connection either
// goes on or is lost with an error, every stream ends once, and an answer is handed over
// only after its head.
#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_check.h"
#include "net/http2_connection.h"
#include "net/http_response_head.h"

namespace {

class TCheckedStream final : public quor::THttp2Stream {
 public:
  void OnHead(int status, const quor::THttpFields& fields) override {
    QUOR_FUZZ_CHECK(!headed);
    QUOR_FUZZ_CHECK(status >= 200 && status <= 999);
    QUOR_FUZZ_CHECK(fields.size() <= quor::kMaxHttpHeaderLines);
    headed = true;
    // A stream that refuses what it was given is reset; the connection goes on.
    if (status == 599) throw std::runtime_error("refused");
  }
  void OnData(const uint8_t*, size_t size) override {
    QUOR_FUZZ_CHECK(headed);
    body += size;
  }
  bool headed = false;
  size_t body = 0;
  int ended = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64 * 16;
  ++data;
  --size;
  quor::THttp2Connection connection(nullptr, 1000);
  TCheckedStream streams[3];
  for (TCheckedStream& stream : streams)
    connection.Start(stream,
                     {{":method", "GET"},
                      {":scheme", "https"},
                      {":authority", "host"},
                      {":path", "/a.lzma"},
                      {"range", "bytes=8192-"}},
                     60000, std::nullopt);
  const auto count = [&](const std::vector<quor::THttp2Closed>& closed) {
    for (const quor::THttp2Closed& each : closed) {
      QUOR_FUZZ_CHECK(each.Stream >= streams && each.Stream < streams + 3);
      auto* stream = static_cast<TCheckedStream*>(each.Stream);
      ++stream->ended;
      QUOR_FUZZ_CHECK(each.Failure || stream->headed);
    }
  };
  static const uint8_t kServerSettings[9] = {0, 0, 0, 4, 0, 0, 0, 0, 0};
  try {
    (void)connection.TakeOutput();
    count(connection.Feed(kServerSettings, sizeof kServerSettings));
    for (size_t at = 0; at < size; at += piece) {
      count(connection.Feed(data + at, std::min(piece, size - at)));
      (void)connection.TakeOutput();
    }
  } catch (const quor::THttpProtocolError&) {
  } catch (const quor::TSocketError&) {
  }
  count(connection.Abandon(std::make_exception_ptr(quor::TSocketError("lost"))));
  for (const TCheckedStream& stream : streams) QUOR_FUZZ_CHECK(stream.ended == 1);
  QUOR_FUZZ_CHECK(connection.Open() == 0);
  return 0;
}
