#include "pack/pack_deltas.h"

#include <algorithm>
#include <stdexcept>

#include "codec/crc32.h"
#include "pack/pack_tree.h"
#include "shell/file_stream.h"

namespace quor {
namespace {

uint32_t CrcOf(const std::vector<uint8_t>& bytes) {
  return Crc32Final(Crc32Update(kCrc32Start, bytes.data(), static_cast<int64_t>(bytes.size())));
}

// Within reach of a delta published in `publication`.
bool Reaches(uint64_t last_publication, uint64_t publication, unsigned history) {
  return publication <= last_publication + history;
}

// Every version the file had, but its current content and what is too large for deltas;
// one per content, each with the last publication it was current in.
std::vector<TPackVersion> Candidates(const TPackStateEntry& previous, uint64_t previous_publication,
                                     const TPackStateEntry& current, int64_t max_bytes) {
  std::vector<TPackVersion> all = previous.Older;
  all.push_back({previous.FileCrc, previous.Size, previous_publication});
  std::sort(all.begin(), all.end(), [](const TPackVersion& a, const TPackVersion& b) {
    return a.LastPublication != b.LastPublication ? a.LastPublication > b.LastPublication
                                                  : a.Crc < b.Crc;
  });
  std::vector<TPackVersion> kept;
  for (const TPackVersion& version : all) {
    if (version.Crc == current.FileCrc || version.Size > max_bytes) continue;
    // A delta is named by its base's CRC-32 alone, so one version per CRC-32: the newest.
    const bool seen = std::any_of(kept.begin(), kept.end(),
                                  [&](const TPackVersion& k) { return k.Crc == version.Crc; });
    if (!seen) kept.push_back(version);
  }
  return kept;
}

std::vector<uint8_t> ReadWhole(const TClientFile& source, int64_t size) {
  TFileStream stream = OpenClientFile(source);
  if (stream.Size() != size)
    throw std::runtime_error("it changed while it was being packed; build again");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  stream.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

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
  if (settings.History == 0 || !previous) return plan;
  const unsigned history = settings.History;
  const bool target_fits = current.Size <= settings.MaxBytes;
  if (previous->FileCrc == current.FileCrc && previous->Size == current.Size) {
    for (const TPackVersion& version : previous->Older) {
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
    if (Reaches(version.LastPublication, publication + 1, history)) plan.Older.push_back(version);
    if (target_fits && Reaches(version.LastPublication, publication, history))
      plan.Bases.push_back(version);
  }
  return plan;
}

std::vector<TPackDelta> MakeFileDeltas(const TClientFile& source, const TPackStateEntry& target,
                                       const std::vector<TPackVersion>& bases, int64_t archive_size,
                                       const TPackHistory& history, int level,
                                       const TDeltaTempPath& temp_path) {
  std::vector<TPackDelta> made;
  try {
    std::vector<uint8_t> content;
    for (const TPackVersion& base : bases) {
      const std::optional<std::vector<uint8_t>> old = history.Load({base.Crc, base.Size});
      if (!old) continue;  // not kept, or damaged: the full archive serves that version
      if (content.empty() && target.Size > 0) {
        content = ReadWhole(source, target.Size);
        // The archive holds what was read when it was packed; the delta must give the same.
        if (CrcOf(content) != target.FileCrc)
          throw std::runtime_error("it changed while it was being packed; build again");
      }
      const std::vector<uint8_t> delta = MakeDelta(*old, content, level);
      // Clearly smaller, or the archive serves better: no second request, no base to read.
      if (static_cast<int64_t>(delta.size()) * 4 > archive_size * 3) continue;
      WriteDelta(temp_path(base.Crc), delta);
      made.push_back(
          {base.Crc, base.LastPublication, static_cast<int64_t>(delta.size()), CrcOf(delta)});
    }
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot make the deltas of " + PrintableName(target.Name) + ": " +
                             error.what());
  }
  return made;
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
