// Deltas against whole archives, for an update that looks like a game patch. Version 1 is
// update_bench's client (2,000 files, 500 MiB); version 2 changes 10% of its files by short
// edits spread through them, adds 5% new files, removes 2%, and replaces 4 MiB in the
// middle of the largest file with new content of the kinds game files hold. quorpack
// publishes version 1, then version 2 with deltas from it. A player's installation of
// version 1, with the state its updater stored, is then brought to version 2, each time
// from the same copy of both:
//
//   1. bytes:  what the update downloads for the changed files, against their whole
//              archives (target <= 0.134, what the zstd deltas alone gave) and against `xdelta3 -9`
//              of each of them (target
//              <= 1.1); the whole update's bytes, and the largest file's, are shown too
//   2. time:   the update through a loopback link of 40 ms and 100 Mbit/s (TWanLink), with
//              deltas against --no-deltas, the median of three runs each (target <= 0.3)
//              and against what the link's rate allows for the bytes (target <= 1.1)
//   3. apply:  the unpacking worker applying every delta, one after another, against its
//              peer run per file: `zstd -d --patch-from` on a zstd delta, `bspatch` on
//              bsdiff's patch of the same files for one of the difference form (target <= 1.0)
//
// Exits non-zero when a program fails or an installation differs from version 2, not when
// a target is missed.
//
//   delta_bench [--small] [--dir FOLDER] [--keep]
//     --small  a quick check: a client of 200 files, 50 MiB

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "codec/crc32.h"
#include "codec/diff_delta.h"
#include "codec/zstd_delta.h"
#include "support/wan_link.h"
#include "workers/decompress_thread.h"

namespace quor::bench {
namespace {

constexpr const char* kCli = QUOR_CLI_PATH;
constexpr const char* kPack = QUOR_PACK_PATH;
constexpr double kBytesTarget = 0.134;
constexpr double kXdeltaTarget = 1.1;
constexpr double kTimeTarget = 0.3;
constexpr double kApplyTarget = 1.0;
constexpr double kRateTarget = 1.1;

struct TOptions {
  int Files = 2000;
  int64_t Bytes = int64_t{500} << 20;
  fs::path Dir;
  bool Keep = false;
};

TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--small") {
      options.Files = 200;
      options.Bytes = int64_t{50} << 20;
    } else if (arg == "--dir" && i + 1 < argc) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      throw std::runtime_error("usage: delta_bench [--small] [--dir FOLDER] [--keep]");
    }
  }
  return options;
}

// What version 2 changed: names as in TNames ('/' separated).
struct TPatch {
  TNames Edited;  // the largest file among them
  std::string Largest;
  TNames Added;
  TNames Removed;
  TNames All;  // version 2's files
};

// Version 2 in `to`, made from version 1 in `from`.
TPatch MakeSecondVersion(const fs::path& from, const TNames& names, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
  std::mt19937_64 random(20241215);
  TPatch patch;
  std::string largest;
  uintmax_t largest_size = 0;
  for (const std::string& name : names) {
    if (const uintmax_t size = fs::file_size(from / name); size > largest_size) {
      largest_size = size;
      largest = name;
    }
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const fs::path path = to / name;
    if (i % 50 == 7 && name != largest) {
      fs::remove(path);
      patch.Removed.push_back(name);
      continue;
    }
    patch.All.push_back(name);
    if (i % 10 != 3 && name != largest) continue;
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    const auto size = static_cast<int64_t>(fs::file_size(path));
    if (name == largest) {
      // A few megabytes in the middle replaced by new content (assets of a patch: packed
      // data, tables and text, as the rest of the client is made of).
      const int64_t run = std::min<int64_t>(int64_t{4} << 20, size / 4);
      const fs::path fresh = to.parent_path() / "new-content.tmp";
      WriteMixedFile(fresh, run, random());
      const std::string bytes = ReadText(fresh);
      fs::remove(fresh);
      file.seekp(size / 2 - run / 2);
      file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      patch.Largest = name;
    } else {
      // Edits of 16 to 200 bytes every 32 KiB or so, as a rebuilt game file has them.
      const int64_t step = std::max<int64_t>(size / 8, 32 << 10);
      for (int64_t at = static_cast<int64_t>(random() %
                                             static_cast<uint64_t>(std::min<int64_t>(size, step)));
           at < size; at += step) {
        const int64_t length =
            std::min<int64_t>(16 + static_cast<int64_t>(random() % 185), size - at);
        file.seekp(at);
        for (int64_t k = 0; k < length; ++k) file.put(static_cast<char>(random()));
      }
    }
    if (!file.flush()) throw std::runtime_error("cannot edit " + path.string());
    patch.Edited.push_back(name);
  }
  const int added = std::max(1, static_cast<int>(names.size()) / 20);
  for (int i = 0; i < added; ++i) {
    const std::string name =
        "added/set" + std::to_string(i % 7) + "/new" + std::to_string(i) + ".pak";
    fs::create_directories((to / name).parent_path());
    WriteMixedFile(to / name, 16 + static_cast<int64_t>(random() % (256 << 10)), random());
    patch.Added.push_back(name);
    patch.All.push_back(name);
  }
  return patch;
}

uint32_t FileCrc(const fs::path& path) {
  const std::string bytes = ReadText(path);
  return Crc32Final(Crc32Update(kCrc32Start, bytes.data(), static_cast<int64_t>(bytes.size())));
}

std::string Backslashed(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}
// The server's delta of `name` from its version 1, of the form quorpack picked (the zstd
// form's name when there is none).
fs::path DeltaPath(const fs::path& out, const fs::path& v1, const std::string& name) {
  const uint32_t base = FileCrc(v1 / name);
  for (const std::string& named :
       {DiffDeltaFileName(Backslashed(name), base), DeltaFileName(Backslashed(name), base)}) {
    std::string file = named;
    std::replace(file.begin(), file.end(), '\\', '/');
    if (fs::exists(out / file) || named == DeltaFileName(Backslashed(name), base))
      return out / file;
  }
  return {};
}

bool IsDiffDelta(const fs::path& delta) {
  return delta.string().ends_with(".diff.delta");
}

// The bytes nginx sent for the requests logged after line `from` whose path has `part`.
int64_t SentSince(const fs::path& log, size_t from, const std::string& part) {
  std::ifstream in(log);
  std::string line;
  int64_t sent = 0;
  for (size_t n = 0; std::getline(in, line); ++n) {
    if (n < from || line.find(part) == std::string::npos) continue;
    // ... "GET /path HTTP/1.1" STATUS BYTES ...
    const size_t quote = line.find("\" ", line.find("HTTP/"));
    if (quote == std::string::npos) continue;
    std::istringstream fields(line.substr(quote + 2));
    int status = 0;
    int64_t bytes = 0;
    if (fields >> status >> bytes) sent += bytes;
  }
  return sent;
}
size_t LineCount(const fs::path& path) {
  std::ifstream in(path);
  return static_cast<size_t>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

void PrintRatio(const char* what, double ours, const char* peer, double theirs, double target,
                const char* unit) {
  const double ratio = ours / theirs;
  std::printf("  %-44s ours %10.3f %s  %-10s %10.3f %s  ratio %6.3f  (target <= %.2f) %s\n", what,
              ours, unit, peer, theirs, unit, ratio, target, ratio <= target ? "met" : "MISSED");
  std::fflush(stdout);
}

int Benchmark(const TOptions& options) {
  const TWorkFolder folder(options.Dir, "quor-delta-bench", options.Keep);
  const fs::path work = folder.Path();
  const fs::path v1 = work / "v1";
  const fs::path v2 = work / "v2";
  const fs::path www = work / "nginx" / "www";
  const fs::path out = www / "client";
  std::printf("generating %d files of %lld MiB and their next version in %s\n", options.Files,
              static_cast<long long>(options.Bytes >> 20), work.c_str());
  std::fflush(stdout);
  const TNames names = GenerateClient(v1, options.Files, options.Bytes);
  const TPatch patch = MakeSecondVersion(v1, names, v2);
  fs::create_directories(www);

  const TNginx nginx(work / "nginx");
  const fs::path log = work / "nginx" / "access.log";
  const auto publish = [&](const fs::path& client) {
    Run({kPack, "build", client.string(), out.string(), "--jobs", "2", "--delta-history", "3"},
        (work / "pack.log").string());
  };
  // Every run is the same player's: one installation folder and one stored state
  // (XDG_CONFIG_HOME, see TWorkFolder), put back as version 1 left them before each run.
  const fs::path player = work / "player";
  const fs::path config = work / "config";
  const fs::path player_v1 = work / "player.v1";
  const fs::path config_v1 = work / "config.v1";
  const auto cli = [&](const std::string& run, uint16_t port, bool deltas) {
    const fs::path options_file = work / "player.xml";
    WriteText(options_file,
              "<options><uid>bench-player</uid><title>bench</title><patchlist>http://127.0.0.1:" +
                  std::to_string(port) + "/client/patchlist.xml</patchlist></options>");
    std::vector<std::string> args = {kCli, "--options", options_file.string(), "--home",
                                     player.string()};
    if (!deltas) args.push_back("--no-deltas");
    return Run(args, (work / (run + ".log")).string());
  };
  // `cp -a` keeps the files' dates, by which the updater knows the files it recorded.
  const auto restore = [&] {
    fs::remove_all(player);
    fs::remove_all(config);
    Run({"cp", "-a", player_v1.string(), player.string()});
    Run({"cp", "-a", config_v1.string(), config.string()});
  };
  bool ok = true;
  const auto check_installed = [&](const char* what) {
    if (SameFiles(v2, player, patch.All)) return;
    std::printf("FAILED: the installation updated %s differs from version 2\n", what);
    ok = false;
  };

  // Version 1 published and installed, then version 2 published with its deltas.
  publish(v1);
  fs::create_directories(player);
  cli("install-v1", nginx.Port(), true);
  Run({"cp", "-a", player.string(), player_v1.string()});
  Run({"cp", "-a", config.string(), config_v1.string()});
  publish(v2);

  // 1. Bytes, over loopback.
  restore();
  const size_t before = LineCount(log);
  cli("bytes", nginx.Port(), true);
  check_installed("with deltas");
  int64_t whole_of_edited = 0;
  int64_t deltas_of_edited = 0;
  int64_t xdelta_of_edited = 0;
  int64_t whole_of_largest = 0;
  int64_t delta_of_largest = 0;
  int64_t xdelta_of_largest = 0;
  std::vector<std::vector<std::string>> zstd_runs;
  std::vector<std::string> zstd_outputs;
  std::vector<std::string> edited_with_delta;
  for (const std::string& name : patch.Edited) {
    const auto whole = static_cast<int64_t>(fs::file_size(out / (name + ".lzma")));
    const fs::path delta = DeltaPath(out, v1, name);
    const std::string url_name = delta.lexically_relative(out).generic_string();
    int64_t sent = SentSince(log, before, "/client/" + url_name + " ");
    if (sent == 0) sent = SentSince(log, before, "/client/" + name + ".lzma ");
    const fs::path xdelta = work / "xdelta.out";
    Run({"xdelta3", "-9", "-e", "-f", "-s", (v1 / name).string(), (v2 / name).string(),
         xdelta.string()});
    const auto xdelta_size = static_cast<int64_t>(fs::file_size(xdelta));
    whole_of_edited += whole;
    deltas_of_edited += sent;
    xdelta_of_edited += xdelta_size;
    if (name == patch.Largest) {
      whole_of_largest = whole;
      delta_of_largest = sent;
      xdelta_of_largest = xdelta_size;
    }
    if (fs::exists(delta)) {
      edited_with_delta.push_back(name);
      if (IsDiffDelta(delta)) {
        // The peer of the difference form is bspatch, on bsdiff's patch of the same files.
        const fs::path patch_file = work / ("bsdiff-" + std::to_string(zstd_runs.size()));
        Run({"bsdiff", (v1 / name).string(), (v2 / name).string(), patch_file.string()});
        zstd_runs.push_back(
            {"bspatch", (v1 / name).string(), (work / "peer.out").string(), patch_file.string()});
      } else {
        zstd_runs.push_back({"zstd", "-q", "-d", "-f", "--memory=2048MB",
                             "--patch-from=" + (v1 / name).string(), delta.string(), "-o",
                             (work / "peer.out").string()});
      }
      zstd_outputs.emplace_back();
    }
  }
  const int64_t whole_update = SentSince(log, before, ".lzma ") + SentSince(log, before, ".delta ");
  int64_t whole_archives = whole_of_edited;
  for (const std::string& name : patch.Added)
    whole_archives += static_cast<int64_t>(fs::file_size(out / (name + ".lzma")));

  std::printf("results (%zu files edited, %zu of them with a delta; %zu added, %zu removed):\n",
              patch.Edited.size(), edited_with_delta.size(), patch.Added.size(),
              patch.Removed.size());
  const double mib = 1 << 20;
  PrintRatio("1. bytes of the edited files / whole archives",
             static_cast<double>(deltas_of_edited) / mib, "archives",
             static_cast<double>(whole_of_edited) / mib, kBytesTarget, "MiB");
  PrintRatio("1. bytes of the edited files / xdelta3 -9",
             static_cast<double>(deltas_of_edited) / mib, "xdelta3",
             static_cast<double>(xdelta_of_edited) / mib, kXdeltaTarget, "MiB");
  std::printf(
      "     (the largest file, %s: %.2f MiB against its archive's %.2f MiB and xdelta3's "
      "%.2f MiB)\n",
      patch.Largest.c_str(), static_cast<double>(delta_of_largest) / mib,
      static_cast<double>(whole_of_largest) / mib, static_cast<double>(xdelta_of_largest) / mib);
  std::printf("     (the whole update, added files included: %.1f MiB of %.1f MiB of archives)\n",
              static_cast<double>(whole_update) / mib, static_cast<double>(whole_archives) / mib);
  std::fflush(stdout);

  // 2. The same update through the link, with deltas and without, in turns.
  {
    test::TWanLinkSettings settings;
    settings.TargetPort = nginx.Port();
    const test::TWanLink link(settings);
    std::vector<double> with;
    std::vector<double> without;
    for (int round = 0; round < 3; ++round) {
      restore();
      with.push_back(cli("with-deltas", link.Port(), true).Seconds);
      check_installed("with deltas through the link");
      restore();
      without.push_back(cli("without-deltas", link.Port(), false).Seconds);
      check_installed("without deltas through the link");
    }
    PrintRatio("2. update through 40 ms, 100 Mbit/s / no deltas", Median(with), "no deltas",
               Median(without), kTimeTarget, "s  ");
    // What the link's rate alone allows: the added files and the new content come whole
    // either way, so no updater's ratio can be below this one.
    const double rate = static_cast<double>(settings.BytesPerSecond);
    const double with_floor = static_cast<double>(whole_update) / rate;
    const double without_floor = static_cast<double>(whole_archives) / rate;
    std::printf(
        "     (the archives and deltas alone at the link's rate: %.3f s with deltas, %.3f s "
        "without, a ratio of %.3f)\n",
        with_floor, without_floor, with_floor / without_floor);
    PrintRatio("2. update with deltas / its bytes at the link's rate", Median(with), "the rate",
               with_floor, kRateTarget, "s  ");
  }

  // 3. Applying the same deltas: the unpacking worker against zstd, file by file. What the
  // list says of each result is known beforehand, as it is to the updater.
  {
    struct TApply {
      std::string Name;
      int64_t Size = 0;
      uint32_t Crc = 0;
    };
    std::vector<TApply> applies;
    for (const std::string& name : edited_with_delta)
      applies.push_back({name, static_cast<int64_t>(fs::file_size(v2 / name)), FileCrc(v2 / name)});
    const fs::path result = work / "ours.out";
    double ours = 0;
    double ours_largest = 0;
    for (const TApply& apply : applies) {
      fs::remove(result);
      const auto start = std::chrono::steady_clock::now();
      TDecompressThread worker(TContainedPath::OfLeaf(DeltaPath(out, v1, apply.Name).string()),
                               TContainedPath::OfLeaf(result.string()));
      worker.Base = TContainedPath::OfLeaf((v1 / apply.Name).string());
      worker.Form =
          IsDiffDelta(DeltaPath(out, v1, apply.Name)) ? TDeltaForm::Diff : TDeltaForm::Zstd;
      worker.ExpectedSize = apply.Size;
      worker.ExpectedChecksum = apply.Crc;
      worker.WaitProcessingMessages();
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ours += seconds;
      if (apply.Name == patch.Largest) ours_largest = seconds;
      if (worker.Error) {
        std::printf("FAILED: applying the delta of %s\n", apply.Name.c_str());
        ok = false;
      }
    }
    const double zstd = RunMany(zstd_runs, zstd_outputs, 1).Seconds;
    PrintRatio("3. applying every delta / its peer (zstd -d, bspatch)", ours, "peers", zstd,
               kApplyTarget, "s  ");
    // One process per file costs zstd its start each time; the largest file shows the
    // decoding itself.
    const auto largest =
        std::find(edited_with_delta.begin(), edited_with_delta.end(), patch.Largest);
    if (largest != edited_with_delta.end()) {
      const size_t at = static_cast<size_t>(largest - edited_with_delta.begin());
      const double zstd_largest = Run(zstd_runs[at]).Seconds;
      std::printf("     (the largest file alone: ours %.3f s, its peer %.3f s, a ratio of %.3f)\n",
                  ours_largest, zstd_largest, ours_largest / zstd_largest);
    }
  }
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Benchmark(quor::bench::ParseOptions(argc, argv));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "delta_bench: %s\n", error.what());
    return 2;
  }
}
