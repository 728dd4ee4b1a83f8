// What reading a large patch list costs: the updater's own reading (the document's bytes in
// memory, read into the patch map, as a run does) against `xmllint --stream --noout` on the
// same file. Each reading runs as a child program, so its peak resident memory is its own;
// it is printed against the document's size, next to a child that only holds the bytes.
//
//   patch_list_bench                      1 million entries of each kind, 3.8 million plain
//   patch_list_bench ENTRIES KIND...      KIND: plain, folders, hashed, deltas
//   patch_list_bench --read FILE          (the child) reads FILE, prints entries and seconds
//   patch_list_bench --hold FILE          (the child) only loads FILE

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "patch/patch_list.h"

namespace {

namespace fs = std::filesystem;
using quor::bench::TRun;
using Clock = std::chrono::steady_clock;

std::string LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::string bytes(static_cast<size_t>(fs::file_size(path)), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

int ReadChild(const std::string& path) {
  const std::string document = LoadFile(path);
  quor::TPatchMap map;
  const auto start = Clock::now();
  quor::ReadPatchList(document, map);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("%zu %.6f\n", map.Count(), seconds);
  return 0;
}

int HoldChild(const std::string& path) {
  const std::string document = LoadFile(path);
  // Touch every page, as reading does.
  size_t sum = 0;
  for (size_t i = 0; i < document.size(); i += 4096) sum += static_cast<unsigned char>(document[i]);
  std::printf("%zu\n", sum);
  return 0;
}

std::string Hex(uint64_t value, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<size_t>(i)] = kDigits[value & 15];
  return text;
}

// "plain" entries are as short as a list's entries get (short names, small numbers), which
// is where the map's own cost weighs most against the document; "folders" names them in
// folders (names too long to be kept inside a string object); "hashed" adds a strong hash
// to each; "deltas" gives full checksums, the archive's size and one delta per entry.
void WriteList(const fs::path& path, size_t entries, const std::string& kind) {
  std::ofstream out(path, std::ios::binary);
  out << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<list>\n";
  std::string line;
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (size_t i = 0; i < entries; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const uint64_t r = state >> 16;
    const std::string name = kind == "folders" ? "data\\textures\\f" + std::to_string(i) + ".dds"
                                               : "f" + std::to_string(i);
    line = "<archive filename=\"" + name + "\" original=\"";
    if (kind == "deltas") {
      line += Hex(r, 8) + "\" size=\"" + std::to_string(r % 10000000) + "\" checksum=\"" +
              Hex(r >> 8, 8) + "\" packed=\"" + std::to_string(r % 1000000) + "\">";
      line += "<delta base=\"" + Hex(r >> 4, 8) + "\" size=\"" + std::to_string(r % 100000) +
              "\" checksum=\"" + Hex(r >> 12, 8) + "\"/></archive>\n";
    } else {
      line += Hex(r, 1) + "\" size=\"" + std::to_string(r % 10) + "\" checksum=\"" +
              Hex(r >> 8, 1) + "\"";
      if (kind == "hashed")
        line += " blake2b=\"" + Hex(r, 16) + Hex(~r, 16) + Hex(r * 3, 16) + Hex(r * 5, 16) + "\"";
      line += "/>\n";
    }
    out << line;
  }
  out << "</list>\n";
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void Measure(const std::string& self, const fs::path& dir, size_t entries,
             const std::string& kind) {
  const fs::path list = dir / ("list-" + kind + "-" + std::to_string(entries) + ".xml");
  WriteList(list, entries, kind);
  const double size_mib = static_cast<double>(fs::file_size(list)) / (1 << 20);
  const fs::path out = dir / "read.out";
  const TRun hold = quor::bench::Run({self, "--hold", list.string()});
  const TRun read = quor::bench::Run({self, "--read", list.string()}, out.string());
  size_t count = 0;
  double read_seconds = 0;
  if (std::sscanf(quor::bench::ReadText(out).c_str(), "%zu %lf", &count, &read_seconds) != 2 ||
      count != entries) {
    throw std::runtime_error("the reading child read " + std::to_string(count) + " entries of " +
                             std::to_string(entries));
  }
  const TRun peer = quor::bench::Run({"xmllint", "--stream", "--noout", list.string()});
  const auto mib = [](const TRun& run) { return static_cast<double>(run.PeakRssKiB) / 1024.0; };
  std::printf("%zu %s entries, %.1f MiB (%.1f bytes an entry)\n", entries, kind.c_str(), size_mib,
              static_cast<double>(fs::file_size(list)) / static_cast<double>(entries));
  std::printf(
      "  peak memory: reading %.0f MiB = %.2f x the list; holding the bytes only %.0f MiB\n",
      mib(read), mib(read) / size_mib, mib(hold));
  std::printf(
      "  reading time: ours %.3f s (child in all %.3f s), xmllint --stream %.3f s, ratio %.2f\n",
      read_seconds, read.Seconds, peer.Seconds, read_seconds / peer.Seconds);
  std::fflush(stdout);
  fs::remove(list);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--read") return ReadChild(args[1]);
    if (args.size() == 2 && args[0] == "--hold") return HoldChild(args[1]);
    const std::string self = fs::canonical("/proc/self/exe").string();
    const fs::path dir =
        fs::temp_directory_path() / ("patch_list_bench." + std::to_string(getpid()));
    fs::create_directories(dir);
    if (args.empty()) {
      for (const char* kind : {"plain", "folders", "hashed", "deltas"})
        Measure(self, dir, 1000000, kind);
      Measure(self, dir, 3800000, "plain");
    } else {
      const size_t entries = std::stoul(args[0]);
      for (size_t i = 1; i < args.size(); ++i) Measure(self, dir, entries, args[i]);
    }
    fs::remove_all(dir);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "patch_list_bench: %s\n", error.what());
    return 1;
  }
}
