/*
 * Checks the signing of single files: how the kind is told from the content, what the signature's
 * terms hold, and how serials grow. Most tests write a file into a temporary folder, sign it with
 * a new key through SignFile, and then check the ".sig" file beside it with the same key. In a
 * published folder the signing also reads and advances the serial record under .quorpack, so a
 * damaged record must stop it before anything is written.
 */
#include "pack/file_signing.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "pack/publication_serial.h"
#include "sample_client.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"

namespace quor {
namespace {
namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

using test::CheckFileSignature;

TEST(InferSignedKind, TellsTheKindFromTheContent) {
  struct TCase {
    const char* what;
    std::string content;
    std::optional<TSignedKind> kind;
  };
  // Contents with zero bytes carry their length, as a C string would end at the first zero. The
  // literal is split after \x7f because the E of "ELF" would otherwise be read as one more hex
  // digit. For XML the root element decides, so <options> further down gives no kind.
  const TCase kCases[] = {
      {"Windows program", std::string("MZ\x90\0\3\0", 6), TSignedKind::Updater},
      {"ELF program",
       std::string("\x7f"
                   "ELF\2\1\1",
                   7),
       TSignedKind::Updater},
      {"options", "<?xml version=\"1.0\"?>\n<!-- ours -->\n<options><uid>a</uid></options>",
       TSignedKind::Options},
      {"options in code page 1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><options><title>\xc8\xe3\xf0\xe0"
       "</title></options>",
       TSignedKind::Options},
      {"patch list",
       "<list><archive filename=\"a\" original=\"0\" size=\"0\" checksum=\"0\"/></list>",
       TSignedKind::PatchList},
      {"another XML document", "<html><body/></html>", std::nullopt},
      {"options named lower down only", "<root><options/></root>", std::nullopt},
      {"not XML", "options", std::nullopt},
      {"broken XML", "<options><uid>", std::nullopt},
      {"ELF cut short",
       "\x7f"
       "EL",
       std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(InferSignedKind(c.content), c.kind);
  }
}

TEST(SignFile, SignsEachFileAsTheKindItsContentTells) {
  const TTempDir temp;
  const TSecretKey key = TSecretKey::Generate();
  const struct {
    const char* name;
    const char* content;
    TSignedKind kind;
  } kFiles[] = {
      {"QuorUpdater.exe", "MZ and a program", TSignedKind::Updater},
      {"options.xml", "<options><uid>a</uid></options>", TSignedKind::Options},
      {"patchlist.xml", "<list/>", TSignedKind::PatchList},
  };
  for (const auto& file : kFiles) {
    SCOPED_TRACE(file.name);
    const std::string path = temp.WriteFile(file.name, file.content);
    const TSignedFile signed_file = SignFile(path, key, std::nullopt, std::nullopt);
    EXPECT_EQ(signed_file.SignaturePath, path + ".sig");
    EXPECT_EQ(signed_file.Terms.Kind, file.kind);
    // With no number of days given the terms hold 0, which means no end: the check below still
    // finds the signature valid.
    EXPECT_EQ(signed_file.Terms.Expires, 0);
    const TSignatureCheck check = CheckFileSignature(path, file.kind, key);
    EXPECT_EQ(check.Verdict, TSignatureVerdict::Valid);
    // The serial read back from the signature file must be the one SignFile reported.
    EXPECT_EQ(check.Terms.Serial, signed_file.Terms.Serial);
  }
}

TEST(SignFile, AGivenKindWinsAndAnUnknownOneIsAskedFor) {
  const TTempDir temp;
  const TSecretKey key = TSecretKey::Generate();
  const std::string path = temp.WriteFile("notes.txt", "plain text");
  // Plain text tells no kind and none is given, so the signing must fail before it leaves a
  // signature file behind.
  EXPECT_THROW(SignFile(path, key, std::nullopt, std::nullopt), TUnknownKindError);
  EXPECT_FALSE(fs::exists(ToFsPath(path + ".sig")));
  SignFile(path, key, TSignedKind::Options, std::nullopt);
  EXPECT_EQ(CheckFileSignature(path, TSignedKind::Options, key).Verdict, TSignatureVerdict::Valid);
}

TEST(SignFile, ExpiresTheGivenNumberOfDaysAfterSigning) {
  const TTempDir temp;
  const TSecretKey key = TSecretKey::Generate();
  const std::string path = temp.WriteFile("options.xml", "<options/>");

  // The clock is read before and after the signing, so the test also holds when a second turns in
  // between. Seven days are 604800 seconds.
  const int64_t before = UnixNow();
  const TSignedFile in_a_week = SignFile(path, key, std::nullopt, 7);
  EXPECT_GE(in_a_week.Terms.Expires, before + 7 * 86400);
  EXPECT_LE(in_a_week.Terms.Expires, UnixNow() + 7 * 86400);
  EXPECT_EQ(CheckFileSignature(path, TSignedKind::Options, key).Verdict, TSignatureVerdict::Valid);

  // With 0 days the end is the second of signing itself, and a check within that same second must
  // already find it expired.
  SignFile(path, key, std::nullopt, 0);
  EXPECT_EQ(CheckFileSignature(path, TSignedKind::Options, key).Verdict,
            TSignatureVerdict::Expired);
  EXPECT_THROW(SignFile(path, key, std::nullopt, kMaxExpiresDays + 1), std::invalid_argument);
}

TEST(SignFile, InAPublishedFolderTheSerialFollowsTheFoldersLast) {
  const TTempDir temp;
  const TSecretKey key = TSecretKey::Generate();
  const std::string path = temp.WriteFile("www\\options.xml", "<options/>");
  // The last serial lies ahead of the clock, as after many signatures in one second.
  const uint64_t ahead = static_cast<uint64_t>(UnixNow()) + 1000;
  temp.WriteFile("www\\.quorpack\\serial", std::to_string(ahead) + "\n");

  // The clock alone would give a serial about 1000 lower. With a last serial of 5000 the two
  // signings give 5001 and 5002, and the record then reads 5002.
  EXPECT_EQ(SignFile(path, key, std::nullopt, std::nullopt).Terms.Serial, ahead + 1);
  EXPECT_EQ(SignFile(path, key, std::nullopt, std::nullopt).Terms.Serial, ahead + 2);
  EXPECT_EQ(ReadFileBytes(temp.File("www\\.quorpack\\serial")), std::to_string(ahead + 2) + "\n");
  EXPECT_EQ(CheckFileSignature(path, TSignedKind::Options, key, ahead + 2).Verdict,
            TSignatureVerdict::Valid);
}

TEST(SignFile, ADamagedSerialRecordStopsTheSigning) {
  const TTempDir temp;
  const TSecretKey key = TSecretKey::Generate();
  const std::string path = temp.WriteFile("www\\options.xml", "<options/>");
  // A record is digits and a line feed. These are empty, without the line feed, with a stray
  // letter, negative, and too large for 64 bits.
  for (const char* record : {"", "12", "12x\n", "-5\n", "99999999999999999999\n"}) {
    SCOPED_TRACE(record);
    const std::string record_path = temp.WriteFile("www\\.quorpack\\serial", record);
    try {
      SignFile(path, key, std::nullopt, std::nullopt);
      ADD_FAILURE() << "signed";
    } catch (const std::runtime_error& error) {
      // The message must name the record file, so the operator knows which file to look at.
      EXPECT_NE(std::string(error.what()).find(record_path), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(ToFsPath(path + ".sig")));
    // The damaged record stays as it was: starting afresh over it could lose the last serial and
    // give out a lower one.
    EXPECT_EQ(ReadFileBytes(record_path), record);
  }
}

// The serial is the larger of the clock and the last serial plus one. At the highest serial there
// is no next one, so the call throws instead of wrapping round.
TEST(NextPublicationSerial, IsTheClockUnlessTheLastWasAsLate) {
  EXPECT_EQ(NextPublicationSerial(std::nullopt, 1700000000), 1700000000u);
  EXPECT_EQ(NextPublicationSerial(1600000000, 1700000000), 1700000000u);
  EXPECT_EQ(NextPublicationSerial(1700000000, 1700000000), 1700000001u);
  EXPECT_EQ(NextPublicationSerial(1800000000, 1700000000), 1800000001u);
  EXPECT_THROW(NextPublicationSerial(kMaxPublicationSerial, 1700000000), std::runtime_error);
}

}  // namespace
}  // namespace quor
