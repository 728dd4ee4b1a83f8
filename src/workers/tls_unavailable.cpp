// Until the system TLS is wired in: https:// requests fail with a clear message.
#include "workers/tls_channel.h"

namespace quor {

std::unique_ptr<TNetChannel> StartTls(TSocket, const std::string&, int) {
  throw TTlsError("TLS is not available in this build");
}

}  // namespace quor
