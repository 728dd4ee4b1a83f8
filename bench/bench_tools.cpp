/*
 * Starts child programs and measures them, generates repeatable test trees, compares trees, and
 * manages a private nginx and a work folder. Run and RunMany both start children through Spawn and
 * take CPU time and memory from wait4; Run also samples threads while the child lives. The
 * generators draw sizes and content from fixed seeds and return relative names, which SameFiles
 * later uses to compare two roots. TNginx drives its script through Run, and TWorkFolder sets an
 * environment variable that children started afterwards inherit. Most failures surface as
 * std::runtime_error.
 */
#include "bench_tools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace quor::bench {
namespace {

using Clock = std::chrono::steady_clock;

// User plus system time: tv_sec 1 and tv_usec 500000 count as 1.5 seconds.
double CpuOf(const rusage& usage) {
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

pid_t Spawn(const std::vector<std::string>& args, const std::string& stdout_path) {
  // These pointers reach into `args`, which outlives the spawn call. `args` needs at least the
  // program name, since argv[0] is what gets looked up on PATH.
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
  // posix_spawnp returns the error number instead of setting errno, so it is kept until the file
  // actions are destroyed and only then turned into an exception.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(error));
  return pid;
}

// The threads of a running process (its "Threads:" line in /proc); 0 once it is gone.
size_t ThreadsOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // A process that is gone has no status file, so the loop reads nothing and 0 is returned. For
  // "Threads:\t12" the number is parsed from the ninth character on; strtoul skips the tab.
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) return std::strtoul(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

// Samples a child's thread count beside the wait for it, so the wait (and the time taken)
// stays as it is.
class TThreadSampler {
 public:
  explicit TThreadSampler(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            // Only this thread writes peak_, so the separate load and store cannot lose a larger
            // value.
            peak_ = std::max(peak_.load(), ThreadsOf(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~TThreadSampler() { Stop(); }
  TThreadSampler(const TThreadSampler&) = delete;
  TThreadSampler& operator=(const TThreadSampler&) = delete;

  // The peak seen; no sample is taken after this returns.
  size_t Stop() {
    stop_ = true;
    // Run calls Stop itself and the destructor calls it again; joinable() makes the second call
    // harmless. If Run throws early, the destructor alone ends the thread.
    if (thread_.joinable()) thread_.join();
    return peak_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> peak_{0};
  // Declared last so that stop_ and peak_ are initialised before the thread starts reading them.
  std::thread thread_;
};

}  // namespace

TRun Run(const std::vector<std::string>& args, const std::string& stdout_path) {
  // Taken before Spawn, so the wall time includes starting the program.
  const auto start = Clock::now();
  const pid_t pid = Spawn(args, stdout_path);
  TThreadSampler threads(pid);
  // The child is waited for without reaping it first: a zombie shows no threads, so the
  // sampler cannot read another process that took its id.
  siginfo_t exited{};
  // WNOWAIT leaves the child as a zombie and its id taken until wait4 below. A signal that
  // interrupts the wait only repeats it.
  while (waitid(P_PID, static_cast<id_t>(pid), &exited, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitid failed");
  }
  TRun run;
  // The clock is read before the sampler is stopped, so joining that thread adds nothing to the
  // measured time.
  run.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.PeakThreads = threads.Stop();
  int status = 0;
  rusage usage{};
  // This reaps the child and must come after threads.Stop(), because from here on the system may
  // give its id to another process.
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  }
  run.CpuSeconds = CpuOf(usage);
  run.PeakRssKiB = usage.ru_maxrss;
  // Death by a signal counts as failure too. The message shows the raw wait status, not the exit
  // code: on Linux, exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(args[0] + " failed (status " + std::to_string(status) + ")" +
                             (stdout_path.empty() ? "" : ", see " + stdout_path));
  }
  return run;
}

// Keeps up to `width` children running and starts another whenever one ends. `outputs` needs an
// entry for each command, where an empty one means /dev/null, and `width` must be at least 1.
// PeakThreads stays 0.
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
    // Waits for whichever child ends first. It accepts any child of this process, so no other
    // child may be running meanwhile, or it would be counted here.
    const pid_t done = wait4(-1, &status, 0, &usage);
    if (done < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("wait4 failed");
    }
    --running;
    total.CpuSeconds += CpuOf(usage);
    // CPU time adds up over the programs, but memory is the largest single program's peak, not the
    // sum of those running together.
    total.PeakRssKiB = std::max(total.PeakRssKiB, usage.ru_maxrss);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(commands.front()[0] + " failed on a file");
  }
  total.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return total;
}

// A file that cannot be opened gives an empty string rather than an exception.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here brings out a failed open or write while it can still be reported; the stream's
  // destructor would drop the error.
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
  // The shares leave at least one block kind in ten for text: with random_share 6, table_share is
  // 0 to 3, so the two reach 9 at most.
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
        // Braced initialisers run left to right, so the last field sees the incremented record:
        // starting at 5, the first field is 5 and the last is 6 * 3 % 4096 = 18.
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
    // The loops above may overshoot `count` by part of a value, record or word; only `count` bytes
    // are written, so the file gets exactly `size` bytes.
    out.write(block.data(), static_cast<std::streamsize>(count));
    done += static_cast<int64_t>(count);
  }
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

TNames GenerateClient(const fs::path& root, int files, int64_t total) {
  std::mt19937_64 random(20100307);
  std::lognormal_distribution<double> spread(0.0, 1.6);
  std::vector<double> weights(static_cast<size_t>(files));
  double sum = 0;
  // Keeps each weight and adds it to the sum in one step; a file's share of `total` is its weight
  // divided by that sum.
  for (double& weight : weights) sum += weight = spread(random);
  TNames names;
  int64_t written = 0;
  for (int i = 0; i < files; ++i) {
    int64_t size =
        static_cast<int64_t>(static_cast<double>(total) * weights[static_cast<size_t>(i)] / sum);
    // The last file takes what rounding down left over: three equal weights and a total of 100
    // give 33, 33 and 34.
    if (i == files - 1) size = std::max<int64_t>(0, total - written);
    // The 16-byte minimum can push the sum past `total`: three equal files for 20 bytes become 16
    // each, 48 together.
    size = std::max<int64_t>(size, 16);
    const std::string folder = "data" + std::to_string(i % 8) + "/set" + std::to_string(i % 37);
    const std::string name = folder + "/file" + std::to_string(i) + (i % 3 ? ".pak" : ".dat");
    fs::create_directories(root / folder);
    // Each file gets its own seed from the fixed generator, so contents differ between files but
    // repeat between runs.
    WriteMixedFile(root / name, size, random());
    written += size;
    names.push_back(name);
  }
  return names;
}

// `files` text files of `least` bytes and up to `spread` bytes more, each in the folder
// `folder_of` gives for its number.
template <typename TFolderOf>
TNames GenerateTextFiles(const fs::path& root, int files, size_t least, size_t spread,
                         uint64_t seed, TFolderOf&& folder_of) {
  std::mt19937_64 random(seed);
  TNames names;
  std::string text;
  std::string made;
  for (int i = 0; i < files; ++i) {
    const std::string folder = folder_of(i);
    const std::string name = folder + "/entry" + std::to_string(i) + ".txt";
    // Consecutive files often share a folder, so it is created only when the name changes.
    if (folder != made) fs::create_directories(root / folder);
    made = folder;
    // Gives `least` to `least + spread - 1` bytes, so `spread` must not be 0; 100 and 4000 give
    // 100 to 4099.
    const size_t size = least + random() % spread;
    text.clear();
    while (text.size() < size) text += "key" + std::to_string(random() % 5000) + " = value;\r\n";
    text.resize(size);
    WriteText(root / name, text);
    names.push_back(name);
  }
  return names;
}

TNames GenerateSmallTree(const fs::path& root, int files) {
  return GenerateTextFiles(root, files, 100, 4000, 7,
                           [](int i) { return "small" + std::to_string(i % 50); });
}

// File 1234 goes to group1/folder2: 1234 / 1000 is 1, and 1234 / 100 % 10 is 2.
TNames GenerateSmallFiles(const fs::path& root, int files) {
  return GenerateTextFiles(root, files, 1024, 7 * 1024, 24, [](int i) {
    return "group" + std::to_string(i / 1000) + "/folder" + std::to_string(i / 100 % 10);
  });
}

// Checks only the listed names, so extra files in `install` go unnoticed.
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
      // Differing counts mean differing lengths. Equal counts of 0 mean both files ended together,
      // which also ends the comparison of two empty files.
      if (first.gcount() != second.gcount()) return false;
      if (std::memcmp(a.data(), b.data(), static_cast<size_t>(first.gcount())) != 0) return false;
      if (first.gcount() == 0) break;
    }
  }
  return true;
}

// Sorts its own copy and needs at least one value. For 4, 1, 3, 2 the middle pair is 2 and 3,
// giving 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

TNginx::TNginx(fs::path dir, bool with_tls) : dir_(std::move(dir)) {
  std::vector<std::string> start = {"bash", Script(), "start", dir_.string()};
  // Putting env in front sets the switch for this one command only, leaving the benchmark's own
  // environment unchanged.
  if (with_tls) start.insert(start.begin(), {"env", std::string(kTlsSwitch) + "=1"});
  Run(start);
  // Run returns only once the start command has ended, so the script must have written the port
  // file by then.
  port_ = static_cast<uint16_t>(std::stoi(ReadText(dir_ / "port")));
  if (with_tls && fs::exists(dir_ / "tls-port"))
    tls_port_ = static_cast<uint16_t>(std::stoi(ReadText(dir_ / "tls-port")));
  if (with_tls && fs::exists(dir_ / "tls-h2-port"))
    http2_port_ = static_cast<uint16_t>(std::stoi(ReadText(dir_ / "tls-h2-port")));
}

TNginx::~TNginx() {
  // An exception leaving a destructor would end the program, so a failed stop is only printed.
  try {
    Run({"bash", Script(), "stop", dir_.string()});
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nginx-fixture stop: %s\n", error.what());
  }
}

// `path` goes without a leading slash, as one is already added.
std::string TNginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::string TNginx::Script() {
  return std::string(QUOR_SOURCE_DIR) + "/scripts/nginx-fixture";
}

TWorkFolder::TWorkFolder(const fs::path& given, const std::string& prefix, bool keep)
    : keep_(keep) {
  if (given.empty()) {
    std::string pattern = (fs::temp_directory_path() / (prefix + ".XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
  } else {
    fs::remove_all(given);
    fs::create_directories(given);
    path_ = given;
  }
  // The stored state of our runs stays inside the work folder.
  fs::create_directories(path_ / "config");
  // Replaces any existing value for this process; Spawn passes `environ` on, so programs started
  // later see it.
  setenv("XDG_CONFIG_HOME", (path_ / "config").c_str(), 1);
}

TWorkFolder::~TWorkFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!keep_) fs::remove_all(path_, ignored);
}

}  // namespace quor::bench
