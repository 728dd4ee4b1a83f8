// Publishing many small files: quorpack build of a tree of small text files (configuration,
// scripts, localisation: 100 bytes to 4 KiB each) into an empty folder, against
// `xz --format=lzma -6` run file by file, as many xz processes at a time as quorpack has
// jobs, each into new files, alternating which goes first in each round, then xz once
// more over the files it has just written (its quickest case). The median of the rounds
// counts. Target: ours / the quicker of xz's two figures at most 1.0.
//
// Every round's archives are then unpacked by one xz --format=lzma -d and compared with
// the tree: the figures count only for archives that any LZMA decoder reads.
// Exits non-zero when a program fails or an archive does not give back its file.
//
//   pack_small_bench [--files N] [--jobs N] [--rounds N] [--dir FOLDER] [--keep]
//     --files   how many small files (default 10,000)
//     --jobs    quorpack's --jobs and the number of xz processes at a time (default 6)
//     --rounds  rounds of both (default 3)
//     --dir     where to work (default: a new folder in the temporary folder)
//     --keep    leave the work folder in place

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bench_tools.h"

namespace quor::bench {
namespace {

constexpr const char* kPack = QUOR_PACK_PATH;
constexpr double kTarget = 1.0;

struct TOptions {
  int Files = 10000;
  int Jobs = 6;
  int Rounds = 3;
  fs::path Dir;
  bool Keep = false;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  const auto positive = [](const char* text) {
    const int value = std::stoi(text);
    if (value < 1) throw std::runtime_error(std::string("not a positive count: ") + text);
    return value;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      options.Files = positive(argv[++i]);
    } else if (arg == "--jobs" && i + 1 < argc) {
      options.Jobs = positive(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.Rounds = positive(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      throw std::runtime_error(
          "usage: pack_small_bench [--files N] [--jobs N] [--rounds N] [--dir FOLDER] [--keep]");
    }
  }
  return options;
}

// Whether one xz --format=lzma -d of every archive of `names` under `packed` (NAME.lzma),
// one after another, gives back the client's files one after another.
bool ArchivesGiveBackTheFiles(const fs::path& work, const fs::path& packed, const fs::path& client,
                              const TNames& names) {
  std::string list;
  std::string files;
  for (const std::string& name : names) {
    list += (packed / (name + ".lzma")).string() + "\n";
    files += ReadText(client / name);
  }
  WriteText(work / "archives.txt", list);
  const fs::path unpacked = work / "unpacked";
  Run({"xz", "--format=lzma", "-d", "-c", "--files=" + (work / "archives.txt").string()},
      unpacked.string());
  const bool same = ReadText(unpacked) == files;
  fs::remove(unpacked);
  return same;
}

int Benchmark(const TOptions& options) {
  const TWorkFolder work_folder(options.Dir, "quor-pack-small-bench", options.Keep);
  const fs::path& work = work_folder.Path();
  const fs::path client = work / "client";
  std::printf("generating %d small files in %s\n", options.Files, client.c_str());
  std::fflush(stdout);
  const TNames names = GenerateSmallTree(client, options.Files);
  Run({"sync"});

  // Both write every archive as a new file into folders of their own for each round, as
  // a first build does. Nothing is deleted until the end: the file system would spend
  // the next round's new files skipping what was just freed. xz then runs once more over
  // the files it has just written, its quickest case: no new file at all.
  std::vector<std::vector<std::string>> xz_commands;
  for (const std::string& name : names)
    xz_commands.push_back({"xz", "--format=lzma", "-6", "-c", (client / name).string()});
  const auto xz_outputs = [&](const std::string& round) {
    std::vector<std::string> outputs;
    for (const std::string& name : names) {
      const fs::path output = work / "xz" / round / (name + ".lzma");
      fs::create_directories(output.parent_path());
      outputs.push_back(output.string());
    }
    return outputs;
  };
  const auto xz = [&](const std::vector<std::string>& outputs) {
    return RunMany(xz_commands, outputs, static_cast<size_t>(options.Jobs));
  };
  const std::string jobs = std::to_string(options.Jobs);
  const auto out = [&](int round) { return work / "out" / std::to_string(round); };
  const auto pack = [&](int round) {
    return Run(
        {kPack, "build", client.string(), out(round).string(), "--preset", "6", "--jobs", jobs},
        (work / "pack.log").string());
  };
  xz(xz_outputs("warm"));  // reads the tree into the cache for both

  bool ok = true;
  std::vector<double> ours;
  std::vector<double> fresh;
  std::vector<double> again;
  double our_cpu = 0;
  double fresh_cpu = 0;
  for (int round = 0; round < options.Rounds; ++round) {
    const std::vector<std::string> outputs = xz_outputs(std::to_string(round));
    TRun packed;
    TRun xz_fresh;
    if (round % 2 == 0) {
      packed = pack(round);
      xz_fresh = xz(outputs);
    } else {
      xz_fresh = xz(outputs);
      packed = pack(round);
    }
    const TRun xz_again = xz(outputs);
    ours.push_back(packed.Seconds);
    fresh.push_back(xz_fresh.Seconds);
    again.push_back(xz_again.Seconds);
    our_cpu += packed.CpuSeconds;
    fresh_cpu += xz_fresh.CpuSeconds;
    std::printf(
        "  round %d: quorpack %.3f s (CPU %.2f s), xz new files %.3f s (CPU %.2f s), xz over "
        "them %.3f s\n",
        round + 1, packed.Seconds, packed.CpuSeconds, xz_fresh.Seconds, xz_fresh.CpuSeconds,
        xz_again.Seconds);
    std::fflush(stdout);
  }
  for (int round = 0; round < options.Rounds; ++round) {
    if (!ArchivesGiveBackTheFiles(work, out(round), client, names)) {
      std::printf("FAILED: quorpack's archives of round %d do not unpack to the client's files\n",
                  round + 1);
      ok = false;
    }
  }

  const double our_median = Median(ours);
  const auto per_file = [&](double seconds) { return seconds * 1e6 / options.Files; };
  std::printf("quorpack build --jobs %d / xz -6 file by file, %d at a time, %d files:\n",
              options.Jobs, options.Jobs, options.Files);
  std::printf("  ours %.3f s (%.0f us a file)\n", our_median, per_file(our_median));
  // The target counts against the quicker of xz's two figures.
  const double quickest = std::min(Median(fresh), Median(again));
  for (const auto& [what, times] :
       {std::pair{"xz, new files", &fresh}, {"xz, over them", &again}}) {
    const double theirs = Median(*times);
    const double ratio = our_median / theirs;
    std::printf("  %-14s %.3f s (%.0f us a file)   ratio %.3f", what, theirs, per_file(theirs),
                ratio);
    if (theirs == quickest)
      std::printf("  (target <= %.2f) %s", kTarget, ratio <= kTarget ? "met" : "MISSED");
    std::printf("\n");
  }
  std::printf("  (median of %d rounds; CPU a round: ours %.2f s, xz new files %.2f s)\n",
              options.Rounds, our_cpu / options.Rounds, fresh_cpu / options.Rounds);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Benchmark(quor::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "pack_small_bench: %s\n", error.what());
    return 1;
  }
}
