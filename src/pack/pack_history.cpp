#include "pack/pack_history.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "codec/crc32.h"
#include "codec/lzma_decoder.h"
#include "pack/output_files.h"
#include "shell/contained_tree.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {
namespace fs = std::filesystem;
namespace {

constexpr char kVersionSuffix[] = ".lzma";
constexpr char kCopySuffix[] = ".copy";
// Each file of a publication keeps a few versions at the most.
constexpr size_t kMaxHistoryNames = size_t{1} << 24;

std::string VersionFileName(TVersionKey version) {
  return FormatHex8(version.first) + "-" + std::to_string(version.second) + kVersionSuffix;
}

// Whether the path's own entry (a link not followed) is of the type.
bool Is(const TContainedPath& path, fs::file_type type) {
  std::error_code error;
  return fs::symlink_status(ToFsPath(path.Full()), error).type() == type;
}

// Copies `from` to the fresh name `to` and pushes it to the disk.
void CopyArchive(const TContainedPath& from, const TContainedPath& to) {
  TFileStream input(from, TFileMode::ReadDenyWrite);
  TFileStream output(to, TFileMode::CreateExclusive);
  std::vector<char> buffer(size_t{1} << 20);
  while (const size_t got = input.Read(buffer.data(), buffer.size()))
    output.Write(buffer.data(), got);
  output.Flush();
}

}  // namespace

bool TPackHistory::FolderIsOurs() const {
  // A link in its place was not made here: nothing is read, written or deleted through it.
  return !IsLinkInTheLastPlace(folder_) && Is(folder_, fs::file_type::directory);
}

TContainedPath TPackHistory::File(TVersionKey version) const {
  return folder_.Sibling(folder_.Relative + "\\" + VersionFileName(version));
}

std::optional<std::vector<uint8_t>> TPackHistory::Load(TVersionKey version) const {
  // Only what this packer put there: a link in the folder's place or the file's is refused.
  try {
    TFileStream stream(File(version), TFileMode::ReadDenyWrite);
    std::vector<uint8_t> content = DecodeLzmaArchive(stream, version.second);
    const uint32_t crc =
        Crc32Final(Crc32Update(kCrc32Start, content.data(), static_cast<int64_t>(content.size())));
    if (crc != version.first) return std::nullopt;
    return content;
  } catch (const std::exception&) {
    return std::nullopt;  // missing, not ours or damaged: that version gets no delta
  }
}

bool TPackHistory::Extract(TVersionKey version, TStream& output) const {
  // As Load, without holding the content.
  try {
    TFileStream stream(File(version), TFileMode::ReadDenyWrite);
    uint32_t crc = kCrc32Start;
    DecodeLzmaArchive(stream, version.second, [&](std::span<const uint8_t> bytes) {
      output.Write(bytes.data(), bytes.size());
      crc = Crc32Update(crc, bytes.data(), static_cast<int64_t>(bytes.size()));
    });
    return Crc32Final(crc) == version.first;
  } catch (const std::exception&) {
    return false;  // missing, not ours or damaged: that version gets no delta
  }
}

void TPackHistory::Add(TVersionKey version, const TContainedPath& archive) const {
  const TContainedPath path = File(version);
  // Kept already, the usual case, told by one look. Should the folder be a link that
  // leads to such a file, the look is all that happens: Load refuses to read through it.
  if (Is(path, fs::file_type::regular)) return;
  MakeFolder();
  // Anything but a plain file there is nothing of ours.
  if (!Is(path, fs::file_type::not_found) && !RemoveTree(path))
    ThrowFileFailure("Cannot delete", path, true);
  if (MakeHardLink(archive, path)) return;
  // A disk without hard links: a copy, under another name until it is whole.
  const TContainedPath copy = path.WithSuffix(kCopySuffix);
  try {
    if (!RemoveTree(copy)) ThrowFileFailure("Cannot delete", copy, true);
    CopyArchive(archive, copy);
    MoveFileOrThrow(copy, path);
  } catch (const std::exception& error) {
    RemoveFile(copy);
    throw std::runtime_error("Cannot keep " + Shown(archive) + " in " + Shown(folder_) + ": " +
                             error.what());
  }
}

void TPackHistory::MakeFolder() const {
  if (FolderIsOurs()) return;
  // A link or a file: only the name goes.
  if (!RemoveTree(folder_)) ThrowFileFailure("Cannot delete", folder_, true);
  CreateFolderOrThrow(folder_);
}

void TPackHistory::Prune(const std::set<TVersionKey>& keep) const {
  if (!FolderIsOurs()) return Drop();
  std::set<std::string> kept_names;
  for (const TVersionKey& version : keep) kept_names.insert(VersionFileName(version));
  std::vector<std::string> names;
  if (!ListFolder(folder_, kMaxHistoryNames, names)) return Drop();
  for (const std::string& name : names) {
    if (kept_names.count(name) == 0) RemoveTree(folder_.Sibling(folder_.Relative + "\\" + name));
  }
}

void TPackHistory::Drop() const {
  RemoveTree(folder_);
}

}  // namespace quor
