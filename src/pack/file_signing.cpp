/*
 * Signs one file: reads it whole, settles its kind and expiry, takes a serial and puts the
 * signature in place beside it. SignFile drives the other functions. The content is read once and
 * serves both to tell the kind and to be signed, so the two cannot disagree. The serial joins the
 * terms last, and where it comes from depends on whether the folder holds a work folder.
 */
#include "pack/file_signing.h"

#include <pugixml.hpp>

#include <algorithm>

#include "pack/output_files.h"
#include "pack/pack_tree.h"
#include "pack/publication_serial.h"
#include "pack/replace_file.h"
#include "pack/work_folder.h"
#include "shell/file_stream.h"

namespace quor {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr char kSignatureTempName[] = "signature";

std::string ReadFileToSign(const std::string& path) {
  TFileStream stream(path, TFileMode::ReadDenyWrite);
  // The size is looked at before reading, so a file that is too large is refused before it takes
  // any memory.
  if (stream.Size() > kMaxSignedFileBytes) {
    throw std::runtime_error("\"" + path + "\" is larger than " +
                             std::to_string(kMaxSignedFileBytes >> 20) +
                             " MiB, more than an updater takes");
  }
  return stream.ReadAll();
}

std::optional<TSignedKind> XmlKind(std::string_view content) {
  pugi::xml_document document;
  if (!document.load_buffer(content.data(), content.size(), pugi::parse_minimal))
    return std::nullopt;
  const std::string_view top = document.document_element().name();
  if (top == "options") return TSignedKind::Options;
  if (top == "list") return TSignedKind::PatchList;
  return std::nullopt;
}

}  // namespace

// Serial stays 0 here; SignFile fills it in just before signing.
TSignatureTerms PublicationTerms(TSignedKind kind, int64_t now,
                                 std::optional<uint32_t> expires_days) {
  TSignatureTerms terms{kind, 0, 0};
  // With now = 1000, two days give 1000 + 2 * 86400 = 173800, and 0 days give 1000 itself. With no
  // days given Expires keeps its 0.
  if (expires_days) {
    if (*expires_days > kMaxExpiresDays) {
      throw std::invalid_argument("A signature expires within " + std::to_string(kMaxExpiresDays) +
                                  " days, not " + std::to_string(*expires_days));
    }
    // 0 stands for "never", so an expiry however early is at least the first second.
    terms.Expires = std::max<int64_t>(now + int64_t{*expires_days} * kSecondsPerDay, 1);
  }
  return terms;
}

std::optional<TSignedKind> InferSignedKind(std::string_view content) {
  // The ELF mark is written as two literals because a hex escape takes in every hex digit that
  // follows: in a single literal the E would become part of \x7f.
  if (content.starts_with("MZ") || content.starts_with("\x7f"
                                                       "ELF"))
    return TSignedKind::Updater;
  return XmlKind(content);
}

TSignedFile SignFile(const std::string& path, const TSecretKey& key,
                     std::optional<TSignedKind> kind, std::optional<uint32_t> expires_days) {
  const std::string content = ReadFileToSign(path);
  if (!kind) kind = InferSignedKind(content);
  if (!kind) {
    throw TUnknownKindError("cannot tell what \"" + path +
                            "\" is (not a program, nor an XML document with <options> or <list> "
                            "at the top); name its kind with --kind");
  }
  const int64_t now = UnixNow();
  TSignedFile signed_file{path + std::string(kSignatureSuffix),
                          PublicationTerms(*kind, now, expires_days)};
  const TContainedPath signature = TContainedPath::OfLeaf(signed_file.SignaturePath);
  const auto write_signature = [&](uint64_t serial, const TContainedPath& temp) {
    // The signature is made over these terms, so the serial has to be set before SignContent runs.
    signed_file.Terms.Serial = serial;
    ReplaceFile(temp, signature, SignContent(content, signed_file.Terms, key),
                TDating::LaterSecond);
  };
  // Anything in the work folder's place makes this a published folder: a link there is
  // refused rather than taken for "no work folder".
  if (NameTaken(signature.Sibling(kPackWorkFolderName))) {
    // Lives to the end of the block, so the work folder is still held while the signature is moved
    // into place, not just while the serial is taken.
    const TWorkFolder work(signature.Root);
    write_signature(TakePublicationSerial(work.Path(), work.TempFile("serial"), now),
                    work.TempFile(kSignatureTempName));
  } else {
    write_signature(NextPublicationSerial(std::nullopt, now), FreshNameBeside(signature));
  }
  return signed_file;
}

}  // namespace quor
