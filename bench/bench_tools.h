#pragma once
// Shared by the whole-run benchmarks: child programs started and timed alike, generated
// client trees, the private nginx (scripts/nginx-fixture) and the work folder. Native
// (POSIX) only, as the benchmarks are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::bench {

namespace fs = std::filesystem;

struct TRun {
  double Seconds = 0;
  double CpuSeconds = 0;
  long PeakRssKiB = 0;
  // The most threads the program had at once, as sampled every millisecond (Run only).
  size_t PeakThreads = 0;
};

// Runs one program to its end, stdin from /dev/null and stdout to `stdout_path` (or
// /dev/null); throws when it cannot start or fails.
TRun Run(const std::vector<std::string>& args, const std::string& stdout_path = {});
// Runs one program per command, at most `width` at a time; the wall time of them all.
TRun RunMany(const std::vector<std::vector<std::string>>& commands,
             const std::vector<std::string>& outputs, size_t width);

std::string ReadText(const fs::path& path);
void WriteText(const fs::path& path, const std::string& text);

// Relative names ("/" separated) of the generated files, in writing order.
using TNames = std::vector<std::string>;

// A client: `files` files of `total` bytes together, sizes spread over several orders of
// magnitude (many small files, a few large ones), in folders two levels deep; the same
// tree for the same arguments.
TNames GenerateClient(const fs::path& root, int files, int64_t total);
// One game file of `size` bytes: packed data (random-looking), tables of records and text
// in 64 KiB blocks, the mix drawn from `seed`.
void WriteMixedFile(const fs::path& path, int64_t size, uint64_t seed);
// Many small text files (configuration, scripts, localisation), 100 bytes to 4 KiB.
TNames GenerateSmallTree(const fs::path& root, int files);
// Small files of 1 to 8 KiB, a hundred to a folder and ten folders to a group, as the
// many small files of a large game lie.
TNames GenerateSmallFiles(const fs::path& root, int files);
// True when every generated file is in `install` with the same size and content.
bool SameFiles(const fs::path& client, const fs::path& install, const TNames& names);
double Median(std::vector<double> values);

// A private nginx serving DIR/www on 127.0.0.1 while this object lives.
class TNginx {
 public:
  // The environment switch that asks scripts/nginx-fixture for a TLS server as well; the
  // fixture then writes its port to DIR/tls-port.
  static constexpr const char* kTlsSwitch = "QUOR_NGINX_TLS";

  explicit TNginx(fs::path dir, bool with_tls = false);
  ~TNginx();
  TNginx(const TNginx&) = delete;
  TNginx& operator=(const TNginx&) = delete;

  uint16_t Port() const { return port_; }
  // The TLS server's port, when it was asked for and the fixture serves one.
  std::optional<uint16_t> TlsPort() const { return tls_port_; }
  // The TLS server that speaks HTTP/2 as well (DIR/tls-h2-port).
  std::optional<uint16_t> Http2Port() const { return http2_port_; }
  // "http://127.0.0.1:PORT/" + path.
  std::string Url(const std::string& path) const;

 private:
  static std::string Script();
  fs::path dir_;
  uint16_t port_ = 0;
  std::optional<uint16_t> tls_port_;
  std::optional<uint16_t> http2_port_;
};

// The benchmark's folder: the one given (emptied first) or a new temporary one named
// after `prefix`; removed at the end unless kept. The stored state of the updater runs
// (XDG_CONFIG_HOME) goes into it.
class TWorkFolder {
 public:
  TWorkFolder(const fs::path& given, const std::string& prefix, bool keep);
  ~TWorkFolder();
  TWorkFolder(const TWorkFolder&) = delete;
  TWorkFolder& operator=(const TWorkFolder&) = delete;

  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
  bool keep_;
};

}  // namespace quor::bench
