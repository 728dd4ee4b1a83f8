// Download throughput of TDownloadThread (file form) against curl, both fetching the same
// 1 GiB file from a private nginx on 127.0.0.1 into the same folder, alternately, three
// times each. Both run as child processes started the same way, so process start, timing
// and peak RSS are measured alike. Prints medians, throughput, the speed ratio and the peak
// RSS; exits non-zero when a download fails or our checksum differs from the served file's.
//
//   download_bench [--rounds N]  the benchmark (3 rounds unless told)
//   download_bench --fetch URL OUT EXPECTED_CRC
//                                one download by our worker (a child the benchmark starts)
//   download_bench --make-file PATH
//                                writes the served file and prints its CRC-32; a child too,
//                                because a process started by one that was once large
//                                inherits its peak RSS, so the benchmark itself stays small

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "codec/crc32.h"
#include "workers/download_thread.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int64_t kFileSize = int64_t{1} << 30;
constexpr size_t kBlockSize = size_t{64} << 20;
constexpr int kRounds = 3;
constexpr auto kRunLimit = std::chrono::minutes(5);

struct TRun {
  int ExitCode = -1;
  double Seconds = 0;
  double CpuSeconds = 0;  // user and system
  long PeakRssKiB = 0;
};

// Starts argv[0] (searched in PATH) with stdout to `stdout_path` (or /dev/null), waits for it
// at most kRunLimit and reports its exit code, wall time and peak RSS.
TRun RunProcess(const std::vector<std::string>& args, const std::string& stdout_path = {}) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // SIGCHLD stays blocked here so sigtimedwait can wait for the child's end with a limit;
  // the child starts with an empty mask.
  sigset_t child_signal;
  sigemptyset(&child_signal);
  sigaddset(&child_signal, SIGCHLD);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &child_signal, &previous);
  sigset_t empty;
  sigemptyset(&empty);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO,
                                   stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setsigmask(&attributes, &empty);

  TRun run;
  pid_t pid = 0;
  const auto start = Clock::now();
  const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) {
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(spawned));
  }

  const auto deadline = start + kRunLimit;
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) throw std::runtime_error("wait4 failed");
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      std::fprintf(stderr, "%s ran too long; stopping it\n", args[0].c_str());
      kill(pid, SIGKILL);
      wait4(pid, &status, 0, &usage);
      break;
    }
    const auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    timespec wait{static_cast<time_t>(left_ms / 1000), static_cast<long>(left_ms % 1000) * 1000000};
    sigtimedwait(&child_signal, nullptr, &wait);  // ends early at any child's SIGCHLD
  }
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.PeakRssKiB = usage.ru_maxrss;
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  run.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return run;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The served file: a random 64 MiB block, varied per copy so no two are equal. Returns its
// CRC-32, computed while writing.
uint32_t WriteServedFile(const fs::path& path) {
  std::vector<uint64_t> block(kBlockSize / 8);
  std::mt19937_64 random(20100307);
  for (uint64_t& word : block) word = random();
  std::vector<uint64_t> copy(block.size());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  uint32_t crc = quor::kCrc32Start;
  for (int64_t written = 0; written < kFileSize; written += static_cast<int64_t>(kBlockSize)) {
    const uint64_t variation = random();
    for (size_t i = 0; i < block.size(); ++i) copy[i] = block[i] ^ (variation + i);
    crc = quor::Crc32Update(crc, copy.data(), static_cast<int64_t>(kBlockSize));
    out.write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(kBlockSize));
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path.string());
  // On the disk before the first round, so no round pays for its write-back.
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return quor::Crc32Final(crc);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// One download by our worker, as the update run does it for an archive.
int Fetch(const std::string& url, const std::string& out, const std::string& expected_crc) {
  quor::TDownloadThread worker(url, quor::TContainedPath::OfLeaf(out), 0);
  worker.WaitProcessingMessages();
  const uint32_t expected = static_cast<uint32_t>(std::stoul(expected_crc, nullptr, 16));
  std::printf("result=%d checksum=%08X written=%lld error=%s\n", static_cast<int>(worker.Result),
              worker.Checksum, static_cast<long long>(worker.Written),
              worker.ErrorMessage().c_str());
  return worker.Result == quor::TDownloadResult::Done && worker.Checksum == expected ? 0 : 1;
}

class TNginx {
 public:
  explicit TNginx(fs::path dir) : dir_(std::move(dir)) {
    const TRun run = RunProcess({"bash", Script(), "start", dir_.string()});
    if (run.ExitCode != 0) throw std::runtime_error("scripts/nginx-fixture start failed");
    port_ = std::stoi(ReadText(dir_ / "port"));
  }
  ~TNginx() { RunProcess({"bash", Script(), "stop", dir_.string()}); }
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  static std::string Script() { return std::string(QUOR_SOURCE_DIR) + "/scripts/nginx-fixture"; }
  fs::path dir_;
  int port_ = 0;
};

struct TTempFolder {
  fs::path Path;
  TTempFolder() {
    std::string pattern = (fs::temp_directory_path() / "quor-download-bench.XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    Path = pattern;
  }
  ~TTempFolder() {
    std::error_code ignored;
    fs::remove_all(Path, ignored);
  }
};

struct TSide {
  std::vector<double> Seconds;
  std::vector<double> CpuSeconds;
  long PeakRssKiB = 0;

  void Add(const TRun& run) {
    Seconds.push_back(run.Seconds);
    CpuSeconds.push_back(run.CpuSeconds);
    PeakRssKiB = std::max(PeakRssKiB, run.PeakRssKiB);
  }
  void Print(const char* name) const {
    const double mib = static_cast<double>(kFileSize) / (1 << 20);
    std::printf("  %-16s %6.3f s  %6.0f MiB/s  CPU %5.2f s  peak RSS %6.1f MiB\n", name,
                Median(Seconds), mib / Median(Seconds), Median(CpuSeconds),
                static_cast<double>(PeakRssKiB) / 1024.0);
  }
};

int Benchmark(const std::string& self, int rounds) {
  const TTempFolder temp;
  const fs::path out_dir = temp.Path / "out";
  fs::create_directories(out_dir);
  fs::create_directories(temp.Path / "nginx" / "www");
  std::printf("writing the 1 GiB file to serve in %s\n", temp.Path.c_str());
  const fs::path crc_file = temp.Path / "crc.txt";
  const TRun made = RunProcess(
      {self, "--make-file", (temp.Path / "nginx" / "www" / "big.bin").string()}, crc_file.string());
  const std::string crc_text = ReadText(crc_file).substr(0, 8);
  if (made.ExitCode != 0 || crc_text.size() != 8)
    throw std::runtime_error("cannot write the file to serve");

  const TNginx nginx(temp.Path / "nginx");
  const std::string url = nginx.Url("big.bin");
  const fs::path curl_out = out_dir / "curl.bin";
  const fs::path ours_out = out_dir / "ours.bin";
  const fs::path ours_report = temp.Path / "ours.txt";

  TSide curl_side;
  TSide ours_side;
  bool ok = true;
  const auto run_curl = [&] {
    const TRun curl = RunProcess({"curl", "-s", "-o", curl_out.string(), url});
    std::error_code error;
    const auto curl_size = fs::file_size(curl_out, error);
    if (curl.ExitCode != 0 || error || static_cast<int64_t>(curl_size) != kFileSize) {
      std::printf("curl failed (exit %d)\n", curl.ExitCode);
      ok = false;
    }
    fs::remove(curl_out, error);
    return curl;
  };
  const auto run_ours = [&] {
    const TRun ours =
        RunProcess({self, "--fetch", url, ours_out.string(), crc_text}, ours_report.string());
    if (ours.ExitCode != 0) {
      std::printf("our download failed (exit %d): %s", ours.ExitCode,
                  ReadText(ours_report).c_str());
      ok = false;
    }
    std::error_code error;
    fs::remove(ours_out, error);
    fs::remove(ours_out.string() + quor::TDownloadThread::kPartSuffix, error);
    return ours;
  };
  for (int round = 0; round < rounds; ++round) {
    // Who goes first alternates, so a machine that grows busier or quieter during the run
    // does not favour one side.
    TRun curl;
    TRun ours;
    if (round % 2 == 0) {
      curl = run_curl();
      ours = run_ours();
    } else {
      ours = run_ours();
      curl = run_curl();
    }
    std::printf("round %d: curl %.3f s (CPU %.2f s), ours %.3f s (CPU %.2f s)\n", round + 1,
                curl.Seconds, curl.CpuSeconds, ours.Seconds, ours.CpuSeconds);
    curl_side.Add(curl);
    ours_side.Add(ours);
  }

  const double ratio = Median(curl_side.Seconds) / Median(ours_side.Seconds);
  const double cpu_ratio = Median(curl_side.CpuSeconds) / Median(ours_side.CpuSeconds);
  std::printf(
      "download of 1 GiB from nginx on 127.0.0.1 (median of %d rounds, each download a "
      "new process, peak RSS the largest)\n",
      rounds);
  curl_side.Print("curl");
  ours_side.Print("TDownloadThread");
  std::printf("  speed ratio ours/curl %.2f  (target >= 1.0%s)\n", ratio,
              ratio >= 1.0 ? "" : ", NOT MET");
  // On a busy machine the wall times follow the CPU each side needs.
  std::printf("  CPU ratio curl/ours   %.2f  (above 1: we need less)\n", cpu_ratio);
  std::printf("  checksum %s: %s\n", crc_text.c_str(),
              ok ? "ours matched the served file in every round" : "a download FAILED");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "--fetch") return Fetch(args[1], args[2], args[3]);
    if (args.size() == 2 && args[0] == "--make-file") {
      std::printf("%08X\n", WriteServedFile(args[1]));
      return 0;
    }
    int rounds = kRounds;
    if (args.size() == 2 && args[0] == "--rounds") rounds = std::clamp(std::stoi(args[1]), 1, 25);
    if (!args.empty() && args[0] != "--rounds") {
      std::fprintf(stderr, "usage: download_bench [--rounds N]\n");
      return 2;
    }
    return Benchmark(fs::canonical("/proc/self/exe").string(), rounds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download_bench: %s\n", error.what());
    return 1;
  }
}
