#pragma once
// An update run against a client published on the in-process test server, installing
// into a fresh folder, with its state in a private store.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/update_engine.h"
#include "shell/file_utils.h"
#include "support/http_test_server.h"
#include "support/published_client.h"
#include "support/registry_sandbox.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "support/test_host.h"
#include "support/wait.h"

namespace quor {

// A program this platform's updater accepts as a new updater: the test probe, marked as a
// GUI program on Windows (it runs the same either way).
inline std::string NewUpdaterBytes() {
  std::string bytes = test::ReadFileBytes(test::ProbePath());
  if (bytes.substr(0, 2) == "MZ" && bytes.size() > 0x40) {
    const auto at = [&](size_t offset) -> size_t {
      return static_cast<unsigned char>(bytes[offset]);
    };
    const size_t pe = at(0x3C) | at(0x3D) << 8 | at(0x3E) << 16 | at(0x3F) << 24;
    const size_t subsystem = pe + 24 + 68;
    if (subsystem + 2 <= bytes.size()) {
      bytes[subsystem] = 2;  // IMAGE_SUBSYSTEM_WINDOWS_GUI
      bytes[subsystem + 1] = 0;
    }
  }
  return bytes;
}

// The same, made unable to start: its headers still look right, but on Windows its image
// is cut short, and an ELF program names a program interpreter that does not exist.
inline std::string UnstartableUpdaterBytes() {
  std::string bytes = NewUpdaterBytes();
  if (bytes.substr(0, 2) == "MZ") return bytes.substr(0, 4096);
  const size_t interpreter = bytes.find("/ld-linux");
  if (interpreter != std::string::npos) bytes[interpreter + 1] = 'X';
  return bytes;
}

class UpdateRun : public ::testing::Test {
 protected:
  test::TRegistrySandbox sandbox;
  test::TTempDir dir;
  test::THttpTestServer server;
  test::TPublishedClient client{server, "/patch/"};
  std::unique_ptr<TMainThreadDispatcher> dispatcher = MakePortableDispatcher();
  TUpdaterOptions options{RegRoot::CurrentUser, sandbox.Base()};
  test::TTestHost host;
  std::unique_ptr<TUpdateEngine> engine;
  const std::string executable = FromFsPath(dir.Path() / "updater.exe");

  void SetUp() override {
    options.Uid = "test-game";
    options.PatchListUrl = client.ListUrl();
    ApplyHomeDirRule(options, executable);
    engine = std::make_unique<TUpdateEngine>(options, host, *dispatcher, executable, 0);
    host.Attach(options, *engine);
    client.SetFile("system\\game.dat", test::CompressibleBytes(200000, 1));
    client.SetFile("data\\маленький.txt", "привет");
    client.SetFile("readme.txt", "read me");
  }

  std::string Local(const std::string& name) const { return options.HomeDir() + name; }
  std::string Content(const std::string& name) const { return test::ReadFileBytes(Local(name)); }
  void Run(bool by_timer = false) {
    host.Statuses.clear();
    engine->RunUpdate(by_timer);
  }
  // Files the run must never leave behind in the installation.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path())) {
      const std::string name = FromFsPath(entry.path().filename());
      for (const char* suffix : {".quorbak", ".quornew", ".lzma", ".part"}) {
        if (name.size() > std::strlen(suffix) &&
            name.compare(name.size() - std::strlen(suffix), std::string::npos, suffix) == 0)
          found.push_back(name);
      }
    }
    return found;
  }
  bool ShowedCheckOf(const std::string& name) const { return host.Showed("Проверка " + name); }
};

}  // namespace quor
