#include "pack/pack_deltas.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>

#include "codec/crc32.h"
#include "codec/diff_delta.h"
#include "pack/diff_delta_maker.h"
#include "pack/output_files.h"
#include "pack/pack_tree.h"
#include "shell/contained_path.h"
#include "shell/file_stream.h"

namespace quor {
namespace {

uint32_t CrcOf(const std::vector<uint8_t>& bytes) {
  return Crc32Final(Crc32Update(kCrc32Start, bytes.data(), static_cast<int64_t>(bytes.size())));
}

// Within reach of a delta published in `publication`.
bool Reaches(uint64_t last_publication, uint64_t publication, unsigned history) {
  // With a history of 3, a version last current in publication 9 reaches 10, 11 and 12 (12 <= 9 +
  // 3) but not 13.
  return publication <= last_publication + history;
}

// Every version the file had, but its current content and what is too large for deltas;
// one per content, each with the last publication it was current in.
std::vector<TPackVersion> Candidates(const TPackStateEntry& previous, uint64_t previous_publication,
                                     const TPackStateEntry& current, int64_t max_bytes) {
  std::vector<TPackVersion> all = previous.Older;
  // The content being replaced was current up to the last build, so that build's publication is
  // its last one.
  all.push_back({previous.FileCrc, previous.Size, previous_publication});
  // Newest first lets the loop below keep the newest of several versions with one CRC-32; ties go
  // by CRC so the order does not depend on the input's.
  std::sort(all.begin(), all.end(), [](const TPackVersion& a, const TPackVersion& b) {
    return a.LastPublication != b.LastPublication ? a.LastPublication > b.LastPublication
                                                  : a.Crc < b.Crc;
  });
  std::vector<TPackVersion> kept;
  for (const TPackVersion& version : all) {
    // A file that went from A to B and back to A must not get a delta from A to itself, so the
    // older A is dropped here.
    if (version.Crc == current.FileCrc || version.Size > max_bytes) continue;
    // A delta is named by its base's CRC-32 alone, so one version per CRC-32: the newest.
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const TPackVersion& k) { return k.Crc == version.Crc; });
    if (!seen) kept.push_back(version);
  }
  return kept;
}

// The difference form's sections at zstd's strongest level where the zstd form gets 19:
// over program code it makes the sections 2% smaller than 19 (a tie with bsdiff becomes a
// win), and its time is a small part of the matching's.
int DiffLevel(int level) {
  return level >= 19 ? 22 : level;
}

constexpr char kChanged[] = "it changed while it was being packed; build again";

std::vector<uint8_t> ReadWhole(const TClientFile& source, int64_t size) {
  TFileStream stream = OpenClientFile(source);
  if (stream.Size() != size) throw std::runtime_error(kChanged);
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

// A file of the delta's making beside its temporary path, gone again however it ends.
class TScratchFile {
 public:
  TScratchFile(const TContainedPath& beside, const char* suffix)
      : path_(beside.WithSuffix(suffix)),
        stream_(std::in_place, path_, TFileMode::CreateExclusive) {}
  ~TScratchFile() {
    stream_.reset();
    RemoveFile(path_);
  }
  TScratchFile(const TScratchFile&) = delete;
  TScratchFile& operator=(const TScratchFile&) = delete;
  TFileStream& Stream() { return *stream_; }

 private:
  TContainedPath path_;
  std::optional<TFileStream> stream_;
};

void WriteDelta(const TContainedPath& path, const std::vector<uint8_t>& bytes) {
  TFileStream output(path, TFileMode::CreateExclusive);
  output.Write(bytes.data(), bytes.size());
  output.Flush();
}

}  // namespace

TDeltaPlan PlanFileDeltas(const TPackStateEntry* previous, uint64_t previous_publication,
                          const TPackStateEntry& current, uint64_t publication,
                          const TDeltaSettings& settings) {
  TDeltaPlan plan;
  // A new file, or a history of 0, gives an empty plan: no version is kept for later either.
  if (settings.History == 0 || !previous) return plan;
  const unsigned history = settings.History;
  // Too large a target gets no deltas now, but its small enough older versions are still kept,
  // since a later version may fit again.
  const bool target_fits = current.Size <= settings.MaxBytes;
  if (previous->FileCrc == current.FileCrc && previous->Size == current.Size) {
    for (const TPackVersion& version : previous->Older) {
      // A version is kept only if the next build could use it, hence the + 1, while a delta is
      // judged by this publication. With a history of 3 in publication 10, a version last current
      // in 7 keeps its delta (10 <= 10) but is itself let go (11 > 10).
      if (version.Size <= settings.MaxBytes &&
          Reaches(version.LastPublication, publication + 1, history))
        plan.Older.push_back(version);
    }
    for (const TPackDelta& delta : previous->Deltas) {
      if (target_fits && Reaches(delta.BaseLastPublication, publication, history))
        plan.Kept.push_back(delta);
    }
    return plan;
  }
  for (const TPackVersion& version :
       Candidates(*previous, previous_publication, current, settings.MaxBytes)) {
    // The two tests are independent: a version at the very end of its reach serves as a base one
    // last time without being kept.
    if (Reaches(version.LastPublication, publication + 1, history)) plan.Older.push_back(version);
    if (target_fits && Reaches(version.LastPublication, publication, history))
      plan.Bases.push_back(version);
  }
  return plan;
}

std::vector<TPackDelta> MakeFileDeltas(const TClientFile& source, const TPackStateEntry& target,
                                       const std::vector<TPackVersion>& bases, int64_t archive_size,
                                       const TPackHistory& history, int level,
                                       const TDeltaTempPath& temp_path, TDeltaCost& cost,
                                       TDeltaForms forms) {
  std::vector<TPackDelta> made;
  // A delta must come in under this to be worth its request.
  const int64_t keep_below = DeltaKeptBelow(archive_size);
  if (keep_below <= 0) return made;
  try {
    std::vector<uint8_t> content;
    std::optional<TFileStream> content_file;
    for (const TPackVersion& base : bases) {
      const TContainedPath path = temp_path(base.Crc);
      // The zstd form where a player's default budget holds base and result (it can beat
      // the difference form only by a little, and is quick to make at that size); asked
      // for alone, wherever its decoder can hold them.
      const bool want_zstd =
          forms == TDeltaForms::ZstdOnly
              ? base.Size <= kDefaultDeltaMaxBytes && target.Size <= kDefaultDeltaMaxBytes
              : forms == TDeltaForms::Smaller && base.Size + target.Size <= kZstdDeltaMostBytes;
      const bool want_diff = forms != TDeltaForms::ZstdOnly;
      if (!want_zstd && !want_diff) continue;
      // Versions are held whole where the form needs it, or where they are matched whole.
      const bool whole = target.Size <= kDiffWholeBytes && base.Size <= kDiffWholeBytes;
      const bool in_memory = want_zstd || whole;
      std::optional<std::vector<uint8_t>> old;
      std::optional<TScratchFile> old_file;
      if (in_memory) {
        old = history.Load({base.Crc, base.Size});
        if (!old) continue;  // not kept, or damaged: the full archive serves that version
      } else {
        old_file.emplace(path, ".base");
        if (!history.Extract({base.Crc, base.Size}, old_file->Stream())) continue;
      }
      if (in_memory && content.empty() && target.Size > 0) {
        content = ReadWhole(source, target.Size);
        // The archive holds what was read when it was packed; the delta must give the same.
        if (CrcOf(content) != target.FileCrc) throw std::runtime_error(kChanged);
      } else if (!in_memory && !content_file) {
        OpenClientFile(source, content_file);
        if (content_file->Size() != target.Size ||
            Crc32Final(StreamCrc(*content_file, 0, kCrc32Start)) != target.FileCrc)
          throw std::runtime_error(kChanged);
      }

      std::vector<uint8_t> zstd_delta;
      if (want_zstd) zstd_delta = MakeDelta(*old, content, level);
      const int64_t zstd_size =
          want_zstd ? static_cast<int64_t>(zstd_delta.size()) : std::numeric_limits<int64_t>::max();

      const TContainedPath diff_path = path.WithSuffix(".diff");
      std::optional<int64_t> diff_size;
      if (want_diff) {
        TScratchFile control(path, ".control");
        TScratchFile difference(path, ".difference");
        TScratchFile fresh(path, ".fresh");
        TFileStream output(diff_path, TFileMode::CreateExclusive);
        std::optional<TVersionInMemory> old_bytes, new_bytes;
        std::optional<TVersionInStream> old_stream, new_stream;
        TVersionBytes& old_view = old ? static_cast<TVersionBytes&>(old_bytes.emplace(*old))
                                      : old_stream.emplace(old_file->Stream());
        TVersionBytes& new_view =
            content_file ? static_cast<TVersionBytes&>(new_stream.emplace(*content_file))
                         : new_bytes.emplace(content);
        TDiffMakeCost spent;
        diff_size =
            MakeDiffDelta(old_view, new_view, DiffLevel(level), std::min(keep_below, zstd_size),
                          {control.Stream(), difference.Stream(), fresh.Stream()}, output, &spent);
        output.Flush();
        cost.SortedBytes += spent.SortedBytes;
        cost.PeakBytes = std::max(cost.PeakBytes, spent.PeakBytes);
      }
      if (diff_size && *diff_size < std::min(keep_below, zstd_size)) {
        MoveFileOrThrow(diff_path, path);
        TFileStream written(path, TFileMode::ReadDenyWrite);
        made.push_back({base.Crc, base.LastPublication, *diff_size,
                        Crc32Final(StreamCrc(written, 0, kCrc32Start)), TDeltaForm::Diff});
        ++cost.DiffKept;
        continue;
      }
      RemoveFile(diff_path);
      if (zstd_size >= keep_below) continue;
      WriteDelta(path, zstd_delta);
      made.push_back(
          {base.Crc, base.LastPublication, zstd_size, CrcOf(zstd_delta), TDeltaForm::Zstd});
      ++cost.ZstdKept;
    }
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot make the deltas of " + PrintableName(target.Name) + ": " +
                             error.what());
  }
  return made;
}

std::string PackDeltaFileName(const std::string& file_name, const TPackDelta& delta) {
  return delta.Form == TDeltaForm::Diff ? DiffDeltaFileName(file_name, delta.Base)
                                        : DeltaFileName(file_name, delta.Base);
}

bool DeltaFileIntact(const TContainedPath& path, const TPackDelta& delta) {
  try {
    TFileStream stream(path, TFileMode::ReadDenyWrite);
    return stream.Size() == delta.Size &&
           Crc32Final(StreamCrc(stream, 0, kCrc32Start)) == delta.Crc;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace quor
