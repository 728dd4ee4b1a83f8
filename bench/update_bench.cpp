// Whole update runs of the console updater and the packer against peer command-line tools,
// in one run, on generated client trees served by a private nginx on 127.0.0.1
// (scripts/nginx-fixture). Every figure is the wall time of child processes started the
// same way, so process start, timing and peak RSS are measured alike:
//
//   1. fresh install:   quorupdater-cli into an empty folder
//                       against one curl (every archive over one connection) followed by
//                       one xz --format=lzma -d unpacking them all
//   2. nothing to do:   the second quorupdater-cli run over a tree of 10,000 small files
//                       against find DIR -printf '%s %T@\n'
//   3. full check:      quorupdater-cli --full-check of the installation of 1, warm cache,
//                       against one cat of every file and against rhash --crc32 -r
//   4. publishing:      quorpack build --jobs 2 of the client of 1
//                       against xz --format=lzma -6 run file by file (the target's peer),
//                       and, for reference, the same xz processes two at a time
//
// Prints each figure, the ratio ours/peer and its target, and the peak RSS of our programs.
// Exits non-zero only when a program fails or an installation differs from its client.
//
//   5. signed:          (--signed, instead of 1-4) a fresh install and a full check of a
//                       signed publication of the client of 1 against the same of its
//                       unsigned publication, the updater's own figure as the peer
//
//   update_bench [--small] [--signed] [--dir FOLDER] [--keep]
//     --small   200 files / 50 MiB and 2,000 small files instead of 2,000 / 500 MiB and 10,000
//     --signed  only figure 5
//     --dir     where to work (default: a new folder in the temporary folder)
//     --keep    leave the work folder in place

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"

namespace quor::bench {
namespace {

constexpr const char* kCli = QUOR_CLI_PATH;
constexpr const char* kPack = QUOR_PACK_PATH;
constexpr int kQuickRounds = 3;  // rounds of the short figures (2 and 3); the median counts
// Rounds of the signed and unsigned runs of 5: a few per cent apart is the question, more
// than the machine's noise over three rounds.
constexpr int kFreshInstallRounds = 5;
constexpr int kFullCheckRounds = 15;

struct TOptions {
  int ClientFiles = 2000;
  int64_t ClientBytes = int64_t{500} << 20;
  int SmallFiles = 10000;
  fs::path Dir;
  bool Keep = false;
  bool Signed = false;
};

// A target of 0 marks a figure shown for reference only.
void PrintRatio(const char* what, double ours, const char* peer, double theirs, double target) {
  const double ratio = ours / theirs;
  std::printf("  %-48s ours %8.3f s   %-8s %8.3f s   ratio %6.3f", what, ours, peer, theirs, ratio);
  if (target > 0) std::printf("  (target <= %.2f) %s", target, ratio <= target ? "met" : "MISSED");
  std::printf("\n");
  std::fflush(stdout);
}

long g_our_peak_kib = 0;
void NoteOurs(const TRun& run) {
  g_our_peak_kib = std::max(g_our_peak_kib, run.PeakRssKiB);
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--small") {
      options.ClientFiles = 200;
      options.ClientBytes = int64_t{50} << 20;
      options.SmallFiles = 2000;
    } else if (arg == "--dir" && i + 1 < argc) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else if (arg == "--signed") {
      options.Signed = true;
    } else {
      throw std::runtime_error("usage: update_bench [--small] [--signed] [--dir FOLDER] [--keep]");
    }
  }
  return options;
}

// 5. The same client published unsigned and signed: fresh installs and full checks of
// each, alternating, the median of kQuickRounds rounds.
int SignedBenchmark(const fs::path& work, const fs::path& client, const TNames& names) {
  const fs::path www = work / "nginx" / "www";
  const fs::path key = work / "bench.key";
  Run({kPack, "build", client.string(), (www / "client").string(), "--jobs", "2"},
      (work / "pack.log").string());
  Run({kPack, "keygen", key.string()}, (work / "public-key.txt").string());
  std::string public_key = ReadText(work / "public-key.txt");
  while (!public_key.empty() && (public_key.back() == '\n' || public_key.back() == '\r'))
    public_key.pop_back();
  Run({kPack, "build", client.string(), (www / "signed").string(), "--jobs", "2", "--key",
       key.string()},
      (work / "pack-signed.log").string());

  const TNginx nginx(work / "nginx");
  const fs::path log = work / "cli.log";
  bool ok = true;
  // One installation (and uid) per kind and round, so every fresh install starts empty.
  const auto run = [&](bool is_signed, int round, bool full) {
    const std::string kind = is_signed ? "signed" : "client";
    const fs::path options_file = work / (kind + std::to_string(round) + ".xml");
    const fs::path home = work / ("install-" + kind + std::to_string(round));
    WriteText(options_file, "<options><uid>update-bench-" + kind + "-" + std::to_string(getpid()) +
                                "-" + std::to_string(round) +
                                "</uid><title>bench</title><patchlist>" +
                                nginx.Url(kind + "/patchlist.xml") + "</patchlist>" +
                                (is_signed ? public_key : std::string()) + "</options>");
    fs::create_directories(home);
    std::vector<std::string> args = {kCli, "--options", options_file.string(), "--home",
                                     home.string()};
    if (full) args.push_back("--full-check");
    const TRun result = Run(args, log.string());
    NoteOurs(result);
    if (!full && !SameFiles(client, home, names)) {
      std::printf("FAILED: the %s installation differs from the client\n", kind.c_str());
      ok = false;
    }
    return result.Seconds;
  };
  std::vector<double> fresh[2];
  std::vector<double> full[2];
  for (int round = 0; round < kFreshInstallRounds; ++round) {
    for (const bool is_signed : {round % 2 == 1, round % 2 == 0})
      fresh[is_signed].push_back(run(is_signed, round, false));
  }
  // A full check takes a fraction of a second: more rounds keep the machine's noise out.
  for (int round = 0; round < kFullCheckRounds; ++round) {
    for (const bool is_signed : {round % 2 == 1, round % 2 == 0})
      full[is_signed].push_back(run(is_signed, 0, true));
  }
  PrintRatio("5. signed fresh install / unsigned", Median(fresh[1]), "unsigned", Median(fresh[0]),
             1.03);
  PrintRatio("5. signed full check (warm) / unsigned", Median(full[1]), "unsigned", Median(full[0]),
             1.03);
  std::printf(
      "(median of %d fresh installs and %d full checks each, alternating which goes "
      "first)\n",
      kFreshInstallRounds, kFullCheckRounds);
  return ok ? 0 : 1;
}

int Benchmark(const TOptions& options) {
  const TWorkFolder work_folder(options.Dir, "quor-update-bench", options.Keep);
  const fs::path& work = work_folder.Path();

  const fs::path client = work / "client";
  const fs::path small = work / "small";
  const fs::path www = work / "nginx" / "www";
  fs::create_directories(www);
  std::printf("generating %d files of %lld MiB together and %d small files in %s\n",
              options.ClientFiles, static_cast<long long>(options.ClientBytes >> 20),
              options.SmallFiles, work.c_str());
  std::fflush(stdout);
  const TNames client_names = GenerateClient(client, options.ClientFiles, options.ClientBytes);
  if (options.Signed) {
    Run({"sync"});
    return SignedBenchmark(work, client, client_names);
  }
  const TNames small_names = GenerateSmallTree(small, options.SmallFiles);
  Run({"sync"});

  bool ok = true;
  std::printf("results (wall times; ratio = ours / peer):\n");

  // 4. Publishing: the packer on two cores against xz file by file, and against xz two
  // processes wide, which shows what the packer gains over the same encoder run in parallel.
  const TRun pack = Run(
      {kPack, "build", client.string(), (www / "client").string(), "--preset", "6", "--jobs", "2"},
      (work / "pack.log").string());
  NoteOurs(pack);
  {
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> outputs;
    const fs::path peer_out = work / "xz-pack";
    for (const std::string& name : client_names) {
      fs::create_directories((peer_out / name).parent_path());
      commands.push_back({"xz", "--format=lzma", "-6", "-c", (client / name).string()});
      outputs.push_back((peer_out / (name + ".lzma")).string());
    }
    const TRun xz_one = RunMany(commands, outputs, 1);
    PrintRatio("4. quorpack build --jobs 2 / xz -6 file by file", pack.Seconds, "xz",
               xz_one.Seconds, 0.6);
    const TRun xz_two = RunMany(commands, outputs, 2);
    PrintRatio("   quorpack build --jobs 2 / xz -6 two at a time", pack.Seconds, "xz x2",
               xz_two.Seconds, 0);
    std::printf("     (CPU: ours %.1f s, xz file by file %.1f s, two at a time %.1f s)\n",
                pack.CpuSeconds, xz_one.CpuSeconds, xz_two.CpuSeconds);
    fs::remove_all(peer_out);
  }
  Run({kPack, "build", small.string(), (www / "small").string(), "--jobs", "2"},
      (work / "pack-small.log").string());

  const TNginx nginx(work / "nginx");
  const auto write_options = [&](const fs::path& path, const std::string& uid,
                                 const std::string& list) {
    WriteText(path, "<options><uid>" + uid + "</uid><title>bench</title><patchlist>" +
                        nginx.Url(list) + "</patchlist></options>");
  };
  const fs::path client_options = work / "client.xml";
  const fs::path small_options = work / "small.xml";
  write_options(client_options, "update-bench-client-" + std::to_string(getpid()),
                "client/patchlist.xml");
  write_options(small_options, "update-bench-small-" + std::to_string(getpid()),
                "small/patchlist.xml");
  const fs::path log = work / "cli.log";
  const auto cli = [&](const fs::path& options_file, const fs::path& home, bool full) {
    std::vector<std::string> args = {kCli, "--options", options_file.string(), "--home",
                                     home.string()};
    if (full) args.push_back("--full-check");
    const TRun run = Run(args, log.string());
    NoteOurs(run);
    return run;
  };

  // 1. Fresh install.
  const fs::path install = work / "install";
  fs::create_directories(install);
  const TRun fresh = cli(client_options, install, false);
  if (!SameFiles(client, install, client_names)) {
    std::printf("FAILED: the installation differs from the client\n");
    ok = false;
  }
  {
    const fs::path peer = work / "curl-install";
    fs::create_directories(peer);
    std::string config;
    std::string archives;
    for (const std::string& name : client_names) {
      config += "url = \"" + nginx.Url("client/" + name + ".lzma") + "\"\noutput = \"" +
                (peer / (name + ".lzma")).string() + "\"\n";
      archives += (peer / (name + ".lzma")).string() + "\n";
    }
    WriteText(work / "curl.conf", config);
    WriteText(work / "archives.txt", archives);
    const TRun curl =
        Run({"curl", "-s", "--fail", "--create-dirs", "-K", (work / "curl.conf").string()});
    const TRun xz =
        Run({"xz", "--format=lzma", "-d", "--files=" + (work / "archives.txt").string()});
    if (!SameFiles(client, peer, client_names)) {
      std::printf("FAILED: the peer's installation differs from the client\n");
      ok = false;
    }
    PrintRatio("1. fresh install / curl + xz -d", fresh.Seconds, "curl+xz",
               curl.Seconds + xz.Seconds, 1.05);
    std::printf(
        "     (curl %.3f s, xz %.3f s; CPU ours %.2f s, peer %.2f s; peak threads ours %zu)\n",
        curl.Seconds, xz.Seconds, fresh.CpuSeconds, curl.CpuSeconds + xz.CpuSeconds,
        fresh.PeakThreads);
    fs::remove_all(peer);
  }

  // 2. Nothing to do on the small-file tree, after a first run that installs it.
  const fs::path small_install = work / "small-install";
  fs::create_directories(small_install);
  const TRun small_fresh = cli(small_options, small_install, false);
  std::printf(
      "  %-48s ours %8.3f s   peak threads %zu   (reference only)\n",
      ("   fresh install of the " + std::to_string(options.SmallFiles) + " small files").c_str(),
      small_fresh.Seconds, small_fresh.PeakThreads);
  if (!SameFiles(small, small_install, small_names)) {
    std::printf("FAILED: the small-file installation differs from its client\n");
    ok = false;
  }
  {
    std::vector<double> ours;
    std::vector<double> find;
    const std::vector<std::string> find_args = {"find", small_install.string(), "-printf",
                                                "%s %T@\\n"};
    Run(find_args);  // warms the cache for both
    for (int round = 0; round < kQuickRounds; ++round) {
      ours.push_back(cli(small_options, small_install, false).Seconds);
      find.push_back(Run(find_args).Seconds);
    }
    char what[64];
    std::snprintf(what, sizeof what, "2. nothing to do, %d files / find", options.SmallFiles);
    PrintRatio(what, Median(ours), "find", Median(find), 2.0);
  }

  // 3. Full check of the installation of 1, warm cache.
  {
    std::vector<std::string> cat_args = {"cat"};
    for (const std::string& name : client_names) cat_args.push_back((install / name).string());
    const std::vector<std::string> rhash_args = {"rhash", "--crc32", "-r", install.string()};
    Run(cat_args);  // warms the cache
    std::vector<double> ours;
    std::vector<double> cat;
    std::vector<double> rhash;
    for (int round = 0; round < kQuickRounds; ++round) {
      ours.push_back(cli(client_options, install, true).Seconds);
      cat.push_back(Run(cat_args).Seconds);
      rhash.push_back(Run(rhash_args).Seconds);
    }
    PrintRatio("3. full check (warm) / cat of every file", Median(ours), "cat", Median(cat), 2.0);
    PrintRatio("3. full check (warm) / rhash --crc32 -r", Median(ours), "rhash", Median(rhash),
               0.3);
  }

  std::printf("peak RSS of our programs: %.1f MiB (largest of quorpack and quorupdater-cli runs)\n",
              static_cast<double>(g_our_peak_kib) / 1024);
  std::printf("(figures 2 and 3: median of %d rounds; 1 and 4: one run each)\n", kQuickRounds);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Benchmark(quor::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "update_bench: %s\n", error.what());
    return 1;
  }
}
