// Update runs as a player far from the server sees them: every byte goes through a loopback
// link (TWanLink) that adds a round-trip time and a rate limit shared by all connections,
// to a private nginx on 127.0.0.1 (scripts/nginx-fixture). For each publication (1,000
// small files of 15 MiB together; update_bench's client of 2,000 files, 500 MiB) and each
// scheme (http, and https when the fixture serves TLS and the CA is given; "h2": https
// from the fixture's server that speaks HTTP/2):
//
//   1. fresh install:  quorupdater-cli into an empty folder (--connections 4, or as given, when
//                      it has the option)
//   2. peer:           one curl --parallel --parallel-max 8 fetching every archive (over h2:
//                      --http2 --parallel-max 100, streams of one connection), then
//                      one xz --format=lzma -d unpacking them all
//   3. nothing to do:  quorupdater-cli again over the installation of 1
//
// with the wall time, the TCP connections each opened, as the link counts them, and the
// most threads the program had at once. Prints a table with the ratio updater / peer and
// the targets. Exits non-zero when a program fails or an installation differs from its
// client, not when a target is missed.
//
//   network_bench [--rtt-ms 40] [--rate-mbit 100] [--cacert FILE] [--only small|client]
//                 [--connections N] [--small] [--dir FOLDER] [--keep]
//     --cacert  the CA certificate that the TLS server chains to (default: the fixture's own
//               test authority); without one the https runs are skipped
//     --only    one publication
//     --connections  the updater's connections (default 4)
//     --small   a quick check: 200 small files of 3 MiB and a client of 200 files, 50 MiB
//     --dir     where to work (default: a new folder in the temporary folder)
//     --keep    leave the work folder in place

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_tools.h"
#include "support/wan_link.h"

namespace quor::bench {
namespace {

using test::TWanLink;

constexpr const char* kCli = QUOR_CLI_PATH;
constexpr const char* kPack = QUOR_PACK_PATH;
constexpr double kFreshInstallTarget = 0.8;  // updater / peer
constexpr size_t kNothingToDoConnections = 1;
constexpr int kPeerConnections = 8;
// Over HTTP/2 the peer runs this many streams at once on one connection.
constexpr int kPeerStreams = 100;
constexpr int kDefaultUpdaterConnections = 4;

struct TOptions {
  int RoundTripMs = 40;
  double RateMbit = 100;
  fs::path CaCert;
  std::string Only;
  int Connections = kDefaultUpdaterConnections;
  bool Small = false;
  fs::path Dir;
  bool Keep = false;
};

struct TPublication {
  std::string Name;  // its folder on the server and in the work folder
  std::string Title;
  fs::path Client;
  TNames Files;
  int64_t ArchiveBytes = 0;  // of every archive as published
};

struct TMeasure {
  double Seconds = 0;
  size_t Connections = 0;
  size_t PeakThreads = 0;
  bool Ok = false;
};

struct TRow {
  std::string Title;
  std::string Scheme;
  TMeasure Fresh;
  TMeasure Peer;
  TMeasure NothingToDo;
};

// What every row is measured with.
struct TBench {
  TOptions Options;
  fs::path Work;
  bool CliHasConnections = false;
};

constexpr const char* kUsage =
    "usage: network_bench [--rtt-ms 40] [--rate-mbit 100] [--cacert FILE] [--only small|client]\n"
    "                     [--connections N] [--small] [--dir FOLDER] [--keep]\n";

// Nothing when the usage was asked for.
std::optional<TOptions> ParseOptions(int argc, char** argv) {
  TOptions options;
  const auto usage = [] { return std::runtime_error(kUsage); };
  const auto number = [&](const std::string& text) {
    try {
      return std::stod(text);
    } catch (const std::exception&) {
      throw usage();
    }
  };
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return std::nullopt;
    } else if (arg == "--rtt-ms" && has_value) {
      const double ms = number(argv[++i]);
      if (!(ms >= 0 && ms <= 60'000)) throw usage();
      options.RoundTripMs = static_cast<int>(ms);
    } else if (arg == "--rate-mbit" && has_value) {
      options.RateMbit = number(argv[++i]);
      if (!(options.RateMbit >= 0 && options.RateMbit <= 1e6)) throw usage();
    } else if (arg == "--cacert" && has_value) {
      options.CaCert = fs::absolute(argv[++i]);
    } else if (arg == "--only" && has_value) {
      options.Only = argv[++i];
      if (options.Only != "small" && options.Only != "client") throw usage();
    } else if (arg == "--connections" && has_value) {
      const double connections = number(argv[++i]);
      if (!(connections >= 1 && connections <= 16)) throw usage();
      options.Connections = static_cast<int>(connections);
    } else if (arg == "--small") {
      options.Small = true;
    } else if (arg == "--dir" && has_value) {
      options.Dir = argv[++i];
    } else if (arg == "--keep") {
      options.Keep = true;
    } else {
      throw usage();
    }
  }
  return options;
}

bool CliHasConnectionsFlag(const fs::path& work) {
  const fs::path help = work / "cli-help.txt";
  Run({kCli, "--help"}, help.string());
  return ReadText(help).find("--connections") != std::string::npos;
}

// Runs `args`; the wall time and the connections the link accepted meanwhile. A failure is
// reported and leaves Ok false.
TMeasure MeasureThrough(const TWanLink& link, const std::vector<std::string>& args,
                        const fs::path& log) {
  TMeasure measure;
  const size_t before = link.ConnectionsAccepted();
  try {
    const TRun run = Run(args, log.string());
    measure.Seconds = run.Seconds;
    measure.PeakThreads = run.PeakThreads;
    measure.Ok = true;
  } catch (const std::exception& error) {
    std::printf("  FAILED: %s\n", error.what());
  }
  measure.Connections = link.ConnectionsAccepted() - before;
  return measure;
}

void PrintMeasure(const char* what, const TMeasure& measure) {
  std::printf("  %-34s %9.3f s   connections: %zu   peak threads: %zu%s\n", what, measure.Seconds,
              measure.Connections, measure.PeakThreads, measure.Ok ? "" : "  (failed)");
  std::fflush(stdout);
}

// The three runs of one publication over one scheme, through one link to `server_port`.
TRow MeasureRow(const TBench& bench, const TPublication& publication, const std::string& scheme,
                uint16_t server_port) {
  const TOptions& options = bench.Options;
  const bool http2 = scheme == "h2";
  const bool tls = scheme == "https" || http2;
  const TWanLink link({.TargetPort = server_port,
                       .RoundTripMs = options.RoundTripMs,
                       .BytesPerSecond = std::llround(options.RateMbit * 1e6 / 8)});
  const std::string base = (tls ? "https" : "http") + std::string("://127.0.0.1:") +
                           std::to_string(link.Port()) + "/" + publication.Name + "/";
  const std::string tag = publication.Name + "-" + scheme;
  // The floor that the rate alone sets, for reading the figures below.
  std::printf("%s over %s (archives %.1f MiB: %.2f s at the link's rate)\n",
              publication.Title.c_str(), scheme.c_str(),
              static_cast<double>(publication.ArchiveBytes) / (1 << 20),
              options.RateMbit > 0
                  ? static_cast<double>(publication.ArchiveBytes) * 8 / (options.RateMbit * 1e6)
                  : 0.0);
  std::fflush(stdout);

  TRow row;
  row.Title = publication.Title;
  row.Scheme = scheme;
  const fs::path install = bench.Work / ("install-" + tag);
  fs::create_directories(install);
  const fs::path options_file = bench.Work / (tag + ".xml");
  WriteText(options_file, "<options><uid>network-bench-" + tag + "-" + std::to_string(getpid()) +
                              "</uid><title>bench</title><patchlist>" + base +
                              "patchlist.xml</patchlist></options>");
  std::vector<std::string> cli = {kCli, "--options", options_file.string(), "--home",
                                  install.string()};
  if (bench.CliHasConnections) {
    cli.push_back("--connections");
    cli.push_back(std::to_string(options.Connections));
  }
  // OpenSSL, which the native updater speaks TLS with, reads the trust store from here.
  if (tls) cli.insert(cli.begin(), {"env", "SSL_CERT_FILE=" + options.CaCert.string()});

  row.Fresh = MeasureThrough(link, cli, bench.Work / ("cli-" + tag + "-fresh.log"));
  if (row.Fresh.Ok && !SameFiles(publication.Client, install, publication.Files)) {
    std::printf("  FAILED: the installation differs from the client\n");
    row.Fresh.Ok = false;
  }
  PrintMeasure("fresh install, quorupdater-cli", row.Fresh);

  {
    const fs::path peer = bench.Work / ("peer-" + tag);
    std::string config;
    std::string archives;
    for (const std::string& name : publication.Files) {
      const std::string archive = (peer / (name + ".lzma")).string();
      config += "url = \"" + base + name + ".lzma\"\noutput = \"" + archive + "\"\n";
      archives += archive + "\n";
    }
    WriteText(bench.Work / "curl.conf", config);
    WriteText(bench.Work / "archives.txt", archives);
    std::vector<std::string> curl = {"curl",
                                     "-s",
                                     "--no-progress-meter",
                                     "--fail",
                                     "--create-dirs",
                                     "--parallel",
                                     "--parallel-max",
                                     std::to_string(http2 ? kPeerStreams : kPeerConnections),
                                     "-K",
                                     (bench.Work / "curl.conf").string()};
    if (http2) curl.push_back("--http2");
    if (tls) {
      curl.push_back("--cacert");
      curl.push_back(options.CaCert.string());
    }
    const TMeasure fetch = MeasureThrough(link, curl, bench.Work / "curl.log");
    TRun unpack;
    bool unpacked = false;
    if (fetch.Ok) {
      try {
        unpack =
            Run({"xz", "--format=lzma", "-d", "--files=" + (bench.Work / "archives.txt").string()});
        unpacked = SameFiles(publication.Client, peer, publication.Files);
        if (!unpacked) std::printf("  FAILED: the peer's installation differs from the client\n");
      } catch (const std::exception& error) {
        std::printf("  FAILED: %s\n", error.what());
      }
    }
    row.Peer = {.Seconds = fetch.Seconds + unpack.Seconds,
                .Connections = fetch.Connections,
                .PeakThreads = fetch.PeakThreads,
                .Ok = unpacked};
    PrintMeasure("peer, curl --parallel + xz -d", row.Peer);
    std::printf("    (curl %.3f s, xz %.3f s)\n", fetch.Seconds, unpack.Seconds);
    fs::remove_all(peer);
  }

  if (row.Fresh.Ok) {
    row.NothingToDo = MeasureThrough(link, cli, bench.Work / ("cli-" + tag + "-again.log"));
    PrintMeasure("nothing to do, quorupdater-cli", row.NothingToDo);
  }
  fs::remove_all(install);
  return row;
}

void PrintTable(const TOptions& options, const std::vector<TRow>& rows) {
  std::printf(
      "\nthrough the link: %d ms round trip, %g Mbit/s each way; connections as the link "
      "counted them\n",
      options.RoundTripMs, options.RateMbit);
  std::printf("%-22s %-6s %17s %17s %17s %17s\n", "", "", "updater (fresh)", "peer (curl+xz)",
              "updater / peer", "nothing to do");
  std::printf("%-22s %-6s %10s %6s %10s %6s %17s %10s %6s\n", "publication", "scheme", "seconds",
              "conns", "seconds", "conns", "(target <= 0.80)", "seconds", "conns");
  const auto figure = [](const TMeasure& measure, char* out, size_t size) {
    if (measure.Ok) {
      std::snprintf(out, size, "%10.2f %6zu", measure.Seconds, measure.Connections);
    } else {
      std::snprintf(out, size, "%10s %6s", "failed", "-");
    }
  };
  for (const TRow& row : rows) {
    char fresh[32];
    char peer[32];
    char again[32];
    char ratio[32] = "                -";
    figure(row.Fresh, fresh, sizeof fresh);
    figure(row.Peer, peer, sizeof peer);
    figure(row.NothingToDo, again, sizeof again);
    if (row.Fresh.Ok && row.Peer.Ok) {
      const double value = row.Fresh.Seconds / row.Peer.Seconds;
      std::snprintf(ratio, sizeof ratio, "%10.2f %-6s", value,
                    value <= kFreshInstallTarget ? "met" : "MISSED");
    }
    const char* connections_verdict = !row.NothingToDo.Ok ? ""
                                      : row.NothingToDo.Connections <= kNothingToDoConnections
                                          ? " (<= 1 met)"
                                          : " (<= 1 MISSED)";
    std::printf("%-22s %-6s %s %s %s %s%s\n", row.Title.c_str(), row.Scheme.c_str(), fresh, peer,
                ratio, again, connections_verdict);
  }
}

int Benchmark(TOptions options) {
  const TWorkFolder work_folder(options.Dir, "quor-network-bench", options.Keep);
  // The fixture's own test authority, unless another is named.
  if (options.CaCert.empty()) options.CaCert = work_folder.Path() / "nginx" / "tls" / "ca.pem";
  const TBench bench{.Options = options,
                     .Work = work_folder.Path(),
                     .CliHasConnections = CliHasConnectionsFlag(work_folder.Path())};
  const fs::path& work = bench.Work;
  const fs::path www = work / "nginx" / "www";
  fs::create_directories(www);

  std::vector<TPublication> publications;
  if (options.Only.empty() || options.Only == "small") {
    const int files = options.Small ? 200 : 1000;
    publications.push_back({.Name = "small",
                            .Title = std::to_string(files) + " small files",
                            .Client = work / "small-client",
                            .Files = {}});
    publications.back().Files =
        GenerateClient(publications.back().Client, files, options.Small ? 3 << 20 : 15 << 20);
  }
  if (options.Only.empty() || options.Only == "client") {
    const int files = options.Small ? 200 : 2000;
    publications.push_back({.Name = "client",
                            .Title = "client, " + std::to_string(files) + " files",
                            .Client = work / "client",
                            .Files = {}});
    publications.back().Files = GenerateClient(
        publications.back().Client, files, options.Small ? int64_t{50} << 20 : int64_t{500} << 20);
  }
  for (TPublication& publication : publications) {
    Run({kPack, "build", publication.Client.string(), (www / publication.Name).string(), "--jobs",
         "2"},
        (work / ("pack-" + publication.Name + ".log")).string());
    for (const std::string& name : publication.Files) {
      publication.ArchiveBytes +=
          static_cast<int64_t>(fs::file_size(www / publication.Name / (name + ".lzma")));
    }
  }
  std::printf("the updater %s --connections\n", bench.CliHasConnections ? "takes" : "has no");

  const TNginx nginx(work / "nginx", /*with_tls=*/true);
  std::vector<std::pair<std::string, uint16_t>> schemes = {{"http", nginx.Port()}};
  if (!nginx.TlsPort()) {
    std::printf("https: skipped (the nginx fixture serves no TLS)\n");
  } else if (!fs::exists(options.CaCert)) {
    std::printf("https: skipped (the fixture serves TLS, but no --cacert names its CA)\n");
  } else {
    schemes.emplace_back("https", *nginx.TlsPort());
    if (nginx.Http2Port()) schemes.emplace_back("h2", *nginx.Http2Port());
  }

  std::vector<TRow> rows;
  for (const auto& [scheme, port] : schemes) {
    for (const TPublication& publication : publications)
      rows.push_back(MeasureRow(bench, publication, scheme, port));
  }
  PrintTable(options, rows);
  for (const TRow& row : rows) {
    if (!row.Fresh.Ok || !row.Peer.Ok || !row.NothingToDo.Ok) return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    const auto options = quor::bench::ParseOptions(argc, argv);
    return options ? quor::bench::Benchmark(*options) : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "network_bench: %s\n", error.what());
    return 1;
  }
}
