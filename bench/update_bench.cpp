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

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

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

struct TRun {
  double Seconds = 0;
  double CpuSeconds = 0;
  long PeakRssKiB = 0;
};

double CpuOf(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& stdout_path) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                   stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  return pid;
}

// Runs one program to its end; throws when it fails.
TRun Run(const std::vector<std::string>& args, const std::string& stdout_path = {}) {
  const auto start = Clock::now();
  const pid_t pid = Spawn(args, stdout_path);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  TRun run;
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.CpuSeconds = CpuOf(usage);
  run.PeakRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + ")" +
                             (stdout_path.empty() ? "" : ", see " + stdout_path));
  }
  return run;
}

// Runs one program per command, at most `width` at a time; the wall time of them all.
TRun RunMany(const std::vector<std::vector<std::string>>& commands,
             const std::vector<std::string>& outputs, size_t width) {
  const auto start = Clock::now();
  TRun total;
  size_t next = 0;
  size_t running = 0;
  while (next < commands.size() || running > 0) {
    while (running < width && next < commands.size()) {
      Spawn(commands[next], outputs[next]);
      ++next;
      ++running;
    }
    int status = 0;
    rusage usage{};
    const pid_t done = wait4(-1, &status, 0, &usage);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("wait4 failed");
    }
    --running;
    total.CpuSeconds += CpuOf(usage);
    total.PeakRssKiB = std::max(total.PeakRssKiB, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(commands.front()[0] + " failed on a file");
  }
  total.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return total;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Game files: packed textures and sounds (random-looking), tables of records, and text, in
// 64 KiB blocks of one kind each, the mix drawn per file.
void WriteMixedFile(const fs::path& path, int64_t size, uint64_t seed) {
  static const char* const kWords[] = {"sword",  "shield", "quest", "level", "mana",   "dialog",
                                       "npc",    "item",   "skill", "guild", "castle", "dragon",
                                       "potion", "armor",  "map",   "zone",  "spawn",  "loot"};
  constexpr size_t kBlock = 64 * 1024;
  std::mt19937_64 random(seed);
  const uint64_t random_share = random() % 7;  // of 10 blocks
  const uint64_t table_share = random() % (10 - random_share);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  block.reserve(kBlock + 64);
  uint32_t record = static_cast<uint32_t>(random());
  for (int64_t done = 0; done < size;) {
    const auto count = static_cast<size_t>(std::min<int64_t>(kBlock, size - done));
    block.clear();
    const uint64_t kind = random() % 10;
    if (kind < random_share) {
      while (block.size() < count) {
        const uint64_t value = random();
        block.append(reinterpret_cast<const char*>(&value), sizeof value);
      }
    } else if (kind < random_share + table_share) {
      while (block.size() < count) {
        const uint32_t fields[4] = {record++, static_cast<uint32_t>(random() % 100), 0x3F800000u,
                                    record * 3 % 4096};
        block.append(reinterpret_cast<const char*>(fields), sizeof fields);
      }
    } else {
      while (block.size() < count) {
        block += kWords[random() % 18];
        block += random() % 7 == 0 ? " = " + std::to_string(random() % 1000) + ";\r\n" : " ";
      }
    }
    out.write(block.data(), static_cast<std::streamsize>(count));
    done += static_cast<int64_t>(count);
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Relative names ("/" separated) of the generated files, in writing order.
using TNames = std::vector<std::string>;

// A client: `files` files of `total` bytes together, sizes spread over several orders of
// magnitude (many small files, a few large ones), in folders two levels deep.
TNames GenerateClient(const fs::path& root, int files, int64_t total) {
  std::mt19937_64 random(20100307);
  std::lognormal_distribution<double> spread(0.0, 1.6);
  std::vector<double> weights(static_cast<size_t>(files));
  double sum = 0;
  for (double& weight : weights) sum += weight = spread(random);
  TNames names;
  int64_t written = 0;
  for (int i = 0; i < files; ++i) {
    int64_t size =
        static_cast<int64_t>(static_cast<double>(total) * weights[static_cast<size_t>(i)] / sum);
    if (i == files - 1) size = std::max<int64_t>(0, total - written);
    size = std::max<int64_t>(size, 16);
    const std::string folder = "data" + std::to_string(i % 8) + "/set" + std::to_string(i % 37);
    const std::string name = folder + "/file" + std::to_string(i) + (i % 3 ? ".pak" : ".dat");
    fs::create_directories(root / folder);
    WriteMixedFile(root / name, size, random());
    written += size;
    names.push_back(name);
  }
  return names;
}

// Many small text files (configuration, scripts, localisation), 100 bytes to 4 KiB.
TNames GenerateSmallTree(const fs::path& root, int files) {
  std::mt19937_64 random(7);
  TNames names;
  std::string text;
  for (int i = 0; i < files; ++i) {
    const std::string folder = "small" + std::to_string(i % 50);
    const std::string name = folder + "/entry" + std::to_string(i) + ".txt";
    fs::create_directories(root / folder);
    const size_t size = 100 + random() % 4000;
    text.clear();
    while (text.size() < size) text += "key" + std::to_string(random() % 5000) + " = value;\r\n";
    text.resize(size);
    WriteText(root / name, text);
    names.push_back(name);
  }
  return names;
}

class TNginx {
 public:
  explicit TNginx(fs::path dir) : dir_(std::move(dir)) {
    Run({"bash", Script(), "start", dir_.string()});
    port_ = std::stoi(ReadText(dir_ / "port"));
  }
  ~TNginx() {
    try {
      Run({"bash", Script(), "stop", dir_.string()});
    } catch (const std::exception& error) {
      std::fprintf(stderr, "update_bench: %s\n", error.what());
    }
  }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
  }

 private:
  static std::string Script() { return std::string(QUOR_SOURCE_DIR) + "/scripts/nginx-fixture"; }
  fs::path dir_;
  int port_ = 0;
};

// True when every generated file is in `install` with the same size and content.
bool SameFiles(const fs::path& client, const fs::path& install, const TNames& names) {
  std::vector<char> a(1 << 20);
  std::vector<char> b(1 << 20);
  for (const std::string& name : names) {
    std::ifstream first(client / name, std::ios::binary);
    std::ifstream second(install / name, std::ios::binary);
    if (!second) return false;
    for (;;) {
      first.read(a.data(), static_cast<std::streamsize>(a.size()));
      second.read(b.data(), static_cast<std::streamsize>(b.size()));
      if (first.gcount() != second.gcount()) return false;
      if (std::memcmp(a.data(), b.data(), static_cast<size_t>(first.gcount())) != 0) return false;
      if (first.gcount() == 0) break;
    }
  }
  return true;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
    WriteText(options_file, "<options><uid>update-bench-" + kind + "-" +
                                std::to_string(getpid()) + "-" + std::to_string(round) +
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
  PrintRatio("5. signed fresh install / unsigned", Median(fresh[1]), "unsigned",
             Median(fresh[0]), 1.03);
  PrintRatio("5. signed full check (warm) / unsigned", Median(full[1]), "unsigned",
             Median(full[0]), 1.03);
  std::printf("(median of %d fresh installs and %d full checks each, alternating which goes "
              "first)\n",
              kFreshInstallRounds, kFullCheckRounds);
  return ok ? 0 : 1;
}

int Benchmark(const TOptions& options) {
  fs::path work = options.Dir;
  if (work.empty()) {
    std::string pattern = (fs::temp_directory_path() / "quor-update-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    work = pattern;
  } else {
    fs::remove_all(work);
    fs::create_directories(work);
  }
  struct TCleanup {
    fs::path Path;
    bool Keep;
    ~TCleanup() {
      std::error_code ignored;
      if (!Keep) fs::remove_all(Path, ignored);
    }
  } cleanup{work, options.Keep};

  // The stored state of our runs stays inside the work folder.
  fs::create_directories(work / "config");
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);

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
    std::printf("     (curl %.3f s, xz %.3f s; CPU ours %.2f s, peer %.2f s)\n", curl.Seconds,
                xz.Seconds, fresh.CpuSeconds, curl.CpuSeconds + xz.CpuSeconds);
    fs::remove_all(peer);
  }

  // 2. Nothing to do on the small-file tree, after a first run that installs it.
  const fs::path small_install = work / "small-install";
  fs::create_directories(small_install);
  cli(small_options, small_install, false);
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

int main(int argc, char** argv) {
  try {
    return Benchmark(ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "update_bench: %s\n", error.what());
    return 1;
  }
}
