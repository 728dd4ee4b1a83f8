// Unpacking speed of the decompression worker against xz on the same .lzma archive, in
// one run: both write their output to a file in the same folder, in alternating rounds.
// Prints wall and CPU times, the ratio ours/xz and the peak memory of each side; exits
// non-zero only when something fails or the two outputs differ.
//
//   lzma_unpack_bench [--size-mib N] [--rounds N] [--dir FOLDER] [--fresh]
//
// The generated archive is kept in FOLDER (default: lzma_unpack_bench.work beside the
// program) so that later runs skip the slow compression; --fresh makes it again.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "workers/decompress_thread.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kXz = "xz";
constexpr int kGeneratorVersion = 1;

struct TOptions {
  int64_t SizeMiB = 256;
  int Rounds = 5;
  fs::path Dir;
  bool Fresh = false;
};

struct TTiming {
  double Wall = 0;  // seconds
  double Cpu = 0;   // user + system seconds
};

double Seconds(const timeval& time) {
  return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}
double CpuSeconds(const rusage& usage) {
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

// Game files: packed textures and sounds (random-looking), tables of records, and text.
void GenerateMixedFile(const fs::path& path, int64_t size) {
  static const char* const kWords[] = {"sword",  "shield", "quest", "level", "mana",   "dialog",
                                       "npc",    "item",   "skill", "guild", "castle", "dragon",
                                       "potion", "armor",  "map",   "zone",  "spawn",  "loot"};
  constexpr size_t kBlock = 64 * 1024;
  std::mt19937_64 random(2024);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::string block;
  block.reserve(kBlock + 64);
  uint32_t record = 0;
  for (int64_t done = 0; done < size;) {
    block.clear();
    const uint64_t kind = random() % 10;
    if (kind < 3) {
      while (block.size() < kBlock) {
        const uint64_t value = random();
        block.append(reinterpret_cast<const char*>(&value), sizeof value);
      }
    } else if (kind < 6) {
      while (block.size() < kBlock) {
        const uint32_t fields[4] = {record++, static_cast<uint32_t>(random() % 100), 0x3F800000u,
                                    record * 3 % 4096};
        block.append(reinterpret_cast<const char*>(fields), sizeof fields);
      }
    } else {
      while (block.size() < kBlock) {
        block += kWords[random() % 18];
        block += random() % 7 == 0 ? " = " + std::to_string(random() % 1000) + ";\r\n" : " ";
      }
    }
    const auto count = static_cast<size_t>(std::min<int64_t>(kBlock, size - done));
    out.write(block.data(), static_cast<std::streamsize>(count));
    done += static_cast<int64_t>(count);
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Runs a program with its standard output going to `output`; returns its time and usage.
TTiming RunTool(const std::vector<std::string>& args, const fs::path& output, rusage* usage_out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto start = Clock::now();
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error(std::string("cannot start ") + argv[0]);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(std::string(argv[0]) + " failed");
  TTiming timing;
  timing.Wall = std::chrono::duration<double>(Clock::now() - start).count();
  timing.Cpu = CpuSeconds(usage);
  if (usage_out) *usage_out = usage;
  return timing;
}

TTiming RunOurs(const fs::path& archive, const fs::path& output) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  // The worker makes its output afresh, as the update run has it do.
  fs::remove(output);
  const auto start = Clock::now();
  {
    quor::TDecompressThread worker(quor::TContainedPath::OfLeaf(archive.string()),
                                   quor::TContainedPath::OfLeaf(output.string()));
    worker.WaitProcessingMessages();
    if (worker.Error) throw std::runtime_error("our unpacking failed: " + worker.ErrorMessage());
  }
  TTiming timing;
  timing.Wall = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  timing.Cpu = CpuSeconds(after) - CpuSeconds(before);
  return timing;
}

bool SameContents(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  std::vector<char> x(1 << 20);
  std::vector<char> y(1 << 20);
  for (;;) {
    first.read(x.data(), static_cast<std::streamsize>(x.size()));
    second.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (first.gcount() != second.gcount()) return false;
    if (std::memcmp(x.data(), y.data(), static_cast<size_t>(first.gcount())) != 0) return false;
    if (first.gcount() == 0) return true;
  }
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  options.Dir = fs::read_symlink("/proc/self/exe").parent_path() / "lzma_unpack_bench.work";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--size-mib" && has_value) {
      options.SizeMiB = std::stoll(argv[++i]);
    } else if (arg == "--rounds" && has_value) {
      options.Rounds = std::stoi(argv[++i]);
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--fresh") {
      options.Fresh = true;
    } else {
      throw std::runtime_error(
          "usage: lzma_unpack_bench [--size-mib N] [--rounds N] "
          "[--dir FOLDER] [--fresh]");
    }
  }
  if (options.SizeMiB <= 0 || options.Rounds <= 0) throw std::runtime_error("bad figures");
  return options;
}

int Run(int argc, char** argv) {
  const TOptions options = ParseOptions(argc, argv);
  fs::create_directories(options.Dir);
  const int64_t size = options.SizeMiB << 20;
  const fs::path archive = options.Dir / ("mixed-" + std::to_string(options.SizeMiB) + "MiB-v" +
                                          std::to_string(kGeneratorVersion) + ".lzma");
  if (options.Fresh || !fs::exists(archive)) {
    const fs::path source = options.Dir / "source.bin";
    const fs::path partial = archive.string() + ".partial";
    std::printf("generating %lld MiB of mixed data and compressing it with xz -6 (once)...\n",
                static_cast<long long>(options.SizeMiB));
    std::fflush(stdout);
    GenerateMixedFile(source, size);
    RunTool({kXz, "--format=lzma", "-6", "-c", source.string()}, partial, nullptr);
    fs::rename(partial, archive);
    fs::remove(source);
  }

  const fs::path ours_output = options.Dir / "ours.out";
  const fs::path xz_output = options.Dir / "xz.out";
  const double archive_mib = static_cast<double>(fs::file_size(archive)) / (1 << 20);
  std::printf(
      "lzma unpack: %lld MiB of mixed data, archive %.1f MiB (xz --format=lzma -6), "
      "%d rounds, alternating, both writing to %s\n",
      static_cast<long long>(options.SizeMiB), archive_mib, options.Rounds, options.Dir.c_str());

  std::vector<double> ours_wall, xz_wall, ours_cpu, xz_cpu;
  long xz_peak_kib = 0;
  for (int round = 0; round < options.Rounds; ++round) {
    TTiming ours;
    TTiming xz;
    rusage xz_usage{};
    const auto run_xz = [&] {
      xz = RunTool({kXz, "--format=lzma", "-d", "-c", archive.string()}, xz_output, &xz_usage);
    };
    // Whoever goes second finds the archive in the cache and the disk busy with the
    // first one's output, so the order changes every round.
    if (round % 2 == 0) {
      run_xz();
      ours = RunOurs(archive, ours_output);
    } else {
      ours = RunOurs(archive, ours_output);
      run_xz();
    }
    // A spawned child's peak counts the parent's at the time it was started, so xz's own
    // figure is only clean before our first unpacking has raised ours: round 1.
    if (round == 0) xz_peak_kib = xz_usage.ru_maxrss;
    std::printf("  round %d: xz %.3f s (cpu %.3f)   ours %.3f s (cpu %.3f)   ratio %.3f\n",
                round + 1, xz.Wall, xz.Cpu, ours.Wall, ours.Cpu, ours.Wall / xz.Wall);
    std::fflush(stdout);
    ours_wall.push_back(ours.Wall);
    xz_wall.push_back(xz.Wall);
    ours_cpu.push_back(ours.Cpu);
    xz_cpu.push_back(xz.Cpu);
  }
  rusage self{};
  getrusage(RUSAGE_SELF, &self);

  if (!SameContents(ours_output, xz_output)) {
    std::printf("FAILED: our output differs from xz's\n");
    return 1;
  }
  if (static_cast<int64_t>(fs::file_size(ours_output)) != size) {
    std::printf("FAILED: output size differs from the generated data\n");
    return 1;
  }
  fs::remove(ours_output);
  fs::remove(xz_output);

  const double mib = static_cast<double>(size) / (1 << 20);
  const double ours_median = Median(ours_wall);
  const double xz_median = Median(xz_wall);
  std::printf("median wall: xz %.3f s (%.1f MiB/s)   ours %.3f s (%.1f MiB/s)\n", xz_median,
              mib / xz_median, ours_median, mib / ours_median);
  std::printf("best wall:   xz %.3f s   ours %.3f s\n",
              *std::min_element(xz_wall.begin(), xz_wall.end()),
              *std::min_element(ours_wall.begin(), ours_wall.end()));
  std::printf("median cpu:  xz %.3f s   ours %.3f s   ratio ours/xz %.3f\n", Median(xz_cpu),
              Median(ours_cpu), Median(ours_cpu) / Median(xz_cpu));
  // The two runs of one round are back to back, so a ratio within a round sees the same
  // load on the machine; their median is the figure least moved by other work.
  std::vector<double> round_ratios;
  for (size_t i = 0; i < ours_wall.size(); ++i) round_ratios.push_back(ours_wall[i] / xz_wall[i]);
  const double ratio = Median(round_ratios);
  std::printf(
      "time ratio ours/xz (median of the rounds' wall ratios): %.3f  -> %.1f%% of xz's "
      "throughput (target: time ratio <= 1.03) %s\n",
      ratio, 100 / ratio, ratio <= 1.03 ? "met" : "MISSED");
  std::printf("peak memory: ours %.1f MiB (the whole benchmark process), xz %.1f MiB (round 1)\n",
              static_cast<double>(self.ru_maxrss) / 1024, static_cast<double>(xz_peak_kib) / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "lzma_unpack_bench: %s\n", error.what());
    return 1;
  }
}
