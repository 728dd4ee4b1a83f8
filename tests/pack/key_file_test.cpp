/*
 * Creates secret key files, reads them back, and checks what is refused and how the refusal is
 * worded. One test follows a key the whole way: created, printed as a public_key element, parsed
 * again, read from the file and used for a signature that the printed key verifies. The others
 * make sure that an existing file survives and that error messages name the file but never quote
 * it.
 */
#include "pack/key_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// Writes a key file as only its owner may read it, as keygen leaves one.
std::string WritePrivate(const TTempDir& temp, const std::string& name, const std::string& text) {
  const std::string path = temp.WriteFile(name, text);
  // Where file modes count, ReadKeyFile refuses a key that others may read, and the content cases
  // would then fail with the wrong message.
  fs::permissions(ToFsPath(path), fs::perms::owner_read | fs::perms::owner_write);
  return path;
}

TEST(KeyFile, KeygenLineNamesTheKeyThatTheFileSignsWith) {
  const TTempDir temp;
  const std::string path = temp.File("operator.key");
  const std::string line = PublicKeyElement(CreateKeyFile(path).PublicKey());

  const std::string open = "<public_key>", close = "</public_key>";
  ASSERT_TRUE(line.starts_with(open) && line.ends_with(close)) << line;
  EXPECT_EQ(line.find('\n'), std::string::npos);
  const std::optional<TPublicKey> printed =
      ParsePublicKey(line.substr(open.size(), line.size() - open.size() - close.size()));
  ASSERT_TRUE(printed) << line;
  const TSecretKey read = ReadKeyFile(path);
  EXPECT_EQ(read.PublicKey(), *printed);
  // The terms are serial 1 and no expiry, so the verdict depends only on whether the two keys
  // belong together.
  const std::string signature = SignContent("content", {TSignedKind::Options, 1, 0}, read);
  EXPECT_EQ(
      CheckSignature("content", signature, TSignedKind::Options, {*printed}, 0, UnixNow()).Verdict,
      TSignatureVerdict::Valid);
}

TEST(KeyFile, KeygenNeverOverwritesAFile) {
  const TTempDir temp;
  const std::string path = temp.WriteFile("operator.key", "an older key");
  try {
    CreateKeyFile(path);
    ADD_FAILURE() << "the key was written";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("already exists"), std::string::npos) << error.what();
  }
  EXPECT_EQ(ReadFileBytes(path), "an older key");
}

TEST(KeyFile, RefusesWhatIsNoIntactKeyNamingTheFileAndNotItsContent) {
  const TTempDir temp;
  const std::string genuine = TSecretKey::Generate().FormatFile();
  // The first line tells what the file is and the encoded key follows it. The cases below cut here
  // to damage one part and keep the other.
  const size_t line_end = genuine.find('\n');
  std::string other_half = genuine;
  // A character of the second half (the public key) changed: the halves disagree.
  other_half[genuine.size() - 10] = other_half[genuine.size() - 10] == 'A' ? 'B' : 'A';
  struct TCase {
    const char* what;
    std::string text;
    const char* message_part;
  };
  // The middle rows keep the first line, so the file still counts as a key file and is reported as
  // damaged. The last row holds an intact key followed by line breaks, so only its size can be the
  // reason.
  const TCase kCases[] = {
      {"another file", "secret notes of the operator\n", "not a QuorUpdater secret key file"},
      {"key cut short", genuine.substr(0, genuine.size() - 20), "damaged"},
      {"key not base64", genuine.substr(0, line_end + 1) + "secret notes!\n", "damaged"},
      {"halves disagree", other_half, "damaged"},
      {"far too large", genuine + std::string(kMaxKeyFileBytes, '\n'), "larger than"},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = WritePrivate(temp, "operator.key", c.text);
    try {
      ReadKeyFile(path);
      ADD_FAILURE() << "the key was read";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_EQ(message.find("secret notes"), std::string::npos) << message;
      // The first 20 characters of the encoded key are enough to show whether a message quotes it.
      EXPECT_EQ(message.find(genuine.substr(line_end + 1, 20)), std::string::npos) << message;
    }
  }
  EXPECT_THROW(ReadKeyFile(temp.File("missing.key")), std::runtime_error);
}

}  // namespace
}  // namespace quor
