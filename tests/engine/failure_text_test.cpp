#include "engine/failure_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quor {
namespace {

TDownloadFailure Insecure(TTlsFault why) {
  TDownloadFailure failure;
  failure.Kind = TDownloadFault::Network;
  failure.Net = TNetFault::Insecure;
  failure.Tls = why;
  failure.Detail = "TLS handshake failed: the server speaks only an outdated TLS version";
  return failure;
}

TDownloadFailure Status(int status) {
  TDownloadFailure failure;
  failure.Kind = TDownloadFault::HttpStatus;
  failure.HttpStatus = status;
  return failure;
}

TEST(FailureText, TheSecurityReasonIsToldAndOutranksWhatAMirrorSaidAfter) {
  EXPECT_EQ(WithSecurityReason("Error", Insecure(TTlsFault::OtherName)),
            "Error (certificate is for another name)");
  EXPECT_EQ(WithSecurityReason("Error", Insecure(TTlsFault::Expired)),
            "Error (certificate has expired)");
  EXPECT_EQ(WithSecurityReason("Error", Insecure(TTlsFault::Untrusted)),
            "Error (certificate is not trusted)");
  EXPECT_EQ(WithSecurityReason("Error", Insecure(TTlsFault::Handshake)),
            "Error (TLS handshake failed: the server speaks only an outdated TLS version)");
  EXPECT_EQ(WithSecurityReason("Error", Status(404)), "Error");

  // The primary refused its certificate, the mirror had no such file: the player hears of
  // the certificate.
  EXPECT_EQ(SecurityReason(MoreTelling(Insecure(TTlsFault::Expired), Status(404))),
            "certificate has expired");
  EXPECT_EQ(SecurityReason(MoreTelling(Status(404), Insecure(TTlsFault::Untrusted))),
            "certificate is not trusted");
  EXPECT_EQ(MoreTelling(Status(404), Status(503)).HttpStatus, 503);
}

}  // namespace
}  // namespace quor
