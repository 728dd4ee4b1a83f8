/*
 * Makes and checks signature texts that bind a file's bytes to a kind, a serial and an expiry.
 * SignContent and CheckSignature both go through StartMessage, which hashes the terms and then the
 * content, so the two agree only while SignedTerms gives the same bytes on both sides. A check
 * parses the text strictly, compares kind and key, verifies the signature and only then judges
 * serial and expiry. The key written in the text merely selects among the keys the caller passes.
 */
#include "trust/file_signature.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <stdexcept>

#include <sodium.h>

#include "trust/base64.h"
#include "trust/sodium_library.h"

namespace quor {
namespace {

constexpr std::string_view kFileHeader = "QuorUpdater signature 1";
// What the signature covers ahead of the file's bytes.
constexpr std::string_view kSignedHeader = "QuorUpdater signed file 1\n";

using TSignatureBytes = std::array<uint8_t, crypto_sign_BYTES>;

struct TParsedSignature {
  TSignatureTerms Terms;
  TPublicKey Key;
  TSignatureBytes Signature{};
};

// The expiry is written here even when it is 0, though the signature text leaves that line out.
// The closing line break keeps the terms apart from the content that follows.
std::string SignedTerms(const TSignatureTerms& terms) {
  std::string text(kSignedHeader);
  text += "kind ";
  text += SignedKindName(terms.Kind);
  text += "\nserial " + std::to_string(terms.Serial);
  text += "\nexpires " + std::to_string(terms.Expires) + "\n";
  return text;
}

// The multi-part form of Ed25519 (Ed25519ph): a large file is not copied to be signed.
void StartMessage(crypto_sign_state& state, const TSignatureTerms& terms,
                  std::string_view content) {
  const std::string head = SignedTerms(terms);
  crypto_sign_init(&state);
  crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(head.data()), head.size());
  crypto_sign_update(&state, reinterpret_cast<const unsigned char*>(content.data()),
                     content.size());
}

bool ParseNumber(std::string_view text, uint64_t& value) {
  // One spelling per number: "0" passes, "07" does not. Nineteen digits fit uint64_t whatever they
  // are.
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so "12a" is refused by the
  // comparison of `end`.
  return error == std::errc() && end == text.data() + text.size();
}

std::optional<TSignedKind> ParseKind(std::string_view text) {
  for (const TSignedKind kind :
       {TSignedKind::PatchList, TSignedKind::Options, TSignedKind::Updater}) {
    if (SignedKindName(kind) == text) return kind;
  }
  return std::nullopt;
}

// Splits off the next line ("\n" or "\r\n"); false at the end of the text.
bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  // Without a line break the rest of the text is the last line.
  const size_t end = text.find('\n');
  line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

// "name value" with the name expected; the value, or nullopt.
std::optional<std::string_view> Field(std::string_view line, std::string_view name) {
  // "serial " passes with an empty value, which is left to the value's own parser.
  if (line.size() <= name.size() || !line.starts_with(name) || line[name.size()] != ' ')
    return std::nullopt;
  return line.substr(name.size() + 1);
}

// The order of lines is fixed: header, kind, serial, an optional expiry, key, signature. A line
// that is missing, unknown or out of place refuses the whole text.
std::optional<TParsedSignature> ParseSignatureFile(std::string_view text) {
  if (text.size() > static_cast<size_t>(kMaxSignatureFileBytes)) return std::nullopt;
  TParsedSignature parsed;
  std::string_view line;
  if (!NextLine(text, line) || line != kFileHeader) return std::nullopt;

  std::optional<std::string_view> value;
  if (!NextLine(text, line) || !(value = Field(line, "kind"))) return std::nullopt;
  const std::optional<TSignedKind> kind = ParseKind(*value);
  if (!kind) return std::nullopt;
  parsed.Terms.Kind = *kind;

  if (!NextLine(text, line) || !(value = Field(line, "serial")) ||
      !ParseNumber(*value, parsed.Terms.Serial))
    return std::nullopt;

  if (!NextLine(text, line)) return std::nullopt;
  // This line may already be the key, so another is read only after an expiry. A written 0 is
  // refused, because no expiry is expressed by leaving the line out.
  if ((value = Field(line, "expires"))) {
    uint64_t expires = 0;
    if (!ParseNumber(*value, expires) || expires == 0) return std::nullopt;
    parsed.Terms.Expires = static_cast<int64_t>(expires);
    if (!NextLine(text, line)) return std::nullopt;
  }

  if (!(value = Field(line, "key"))) return std::nullopt;
  const std::optional<TPublicKey> key = ParsePublicKey(*value);
  // Formatting the key again must give the same text, so a second spelling of the same key is
  // refused.
  if (!key || *value != FormatPublicKey(*key)) return std::nullopt;
  parsed.Key = *key;

  if (!NextLine(text, line) || !(value = Field(line, "signature"))) return std::nullopt;
  if (!FromBase64(*value, parsed.Signature.data(), parsed.Signature.size())) return std::nullopt;

  // Nothing but empty lines may follow.
  while (NextLine(text, line)) {
    if (!line.empty()) return std::nullopt;
  }
  return parsed;
}

}  // namespace

// These names are part of the signed bytes, so changing one makes earlier signatures of that kind
// fail. ParseKind compares against them too, which keeps writing and reading in step.
std::string_view SignedKindName(TSignedKind kind) {
  switch (kind) {
    case TSignedKind::PatchList:
      return "patchlist";
    case TSignedKind::Options:
      return "options";
    case TSignedKind::Updater:
      return "updater";
  }
  return "";
}

std::string SignContent(std::string_view content, const TSignatureTerms& terms,
                        const TSecretKey& key) {
  // Zero stands for no expiry; a minus sign would give a text that ParseNumber refuses.
  if (terms.Expires < 0) throw std::invalid_argument("a signature's expiry cannot be negative");
  RequireSodium();
  crypto_sign_state state;
  StartMessage(state, terms, content);
  TSignatureBytes signature{};
  crypto_sign_final_create(&state, signature.data(), nullptr, key.Bytes().data());
  std::string text(kFileHeader);
  text += "\nkind ";
  text += SignedKindName(terms.Kind);
  text += "\nserial " + std::to_string(terms.Serial) + "\n";
  if (terms.Expires != 0) text += "expires " + std::to_string(terms.Expires) + "\n";
  text += "key " + FormatPublicKey(key.PublicKey()) + "\n";
  text += "signature " + ToBase64(signature.data(), signature.size()) + "\n";
  return text;
}

TSignatureCheck CheckSignature(std::string_view content, std::string_view signature_file,
                               TSignedKind kind, const std::vector<TPublicKey>& keys,
                               uint64_t lowest_serial, int64_t now) {
  RequireSodium();
  TSignatureCheck check;
  std::optional<TParsedSignature> parsed = ParseSignatureFile(signature_file);
  // A text that does not parse keeps the verdict a new TSignatureCheck starts with.
  if (!parsed) return check;
  // Filled in before the signature is verified: with WrongKind, UnknownKey or Forged, the terms
  // are only what the text claims.
  check.Terms = parsed->Terms;
  if (parsed->Terms.Kind != kind) {
    check.Verdict = TSignatureVerdict::WrongKind;
  } else if (std::find(keys.begin(), keys.end(), parsed->Key) == keys.end()) {
    check.Verdict = TSignatureVerdict::UnknownKey;
  } else {
    crypto_sign_state state;
    StartMessage(state, parsed->Terms, content);
    // Serial and expiry count only once the signature covers them. The lowest serial itself
    // passes: with 5, serial 5 is accepted and 4 is rolled back. The moment of expiry is already
    // too late: with 1000, a `now` of 999 passes and 1000 does not.
    if (crypto_sign_final_verify(&state, parsed->Signature.data(), parsed->Key.Bytes.data()) != 0) {
      check.Verdict = TSignatureVerdict::Forged;
    } else if (parsed->Terms.Serial < lowest_serial) {
      check.Verdict = TSignatureVerdict::RolledBack;
    } else if (parsed->Terms.Expires != 0 && now >= parsed->Terms.Expires) {
      check.Verdict = TSignatureVerdict::Expired;
    } else {
      check.Verdict = TSignatureVerdict::Valid;
    }
  }
  return check;
}

// C++20 fixes the epoch of system_clock at 1970 in UTC, so the count means the same on every
// platform.
int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace quor
