#pragma once
// A client folder published on a test server the way the operator's packer publishes it:
// one .lzma archive per file and the patch list, under one folder of the server.

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "patch/patch_item.h"
#include "support/http_test_server.h"
#include "trust/file_signature.h"

namespace quor::test {

// The patch list entry of one file as the packer makes it (with its strong hash);
// `archive` receives the file's .lzma archive.
TPatchItem PackFile(const std::string& name, const std::string& bytes, std::string& archive);

class TPublishedClient {
 public:
  // Serves under `folder` (for example "/patch/").
  TPublishedClient(THttpTestServer& server, std::string folder);

  // Adds or replaces a file (relative name with backslashes) and publishes again.
  void SetFile(const std::string& name, const std::string& bytes);
  // The same for many files, published once.
  void SetFiles(const std::map<std::string, std::string>& files);
  void RemoveFile(const std::string& name);
  // The Last-Modified date of the patch list (an HTTP date); changes with every Publish
  // unless fixed here.
  void SetListDate(const std::string& http_date);
  // Serves the patch list as given instead of the generated one, as a new publication.
  void SetRawList(const std::string& xml);
  // Serves the archive of `name` broken (its CRC-32 differs from the list's).
  void CorruptArchive(const std::string& name);
  // Serves for `name` an archive of other content, forged so that the archive, and the
  // file it unpacks to, have the listed size and CRC-32: only the strong hash tells.
  void ForgeArchive(const std::string& name);

  // From now on, a file's versions are kept, and every publication lists, for each file,
  // a delta of `form` from each of its earlier versions (served beside its archive).
  void PublishDeltas(TDeltaForm form = TDeltaForm::Zstd);
  // How a delta of `name` from the version `base` is served from the next publication on.
  enum class TDeltaFault {
    None,
    Missing,      // listed, but the server has none (404)
    Corrupt,      // damaged on the server: its CRC-32 is not the listed one
    WrongResult,  // listed with its own CRC-32, but it gives other content
    Interrupted,  // the connection drops half way through it, every time
  };
  void SetDeltaFault(const std::string& name, const std::string& base, TDeltaFault fault);
  // The server path of the delta of `name` from `base`.
  std::string DeltaPath(const std::string& name, const std::string& base) const;

  // From the next publication on, signs the list with `key` (the caller keeps it alive)
  // under `terms`; nullptr: publishes without a signature.
  void SignWith(const TSecretKey* key,
                TSignatureTerms terms = {
                    .Kind = TSignedKind::PatchList, .Serial = 1, .Expires = 0});
  // Serves `text` as the list's signature until the next publication.
  void SetRawSignature(const std::string& text);
  // The list and its signature as last published, and its date.
  const std::string& ListBytes() const { return list_bytes_; }
  const std::string& ListDate() const { return list_date_; }
  std::string SignatureUrl() const;

  // Publishes `name` with an archive that is listed with its own right CRC-32 but cannot
  // be unpacked (its data is cut short).
  void SetUndecodableFile(const std::string& name, const std::string& bytes);

  // A published file's content.
  const std::string& Bytes(const std::string& name) const { return files_.at(name); }
  std::string ListUrl() const;
  std::string ArchivePath(const std::string& name) const;  // the server path

  // From now on the list is served as nginx with gzip_static serves a packer's folder: a
  // request with its date as If-Modified-Since gets 304, one that accepts gzip gets the
  // list compressed.
  void ServeListLikeNginx();

  // How the archives of the next publications are served; each gets its own body.
  test::TScriptedResponse ArchiveShape;

 private:
  void Publish();
  void RouteList(TScriptedResponse list);
  // The delta of the client's form that turns `base` into `target`.
  std::string DeltaOf(const std::string& base, const std::string& target) const;
  // The date of the next publication (the fixed one when set).
  std::string NextListDate();

  THttpTestServer& server_;
  std::string folder_;
  std::map<std::string, std::string> files_;
  std::map<std::string, size_t> cut_archives_;  // name -> archive bytes kept
  bool deltas_ = false;
  TDeltaForm delta_form_ = TDeltaForm::Zstd;
  std::map<std::string, std::vector<std::string>> versions_;  // name -> earlier contents
  std::map<std::pair<std::string, std::string>, TDeltaFault> delta_faults_;
  std::string list_date_;
  int generation_ = 0;
  bool fixed_date_ = false;
  bool like_nginx_ = false;
  const TSecretKey* key_ = nullptr;
  TSignatureTerms terms_;
  std::string list_bytes_;
};

}  // namespace quor::test
