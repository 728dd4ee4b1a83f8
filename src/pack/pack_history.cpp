#include "pack/pack_history.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "codec/crc32.h"
#include "codec/lzma_decoder.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {
namespace fs = std::filesystem;
namespace {

constexpr char kVersionSuffix[] = ".lzma";
constexpr char kCopySuffix[] = ".copy";

std::string VersionFileName(TVersionKey version) {
  return FormatHex8(version.first) + "-" + std::to_string(version.second) + kVersionSuffix;
}

}  // namespace

bool TPackHistory::FolderIsOurs() const {
  // A link in its place was not made here: nothing is read, written or deleted through it.
  std::error_code error;
  return fs::is_directory(fs::symlink_status(folder_, error));
}

fs::path TPackHistory::File(TVersionKey version) const {
  return folder_ / VersionFileName(version);
}

std::optional<std::vector<uint8_t>> TPackHistory::Load(TVersionKey version) const {
  const fs::path path = File(version);
  std::error_code error;
  // Only what this packer put there: a link someone else placed is not followed.
  if (!FolderIsOurs() || !fs::is_regular_file(fs::symlink_status(path, error))) return std::nullopt;
  try {
    TFileStream stream(FromFsPath(path), TFileMode::ReadDenyWrite);
    std::vector<uint8_t> content = DecodeLzmaArchive(stream, version.second);
    const uint32_t crc =
        Crc32Final(Crc32Update(kCrc32Start, content.data(), static_cast<int64_t>(content.size())));
    if (crc != version.first) return std::nullopt;
    return content;
  } catch (const std::exception&) {
    return std::nullopt;  // damaged: that version gets no delta
  }
}

bool TPackHistory::Extract(TVersionKey version, TStream& output) const {
  const fs::path path = File(version);
  std::error_code error;
  if (!FolderIsOurs() || !fs::is_regular_file(fs::symlink_status(path, error))) return false;
  try {
    TFileStream stream(FromFsPath(path), TFileMode::ReadDenyWrite);
    uint32_t crc = kCrc32Start;
    DecodeLzmaArchive(stream, version.second, [&](std::span<const uint8_t> bytes) {
      output.Write(bytes.data(), bytes.size());
      crc = Crc32Update(crc, bytes.data(), static_cast<int64_t>(bytes.size()));
    });
    return Crc32Final(crc) == version.first;
  } catch (const std::exception&) {
    return false;  // damaged: that version gets no delta
  }
}

void TPackHistory::Add(TVersionKey version, const fs::path& archive) const {
  const fs::path path = File(version);
  std::error_code error;
  if (!FolderIsOurs()) {
    fs::remove(folder_, error);  // a link or a file: only the name goes
    std::error_code made;
    fs::create_directory(folder_, made);
    if (!FolderIsOurs()) {
      throw std::runtime_error("Cannot create folder \"" + FromFsPath(folder_) +
                               "\": " + made.message());
    }
  } else if (fs::is_regular_file(fs::symlink_status(path, error))) {
    return;
  }
  fs::remove_all(path, error);  // not a plain file: nothing of ours
  fs::create_hard_link(archive, path, error);
  if (!error) return;
  // A disk without hard links: a copy, under another name until it is whole.
  const fs::path copy = fs::path(path).concat(kCopySuffix);
  fs::copy_file(archive, copy, fs::copy_options::overwrite_existing, error);
  if (!error) fs::rename(copy, path, error);
  if (error) {
    fs::remove(copy, error);
    throw std::runtime_error("Cannot keep \"" + FromFsPath(archive) + "\" in \"" +
                             FromFsPath(folder_) + "\": " + error.message());
  }
}

void TPackHistory::Prune(const std::set<TVersionKey>& keep) const {
  if (!FolderIsOurs()) return Drop();
  std::set<fs::path> kept_names;
  for (const TVersionKey& version : keep) kept_names.insert(VersionFileName(version));
  std::error_code error;
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    if (kept_names.count(it->path().filename()) == 0) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, error);
}

void TPackHistory::Drop() const {
  std::error_code error;
  fs::remove_all(folder_, error);
}

}  // namespace quor
