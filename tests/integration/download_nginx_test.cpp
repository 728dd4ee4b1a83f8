// End-to-end downloads from a real nginx, the kind of server the operator publishes on.
//
// ctest starts the server with scripts/nginx-fixture before this program runs and passes
// the fixture's folder in QUOR_NGINX_DIR (port in DIR/port, documents under DIR/www). Without
// that variable every case is skipped, so running the program by hand is harmless.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "net/http_client.h"
#include "net/http_date.h"
#include "net/http_url.h"
#include "shell/codepage_1251.h"
#include "shell/date_time.h"
#include "shell/file_utils.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "workers/download_thread.h"

namespace quor {
namespace {

namespace fs = std::filesystem;
using test::Crc;
using test::RandomBytes;
using test::TTempDir;

// The Windows build runs under Wine; the fixture hands it host paths.
constexpr bool kWindows = kPathDelim == '\\';
// What nginx sends as Last-Modified for a file last written at ServedDateUtc().
constexpr const char* kServedDateText = "Sun, 07 Mar 2010 18:05:09 GMT";
constexpr int kTimeoutMs = 30000;

// A host path ("/tmp/x") in this program's form: Wine shows the host's root as drive Z:.
std::string FromHostPath(std::string path) {
  if (kWindows && !path.empty() && path.front() == '/') {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return "Z:" + path;
  }
  return path;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder + kPathDelim + name;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(ToFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

TDateTime ServedDateUtc() {
  TDateTime value = 0;
  TryEncodeDateTime({2010, 3, 7, 18, 5, 9, 0}, value);
  return value;
}

class NginxDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* fixture = std::getenv("QUOR_NGINX_DIR");
    if (!fixture || !*fixture) {
      GTEST_SKIP() << "QUOR_NGINX_DIR is not set: start a server with "
                      "'scripts/nginx-fixture start DIR' and set QUOR_NGINX_DIR=DIR "
                      "(ctest does both)";
    }
    fixture_dir_ = FromHostPath(fixture);
    std::ifstream port_file(ToFsPath(Join(fixture_dir_, "port")));
    int port = 0;
    port_file >> port;
    ASSERT_TRUE(port > 0 && port < 65536) << "no port in " << Join(fixture_dir_, "port");
    port_ = std::to_string(port);

    // A folder of this case's own in the document root: the native and the Windows runs
    // may share one server, and every case starts from an empty folder.
    static unsigned counter = 0;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && run_dir_.empty(); ++attempt) {
      std::ostringstream name;
      name << "run-" << (kWindows ? "win-" : "native-") << std::hex << random() << '-' << counter++;
      const std::string candidate = Join(Join(fixture_dir_, "www"), name.str());
      std::error_code error;
      if (fs::create_directory(ToFsPath(candidate), error)) {
        run_name_ = name.str();
        run_dir_ = candidate;
      }
    }
    ASSERT_FALSE(run_dir_.empty()) << "cannot make a folder in " << Join(fixture_dir_, "www");
  }

  void TearDown() override {
    if (run_dir_.empty()) return;
    std::error_code ignored;
    fs::remove_all(ToFsPath(run_dir_), ignored);
  }

  // The address of `name` (UTF-8, not encoded) in this case's folder.
  std::string Url(const std::string& name) const { return Root() + run_name_ + "/" + name; }
  std::string Root() const { return "http://127.0.0.1:" + port_ + "/"; }
  // Puts `bytes` on the server as `disk_name` (the name's bytes as they go to disk).
  std::string Serve(const std::string& disk_name, const std::string& bytes) const {
    const std::string path = Join(run_dir_, disk_name);
    WriteBytes(path, bytes);
    return path;
  }

  std::unique_ptr<TDownloadThread> RunFile(const std::string& url, const std::string& target,
                                           std::optional<TPartRecord> resume = std::nullopt) {
    auto worker = std::make_unique<TDownloadThread>(url, TContainedPath::OfLeaf(target), 0, resume);
    worker->TimeoutMs = kTimeoutMs;
    worker->OnProgress = [this](const std::string&, int64_t done, int64_t total) {
      std::lock_guard lock(reports_mutex_);
      reports_.push_back({done, total});
      return true;
    };
    worker->WaitProcessingMessages();
    return worker;
  }

  std::unique_ptr<TDownloadThread> RunMemory(const std::string& url, TStream& into,
                                             TDateTime since) {
    auto worker = std::make_unique<TDownloadThread>(url, into, since);
    worker->TimeoutMs = kTimeoutMs;
    worker->WaitProcessingMessages();
    return worker;
  }

  struct TReport {
    int64_t done;
    int64_t total;
  };
  std::vector<TReport> Reports() {
    std::lock_guard lock(reports_mutex_);
    return reports_;
  }

  TTempDir client_dir_;  // where the downloads land

 private:
  std::string fixture_dir_;
  std::string port_;
  std::string run_name_;
  std::string run_dir_;
  std::mutex reports_mutex_;
  std::vector<TReport> reports_;
};

TEST_F(NginxDownload, FreshFileDownloadEqualsTheServedFile) {
  const std::string body = RandomBytes((size_t{3} << 20) + 4321, 11);
  Serve("fresh.dat.lzma", body);
  const std::string target = client_dir_.File("fresh.dat.lzma");

  const auto worker = RunFile(Url("fresh.dat.lzma"), target);
  EXPECT_EQ(worker->Result, TDownloadResult::Done) << worker->ErrorMessage();
  EXPECT_FALSE(worker->Error);
  EXPECT_EQ(worker->StartOffset, 0);
  EXPECT_EQ(worker->Written, static_cast<int64_t>(body.size()));
  EXPECT_EQ(worker->Checksum, Crc(body));
  EXPECT_EQ(test::ReadFileBytes(target), body);
  EXPECT_FALSE(FileExists(target + TDownloadThread::kPartSuffix));

  const std::vector<TReport> reports = Reports();
  ASSERT_GE(reports.size(), 3u);
  EXPECT_EQ(reports.front().done, 0);
  EXPECT_EQ(reports.front().total, 0);
  EXPECT_EQ(reports.back().done, static_cast<int64_t>(body.size()));
  EXPECT_EQ(reports.back().total, static_cast<int64_t>(body.size()));
}

TEST_F(NginxDownload, ResumeGetsTheRestAsAPartialAnswer) {
  const std::string body = RandomBytes((size_t{2} << 20) + 999, 12);
  Serve("resume.dat.lzma", body);
  const std::string target = client_dir_.File("resume.dat.lzma");
  // The partial file's tail is fetched again, so garbage there must not survive.
  const size_t held = (size_t{1} << 20) + 777;
  const int64_t resume_at = static_cast<int64_t>(held) - TDownloadThread::kResumeOverlap;
  std::string partial = body.substr(0, held);
  for (size_t i = static_cast<size_t>(resume_at); i < held; ++i) partial[i] = 'x';
  WriteBytes(target + TDownloadThread::kPartSuffix, partial);

  {
    SCOPED_TRACE("nginx answers the worker's range request");
    THttpClient http;
    http.RangeStart = resume_at;
    http.TimeoutMs = kTimeoutMs;
    EXPECT_TRUE(http.Get(PercentEncodeUrl(Url("resume.dat.lzma")))) << http.LastError();
    EXPECT_EQ(http.StatusCode(), 206);
    EXPECT_EQ(http.Header("Content-Range"), "bytes " + std::to_string(resume_at) + "-" +
                                                std::to_string(body.size() - 1) + "/" +
                                                std::to_string(body.size()));
    EXPECT_EQ(http.AnnouncedSize(), static_cast<int64_t>(body.size()) - resume_at);
  }

  // As the worker records a partial file it leaves.
  const TPartRecord left{static_cast<int64_t>(held), Crc(partial)};
  const auto worker = RunFile(Url("resume.dat.lzma"), target, left);
  EXPECT_EQ(worker->Result, TDownloadResult::Done) << worker->ErrorMessage();
  // A whole-body answer would have restarted the file at 0; a wrong part would have failed.
  EXPECT_EQ(worker->StartOffset, resume_at);
  EXPECT_EQ(worker->Written, static_cast<int64_t>(body.size()));
  EXPECT_EQ(worker->Checksum, Crc(body));
  EXPECT_EQ(test::ReadFileBytes(target), body);
  EXPECT_FALSE(FileExists(target + TDownloadThread::kPartSuffix));
}

TEST_F(NginxDownload, MemoryFormComparesWithNginxsLastModified) {
  const std::string body = RandomBytes(200000, 13);  // more than one 64 KiB piece
  const std::string path = Serve("patchlist.xml", body);
  const auto served = std::chrono::sys_days{std::chrono::year{2010} / 3 / 7} +
                      std::chrono::hours{18} + std::chrono::minutes{5} + std::chrono::seconds{9};
  fs::last_write_time(ToFsPath(path), std::chrono::file_clock::from_sys(served));

  THttpClient http;
  http.TimeoutMs = kTimeoutMs;
  EXPECT_TRUE(http.Get(PercentEncodeUrl(Url("patchlist.xml")))) << http.LastError();
  EXPECT_EQ(http.StatusCode(), 200);
  ASSERT_EQ(http.Header("Last-Modified"), kServedDateText);
  const TDateTime served_local = ServedDateUtc() + CurrentUtcOffsetMinutes() / 1440.0;
  ASSERT_NEAR(ParseHttpDateLocal(kServedDateText), served_local, 1e-8);

  struct Case {
    const char* name;
    TDateTime since;
    TDownloadResult result;
    bool body_written;
  };
  const Case cases[] = {
      {"the caller holds this date: stopped at the first piece", served_local,
       TDownloadResult::NotModified, false},
      {"the caller holds no date: downloaded", 0, TDownloadResult::Done, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream into;
    const auto worker = RunMemory(Url("patchlist.xml"), into, c.since);
    EXPECT_EQ(worker->Result, c.result) << worker->ErrorMessage();
    EXPECT_NEAR(worker->LastModified, served_local, 1e-8);
    if (c.body_written) {
      EXPECT_EQ(into.View(), body);
    } else {
      EXPECT_EQ(into.Size(), 0);
    }
  }
}

TEST_F(NginxDownload, MissingFileFailsWithoutLeavingFiles) {
  const std::string target = client_dir_.File("missing.dat.lzma");
  THttpClient http;
  http.TimeoutMs = kTimeoutMs;
  EXPECT_TRUE(http.Get(PercentEncodeUrl(Url("missing.dat.lzma")))) << http.LastError();
  EXPECT_EQ(http.StatusCode(), 404);

  const auto worker = RunFile(Url("missing.dat.lzma"), target);
  EXPECT_EQ(worker->Result, TDownloadResult::Failed);
  EXPECT_FALSE(worker->Error);
  EXPECT_FALSE(FileExists(target));
  EXPECT_FALSE(FileExists(target + TDownloadThread::kPartSuffix));
}

TEST_F(NginxDownload, CyrillicNameWithASpaceIsRequestedInCodePage1251) {
  // The server's file carries the code page 1251 bytes of its name, so it is found only
  // when the address is escaped from those bytes (from UTF-8 it would be a 404).
  std::string url;
  std::string expected;
  if (kWindows) {
    // Wine stores a Windows program's file names as UTF-8, so the fixture made this one.
    url = Root() + "fixture/Новый файл.txt";
    expected = "served under its code page 1251 name\n";
  } else {
    const std::string name = "Новый файл.bin";
    expected = RandomBytes(100000, 14);
    Serve(Utf8ToCp1251(name), expected);
    url = Url(name);
  }
  EXPECT_NE(PercentEncodeUrl(url).find("/%CD%EE%E2%FB%E9%20%F4%E0%E9%EB."), std::string::npos)
      << PercentEncodeUrl(url);

  const std::string target = client_dir_.File("cyrillic.bin");
  const auto worker = RunFile(url, target);
  EXPECT_EQ(worker->Result, TDownloadResult::Done) << worker->ErrorMessage();
  EXPECT_EQ(worker->Checksum, Crc(expected));
  EXPECT_EQ(test::ReadFileBytes(target), expected);
}

}  // namespace
}  // namespace quor
