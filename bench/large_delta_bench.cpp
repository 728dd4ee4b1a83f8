// A delta of a file of many GiB: one game data file (packed data, tables and text, as
// WriteMixedFile makes them) of 4 GiB, and its next version with a few MiB of new content
// in three places. quorpack publishes both (the second with a delta, of the difference
// form: the file is far over what the zstd form takes), and the console updater brings an
// installation of the first to the second through a private nginx:
//
//   1. bytes:   the delta against `xdelta3 -9 -B 2147483648` of the same files (target
//               <= 1.1)
//   2. memory:  the updater's peak resident memory while it patches (target <= 256 MiB)
//   3. packer:  what making the delta took (time, peak memory, bytes sorted), for the
//               README's figures per GiB; not a target
//
// Exits non-zero when a program fails or the installation differs from the second version.
//
//   large_delta_bench [--size GIB] [--dir FOLDER] [--keep]

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"

namespace quor::bench {
namespace {

constexpr const char* kCli = QUOR_CLI_PATH;
constexpr const char* kPack = QUOR_PACK_PATH;
constexpr double kXdeltaTarget = 1.1;
constexpr int64_t kMemoryTargetKiB = 256 * 1024;
constexpr int64_t kChangeBytes = int64_t{2} << 20;  // at each of the three places

struct TOptions {
  int64_t Size = int64_t{4} << 30;
  fs::path Dir;
  bool Keep = false;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      options.Size = std::stoll(argv[++i]) << 30;
    } else if (arg == "--dir" && i + 1 < argc) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      throw std::runtime_error("usage: large_delta_bench [--size GIB] [--dir FOLDER] [--keep]");
    }
  }
  return options;
}

// `to` as `from` with new content of kChangeBytes at a fifth, a half and four fifths in.
void MakeSecondVersion(const fs::path& from, const fs::path& to, int64_t size) {
  Run({"cp", "--sparse=never", from.string(), to.string()});
  std::mt19937_64 random(20260103);
  std::fstream file(to, std::ios::binary | std::ios::in | std::ios::out);
  for (const int64_t at : {size / 5, size / 2, size / 5 * 4}) {
    const fs::path fresh = to.parent_path() / "fresh.tmp";
    WriteMixedFile(fresh, kChangeBytes, random());
    const std::string bytes = ReadText(fresh);
    fs::remove(fresh);
    file.seekp(at);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  if (!file.flush()) throw std::runtime_error("cannot edit " + to.string());
}

int Benchmark(const TOptions& options) {
  const TWorkFolder folder(options.Dir, "quor-large-delta-bench", options.Keep);
  const fs::path work = folder.Path();
  const fs::path v1 = work / "v1";
  const fs::path v2 = work / "v2";
  const fs::path www = work / "nginx" / "www";
  const fs::path out = www / "client";
  fs::create_directories(v1);
  fs::create_directories(v2);
  fs::create_directories(www);
  const double gib = static_cast<double>(options.Size) / static_cast<double>(int64_t{1} << 30);
  std::printf("generating a file of %.1f GiB and its next version in %s\n", gib, work.c_str());
  std::fflush(stdout);
  WriteMixedFile(v1 / "world.pak", options.Size, 77);
  MakeSecondVersion(v1 / "world.pak", v2 / "world.pak", options.Size);

  const auto publish = [&](const fs::path& client, const char* log) {
    return Run({kPack, "build", client.string(), out.string(), "--preset", "0"},
               (work / log).string());
  };
  publish(v1, "pack-v1.log");
  const TRun pack = publish(v2, "pack-v2.log");
  const std::string summary = ReadText(work / "pack-v2.log");
  fs::path delta;
  for (const auto& entry : fs::directory_iterator(out)) {
    if (entry.path().string().ends_with(".delta")) delta = entry.path();
  }
  if (delta.empty()) throw std::runtime_error("quorpack made no delta; its summary:\n" + summary);
  const auto delta_size = static_cast<int64_t>(fs::file_size(delta));

  const fs::path xdelta = work / "xdelta.out";
  const TRun xdelta_run =
      Run({"xdelta3", "-9", "-B", "2147483648", "-e", "-f", "-s", (v1 / "world.pak").string(),
           (v2 / "world.pak").string(), xdelta.string()});
  const auto xdelta_size = static_cast<int64_t>(fs::file_size(xdelta));
  fs::remove(xdelta);

  // The player has the first version; no stored state, so the run reads the file, finds
  // it is the delta's base, and patches it.
  const TNginx nginx(work / "nginx");
  const fs::path player = work / "player";
  fs::create_directories(player);
  Run({"cp", "--sparse=never", (v1 / "world.pak").string(), (player / "world.pak").string()});
  const fs::path options_file = work / "player.xml";
  WriteText(options_file,
            "<options><uid>bench-large</uid><title>bench</title><patchlist>http://127.0.0.1:" +
                std::to_string(nginx.Port()) + "/client/patchlist.xml</patchlist></options>");
  const TRun update = Run({kCli, "--options", options_file.string(), "--home", player.string()},
                          (work / "update.log").string());
  const std::string said = ReadText(work / "update.log");
  bool ok = said.find("1 of them patched by deltas") != std::string::npos;
  if (!ok) std::printf("FAILED: the file was not patched by its delta\n");
  try {
    Run({"cmp", "-s", (v2 / "world.pak").string(), (player / "world.pak").string()});
  } catch (const std::exception&) {
    std::printf("FAILED: the installation differs from the second version\n");
    ok = false;
  }

  const double mib = 1 << 20;
  const double ratio = static_cast<double>(delta_size) / static_cast<double>(xdelta_size);
  std::printf("results:\n");
  std::printf(
      "  1. delta %.2f MiB (%s), xdelta3 -9 -B 2147483648 %.2f MiB (in %.0f s): ratio "
      "%.3f (target <= %.1f) %s\n",
      static_cast<double>(delta_size) / mib, delta.filename().c_str(),
      static_cast<double>(xdelta_size) / mib, xdelta_run.Seconds, ratio, kXdeltaTarget,
      ratio <= kXdeltaTarget ? "met" : "MISSED");
  std::printf(
      "  2. the updater's peak memory while patching %.1f GiB: %.1f MiB (target <= 256 "
      "MiB) %s; the run took %.1f s\n",
      gib, static_cast<double>(update.PeakRssKiB) / 1024,
      update.PeakRssKiB <= kMemoryTargetKiB ? "met" : "MISSED", update.Seconds);
  std::printf(
      "  3. quorpack's build of the second version (archive and delta): %.0f s, %.0f MiB "
      "peak; xdelta3 took %.0f s and %.0f MiB\n",
      pack.Seconds, static_cast<double>(pack.PeakRssKiB) / 1024, xdelta_run.Seconds,
      static_cast<double>(xdelta_run.PeakRssKiB) / 1024);
  const size_t line = summary.find("deltas: ");
  if (line != std::string::npos)
    std::printf("     quorpack says: %s",
                summary.substr(line, summary.find('\n', line) - line + 1).c_str());
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Benchmark(quor::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "large_delta_bench: %s\n", error.what());
    return 2;
  }
}
