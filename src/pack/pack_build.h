#pragma once
// Publishing a client folder: one .lzma archive per file and the patch list, rebuilt
// incrementally. The published folder holds:
//   patchlist.xml                 the patch list
//   patchlist.xml.sig             its signature, when the build had a key
//   patchlist.xml.gz              the list in gzip, dated as the list to the second
//   <relative path>.lzma          one archive per client file, folders as in the client
//   <relative path>.<CRC>.delta   deltas to that file from its older versions (CRC-32 of
//                                 the older version; see zstd_delta.h), or
//   <relative path>.<CRC>.diff.delta  of the difference form (see diff_delta.h)
//   .quorpack/state               what the last build packed (see pack_state.h)
//   .quorpack/history/            the versions deltas start from (see pack_history.h)
//   .quorpack/serial              the last signature's serial (see publication_serial.h)
//   .quorpack/lock, .quorpack/tmp the running build's lock and its unfinished archives

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/pack_deltas.h"
#include "pack/pack_progress.h"
#include "pack/pack_tree.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"

namespace quor {

struct TPackBuildOptions {
  std::string ClientDir;
  std::string OutDir;
  uint32_t Preset = 6;  // 0..9, as for xz
  unsigned Jobs = 0;    // threads; 0: one per processor
  bool Force = false;   // compress every file again
  // Publish links of the client folder to files outside it as those files (links to files
  // inside it always are); see ListClientTree.
  bool FollowLinks = false;
  // Deltas from the last DeltaHistory publications (0: none, and the history is dropped),
  // for files of at most DeltaMaxBytes.
  unsigned DeltaHistory = 3;
  int64_t DeltaMaxBytes = kDefaultPackDeltaMaxBytes;
  TDeltaForms DeltaForms = TDeltaForms::Smaller;
  // With a key every build signs the patch list, changed or not, with a fresh serial.
  const TSecretKey* Key = nullptr;
  std::optional<uint32_t> ExpiresDays;  // the signature's lifetime; none: it never expires
  TPackProgressCallback OnProgress;
  // Does the whole build's work (every file compressed, every delta made) to know what it
  // would publish, but changes nothing in OutDir: no archive, delta, list, signature,
  // state, serial or history is written or deleted there, and no work folder or lock is
  // made. Its unfinished deltas go to a folder of its own below the system's temporary
  // folder; archives are counted as they are compressed and kept nowhere.
  bool DryRun = false;
};

struct TPackBuildResult {
  size_t Files = 0;                     // entries of the patch list
  std::vector<std::string> Compressed;  // files compressed by this build, patch-list order
  std::vector<std::string> Kept;        // files whose archives were kept, patch-list order
  std::vector<std::string> Removed;     // vanished files whose archives were deleted
  std::vector<TPackSkipped> Skipped;    // entries of the client folder left out
  std::vector<TPackLink> Followed;      // links of the client folder published as their files
  int64_t TotalSize = 0;                // all listed files
  int64_t TotalArchiveSize = 0;         // all their archives
  int64_t CompressedSize = 0;           // the files compressed by this build
  size_t ChangedFiles = 0;              // files whose content changed since the last build
  int64_t ChangedArchiveSize = 0;       // their full archives
  size_t DeltasWritten = 0;             // deltas made by this build, for those files
  int64_t DeltasWrittenSize = 0;
  size_t DeltasZstdForm = 0;              // of those written, deltas of the zstd form
  size_t DeltasDiffForm = 0;              // and of the difference form
  int64_t DeltaSortedBytes = 0;           // older bytes suffix-sorted to make them
  int64_t DeltaPeakBytes = 0;             // the most memory one delta's making held
  double DeltaSeconds = 0;                // the time making and checking deltas took
  size_t DeltasListed = 0;                // deltas in the patch list, kept ones included
  size_t DeltasRemoved = 0;               // delta files deleted as no longer listed
  std::vector<std::string> DeltaTargets;  // files that got new deltas, patch-list order
  // What players are served changed by: the bytes of the archives, deltas, patch list
  // and signature written (a file rewritten counts whole), and of those deleted. The
  // work folder (.quorpack) is not counted.
  int64_t PublishedBytesWritten = 0;
  int64_t PublishedBytesRemoved = 0;
  bool PatchListWritten = false;  // false: its content was already current
  bool StateWritten = false;
  std::optional<TSignatureTerms> Signature;  // the terms of the list's new signature
  bool StaleSignatureRemoved = false;        // an unsigned build outdated the list's signature
};

// Brings OutDir in line with ClientDir. A file keeps its archive when its size and
// last-write time match the last build's and its archive still has the recorded CRC-32;
// every other file is compressed, under a temporary name, and hashed as it is read (a
// kept file the last build recorded no hash for is read once to hash it). A file whose
// content changed gets a delta from each older version still within reach (see
// pack_deltas.h) where that saves enough over its archive; an unchanged one keeps
// the deltas it has while their bases stay within reach and their files are intact.
// Only once every file is packed, and the patch list signed when there is a key, does
// the published folder change: deltas no longer listed and the archives of vanished
// files are deleted (with the folders they leave empty), the new archives and deltas
// move into place, the patch list is rewritten if its content changed, and its
// signature written. An unsigned build that rewrites the list deletes the signature of
// the old one. Below OutDir every file is made, replaced and deleted through the
// link-safe layer (see output_files.h): nothing there is followed, a link in the place of
// a published file is replaced itself, and a link in the place of a folder the build works
// in (.quorpack, a folder of archives) or of one of its records stops it. Throws
// std::runtime_error, naming the file or folder (the link), when the client folder cannot
// be published as it is (see ListClientTree), when OutDir lies inside ClientDir, when
// another build holds OutDir, when a link stands in the way, and when reading or writing
// fails; a build that fails before that point leaves the published folder as it was.
// A dry run (DryRun) gives the result the build would give, and throws as it would.
TPackBuildResult BuildPack(const TPackBuildOptions& options);

}  // namespace quor
