// The time from a large archive's last byte to the run's end: a major update whose largest
// file (80 MiB of mixed data by default) comes through the loopback link (TWanLink: a
// round-trip time and a rate limit shared by every connection), unpacked once its archive
// has arrived whole (the way before) against unpacked while it downloads. In process, over
// the test server's publication, so that the last byte is timed where the run sees it: the
// moment the run's bytes reach their total. Fresh installs, the median of a few rounds of
// each; the installation is compared with the client after every run.
//
//   stream_unpack_bench [--mib 80] [--rtt-ms 40] [--rate-mbit 100] [--rounds 3]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "config/updater_options.h"
#include "engine/update_engine.h"
#include "shell/file_utils.h"
#include "support/http_test_server.h"
#include "support/published_client.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/test_host.h"
#include "support/wan_link.h"

namespace quor::bench {
namespace {

using TClock = std::chrono::steady_clock;

struct TSettings {
  int Mib = 80;
  int RoundTripMs = 40;
  double RateMbit = 100;
  int Rounds = 3;
};

struct TTimes {
  double Run = 0;        // the whole run, in seconds
  double AfterLast = 0;  // from the last byte to the run's end
};

double Seconds(TClock::duration span) {
  return std::chrono::duration<double>(span).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// Game data: blocks of 1 MiB that do not compress beside blocks that compress well.
std::string MixedContent(int64_t size) {
  std::string content;
  content.reserve(static_cast<size_t>(size));
  for (unsigned block = 0; static_cast<int64_t>(content.size()) < size; ++block) {
    const size_t piece =
        std::min<size_t>(size_t{1} << 20, static_cast<size_t>(size) - content.size());
    content +=
        block % 2 == 0 ? test::RandomBytes(piece, block) : test::CompressibleBytes(piece, block);
  }
  return content;
}

TTimes Install(const std::string& list_url, const std::string& content, bool while_downloading) {
  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  const std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  options.Uid = "stream-unpack-bench";
  options.PatchListUrl = list_url;
  const std::string executable = FromFsPath(dir.Path() / "updater.exe");
  ApplyHomeDirRule(options, executable);
  test::TTestHost host;
  TUpdateEngine engine(options, host, *dispatcher, executable, 0);
  host.Attach(options, engine);
  engine.UnpackWhileDownloading = while_downloading;
  std::optional<TClock::time_point> last_byte;
  host.OnRunProgress = [&](const TRunProgress& run) {
    if (!last_byte && run.Bytes.Total > 0 && run.Bytes.Done >= run.Bytes.Total)
      last_byte = TClock::now();
  };
  const TClock::time_point start = TClock::now();
  engine.RunUpdate(false);
  const TClock::time_point end = TClock::now();
  if (engine.LastEnd() != TRunEnd::Success || !last_byte)
    throw std::runtime_error("the run failed: " + host.LastStatus());
  if (test::ReadFileBytes(options.HomeDir() + "data/large.pak") != content)
    throw std::runtime_error("the installed file differs from the client's");
  return {Seconds(end - start), Seconds(end - *last_byte)};
}

int Main(int argc, char** argv) {
  TSettings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const char* value = argv[i + 1];
    if (name == "--mib")
      settings.Mib = std::atoi(value);
    else if (name == "--rtt-ms")
      settings.RoundTripMs = std::atoi(value);
    else if (name == "--rate-mbit")
      settings.RateMbit = std::atof(value);
    else if (name == "--rounds")
      settings.Rounds = std::max(1, std::atoi(value));
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  test::THttpTestServer server;
  server.KeepAliveAll();
  test::TPublishedClient client(server, "/patch/");
  const std::string content = MixedContent(int64_t{settings.Mib} << 20);
  std::printf("packing %d MiB of mixed data...\n", settings.Mib);
  std::fflush(stdout);
  client.SetFiles({{"data\\large.pak", content}, {"readme.txt", "read me"}});
  test::TWanLink link({.TargetPort = server.Port(),
                       .RoundTripMs = settings.RoundTripMs,
                       .BytesPerSecond = static_cast<int64_t>(settings.RateMbit * 1e6 / 8)});
  const std::string list_url =
      "http://127.0.0.1:" + std::to_string(link.Port()) + "/patch/patchlist.xml";
  std::printf(
      "fresh install through the loopback link: %d ms round trip, %.0f Mbit/s; "
      "median of %d rounds\n",
      settings.RoundTripMs, settings.RateMbit, settings.Rounds);
  std::vector<double> before_run, before_after, now_run, now_after;
  for (int round = 0; round < settings.Rounds; ++round) {
    const TTimes before = Install(list_url, content, false);
    const TTimes now = Install(list_url, content, true);
    before_run.push_back(before.Run);
    before_after.push_back(before.AfterLast);
    now_run.push_back(now.Run);
    now_after.push_back(now.AfterLast);
  }
  std::printf("  %-40s %10s %12s\n", "", "run", "last byte to end");
  std::printf("  %-40s %8.3f s %10.3f s\n", "unpacked once the archive is whole",
              Median(before_run), Median(before_after));
  std::printf("  %-40s %8.3f s %10.3f s\n", "unpacked while it downloads", Median(now_run),
              Median(now_after));
  return 0;
}

}  // namespace
}  // namespace quor::bench

int main(int argc, char** argv) {
  try {
    return quor::bench::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "stream_unpack_bench: %s\n", error.what());
    return 1;
  }
}
