#include "support/published_client.h"

#include <vector>

#include "pack/lzma_encoder.h"
#include "pack/patch_list_writer.h"
#include "shell/text_utils.h"
#include "support/test_data.h"

namespace quor::test {
TPatchItem PackFile(const std::string& name, const std::string& bytes, std::string& archive) {
  archive = EncodeLzmaArchive(bytes);
  TPatchItem item;
  item.Original.FileName = name;
  item.Original.Checksum = Crc(bytes);
  item.Original.Size = static_cast<int64_t>(bytes.size());
  item.FileName = name + ".lzma";
  item.Checksum = Crc(archive);
  return item;
}

TPublishedClient::TPublishedClient(THttpTestServer& server, std::string folder)
    : server_(server), folder_(std::move(folder)) {
  Publish();
}

void TPublishedClient::SetFile(const std::string& name, const std::string& bytes) {
  files_[name] = bytes;
  Publish();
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
  server_.Route(folder_ + "patchlist.xml", list);
}

std::string TPublishedClient::NextListDate() {
  if (fixed_date_) return list_date_;
  // A new date for every publication, one minute apart.
  ++generation_;
  list_date_ = "Mon, 01 Jan 2024 10:" + std::string(generation_ % 60 < 10 ? "0" : "") +
               std::to_string(generation_ % 60) + ":00 GMT";
  return list_date_;
}

void TPublishedClient::CorruptArchive(const std::string& name) {
  TScriptedResponse broken;
  broken.Body = EncodeLzmaArchive(files_.at(name) + "tampered");
  server_.Route(ArchivePath(name), broken);
}

void TPublishedClient::SetUndecodableFile(const std::string& name, const std::string& bytes) {
  files_[name] = bytes;
  std::string archive;
  PackFile(name, bytes, archive);
  cut_archives_[name] = archive.size() / 2;
  Publish();
}

std::string TPublishedClient::ListUrl() const { return server_.Url(folder_ + "patchlist.xml"); }

std::string TPublishedClient::ArchivePath(const std::string& name) const {
  return folder_ + ToUrlPath(name) + ".lzma";
}

void TPublishedClient::Publish() {
  std::vector<TPatchItem> items;
  for (const auto& [name, bytes] : files_) {
    std::string archive;
    items.push_back(PackFile(name, bytes, archive));
    if (const auto cut = cut_archives_.find(name); cut != cut_archives_.end()) {
      archive.resize(cut->second);
      items.back().Checksum = Crc(archive);
    }
    TScriptedResponse response;
    response.Body = archive;
    server_.Route(ArchivePath(name), response);
  }
  TScriptedResponse list;
  list.Body = WritePatchList(items);
  list.LastModified = NextListDate();
  server_.Route(folder_ + "patchlist.xml", list);
}

}  // namespace quor::test
