#include "pack/pack_build.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "codec/crc32.h"
#include "codec/gzip_encoder.h"
#include "codec/lzma_encoder.h"
#include "codec/zstd_delta.h"
#include "pack/diff_delta_maker.h"
#include "pack/file_signing.h"
#include "pack/output_files.h"
#include "pack/pack_deltas.h"
#include "pack/pack_history.h"
#include "pack/pack_state.h"
#include "pack/patch_list_writer.h"
#include "pack/publication_serial.h"
#include "pack/published_name.h"
#include "pack/replace_file.h"
#include "pack/scratch_folder.h"
#include "pack/work_folder.h"
#include "pack/write_time.h"
#include "patch/patch_item.h"
#include "shell/contained_tree.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"
#include "tasks/lending_pool.h"
#include "tasks/parallel_run.h"
#include "trust/strong_hash.h"

namespace quor {
namespace fs = std::filesystem;
namespace {

constexpr char kStateFileName[] = "state";
// A state of four million files with their history takes about a gigabyte; a larger
// file was not written by a build.
constexpr int64_t kMaxStateBytes = int64_t{1} << 30;

// Passes reads and writes through to another stream and keeps the CRC-32 and the count
// of the bytes that went by, and their strong hash when given a hasher, so compressing a
// file checksums both sides in the same pass. Only sequential use keeps the sums
// meaningful, so moving the position is refused.
class TCrcPassStream final : public TStream {
 public:
  using TOnBytes = std::function<void(size_t)>;
  explicit TCrcPassStream(TStream& inner, TOnBytes on_bytes = {}, TStrongHasher* hasher = nullptr)
      : inner_(inner), on_bytes_(std::move(on_bytes)), hasher_(hasher) {}

  size_t Read(void* buffer, size_t count) override {
    const size_t got = inner_.Read(buffer, count);
    Pass(buffer, got);
    return got;
  }
  void Write(const void* buffer, size_t count) override {
    inner_.Write(buffer, count);
    Pass(buffer, count);
  }
  int64_t Position() const override { return inner_.Position(); }
  void Seek(int64_t) override { throw std::logic_error("A checksummed stream cannot seek"); }
  int64_t Size() const override { return inner_.Size(); }
  void SetSize(int64_t) override { throw std::logic_error("A checksummed stream cannot resize"); }

  uint32_t Crc() const { return Crc32Final(reg_); }
  int64_t Count() const { return count_; }

 private:
  void Pass(const void* buffer, size_t count) {
    reg_ = Crc32Update(reg_, buffer, static_cast<int64_t>(count));
    if (hasher_) hasher_->Update(buffer, count);
    count_ += static_cast<int64_t>(count);
    if (on_bytes_ && count > 0) on_bytes_(count);
  }

  TStream& inner_;
  TOnBytes on_bytes_;
  TStrongHasher* hasher_;
  uint32_t reg_ = kCrc32Start;
  int64_t count_ = 0;
};

// Where a dry run's archives go: they are counted, and kept nowhere.
class TDiscardStream final : public TStream {
 public:
  size_t Read(void*, size_t) override { return 0; }
  void Write(const void*, size_t count) override { size_ += static_cast<int64_t>(count); }
  int64_t Position() const override { return size_; }
  void Seek(int64_t) override { throw std::logic_error("A discarding stream cannot seek"); }
  int64_t Size() const override { return size_; }
  void SetSize(int64_t) override { throw std::logic_error("A discarding stream cannot resize"); }

 private:
  int64_t size_ = 0;
};

// The size of the plain file at the path; 0 when there is none (a link holds nothing).
int64_t PublishedFileSize(const TContainedPath& path) {
  try {
    return TFileStream(path, TFileMode::ReadDenyWrite).Size();
  } catch (const std::exception&) {
    return 0;
  }
}

// Where the archive of the job at `index` is written until it moves into place.
TContainedPath NewArchive(const TWorkFolder& work, size_t index) {
  return work.TempFile(std::to_string(index) + kArchiveSuffix);
}

// And where its delta from the version with CRC-32 `base` is.
TContainedPath NewDelta(const TWorkFolder& work, size_t index, uint32_t base) {
  return work.TempFile(std::to_string(index) + "." + FormatHex8(base) + kDeltaSuffix);
}

// One client file through the build.
struct TFileJob {
  const TClientFile* File = nullptr;
  // The last build's entry, when size and time still match and it may be kept.
  const TPackStateEntry* Previous = nullptr;
  // The last build's entry of the same name, whatever it holds: where deltas start.
  const TPackStateEntry* Last = nullptr;
  bool Compressed = false;
  bool InHistory = false;  // its new archive went into the delta history from the work folder
  TPackStateEntry Packed;  // what this build publishes
  int64_t ArchiveSize = 0;
  TDeltaPlan Plan;
  std::vector<TPackDelta> NewDeltas;  // made by this build, waiting in the work folder
  TDeltaCost Cost;                    // what making them took

  // New to the publication, or with other content than the last build published.
  bool ContentChanged() const {
    return !Last || Last->FileCrc != Packed.FileCrc || Last->Size != Packed.Size;
  }
};

TContainedPath ArchivePath(const std::string& out, const std::string& name) {
  return {out, PublishedName(name) + kArchiveSuffix};
}

TContainedPath DeltaPath(const std::string& out, const std::string& name, const TPackDelta& delta) {
  return {out, PublishedName(PackDeltaFileName(name, delta))};
}

// The zstd level of the deltas follows the LZMA preset: quick builds stay quick, and the
// default preset and above take zstd's strongest regular level. No size picks another
// level: the zstd form is made only for files small enough that every level is quick
// (kZstdDeltaMostBytes), and the difference form's sections compress quickly at any.
int DeltaLevel(uint32_t preset) {
  return preset >= 6 ? 19 : 3 + 2 * static_cast<int>(preset);
}

// The most memory the delta jobs of a build hold at once (a job's need is its estimate
// below); a job that needs more than all of it still runs, alone.
constexpr int64_t kDeltaJobsMemory = int64_t{8} << 30;

// What making a file's deltas holds: the suffix array of the older version (or of one
// window of it) and both versions' bytes there (or one piece).
int64_t DeltaJobMemory(const TFileJob& job) {
  int64_t base = 0;
  for (const TPackVersion& version : job.Plan.Bases) base = std::max(base, version.Size);
  const int64_t target = job.Packed.Size;
  if (base <= kDiffWholeBytes && target <= kDiffWholeBytes) return 5 * base + 2 * target;
  return 5 * std::min(base, kDiffWindowBytes) + 3 * kDiffPieceBytes;
}

// Admits delta jobs while their memory fits kDeltaJobsMemory.
class TMemoryGate {
 public:
  explicit TMemoryGate(int64_t budget) : budget_(budget) {}
  // Waits until `bytes` fit beside the jobs running (or none runs).
  void Enter(int64_t bytes) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return used_ == 0 || used_ + bytes <= budget_; });
    used_ += bytes;
  }
  void Leave(int64_t bytes) {
    {
      const std::lock_guard lock(mutex_);
      used_ -= bytes;
    }
    room_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable room_;
  const int64_t budget_;
  int64_t used_ = 0;
};

bool IsInside(const fs::path& inner, const fs::path& outer) {
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

void CheckFoldersApart(const std::string& client_dir, const std::string& out_dir) {
  std::error_code error;
  const fs::path client = fs::weakly_canonical(ToFsPath(client_dir), error);
  const fs::path out = error ? fs::path() : fs::weakly_canonical(ToFsPath(out_dir), error);
  if (error) throw std::runtime_error("Cannot resolve the folders: " + error.message());
  // The walk would pack the previous build's archives as client files.
  if (IsInside(out, client)) {
    throw std::runtime_error("The published folder \"" + out_dir +
                             "\" must not lie inside the client folder \"" + client_dir + "\"");
  }
}

// Whether the plain file at `path` holds exactly `text` (a link there holds nothing).
bool FileHolds(const TContainedPath& path, const std::string& text) {
  try {
    TFileStream stream(path, TFileMode::ReadDenyWrite);
    return stream.Size() == static_cast<int64_t>(text.size()) && stream.ReadAll() == text;
  } catch (const std::exception&) {
    return false;  // missing, or not a plain file: it is replaced
  }
}

// The strong hash of a kept file the last build recorded none for (its state predates
// them), read from the client file; nullopt when the file no longer has the recorded size
// and CRC-32, so that the hash surely belongs to what the archive holds.
std::optional<TFileHash> HashKeptFile(const TPackStateEntry& recorded, const TClientFile& source,
                                      TPackProgressTracker& progress) {
  TFileStream input = OpenClientFile(source);
  TStrongHasher hasher;
  TCrcPassStream reader(
      input, [&](size_t count) { progress.AddBytes(recorded.Name, static_cast<int64_t>(count)); },
      &hasher);
  constexpr size_t kBuffer = size_t{1} << 20;
  std::vector<char> buffer(kBuffer);
  while (reader.Read(buffer.data(), buffer.size()) > 0) {
  }
  if (reader.Count() != recorded.Size || reader.Crc() != recorded.FileCrc) return std::nullopt;
  return hasher.Finish();
}

// True when the archive on disk still has the CRC-32 the last build recorded (and the
// file's hash is known or could be taken).
bool TryKeep(TFileJob& job, const TContainedPath& archive, TPackProgressTracker& progress) {
  job.Packed = *job.Previous;
  try {
    TFileStream stream(archive, TFileMode::ReadDenyWrite);
    if (Crc32Final(StreamCrc(stream, 0, kCrc32Start)) != job.Previous->ArchiveCrc) return false;
    job.ArchiveSize = stream.Size();
    if (!job.Packed.FileHash) {
      progress.AddBytesTotal(job.Packed.Size);
      job.Packed.FileHash = HashKeptFile(job.Packed, *job.File, progress);
      if (!job.Packed.FileHash) return false;
    }
  } catch (const std::exception&) {
    return false;  // missing, unreadable or a link: packed again, which reports any real fault
  }
  return true;
}

// Compresses the job's file to `temp`, or with `dry_run` to nowhere.
void Compress(TFileJob& job, const TContainedPath& temp, uint32_t preset, bool dry_run,
              TLzmaArchiveEncoder& encoder, TPackProgressTracker& progress) {
  const std::string& name = job.File->Name;
  try {
    const std::string source = ClientFileLocation(*job.File);
    TFileStream input = OpenClientFile(*job.File);
    const int64_t size = input.Size();
    const std::optional<int64_t> time = FileWriteNanoseconds(source);
    if (!time) throw std::runtime_error("cannot read its date: " + LastFileFailureText());
    {
      std::optional<TFileStream> file;
      TDiscardStream discard;
      if (!dry_run) file.emplace(temp, TFileMode::CreateExclusive);
      TStream& output = file ? static_cast<TStream&>(*file) : discard;
      TStrongHasher hasher;
      TCrcPassStream reader(
          input, [&](size_t count) { progress.AddBytes(name, static_cast<int64_t>(count)); },
          &hasher);
      TCrcPassStream writer(output);
      encoder.Encode(reader, size, writer, preset);
      // Otherwise the build flushes every archive at once before it places them.
      if (file && !TFileStream::CanFlushFileSystem()) file->Flush();
      job.Packed = {name, size, *time, reader.Crc(), writer.Crc(), hasher.Finish()};
      job.ArchiveSize = writer.Count();
    }
    // The encoder reads exactly the size it was given, so a file that grew meanwhile
    // would be published without its tail, and the recorded time must be the content's.
    if (input.Size() != size || FileWriteNanoseconds(source) != time)
      throw std::runtime_error("it changed while it was being packed; build again");
  } catch (const std::exception& error) {
    throw std::runtime_error("Cannot pack " + PrintableName(name) + ": " + error.what());
  }
  job.Compressed = true;
}

void RemoveEmptiedFolders(const std::string& out, const std::string& name) {
  const std::string published = PublishedName(name);
  for (size_t end = published.rfind('\\'); end != std::string::npos && end > 0;
       end = published.rfind('\\', end - 1)) {
    // A folder that still holds something, or a link in a folder's place, stays.
    if (!RemoveEmptyFolder({out, published.substr(0, end)})) return;
  }
}

// What the last build left: the text of its state file, and the state itself when this
// version can read it. A state it cannot read only costs a full build.
struct TPreviousBuild {
  std::optional<std::string> Text;
  std::optional<TPackState> State;
};

TPreviousBuild ReadPreviousBuild(const TWorkFolder& work) {
  TPreviousBuild previous;
  previous.Text = ReadFileIfAny(work.File(kStateFileName), kMaxStateBytes);
  if (previous.Text) previous.State = ParsePackState(*previous.Text);
  return previous;
}

// Stops the build, before anything is packed or changed, when a folder of the published
// folder that the build would read, write or delete in is a link: whoever planted it would
// have the build write and delete where it leads.
void RefuseLinkedFolders(const std::string& out, const TClientTree& tree,
                         const TPreviousBuild& previous) {
  std::set<std::string> folders;
  const auto add_folder_of = [&](const std::string& name) {
    const std::string published = PublishedName(name);
    const size_t end = published.rfind('\\');
    if (end != std::string::npos) folders.insert(published.substr(0, end));
  };
  for (const TClientFile& file : tree.Files) add_folder_of(file.Name);
  if (previous.State) {
    for (const TPackStateEntry& entry : previous.State->Entries) add_folder_of(entry.Name);
  }
  for (const std::string& folder : folders) {
    const TContainedPath inside{out, folder + "\\_"};
    if (RunsThroughLink(inside)) RefuseLinkOnTheWay(inside);
  }
}

// A job per client file, in the tree's order. A file whose size and time are those the
// last build recorded may keep its archive, unless the preset changed or --force asks for
// every file to be compressed again.
std::vector<TFileJob> PlanJobs(const TClientTree& tree, const TPreviousBuild& previous,
                               const TPackBuildOptions& options) {
  std::unordered_map<std::string, const TPackStateEntry*> last;
  if (previous.State) {
    for (const TPackStateEntry& entry : previous.State->Entries) last.emplace(entry.Name, &entry);
  }
  const bool keepable =
      previous.State && previous.State->Preset == options.Preset && !options.Force;
  std::vector<TFileJob> jobs(tree.Files.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    TFileJob& job = jobs[i];
    job.File = &tree.Files[i];
    const auto found = last.find(job.File->Name);
    if (found == last.end()) continue;
    job.Last = found->second;
    if (keepable && job.Last->Size == job.File->Size &&
        SameWriteTime(job.Last->ModTime, job.File->ModTime))
      job.Previous = job.Last;
  }
  return jobs;
}

// The versions the threads take into the delta history, each by one thread only.
class TVersionClaims {
 public:
  // True for the first caller with `version`.
  bool Claim(TVersionKey version) {
    const std::lock_guard lock(mutex_);
    return claimed_.insert(version).second;
  }

 private:
  std::mutex mutex_;
  std::set<TVersionKey> claimed_;
};

// Keeps or compresses every file on the build's threads. New archives go to the work
// folder only; the published folder is not touched. Each new archive a later delta may
// start from goes into the history there too, on its thread, beside the others'
// compressing (it is the same file once it moves into place).
void PackFiles(std::vector<TFileJob>& jobs, const TPackBuildOptions& options,
               const TWorkFolder& work) {
  int64_t bytes_to_pack = 0;
  for (const TFileJob& job : jobs) {
    if (!job.Previous) bytes_to_pack += job.File->Size;
  }
  // Largest files first: the files started last are then small ones, and no thread is
  // left compressing a big file alone at the end while the others idle.
  std::vector<size_t> order(jobs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].File->Size > jobs[b].File->Size; });

  const std::string out = FolderRoot(options.OutDir);
  TPackProgressTracker progress(options.OnProgress, jobs.size(), bytes_to_pack);
  TLendingPool<TLzmaArchiveEncoder> encoders;
  const TPackHistory history(work.File(kHistoryFolderName));
  // A dry run leaves the history as it is.
  const bool to_history = !options.DryRun && options.DeltaHistory > 0 &&
                          std::any_of(jobs.begin(), jobs.end(), [&](const TFileJob& job) {
                            return job.File->Size <= options.DeltaMaxBytes;
                          });
  if (to_history) history.MakeFolder();
  TVersionClaims claims;
  RunParallel(order.size(), options.Jobs, [&](size_t position) {
    const size_t index = order[position];
    TFileJob& job = jobs[index];
    const std::string& name = job.File->Name;
    if (job.Previous) {
      if (TryKeep(job, ArchivePath(out, name), progress)) {
        progress.FileDone(name, false);
        return;
      }
      progress.AddBytesTotal(job.File->Size);
    }
    Compress(job, NewArchive(work, index), options.Preset, options.DryRun, *encoders.Borrow(),
             progress);
    const TVersionKey version{job.Packed.FileCrc, job.Packed.Size};
    if (to_history && job.Packed.Size <= options.DeltaMaxBytes && claims.Claim(version)) {
      history.Add(version, NewArchive(work, index));
      job.InHistory = true;
    }
    progress.FileDone(name, true);
  });
}

// The publication this build makes: the last one again when no file came, went or changed.
uint64_t ThisPublication(const std::vector<TFileJob>& jobs, const TPreviousBuild& previous) {
  if (!previous.State) return 1;
  bool changed = jobs.size() != previous.State->Entries.size();
  for (const TFileJob& job : jobs) changed = changed || job.ContentChanged();
  return previous.State->Publication + (changed ? 1 : 0);
}

// The client's folders, A-Z folded as Windows folds them.
std::unordered_set<std::string> ClientFolders(const std::vector<TFileJob>& jobs) {
  std::unordered_set<std::string> folders;
  for (const TFileJob& job : jobs) {
    const std::string folded = AsciiLowerCopy(job.File->Name);
    for (size_t end = folded.find('\\'); end != std::string::npos; end = folded.find('\\', end + 1))
      folders.insert(folded.substr(0, end));
  }
  return folders;
}

// Plans every file's deltas, then, on the build's threads, checks the delta files of
// unchanged files and makes those of changed ones, into the work folder only.
void MakeDeltas(std::vector<TFileJob>& jobs, const TPackBuildOptions& options,
                const TWorkFolder& work, uint64_t last_publication, uint64_t publication,
                TPackBuildResult& result) {
  const TDeltaSettings settings{options.DeltaHistory, options.DeltaMaxBytes};
  // A delta never takes the place of a client folder (one named like it, however odd).
  const std::unordered_set<std::string> folders = ClientFolders(jobs);
  const auto in_the_way = [&](const std::string& name, const TPackDelta& delta) {
    return folders.count(AsciiLowerCopy(PackDeltaFileName(name, delta))) != 0;
  };
  // Which form a new delta takes is known only once it is made: neither name may be taken.
  const auto either_in_the_way = [&](const std::string& name, uint32_t base) {
    TPackDelta zstd{.Base = base};
    TPackDelta diff{.Base = base, .Form = TDeltaForm::Diff};
    return in_the_way(name, zstd) || in_the_way(name, diff);
  };
  std::vector<size_t> order;
  int64_t bytes_to_read = 0;
  for (size_t i = 0; i < jobs.size(); ++i) {
    TFileJob& job = jobs[i];
    job.Plan = PlanFileDeltas(job.Last, last_publication, job.Packed, publication, settings);
    std::erase_if(job.Plan.Bases, [&](const TPackVersion& base) {
      return either_in_the_way(job.Packed.Name, base.Crc);
    });
    std::erase_if(job.Plan.Kept,
                  [&](const TPackDelta& delta) { return in_the_way(job.Packed.Name, delta); });
    job.Packed.Older = job.Plan.Older;
    job.Packed.Deltas.clear();  // a kept archive's entry came with the last build's
    if (job.Plan.Bases.empty() && job.Plan.Kept.empty()) continue;
    order.push_back(i);
    if (!job.Plan.Bases.empty()) bytes_to_read += job.Packed.Size;
  }
  // Largest first, as for compressing.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return jobs[a].Packed.Size > jobs[b].Packed.Size; });

  const std::string out = FolderRoot(options.OutDir);
  const TPackHistory history(work.File(kHistoryFolderName));
  TPackProgressTracker progress(options.OnProgress, order.size(), bytes_to_read,
                                TPackStage::Deltas);
  TMemoryGate gate(kDeltaJobsMemory);
  const auto started = std::chrono::steady_clock::now();
  RunParallel(order.size(), options.Jobs, [&](size_t position) {
    const size_t index = order[position];
    TFileJob& job = jobs[index];
    const std::string& name = job.Packed.Name;
    for (const TPackDelta& delta : job.Plan.Kept) {
      if (DeltaFileIntact(DeltaPath(out, name, delta), delta)) job.Packed.Deltas.push_back(delta);
    }
    if (!job.Plan.Bases.empty()) {
      const int64_t memory = DeltaJobMemory(job);
      gate.Enter(memory);
      try {
        job.NewDeltas = MakeFileDeltas(
            *job.File, job.Packed, job.Plan.Bases, job.ArchiveSize, history,
            DeltaLevel(options.Preset), [&](uint32_t base) { return NewDelta(work, index, base); },
            job.Cost, options.DeltaForms);
      } catch (...) {
        gate.Leave(memory);
        throw;
      }
      gate.Leave(memory);
      job.Packed.Deltas.insert(job.Packed.Deltas.end(), job.NewDeltas.begin(), job.NewDeltas.end());
      // A dry run needs only their sizes: the scratch folder holds one file's at a time.
      if (options.DryRun) {
        for (const TPackDelta& delta : job.NewDeltas)
          DeleteFileOrThrow(NewDelta(work, index, delta.Base));
      }
      progress.AddBytes(name, job.Packed.Size);
    }
    progress.FileDone(name, !job.Plan.Bases.empty());
  });
  result.DeltaSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  for (const TFileJob& job : jobs) {
    result.DeltaSortedBytes += job.Cost.SortedBytes;
    result.DeltaPeakBytes = std::max(result.DeltaPeakBytes, job.Cost.PeakBytes);
    result.DeltasZstdForm += static_cast<size_t>(job.Cost.ZstdKept);
    result.DeltasDiffForm += static_cast<size_t>(job.Cost.DiffKept);
  }
}

// Deletes the file or link at the path (a dry run only looks); true when there was one.
// Its bytes count as removed.
bool RemovePublished(const TContainedPath& path, bool dry_run, TPackBuildResult& result) {
  const int64_t size = PublishedFileSize(path);
  const bool there = dry_run ? NameTaken(path) : DeleteFileOrThrow(path);
  if (there) result.PublishedBytesRemoved += size;
  return there;
}

// Deletes the delta files the last build listed that this one does not (their target
// changed or went, their base fell out of reach, or the file was damaged); returns how
// many. A delta this build makes again under the same name is left to be replaced.
size_t RemoveStaleDeltas(const TPreviousBuild& previous, const std::vector<TFileJob>& jobs,
                         const std::string& out, bool dry_run, TPackBuildResult& result) {
  if (!previous.State) return 0;
  std::unordered_set<std::string> listed;
  for (const TFileJob& job : jobs) {
    for (const TPackDelta& delta : job.Packed.Deltas)
      listed.insert(PackDeltaFileName(job.Packed.Name, delta));
  }
  size_t removed = 0;
  for (const TPackStateEntry& entry : previous.State->Entries) {
    for (const TPackDelta& delta : entry.Deltas) {
      if (listed.count(PackDeltaFileName(entry.Name, delta)) != 0) continue;
      if (RemovePublished(DeltaPath(out, entry.Name, delta), dry_run, result)) ++removed;
    }
  }
  return removed;
}

// Deletes the archives of the files the last build published that the client folder no
// longer has, with the folders that leaves empty; returns their names.
std::vector<std::string> RemoveVanishedArchives(const TPreviousBuild& previous,
                                                const TClientTree& tree, const std::string& out,
                                                bool dry_run, TPackBuildResult& result) {
  std::vector<std::string> removed;
  if (!previous.State) return removed;
  std::unordered_map<std::string, const std::string*> current;  // A-Z folded -> name
  for (const TClientFile& file : tree.Files) current.emplace(AsciiLowerCopy(file.Name), &file.Name);
  for (const TPackStateEntry& entry : previous.State->Entries) {
    const auto found = current.find(AsciiLowerCopy(entry.Name));
    if (found != current.end() && *found->second == entry.Name) continue;
    const TContainedPath archive = ArchivePath(out, entry.Name);
    std::error_code error;
    // A file renamed only in letter case: on a case-insensitive disk its new archive is
    // this very file. (The folders on the way were found free of links before.)
    if (found != current.end() &&
        fs::equivalent(ToFsPath(archive.Full()), ToFsPath(ArchivePath(out, *found->second).Full()),
                       error))
      continue;
    RemovePublished(archive, dry_run, result);
    removed.push_back(entry.Name);
    if (!dry_run) RemoveEmptiedFolders(out, entry.Name);
  }
  return removed;
}

// Moves the new archives into place (a dry run only counts them) and counts every file
// into the result. The folders come first, one after another; the moves, each on its own
// name, on the build's threads.
void PlaceNewArchives(const std::vector<TFileJob>& jobs, const TWorkFolder& work,
                      const std::string& out, bool dry_run, unsigned threads,
                      TPackBuildResult& result) {
  std::unordered_set<std::string> folders_made;
  std::vector<size_t> moves;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TFileJob& job = jobs[i];
    result.TotalSize += job.Packed.Size;
    result.TotalArchiveSize += job.ArchiveSize;
    if (!job.Compressed) {
      result.Kept.push_back(job.File->Name);
      continue;
    }
    result.Compressed.push_back(job.File->Name);
    result.CompressedSize += job.Packed.Size;
    result.PublishedBytesWritten += job.ArchiveSize;
    if (dry_run) continue;
    const TContainedPath target = ArchivePath(out, job.File->Name);
    const size_t folder_end = target.Relative.rfind('\\');
    if (folder_end != std::string::npos) {
      std::string folder = target.Relative.substr(0, folder_end);
      if (folders_made.count(folder) == 0) {
        CreateFolderOrThrow(target.Sibling(folder));
        folders_made.insert(std::move(folder));
      }
    }
    moves.push_back(i);
  }
  RunParallel(moves.size(), threads, [&](size_t position) {
    const size_t index = moves[position];
    MoveFileOrThrow(NewArchive(work, index), ArchivePath(out, jobs[index].File->Name));
  });
}

// Moves the new deltas into place, beside their files' archives (a dry run only counts
// them), and counts them.
void PlaceNewDeltas(const std::vector<TFileJob>& jobs, const TWorkFolder& work,
                    const std::string& out, bool dry_run, TPackBuildResult& result) {
  for (size_t i = 0; i < jobs.size(); ++i) {
    const TFileJob& job = jobs[i];
    result.DeltasListed += job.Packed.Deltas.size();
    if (job.Last && job.ContentChanged()) {
      ++result.ChangedFiles;
      result.ChangedArchiveSize += job.ArchiveSize;
    }
    if (!job.NewDeltas.empty()) result.DeltaTargets.push_back(job.Packed.Name);
    for (const TPackDelta& delta : job.NewDeltas) {
      if (!dry_run)
        MoveFileOrThrow(NewDelta(work, i, delta.Base), DeltaPath(out, job.Packed.Name, delta));
      ++result.DeltasWritten;
      result.DeltasWrittenSize += delta.Size;
      result.PublishedBytesWritten += delta.Size;
    }
  }
}

// The patch list of the jobs, in their order. Each entry also gives its archive's size, so
// that an updater knows before it starts what it will download (and what deltas save).
std::string PatchListText(const std::vector<TFileJob>& jobs) {
  std::vector<TPatchItem> items;
  items.reserve(jobs.size());
  for (const TFileJob& job : jobs) {
    TPatchItem& item = items.emplace_back();
    item.Checksum = job.Packed.ArchiveCrc;
    item.Original = {job.Packed.Name, job.Packed.FileCrc, job.Packed.Size, 0};
    item.StrongHash = job.Packed.FileHash;
    item.Size = job.ArchiveSize;
    for (const TPackDelta& delta : job.Packed.Deltas)
      item.Deltas.push_back({delta.Base, delta.Size, delta.Crc, delta.Form});
  }
  return WritePatchList(items);
}

// The signature of the list with the folder's next serial, which is recorded at once: a
// build that fails later has only skipped a serial. A dry run records none.
std::string SignPatchList(const std::string& list, const TPackBuildOptions& options,
                          const TWorkFolder& work, TPackBuildResult& result) {
  const int64_t now = UnixNow();
  TSignatureTerms terms = PublicationTerms(TSignedKind::PatchList, now, options.ExpiresDays);
  terms.Serial = options.DryRun ? PeekPublicationSerial(work.Path(), now)
                                : TakePublicationSerial(work.Path(), work.TempFile("serial"), now);
  result.Signature = terms;
  return SignContent(list, terms, *options.Key);
}

// The list in gzip beside it, when it is not there already, dated as the list to the
// second: a server that sends it gives its date as the list's Last-Modified, and updaters
// tell lists apart by that date alone, whichever of the two they got. Its bytes count as
// written when it is (re)written; a dry run only counts them.
void PublishCompressedList(const std::string& list, const TContainedPath& list_path,
                           const TWorkFolder& work, const std::string& out, bool dry_run,
                           TPackBuildResult& result) {
  const TContainedPath gzip_path{out, kPatchListGzipFileName};
  const std::string compressed = GzipCompress(list);
  const auto gzip_bytes = static_cast<int64_t>(compressed.size());
  if (dry_run) {
    // The real build dates a changed list a second later, so its copy is written anew.
    if (result.PatchListWritten || !FileHolds(gzip_path, compressed) ||
        FileModifiedSeconds(gzip_path) != FileModifiedSeconds(list_path))
      result.PublishedBytesWritten += gzip_bytes;
    return;
  }
  const std::optional<int64_t> list_second = FileModifiedSeconds(list_path);
  if (!list_second) ThrowFileFailure("Cannot read the date of", list_path);
  if (FileHolds(gzip_path, compressed) && FileModifiedSeconds(gzip_path) == list_second) return;
  result.PublishedBytesWritten += gzip_bytes;
  ReplaceFileDated(work.TempFile(kPatchListGzipFileName), gzip_path, compressed, *list_second);
}

// Writes the patch list when its content changed (an unchanged list keeps its date, and
// with it the updaters' not-modified answer), its compressed copy, then its signature when
// there is one. A dry run only counts them.
void PublishPatchList(const std::string& list, const std::optional<std::string>& signature,
                      const TWorkFolder& work, const std::string& out, bool dry_run,
                      TPackBuildResult& result) {
  const TContainedPath list_path{out, kPatchListFileName};
  const TContainedPath signature_path{out, kPatchListSignatureFileName};
  result.PatchListWritten = !FileHolds(list_path, list);
  if (result.PatchListWritten && !signature) {
    // It signs the old list: updaters that check would refuse the new one with it. Gone
    // first, so the new list never stands beside it.
    result.StaleSignatureRemoved = RemovePublished(signature_path, dry_run, result);
  }
  if (result.PatchListWritten) result.PublishedBytesWritten += static_cast<int64_t>(list.size());
  if (signature) result.PublishedBytesWritten += static_cast<int64_t>(signature->size());
  if (result.PatchListWritten && !dry_run) {
    // The old list's compressed copy goes first: until the new one is made, a server that
    // prefers it then sends the new list plain, never the old one compressed.
    DeleteFileOrThrow(TContainedPath{out, kPatchListGzipFileName});
    ReplaceFile(work.TempFile(kPatchListFileName), list_path, list, TDating::LaterSecond);
  }
  PublishCompressedList(list, list_path, work, out, dry_run, result);
  if (dry_run) return;
  if (signature)
    ReplaceFile(work.TempFile(kPatchListSignatureFileName), signature_path, *signature,
                TDating::LaterSecond);
}

// Takes every current version a later delta may start from into the history (or drops
// the history when deltas are off); returns the versions the history must keep. Those
// compressing took in already stay; the first of the others goes in alone, making the
// folder when it is missing; the rest, each under its own name, on the build's threads.
std::set<TVersionKey> KeepVersions(const std::vector<TFileJob>& jobs,
                                   const TPackBuildOptions& options, const TPackHistory& history,
                                   const std::string& out) {
  std::set<TVersionKey> keep;
  if (options.DeltaHistory == 0) {
    history.Drop();
    return keep;
  }
  std::set<TVersionKey> taken;
  for (const TFileJob& job : jobs) {
    if (job.InHistory) taken.insert({job.Packed.FileCrc, job.Packed.Size});
  }
  std::vector<const TPackStateEntry*> current;  // one file of each content not taken yet
  for (const TFileJob& job : jobs) {
    const TPackStateEntry& packed = job.Packed;
    if (packed.Size <= options.DeltaMaxBytes) {
      keep.insert({packed.FileCrc, packed.Size});
      if (taken.insert({packed.FileCrc, packed.Size}).second) current.push_back(&packed);
    }
    for (const TPackVersion& older : packed.Older) keep.insert({older.Crc, older.Size});
  }
  const auto add = [&](size_t index) {
    const TPackStateEntry& packed = *current[index];
    history.Add({packed.FileCrc, packed.Size}, ArchivePath(out, packed.Name));
  };
  if (current.empty()) return keep;
  add(0);
  RunParallel(current.size() - 1, options.Jobs, [&](size_t position) { add(position + 1); });
  return keep;
}

// Records what this build published for the next one (a dry run records nothing); true
// when the state changed.
bool RecordState(const std::vector<TFileJob>& jobs, uint32_t preset, uint64_t publication,
                 const TPreviousBuild& previous, const TWorkFolder& work, bool dry_run) {
  TPackState state;
  state.Preset = preset;
  state.Publication = publication;
  for (const TFileJob& job : jobs) state.Entries.push_back(job.Packed);
  const std::string text = FormatPackState(state);
  if (previous.Text == text) return false;
  if (!dry_run) ReplaceFile(work.TempFile(kStateFileName), work.File(kStateFileName), text);
  return true;
}

}  // namespace

TPackBuildResult BuildPack(const TPackBuildOptions& options) {
  if (options.Preset > 9)
    throw std::invalid_argument("The preset must be 0 to 9, not " + std::to_string(options.Preset));
  if (options.DeltaMaxBytes < 0)
    throw std::invalid_argument("The delta size limit must not be negative");
  if (options.ExpiresDays && !options.Key)
    throw std::invalid_argument("An expiry needs a key to sign with");
  // A lifetime out of range stops the build before any work.
  if (options.Key) PublicationTerms(TSignedKind::PatchList, 0, options.ExpiresDays);
  CheckFoldersApart(options.ClientDir, options.OutDir);
  TClientTree tree = ListClientTree(options.ClientDir, options.FollowLinks);
  const std::string out = FolderRoot(options.OutDir);
  std::optional<TScratchFolder> scratch;
  if (options.DryRun) scratch.emplace();
  const TWorkFolder work = scratch ? TWorkFolder(out, scratch->Root()) : TWorkFolder(out);
  RefuseLinkOnTheWay(work.File(kHistoryFolderName), true);
  const TPreviousBuild previous = ReadPreviousBuild(work);
  RefuseLinkedFolders(out, tree, previous);

  std::vector<TFileJob> jobs = PlanJobs(tree, previous, options);
  PackFiles(jobs, options, work);
  const uint64_t last_publication = previous.State ? previous.State->Publication : 0;
  const uint64_t publication = ThisPublication(jobs, previous);
  TPackBuildResult result;
  MakeDeltas(jobs, options, work, last_publication, publication, result);
  const std::string list = PatchListText(jobs);
  // Every new archive is on the disk before one moves into place and the list names it:
  // for many small files one flush of them all costs far less than one of each.
  if (!options.DryRun && TFileStream::CanFlushFileSystem() &&
      std::any_of(jobs.begin(), jobs.end(), [](const TFileJob& job) { return job.Compressed; }))
    work.FlushWrittenFiles();
  std::optional<std::string> signature;
  if (options.Key) signature = SignPatchList(list, options, work, result);

  // Only now does the published folder change. Deltas no longer listed and archives of
  // vanished files go first: a new file may need the place of a folder that only they
  // kept.
  const bool dry_run = options.DryRun;
  result.DeltasRemoved = RemoveStaleDeltas(previous, jobs, out, dry_run, result);
  result.Removed = RemoveVanishedArchives(previous, tree, out, dry_run, result);
  result.Files = jobs.size();
  result.Skipped = std::move(tree.Skipped);
  result.Followed = std::move(tree.Followed);
  PlaceNewArchives(jobs, work, out, dry_run, options.Jobs, result);
  PlaceNewDeltas(jobs, work, out, dry_run, result);
  PublishPatchList(list, signature, work, out, dry_run, result);
  if (dry_run) {
    result.StateWritten = RecordState(jobs, options.Preset, publication, previous, work, true);
    return result;
  }
  // New versions come into the history before the state names them, and old ones leave
  // only once it no longer does; a version missing anyway costs only its deltas.
  const TPackHistory history(work.File(kHistoryFolderName));
  const std::set<TVersionKey> keep = KeepVersions(jobs, options, history, out);
  result.StateWritten = RecordState(jobs, options.Preset, publication, previous, work, false);
  if (options.DeltaHistory > 0) history.Prune(keep);
  return result;
}

}  // namespace quor
