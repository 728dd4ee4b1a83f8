// Started by the process tests.
//   child_probe record OUT_FILE [ARGS...]  writes its arguments, working folder, the
//                                          QUOR_PROBE_VAR and __quorUpdater__ variables
//                                          and its rights (probe_rights.h) to OUT_FILE
//   child_probe wait STOP_FILE             runs until STOP_FILE exists (at most 60 s)
//   child_probe shell READY STOP           (Windows) makes a window the desktop's shell
//                                          window, writes READY, runs until STOP exists
//   child_probe trust add|remove PEM_FILE  (Windows) puts the certificate into the
//                                          current user's Root store, or takes it out
//   child_probe /MODE ...                  (started as an updater in a command-line
//                                          mode) writes its arguments to its own path +
//                                          ".args"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

#include "probe_rights.h"
#include "root_store/root_store.h"
#include "shell/file_utils.h"

namespace {

// Until `path` exists, at most 60 s.
void WaitForFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(quor::ToFsPath(path)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  const std::string target = argc > 2 ? argv[2] : "";
  if (mode.size() > 1 && mode[0] == '/') {
    std::ofstream out(quor::ToFsPath(std::string(argv[0]) + ".args"), std::ios::binary);
    for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    return out ? 0 : 1;
  }
  if (mode == "record") {
    std::ofstream out(quor::ToFsPath(target), std::ios::binary);
    const char* variable = std::getenv("QUOR_PROBE_VAR");
    const char* marker = std::getenv("__quorUpdater__");
    out << "cwd=" << quor::FromFsPath(std::filesystem::current_path()) << '\n';
    out << "var=" << (variable ? variable : "<unset>") << '\n';
    out << "marker=" << (marker ? marker : "<unset>") << '\n';
    out << "rights=" << quor::test::ProbeRights() << '\n';
    for (int i = 3; i < argc; ++i) out << "arg=" << argv[i] << '\n';
    return out ? 0 : 1;
  }
  if (mode == "wait") {
    WaitForFile(target);
    return 0;
  }
  if (mode == "shell" && argc > 3) {
    const std::string ready = target;
    const std::string stop = argv[3];
    return quor::test::ServeAsShellWindow(
               [&] { return std::ofstream(quor::ToFsPath(ready)).good(); },
               [&] { WaitForFile(stop); })
               ? 0
               : 1;
  }
  if (mode == "trust" && argc > 3) {
    try {
      std::ifstream in(quor::ToFsPath(argv[3]), std::ios::binary);
      const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) throw std::runtime_error(std::string("cannot read ") + argv[3]);
      if (target == "add") {
        quor::test::AddToRootStore(pem);
      } else if (target == "remove") {
        quor::test::RemoveFromRootStore(pem);
      } else {
        return 2;
      }
      return 0;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "child_probe trust: %s\n", error.what());
      return 1;
    }
  }
  return 2;
}
