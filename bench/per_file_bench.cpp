// What the updater costs per file on a fast link, where the network no longer hides it:
// whole runs of the console updater on loopback (a private nginx, scripts/nginx-fixture)
// against peer tools, in the same rounds, the median of several rounds each:
//
//   fresh install:  quorupdater-cli into an empty folder, against one
//                   curl --parallel --parallel-max 8 fetching every archive followed by
//                   xz --format=lzma -d of every archive on as many processes at once as the
//                   updater uses cores (--width)
//   nothing to do:  quorupdater-cli again over the installation, against
//                   find DIR -printf '%s %T@\n'
//
// over trees of small files (1 to 8 KiB, a hundred to a folder, folders two levels deep)
// and over a client shaped like a real game (16,000 files of mixed sizes, 190 MiB
// together). Each round installs into a new folder with a new uid, so every fresh install
// starts without stored state. Prints each median, the ratio ours / peer and its target.
// Exits non-zero only when a program fails or an installation differs from its client.
//
//   per_file_bench [--files N,N,...] [--no-game] [--rounds R] [--width K] [--dir FOLDER]
//                  [--keep]
//     --files   the small-file trees (default 1000,10000,100000)
//     --no-game leave out the game-like client
//     --rounds  rounds per figure (default 5; 3 for trees of 100,000 files and more)
//     --width   the peer's unpacking processes (default 6: the updater's four unpacking
//               cores, its loop and its download worker)
//     --idle    the trees whose nothing-to-do run is measured (default 1000,100000)
//     --cli     another build of quorupdater-cli to measure (an earlier one, say)
//
//   per_file_bench --wine-start [--rounds R] [--windows-build DIR] [--dir FOLDER] [--keep]
//     instead of the above: ordinary starts of the window program (QuorUpdater.exe of the
//     windows-release tree, default build/windows-release) under Wine on an installation
//     of the game-like client with nothing to do, against list_tree.exe (bench/windows), a
//     Wine program that lists the same tree with FindFirstFileExW, in the same rounds;
//     each start is timed from its process's start until its window tells the run ended
//     in success (bench/wine_start.sh, which needs Xvfb).

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"

namespace quor::bench {
namespace {

constexpr const char* kCli = QUOR_CLI_PATH;
constexpr const char* kPack = QUOR_PACK_PATH;
constexpr double kFreshInstallTarget = 1.0;
constexpr double kNothingToDoTarget = 1.0;
constexpr int kPeerConnections = 8;
constexpr int kGameFiles = 16000;
constexpr int64_t kGameBytes = int64_t{190} << 20;
constexpr int kLargeTree = 100000;

struct TOptions {
  std::vector<int> Files{1000, 10000, 100000};
  std::vector<int> Idle{1000, 100000};
  bool Game = true;
  int Rounds = 5;
  size_t Width = 6;
  fs::path Dir;
  bool Keep = false;
  std::string Cli = kCli;
  bool WineStart = false;
  fs::path WindowsBuild = fs::path(QUOR_SOURCE_DIR) / "build" / "windows-release";
};

std::vector<int> ParseList(const std::string& text) {
  std::vector<int> values;
  std::stringstream in(text);
  for (std::string piece; std::getline(in, piece, ',');) values.push_back(std::stoi(piece));
  return values;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--files" && has_value) {
      options.Files = ParseList(argv[++i]);
    } else if (arg == "--idle" && has_value) {
      options.Idle = ParseList(argv[++i]);
    } else if (arg == "--no-game") {
      options.Game = false;
    } else if (arg == "--rounds" && has_value) {
      options.Rounds = std::max(1, std::stoi(argv[++i]));
    } else if (arg == "--width" && has_value) {
      options.Width = static_cast<size_t>(std::max(1, std::stoi(argv[++i])));
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else if (arg == "--cli" && has_value) {
      options.Cli = argv[++i];
    } else if (arg == "--wine-start") {
      options.WineStart = true;
    } else if (arg == "--windows-build" && has_value) {
      options.WindowsBuild = argv[++i];
    } else {
      throw std::runtime_error(
          "usage: per_file_bench [--files N,...] [--idle N,...] [--no-game] [--rounds R] "
          "[--width K] [--dir FOLDER] [--keep] [--cli PROGRAM] | per_file_bench --wine-start "
          "[--rounds R] [--windows-build DIR] [--dir FOLDER] [--keep]");
    }
  }
  return options;
}

struct TTree {
  std::string Title;
  std::string Tag;
  fs::path Client;
  TNames Names;
  bool Idle = false;  // its nothing-to-do run is measured too
};

void PrintRatio(const std::string& what, double ours, const char* peer, double theirs,
                double target) {
  const double ratio = ours / theirs;
  std::printf("  %-44s ours %8.3f s   %-8s %8.3f s   ratio %6.2f  (target <= %.2f) %s\n",
              what.c_str(), ours, peer, theirs, ratio, target, ratio <= target ? "met" : "MISSED");
  std::fflush(stdout);
}

class TBench {
 public:
  TBench(const TOptions& options, const fs::path& work)
      : options_(options), work_(work), nginx_(work / "nginx") {}

  bool Measure(const TTree& tree) {
    const int rounds = tree.Names.size() >= static_cast<size_t>(kLargeTree)
                           ? std::min(options_.Rounds, 3)
                           : options_.Rounds;
    std::printf("%s (%zu files), %d rounds:\n", tree.Title.c_str(), tree.Names.size(), rounds);
    std::fflush(stdout);
    std::vector<double> ours, curl, xz, peer;
    double cpu_ours = 0;
    long peak_kib = 0;
    bool ok = true;
    fs::path last_install;
    for (int round = 0; round < rounds; ++round) {
      if (!last_install.empty()) fs::remove_all(last_install);
      const auto run_ours = [&] {
        const fs::path install = work_ / ("install-" + tree.Tag + "-" + std::to_string(round));
        fs::create_directories(install);
        const TRun run = Cli(tree, round, install);
        ours.push_back(run.Seconds);
        cpu_ours += run.CpuSeconds;
        peak_kib = std::max(peak_kib, run.PeakRssKiB);
        if (!SameFiles(tree.Client, install, tree.Names)) {
          std::printf("  FAILED: the installation differs from the client\n");
          ok = false;
        }
        last_install = install;
      };
      const auto run_peer = [&] {
        const auto [fetch, unpack] = Peer(tree, ok);
        curl.push_back(fetch);
        xz.push_back(unpack);
        peer.push_back(fetch + unpack);
      };
      // Which goes first alternates, so neither always finds the other's pages cached.
      if (round % 2 == 0) {
        run_ours();
        run_peer();
      } else {
        run_peer();
        run_ours();
      }
    }
    PrintRatio("fresh install / curl --parallel + xz -d", Median(ours), "peer", Median(peer),
               kFreshInstallTarget);
    std::printf(
        "     (curl %.3f s, xz on %zu processes %.3f s; ours %.0f us a file, CPU %.2f s "
        "a run, peak RSS %.1f MiB)\n",
        Median(curl), options_.Width, Median(xz),
        Median(ours) * 1e6 / static_cast<double>(tree.Names.size()), cpu_ours / rounds,
        static_cast<double>(peak_kib) / 1024);
    if (tree.Idle && !last_install.empty()) ok = MeasureIdle(tree, rounds - 1, last_install) && ok;
    if (!last_install.empty()) fs::remove_all(last_install);
    return ok;
  }

  void Publish(const TTree& tree) {
    Run({kPack, "build", tree.Client.string(), (work_ / "nginx" / "www" / tree.Tag).string(),
         "--jobs", std::to_string(options_.Width)},
        (work_ / ("pack-" + tree.Tag + ".log")).string());
  }

 private:
  fs::path OptionsFile(const TTree& tree, int round) {
    const fs::path file = work_ / (tree.Tag + "-" + std::to_string(round) + ".xml");
    WriteText(file, "<options><uid>per-file-bench-" + tree.Tag + "-" + std::to_string(getpid()) +
                        "-" + std::to_string(round) + "</uid><title>bench</title><patchlist>" +
                        nginx_.Url(tree.Tag + "/patchlist.xml") + "</patchlist></options>");
    return file;
  }

  TRun Cli(const TTree& tree, int round, const fs::path& install) {
    return Run(
        {options_.Cli, "--options", OptionsFile(tree, round).string(), "--home", install.string()},
        (work_ / "cli.log").string());
  }

  // The peer's fetch and unpacking times.
  std::pair<double, double> Peer(const TTree& tree, bool& ok) {
    const fs::path peer = work_ / ("peer-" + tree.Tag);
    fs::remove_all(peer);
    std::string config;
    std::vector<std::string> lists(options_.Width);
    for (size_t i = 0; i < tree.Names.size(); ++i) {
      const std::string archive = (peer / (tree.Names[i] + ".lzma")).string();
      config += "url = \"" + nginx_.Url(tree.Tag + "/" + tree.Names[i] + ".lzma") +
                "\"\noutput = \"" + archive + "\"\n";
      lists[i % lists.size()] += archive + "\n";
    }
    WriteText(work_ / "curl.conf", config);
    std::vector<std::vector<std::string>> unpackers;
    std::vector<std::string> outputs;
    for (size_t i = 0; i < lists.size(); ++i) {
      const fs::path list = work_ / ("archives-" + std::to_string(i) + ".txt");
      WriteText(list, lists[i]);
      unpackers.push_back({"xz", "--format=lzma", "-d", "--files=" + list.string()});
      outputs.emplace_back();
    }
    const TRun fetch = Run({"curl", "-s", "--no-progress-meter", "--fail", "--create-dirs",
                            "--parallel", "--parallel-max", std::to_string(kPeerConnections), "-K",
                            (work_ / "curl.conf").string()});
    const TRun unpack = RunMany(unpackers, outputs, options_.Width);
    if (!SameFiles(tree.Client, peer, tree.Names)) {
      std::printf("  FAILED: the peer's installation differs from the client\n");
      ok = false;
    }
    fs::remove_all(peer);
    return {fetch.Seconds, unpack.Seconds};
  }

  bool MeasureIdle(const TTree& tree, int round, const fs::path& install) {
    const std::vector<std::string> find = {"find", install.string(), "-printf", "%s %T@\\n"};
    Run(find);  // both find the tree's folders cached
    std::vector<double> ours, theirs;
    long peak_kib = 0;
    for (int i = 0; i < std::max(options_.Rounds, 3); ++i) {
      const TRun run = Cli(tree, round, install);
      ours.push_back(run.Seconds);
      peak_kib = std::max(peak_kib, run.PeakRssKiB);
      theirs.push_back(Run(find).Seconds);
    }
    PrintRatio("nothing to do / find -printf '%s %T@'", Median(ours), "find", Median(theirs),
               kNothingToDoTarget);
    std::printf("     (peak RSS %.1f MiB)\n", static_cast<double>(peak_kib) / 1024);
    return SameFiles(tree.Client, install, tree.Names);
  }

  const TOptions& options_;
  const fs::path work_;
  TNginx nginx_;
};

// The window program's ordinary starts under Wine on the game-like client, installed by
// its own first start, against list_tree.exe (bench/wine_start.sh does the Wine part).
int WineStartBenchmark(const TOptions& options, const fs::path& work) {
  const fs::path updater = options.WindowsBuild / "app" / "QuorUpdater" / "QuorUpdater.exe";
  if (!fs::exists(updater))
    throw std::runtime_error(updater.string() + " is missing: build the windows-release tree");
  const fs::path client = work / "game";
  std::printf("generating a client of %d files, %lld MiB\n", kGameFiles,
              static_cast<long long>(kGameBytes >> 20));
  std::fflush(stdout);
  const TNames names = GenerateClient(client, kGameFiles, kGameBytes);
  Run({kPack, "build", client.string(), (work / "nginx" / "www" / "game").string(), "--jobs",
       std::to_string(options.Width)},
      (work / "pack-game.log").string());
  const TNginx nginx(work / "nginx");
  const fs::path install = work / "wine-install";
  fs::create_directories(install);
  fs::copy_file(updater, install / "QuorUpdater.exe");
  WriteText(install / "QuorUpdater.xml",
            "<options><uid>per-file-bench-wine-" + std::to_string(getpid()) +
                "</uid><title>bench</title><patchlist>" + nginx.Url("game/patchlist.xml") +
                "</patchlist></options>");
  Run({"sync"});
  Run({"bash", std::string(QUOR_SOURCE_DIR) + "/bench/wine_start.sh", options.WindowsBuild.string(),
       install.string(), std::to_string(std::max(options.Rounds, 3))},
      (work / "wine-start.log").string());
  std::printf("%s", ReadText(work / "wine-start.log").c_str());
  if (!SameFiles(client, install, names)) {
    std::printf("FAILED: the installation differs from the client\n");
    return 1;
  }
  return 0;
}

int Benchmark(const TOptions& options) {
  const TWorkFolder work_folder(options.Dir, "quor-per-file-bench", options.Keep);
  if (options.WineStart) {
    fs::create_directories(work_folder.Path() / "nginx" / "www");
    return WineStartBenchmark(options, work_folder.Path());
  }
  const fs::path& work = work_folder.Path();
  fs::create_directories(work / "nginx" / "www");

  std::vector<TTree> trees;
  for (const int files : options.Files) {
    TTree tree;
    tree.Title = "small files";
    tree.Tag = "small" + std::to_string(files);
    tree.Client = work / tree.Tag;
    tree.Idle = std::find(options.Idle.begin(), options.Idle.end(), files) != options.Idle.end();
    std::printf("generating %d small files in %s\n", files, tree.Client.c_str());
    std::fflush(stdout);
    tree.Names = GenerateSmallFiles(tree.Client, files);
    trees.push_back(std::move(tree));
  }
  if (options.Game) {
    TTree tree;
    tree.Title = "a game's client, 190 MiB";
    tree.Tag = "game";
    tree.Client = work / tree.Tag;
    std::printf("generating a client of %d files, %lld MiB\n", kGameFiles,
                static_cast<long long>(kGameBytes >> 20));
    std::fflush(stdout);
    tree.Names = GenerateClient(tree.Client, kGameFiles, kGameBytes);
    trees.push_back(std::move(tree));
  }

  TBench bench(options, work);
  for (const TTree& tree : trees) bench.Publish(tree);
  Run({"sync"});
  std::printf("results (wall times, medians; ratio = ours / peer):\n");
  bool ok = true;
  for (const TTree& tree : trees) ok = bench.Measure(tree) && ok;
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Benchmark(quor::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "per_file_bench: %s\n", error.what());
    return 1;
  }
}
