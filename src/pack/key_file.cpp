/*
 * Makes and reads the secret key file, leaving the file access to CreatePrivateFile and
 * ReadPrivateFile. Both directions hold the key's text in a TWipedText, whose destructor clears it
 * on a throw as well as on a return.
 */
#include "pack/key_file.h"

#include <stdexcept>

#include "pack/private_file.h"
#include "trust/sodium_library.h"

namespace quor {
namespace {

// Wipes the text of a key file from memory when it goes, as TSecretKey does with the key.
class TWipedText {
 public:
  explicit TWipedText(std::string text) : text_(std::move(text)) {}
  ~TWipedText() { WipeMemory(text_.data(), text_.size()); }
  // A copy would put the key's text in a second buffer; without copies there is one owner to wipe
  // it.
  TWipedText(const TWipedText&) = delete;
  TWipedText& operator=(const TWipedText&) = delete;

  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

TSecretKey CreateKeyFile(const std::string& path) {
  TSecretKey key = TSecretKey::Generate();
  const TWipedText text(key.FormatFile());
  try {
    CreatePrivateFile(path, text.Text());
  } catch (const TAlreadyExistsError& error) {
    throw TAlreadyExistsError(std::string(error.what()) +
                              ": a key file is never overwritten; choose another name");
  }
  return key;
}

TSecretKey ReadKeyFile(const std::string& path) {
  // Outside the try, so errors from reading go up unchanged and only parse errors gain the prefix
  // below.
  const TWipedText text(ReadPrivateFile(path, kMaxKeyFileBytes));
  try {
    return TSecretKey::ParseFile(text.Text());
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot use the key file \"" + path + "\": " + error.what());
  }
}

std::string PublicKeyElement(const TPublicKey& key) {
  return "<public_key>" + FormatPublicKey(key) + "</public_key>";
}

}  // namespace quor
