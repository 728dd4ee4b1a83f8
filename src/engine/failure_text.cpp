#include "engine/failure_text.h"

namespace quor {

std::string SecurityReason(const TDownloadFailure& failure) {
  if (failure.Kind != TDownloadFault::Network || failure.Net != TNetFault::Insecure) return {};
  switch (failure.Tls) {
    case TTlsFault::Expired:
      return "certificate has expired";
    case TTlsFault::OtherName:
      return "certificate is for another name";
    case TTlsFault::Untrusted:
      return "certificate is not trusted";
    case TTlsFault::Handshake:
      break;
  }
  // The handshake's own account of what went wrong ("TLS handshake failed: ...").
  return failure.Detail.empty() ? std::string("TLS handshake failed") : failure.Detail;
}

const TDownloadFailure& MoreTelling(const TDownloadFailure& earlier,
                                    const TDownloadFailure& later) {
  return !SecurityReason(earlier).empty() && SecurityReason(later).empty() ? earlier : later;
}

std::string WithSecurityReason(const std::string& text, const TDownloadFailure& failure) {
  const std::string reason = SecurityReason(failure);
  return reason.empty() ? text : text + " (" + reason + ")";
}

}  // namespace quor
