// Deltas of program code: for each pair of builds of a program (older, newer), the delta
// the packer publishes (the smaller of its two forms, as quorpack chooses) against
// `bsdiff` (target <= 1.0) and against the zstd delta alone, made as quorpack made it
// before the difference form (target <= 0.5); then applying it with the unpacking worker
// against `bspatch` on the same files (target <= 1.0), checking both results.
//
//   code_delta_bench OLDER NEWER [OLDER NEWER ...] [--dir FOLDER] [--keep]
//
// scripts/bench gives it two builds of the project's own unstripped debug programs that
// differ by a small source change. Exits non-zero when a program fails or a result
// differs from the newer build, not when a target is missed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "codec/zstd_delta.h"
#include "pack/diff_delta_maker.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "workers/decompress_thread.h"

namespace quor::bench {
namespace {

constexpr double kBsdiffTarget = 1.0;
constexpr double kZstdTarget = 0.5;
constexpr double kApplyTarget = 1.0;
constexpr int kLevel = 19;  // the zstd form's, and the difference form's as quorpack sets them
constexpr int kDiffLevel = 22;

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  TFileStream stream(FromFsPath(path), TFileMode::ReadDenyWrite);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.Size()));
  stream.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  TFileStream stream(FromFsPath(path), TFileMode::CreateDenyWrite);
  stream.Write(bytes.data(), bytes.size());
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The packer's zstd delta before the difference form: level 19, level 9 over 128 MiB.
std::vector<uint8_t> FormerZstdDelta(const std::vector<uint8_t>& old,
                                     const std::vector<uint8_t>& now) {
  return MakeDelta(old, now, now.size() > (size_t{128} << 20) ? 9 : kLevel);
}

struct TPairFigures {
  int64_t Published = 0;
  int64_t Bsdiff = 0;
  int64_t FormerZstd = 0;
  double ApplySeconds = 0;
  double BspatchSeconds = 0;
};

// Applies `delta` to `base` with the unpacking worker into `output`; its wall time.
double ApplyWithWorker(const fs::path& delta, const fs::path& base, const fs::path& output,
                       TDeltaForm form, int64_t size) {
  std::error_code ignored;
  fs::remove(output, ignored);
  const auto started = std::chrono::steady_clock::now();
  TDecompressThread worker(TContainedPath::OfLeaf(FromFsPath(delta)),
                           TContainedPath::OfLeaf(FromFsPath(output)));
  worker.Base = TContainedPath::OfLeaf(FromFsPath(base));
  worker.Form = form;
  worker.ExpectedSize = size;
  worker.WaitProcessingMessages();
  const double seconds = Seconds(started);
  if (worker.Error)
    throw std::runtime_error("the unpacking worker failed: " + worker.ErrorMessage());
  return seconds;
}

TPairFigures MeasurePair(const fs::path& older, const fs::path& newer, const fs::path& dir) {
  TPairFigures figures;
  const fs::path base = dir / "base";
  const fs::path target = dir / "target";
  fs::copy_file(older, base, fs::copy_options::overwrite_existing);
  fs::copy_file(newer, target, fs::copy_options::overwrite_existing);
  const std::vector<uint8_t> old = ReadBytes(base);
  const std::vector<uint8_t> now = ReadBytes(target);

  // What quorpack publishes: the zstd form only where a player's default budget holds
  // both versions, the difference form always; the smaller.
  auto started = std::chrono::steady_clock::now();
  std::vector<uint8_t> zstd;
  if (static_cast<int64_t>(old.size() + now.size()) <= kZstdDeltaMostBytes)
    zstd = MakeDelta(old, now, kLevel);
  const double zstd_seconds = Seconds(started);
  started = std::chrono::steady_clock::now();
  int64_t diff_size = 0;
  {
    TFileStream control(FromFsPath(dir / "s.control"), TFileMode::CreateExclusive);
    TFileStream difference(FromFsPath(dir / "s.difference"), TFileMode::CreateExclusive);
    TFileStream fresh(FromFsPath(dir / "s.fresh"), TFileMode::CreateExclusive);
    TFileStream output(FromFsPath(dir / "delta.diff"), TFileMode::CreateExclusive);
    TVersionInMemory old_view(old), new_view(now);
    diff_size = *MakeDiffDelta(old_view, new_view, kDiffLevel, INT64_MAX,
                               {control, difference, fresh}, output);
  }
  const double diff_seconds = Seconds(started);
  {
    // Where the difference form's bytes go: its header gives the sections' sizes.
    const std::vector<uint8_t> delta = ReadBytes(dir / "delta.diff");
    const auto section = [&](size_t at) {
      uint64_t value = 0;
      for (int i = 7; i >= 0; --i) value = value << 8 | delta[at + static_cast<size_t>(i)];
      return static_cast<unsigned long long>(value);
    };
    std::printf("  difference form's sections: control %llu, differences %llu, new bytes %llu\n",
                section(20), section(28), section(36));
  }
  for (const char* scratch : {"s.control", "s.difference", "s.fresh"}) fs::remove(dir / scratch);
  const bool diff_wins = zstd.empty() || diff_size < static_cast<int64_t>(zstd.size());
  figures.Published = diff_wins ? diff_size : static_cast<int64_t>(zstd.size());
  if (!diff_wins) WriteBytes(dir / "delta.zstd", zstd);

  figures.FormerZstd = static_cast<int64_t>(FormerZstdDelta(old, now).size());
  started = std::chrono::steady_clock::now();
  Run({"bsdiff", FromFsPath(base), FromFsPath(target), FromFsPath(dir / "p.bsdiff")});
  const double bsdiff_seconds = Seconds(started);
  figures.Bsdiff = static_cast<int64_t>(fs::file_size(dir / "p.bsdiff"));

  const fs::path applied = dir / "applied";
  figures.ApplySeconds = ApplyWithWorker(dir / (diff_wins ? "delta.diff" : "delta.zstd"), base,
                                         applied, diff_wins ? TDeltaForm::Diff : TDeltaForm::Zstd,
                                         static_cast<int64_t>(now.size()));
  if (ReadBytes(applied) != now) throw std::runtime_error("our delta did not give the newer build");
  const fs::path patched = dir / "patched";
  fs::remove(patched);
  started = std::chrono::steady_clock::now();
  Run({"bspatch", FromFsPath(base), FromFsPath(patched), FromFsPath(dir / "p.bsdiff")});
  figures.BspatchSeconds = Seconds(started);
  if (ReadBytes(patched) != now) throw std::runtime_error("bspatch did not give the newer build");

  std::printf("%s: %.1f MiB -> %.1f MiB\n", FromFsPath(newer.filename()).c_str(),
              static_cast<double>(old.size()) / 1048576, static_cast<double>(now.size()) / 1048576);
  std::printf("  published delta %10lld bytes (%s form; difference form %lld in %.1f s%s)\n",
              static_cast<long long>(figures.Published), diff_wins ? "difference" : "zstd",
              static_cast<long long>(diff_size), diff_seconds,
              zstd.empty() ? ", no zstd form: too large for the default budget"
                           : (", zstd form " + std::to_string(zstd.size()) + " in " +
                              std::to_string(zstd_seconds).substr(0, 4) + " s")
                                 .c_str());
  std::printf("  bsdiff          %10lld bytes (in %.1f s)\n",
              static_cast<long long>(figures.Bsdiff), bsdiff_seconds);
  std::printf("  former zstd     %10lld bytes\n", static_cast<long long>(figures.FormerZstd));
  std::printf("  applying: worker %.2f s, bspatch %.2f s\n", figures.ApplySeconds,
              figures.BspatchSeconds);
  for (const char* file :
       {"base", "target", "delta.diff", "delta.zstd", "p.bsdiff", "applied", "patched"}) {
    std::error_code ignored;
    fs::remove(dir / file, ignored);
  }
  return figures;
}

void Verdict(const char* what, double ratio, double target) {
  std::printf("%-44s %6.3f  (target <= %.1f) %s\n", what, ratio, target,
              ratio <= target ? "met" : "MISSED");
}

int Main(int argc, char** argv) {
  std::vector<fs::path> files;
  fs::path given;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--dir" && i + 1 < argc) {
      given = argv[++i];
    } else if (arg == "--keep") {
      keep = true;
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty() || files.size() % 2 != 0) {
    std::fprintf(stderr,
                 "usage: code_delta_bench OLDER NEWER [OLDER NEWER ...] [--dir F] [--keep]\n");
    return 2;
  }
  const TWorkFolder work(given, "quor-code-delta-bench", keep);
  std::vector<TPairFigures> all;
  for (size_t i = 0; i < files.size(); i += 2)
    all.push_back(MeasurePair(files[i], files[i + 1], work.Path()));

  double worst_bsdiff = 0, worst_zstd = 0;
  double apply = 0, bspatch = 0;
  for (const TPairFigures& figures : all) {
    worst_bsdiff = std::max(
        worst_bsdiff, static_cast<double>(figures.Published) / static_cast<double>(figures.Bsdiff));
    worst_zstd = std::max(worst_zstd, static_cast<double>(figures.Published) /
                                          static_cast<double>(figures.FormerZstd));
    apply += figures.ApplySeconds;
    bspatch += figures.BspatchSeconds;
  }
  std::printf("\n");
  Verdict("bytes against bsdiff (worst file)", worst_bsdiff, kBsdiffTarget);
  Verdict("bytes against the former zstd delta (worst)", worst_zstd, kZstdTarget);
  Verdict("applying against bspatch (all files)", apply / bspatch, kApplyTarget);
  return 0;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "code_delta_bench: %s\n", error.what());
    return 1;
  }
}
