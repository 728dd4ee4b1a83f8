// Signing and checking published files: every change to the file, its terms or the
// signature is caught, and each refusal says which check failed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {
namespace {

constexpr int64_t kNow = 1'800'000'000;
const std::string kList =
    "<list><archive filename=\"a.dat\" original=\"1\" size=\"1\" checksum=\"2\"/></list>\n";

struct TSigner {
  TSecretKey Key = TSecretKey::Generate();
  std::vector<TPublicKey> Trusted{Key.PublicKey()};

  std::string Sign(const std::string& content, uint64_t serial = 10, int64_t expires = 0,
                   TSignedKind kind = TSignedKind::PatchList) const {
    return SignContent(content, {.Kind = kind, .Serial = serial, .Expires = expires}, Key);
  }
  TSignatureVerdict Check(const std::string& content, const std::string& signature,
                          uint64_t lowest_serial = 0,
                          TSignedKind kind = TSignedKind::PatchList) const {
    return CheckSignature(content, signature, kind, Trusted, lowest_serial, kNow).Verdict;
  }
};

// Replaces the value of one "name value" line of a signature file.
std::string WithLine(std::string signature, const std::string& name, const std::string& value) {
  const size_t start = signature.find("\n" + name + " ") + 1;
  const size_t end = signature.find('\n', start);
  return signature.replace(start, end - start, name + " " + value);
}

TEST(FileSignature, SignedFileChecksAndGivesItsTerms) {
  const TSigner signer;
  const std::string signature = signer.Sign(kList, 42, kNow + 60);
  const TSignatureCheck check =
      CheckSignature(kList, signature, TSignedKind::PatchList, signer.Trusted, 42, kNow);
  EXPECT_EQ(check.Verdict, TSignatureVerdict::Valid);
  EXPECT_EQ(check.Terms.Serial, 42u);
  EXPECT_EQ(check.Terms.Expires, kNow + 60);
  // Line endings changed in transfer (an FTP upload in text mode) still check.
  std::string crlf;
  for (const char c : signature) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(signer.Check(kList, crlf, 42), TSignatureVerdict::Valid);
}

TEST(FileSignature, EveryChangeIsRefusedWithItsReason) {
  const TSigner signer;
  const TSigner stranger;
  const std::string signature = signer.Sign(kList);
  std::string one_byte = kList;
  one_byte[10] ^= 1;
  struct TCase {
    const char* what;
    std::string content;
    std::string signature;
    TSignatureVerdict verdict;
  };
  const TCase cases[] = {
      {"file changed by one byte", one_byte, signature, TSignatureVerdict::Forged},
      {"file cut short", kList.substr(0, kList.size() - 1), signature, TSignatureVerdict::Forged},
      {"signed by another key", kList, stranger.Sign(kList), TSignatureVerdict::UnknownKey},
      {"another key written over the signer's", kList,
       WithLine(signature, "key", FormatPublicKey(stranger.Key.PublicKey())),
       TSignatureVerdict::UnknownKey},
      {"serial raised", kList, WithLine(signature, "serial", "11"), TSignatureVerdict::Forged},
      {"expiry added", kList,
       WithLine(signature, "serial", "10\nexpires " + std::to_string(kNow + 100)),
       TSignatureVerdict::Forged},
      {"an options document's signature", kList, signer.Sign(kList, 10, 0, TSignedKind::Options),
       TSignatureVerdict::WrongKind},
      {"kind rewritten", kList,
       WithLine(signer.Sign(kList, 10, 0, TSignedKind::Options), "kind", "patchlist"),
       TSignatureVerdict::Forged},
      {"empty", kList, "", TSignatureVerdict::Malformed},
      {"an HTML error page", kList, "<html><body>Not Found</body></html>",
       TSignatureVerdict::Malformed},
      {"signature bytes cut", kList, WithLine(signature, "signature", "AAAA"),
       TSignatureVerdict::Malformed},
      {"serial with a sign", kList, WithLine(signature, "serial", "+10"),
       TSignatureVerdict::Malformed},
      {"serial past 64 bits", kList, WithLine(signature, "serial", "99999999999999999999"),
       TSignatureVerdict::Malformed},
      {"unknown kind", kList, WithLine(signature, "kind", "news"), TSignatureVerdict::Malformed},
      {"text after the signature", kList, signature + "more\n", TSignatureVerdict::Malformed},
      {"larger than a signature file", kList, signature + std::string(2000, '\n'),
       TSignatureVerdict::Malformed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(signer.Check(c.content, c.signature), c.verdict);
  }
}

TEST(FileSignature, OlderSerialsAndPastExpiriesAreRefused) {
  const TSigner signer;
  EXPECT_EQ(signer.Check(kList, signer.Sign(kList, 10), 10), TSignatureVerdict::Valid);
  EXPECT_EQ(signer.Check(kList, signer.Sign(kList, 9), 10), TSignatureVerdict::RolledBack);
  EXPECT_EQ(signer.Check(kList, signer.Sign(kList, 10, kNow + 1)), TSignatureVerdict::Valid);
  EXPECT_EQ(signer.Check(kList, signer.Sign(kList, 10, kNow)), TSignatureVerdict::Expired);
}

TEST(FileSignature, AnyOfSeveralKeysMaySign) {
  const TSigner old_key;
  const TSigner new_key;
  const std::vector<TPublicKey> both{old_key.Key.PublicKey(), new_key.Key.PublicKey()};
  for (const TSigner* signer : {&old_key, &new_key}) {
    EXPECT_EQ(
        CheckSignature(kList, signer->Sign(kList), TSignedKind::PatchList, both, 0, kNow).Verdict,
        TSignatureVerdict::Valid);
  }
  EXPECT_EQ(CheckSignature(kList, old_key.Sign(kList), TSignedKind::PatchList, {}, 0, kNow).Verdict,
            TSignatureVerdict::UnknownKey);
}

TEST(SigningKeys, SecretKeyFileRoundTripsAndRefusesDamage) {
  const TSecretKey key = TSecretKey::Generate();
  const std::string file = key.FormatFile();
  const TSecretKey read = TSecretKey::ParseFile(file);
  EXPECT_EQ(read.Bytes(), key.Bytes());
  EXPECT_EQ(read.PublicKey(), key.PublicKey());

  std::string damaged = file;
  damaged[damaged.size() - 10] = damaged[damaged.size() - 10] == 'A' ? 'B' : 'A';
  EXPECT_THROW(TSecretKey::ParseFile(damaged), std::runtime_error);
  EXPECT_THROW(TSecretKey::ParseFile(FormatPublicKey(key.PublicKey())), std::runtime_error);
  EXPECT_THROW(TSecretKey::ParseFile(""), std::runtime_error);
}

TEST(SigningKeys, PublicKeyTextIsStrictBase64OfThirtyTwoBytes) {
  const TPublicKey key = TSecretKey::Generate().PublicKey();
  const std::string text = FormatPublicKey(key);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_EQ(ParsePublicKey(text), key);
  EXPECT_EQ(ParsePublicKey("\n  " + text + "  \r\n"), key);  // as written in a document
  for (const std::string& bad : {std::string(), text.substr(0, 43), text + "AAAA",
                                 "!" + text.substr(1), std::string(44, '=')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParsePublicKey(bad));
  }
}

}  // namespace
}  // namespace quor
