/*
 * Keeps named file contents in memory and turns them into what a patch client downloads:
 * compressed archives, optional deltas, a dated list, and its signature or a 404 in its place.
 * Changes to the files, the delta faults, the date or the key are stored first, then Publish
 * rebuilds and routes the whole set from that state. The overrides for a single archive, the list
 * or the signature go straight to the server instead, so a test applies them after its last stored
 * change, because Publish routes its own answers on the same paths.
 */
#include "support/published_client.h"

#include <algorithm>
#include <span>
#include <vector>

#include "codec/diff_delta.h"
#include "codec/gzip_encoder.h"
#include "codec/lzma_encoder.h"
#include "codec/zstd_delta.h"
#include "pack/diff_delta_maker.h"
#include "pack/patch_list_writer.h"
#include "shell/text_utils.h"
#include "support/test_data.h"

namespace quor::test {
namespace {

std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

TPatchItem PackFile(const std::string& name, const std::string& bytes, std::string& archive) {
  // Original.Checksum and StrongHash cover the unpacked bytes, item.Checksum the archive. The
  // archive's size is left for Publish, which may shorten the archive first.
  archive = EncodeLzmaArchive(bytes);
  TPatchItem item;
  item.Original.FileName = name;
  item.Original.Checksum = Crc(bytes);
  item.Original.Size = static_cast<int64_t>(bytes.size());
  item.Checksum = Crc(archive);
  item.StrongHash = HashBytes(bytes);
  return item;
}

TPublishedClient::TPublishedClient(THttpTestServer& server, std::string folder)
    : server_(server), folder_(std::move(folder)) {
  Publish();
}

void TPublishedClient::SetFile(const std::string& name, const std::string& bytes) {
  SetFiles({{name, bytes}});
}

void TPublishedClient::SetFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    const auto old = files_.find(name);
    // Must run before the new content overwrites the old. Only changed content counts as a
    // version, and only once PublishDeltas has been called: setting A, B, B, C leaves A and B as
    // bases.
    if (deltas_ && old != files_.end() && old->second != bytes)
      versions_[name].push_back(old->second);
    files_[name] = bytes;
  }
  Publish();
}

void TPublishedClient::PublishDeltas(TDeltaForm form) {
  deltas_ = true;
  delta_form_ = form;
}

void TPublishedClient::SetDeltaFault(const std::string& name, const std::string& base,
                                     TDeltaFault fault) {
  delta_faults_[{name, base}] = fault;
  Publish();
}

std::string TPublishedClient::DeltaPath(const std::string& name, const std::string& base) const {
  return folder_ + ToUrlPath(delta_form_ == TDeltaForm::Diff ? DiffDeltaFileName(name, Crc(base))
                                                             : DeltaFileName(name, Crc(base)));
}

void TPublishedClient::RemoveFile(const std::string& name) {
  files_.erase(name);
  Publish();
}

void TPublishedClient::SetListDate(const std::string& http_date) {
  list_date_ = http_date;
  fixed_date_ = true;
  Publish();
}

void TPublishedClient::SetRawList(const std::string& xml) {
  TScriptedResponse list;
  list.Body = xml;
  list.LastModified = NextListDate();
  RouteList(std::move(list));
}

void TPublishedClient::ServeListLikeNginx() {
  like_nginx_ = true;
}

void TPublishedClient::RouteList(TScriptedResponse list) {
  if (like_nginx_) {
    // The compressed form is made from the Body served plain, so both carry the same list, whether
    // generated or raw.
    list.HonourIfModifiedSince = true;
    list.GzipBody = GzipCompress(list.Body);
  }
  server_.Route(folder_ + "patchlist.xml", std::move(list));
}

std::string TPublishedClient::NextListDate() {
  if (fixed_date_) return list_date_;
  // A new date for every publication, one minute apart.
  ++generation_;
  // The minute is padded to two digits: generation 7 gives "Mon, 01 Jan 2024 10:07:00 GMT".
  list_date_ = "Mon, 01 Jan 2024 10:" + std::string(generation_ % 60 < 10 ? "0" : "") +
               std::to_string(generation_ % 60) + ":00 GMT";
  return list_date_;
}

void TPublishedClient::CorruptArchive(const std::string& name) {
  TScriptedResponse broken;
  broken.Body = EncodeLzmaArchive(files_.at(name) + "tampered");
  server_.Route(ArchivePath(name), broken);
}

void TPublishedClient::ForgeArchive(const std::string& name) {
  const std::string& listed = files_.at(name);
  std::string listed_archive;
  const TPatchItem item = PackFile(name, listed, listed_archive);
  // Content is forged before it is compressed, and the archive after that, since compressing again
  // would undo the archive's forged checksum. Each variant flips other bits of the first byte,
  // giving a different archive and so another forged dictionary size, until one is in range.
  for (char variant = 1;; ++variant) {
    // Other content of the same size, its last four bytes set to give the listed CRC-32.
    std::string forged = listed;
    forged[0] = static_cast<char>(forged[0] ^ variant);
    ForgeCrc(forged, forged.size() - 4, item.Original.Checksum);
    // The archive's four bytes of dictionary size are free for any value from the file's
    // size up to 2^31: set so that the archive's CRC-32 is the listed one too.
    std::string archive = EncodeLzmaArchive(forged);
    ForgeCrc(archive, 1, item.Checksum);
    // The size is stored lowest byte first: 00 00 80 00 reads as 0x00800000, or 8388608, which is
    // accepted for a file of up to that many bytes. Any value out of range sends the loop to the
    // next variant.
    const uint32_t dictionary = static_cast<uint8_t>(archive[1]) |
                                static_cast<uint32_t>(static_cast<uint8_t>(archive[2])) << 8 |
                                static_cast<uint32_t>(static_cast<uint8_t>(archive[3])) << 16 |
                                static_cast<uint32_t>(static_cast<uint8_t>(archive[4])) << 24;
    if (dictionary < (uint32_t{1} << 31) && dictionary >= forged.size()) {
      TScriptedResponse response;
      response.Body = archive;
      server_.Route(ArchivePath(name), response);
      return;
    }
  }
}

void TPublishedClient::SignWith(const TSecretKey* key, TSignatureTerms terms) {
  key_ = key;
  terms_ = terms;
  Publish();
}

void TPublishedClient::SetRawSignature(const std::string& text) {
  TScriptedResponse signature;
  signature.Body = text;
  server_.Route(folder_ + "patchlist.xml.sig", signature);
}

std::string TPublishedClient::SignatureUrl() const {
  return server_.Url(folder_ + "patchlist.xml.sig");
}

void TPublishedClient::SetUndecodableFile(const std::string& name, const std::string& bytes) {
  files_[name] = bytes;
  std::string archive;
  // Packed here only to learn the full archive's length; Publish packs again and cuts, so a
  // 200-byte archive is served as its first 100 bytes.
  PackFile(name, bytes, archive);
  cut_archives_[name] = archive.size() / 2;
  Publish();
}

std::string TPublishedClient::ListUrl() const {
  return server_.Url(folder_ + "patchlist.xml");
}

std::string TPublishedClient::ArchivePath(const std::string& name) const {
  return folder_ + ToUrlPath(name) + ".lzma";
}

std::string TPublishedClient::DeltaOf(const std::string& base, const std::string& target) const {
  if (delta_form_ == TDeltaForm::Zstd) {
    const std::vector<uint8_t> made = MakeDelta(AsBytes(base), AsBytes(target), 19);
    return {made.begin(), made.end()};
  }
  // Only output is returned; the other three streams are handed to the maker and end with this
  // call.
  TMemoryStream control, difference, fresh, output;
  TVersionInMemory older(AsBytes(base)), newer(AsBytes(target));
  MakeDiffDelta(older, newer, 19, INT64_MAX, {control, difference, fresh}, output);
  return std::string(output.View());
}

void TPublishedClient::Publish() {
  std::vector<TPatchItem> items;
  for (const auto& [name, bytes] : files_) {
    std::string archive;
    items.push_back(PackFile(name, bytes, archive));
    // The checksum is taken again after the cut, so the download matches the list and the failure
    // shows only on unpacking.
    if (const auto cut = cut_archives_.find(name); cut != cut_archives_.end()) {
      archive.resize(cut->second);
      items.back().Checksum = Crc(archive);
    }
    TScriptedResponse response = ArchiveShape;
    response.Body = archive;
    server_.Route(ArchivePath(name), response);
    // As the packer writes it: every entry gives its archive's size.
    items.back().Size = static_cast<int64_t>(archive.size());
    for (const std::string& base : versions_[name]) {
      // A file set back to earlier content needs no delta from itself: after A, B, A the versions
      // are A and B, and only B gets one. A base is known by its CRC-32, so one that shares the
      // current checksum is skipped too.
      if (base == bytes || Crc(base) == Crc(bytes)) continue;
      const auto fault = delta_faults_.find({name, base});
      const TDeltaFault kind = fault == delta_faults_.end() ? TDeltaFault::None : fault->second;
      std::string delta = DeltaOf(base, bytes);
      // Described before any damage is done, so a Corrupt delta no longer matches its listed
      // checksum. WrongResult replaces the entry with one that fits its own delta, leaving only
      // the unpacked result to give it away.
      TDeltaItem listed{Crc(base), static_cast<int64_t>(delta.size()), Crc(delta), delta_form_};
      if (kind == TDeltaFault::Corrupt) delta[delta.size() / 2] ^= 0x55;
      if (kind == TDeltaFault::WrongResult) {
        delta = DeltaOf(base, bytes + "other content");
        listed = {Crc(base), static_cast<int64_t>(delta.size()), Crc(delta), delta_form_};
      }
      TScriptedResponse served;
      served.Body = delta;
      if (kind == TDeltaFault::Interrupted)
        served.DropAfterBytes = static_cast<int64_t>(delta.size() / 2);
      // The list entry stays, so the client learns of the gap only when it asks.
      if (kind == TDeltaFault::Missing) {
        served.Status = 404;
        served.Body = "not here";
      }
      server_.Route(DeltaPath(name, base), served);
      // Versions can repeat: after A, B, A, B the base A occurs twice but is listed once.
      if (std::none_of(items.back().Deltas.begin(), items.back().Deltas.end(),
                       [&](const TDeltaItem& d) { return d.Base == listed.Base; }))
        items.back().Deltas.push_back(listed);
    }
  }
  TScriptedResponse list;
  list.Body = WritePatchList(items);
  list.LastModified = NextListDate();
  list_bytes_ = list.Body;
  RouteList(list);
  // The signature covers the exact bytes just routed. Without a key the 404 takes the place of a
  // signature from an earlier publication.
  if (key_) {
    SetRawSignature(SignContent(list_bytes_, terms_, *key_));
  } else {
    TScriptedResponse missing;
    missing.Status = 404;
    server_.Route(folder_ + "patchlist.xml.sig", missing);
  }
}

}  // namespace quor::test
