#pragma once
// What the tests of the window program share: an installation made up for a case, its
// options document, the publication on the test nginx, and the waits on the window.

#include <gtest/gtest.h>
#include <objbase.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gui_driver.h"
#include "pack/patch_list_writer.h"
#include "shell/file_utils.h"
#include "shell/wide_text_win.h"
#include "support/http_test_server.h"
#include "support/published_client.h"
#include "support/temp_dir.h"
#include "trust/file_signature.h"
#include "trust/signing_keys.h"
#include "window_query_win.h"

namespace quor::test::gui {

inline constexpr TRgb kBackdropColor{255, 0, 255};
inline constexpr const char* kTitle = "Quor GUI test";
inline constexpr const char* kRegBase = "Software\\Velmora\\QuorUpdater\\";

inline std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(ToFsPath(path), std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  CreateFolders(ExtractFileDir(path));
  std::ofstream out(ToFsPath(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline bool RegistryKeyExists(const std::string& key) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf8ToWide(key).c_str(), 0, KEY_READ, &handle) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(handle);
  return true;
}

inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

struct TOptionsDoc {
  std::string Uid;
  std::string PatchList;
  std::string Updater;
  std::string News;
  // <language> and a remote options document (<options>), when set.
  std::string Language;
  std::string RemoteOptions;
  std::string Program = "system\\game.exe";
  std::string Params;
  bool CloseUpdater = true;
  std::vector<std::string> PublicKeys;

  std::string Xml() const {
    std::string xml =
        "<options>\n  <title>" + std::string(kTitle) + "</title>\n  <uid>" + Uid + "</uid>\n";
    for (const std::string& key : PublicKeys) xml += "  <public_key>" + key + "</public_key>\n";
    if (!PatchList.empty()) xml += "  <patchlist>" + XmlEscape(PatchList) + "</patchlist>\n";
    if (!Updater.empty()) xml += "  <updater>" + XmlEscape(Updater) + "</updater>\n";
    if (!News.empty()) xml += "  <news>" + XmlEscape(News) + "</news>\n";
    if (!Language.empty()) xml += "  <language>" + Language + "</language>\n";
    if (!RemoteOptions.empty()) xml += "  <options>" + XmlEscape(RemoteOptions) + "</options>\n";
    xml += "  <run>\n    <program>" + XmlEscape(Program) + "</program>\n";
    if (!Params.empty()) xml += "    <params>" + XmlEscape(Params) + "</params>\n";
    if (CloseUpdater) xml += "    <close_updater/>\n";
    xml += "  </run>\n</options>\n";
    return xml;
  }
};

class GuiTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

  void SetUp() override {
    if (Env("DISPLAY").empty()) GTEST_SKIP() << "no display (run under Xvfb: scripts/test)";
    const std::string nginx = Env("QUOR_NGINX_DIR");
    if (nginx.empty()) GTEST_SKIP() << "QUOR_NGINX_DIR is not set (ctest starts the server)";
    nginx_dir_ = HostToWindows(nginx);
    std::ifstream port_file(ToFsPath(nginx_dir_ + "\\port"));
    int port = 0;
    port_file >> port;
    ASSERT_GT(port, 0) << "no port in " << nginx_dir_;
    root_url_ = "http://127.0.0.1:" + std::to_string(port) + "/";
    updater_exe_ = HostToWindows(QUOR_UPDATER_EXE);
    child_probe_ = HostToWindows(QUOR_CHILD_PROBE_EXE);
    artifacts_ = HostToWindows(QUOR_GUI_ARTIFACTS);
    CreateFolders(artifacts_);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    case_name_ = info->name();
    uid_ = "quor-gui-" + std::to_string(GetCurrentProcessId()) + "-" + case_name_;
  }

  void TearDown() override {
    if (!uid_.empty()) RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(kRegBase + uid_).c_str());
  }

  // Publishes `files` under www/<case>/ the way the operator's packer does (signed with
  // `key` when given); returns the patch list's address.
  std::string Publish(const std::map<std::string, std::string>& files,
                      const TSecretKey* key = nullptr) {
    const std::string folder = nginx_dir_ + "\\www\\" + case_name_;
    std::vector<TPatchItem> items;
    for (const auto& [name, bytes] : files) {
      std::string archive;
      items.push_back(test::PackFile(name, bytes, archive));
      WriteFile(folder + "\\" + name + ".lzma", archive);
    }
    const std::string list = WritePatchList(items);
    WriteFile(folder + "\\patchlist.xml", list);
    if (key) {
      WriteFile(
          folder + "\\patchlist.xml.sig",
          SignContent(list, {.Kind = TSignedKind::PatchList, .Serial = 1, .Expires = 0}, *key));
    }
    return root_url_ + case_name_ + "/patchlist.xml";
  }

  // A folder with a copy of the updater and the options document beside it.
  std::string Install(const TTempDir& dir, const TOptionsDoc& options) {
    const std::string exe = dir.File("QuorUpdater.exe");
    EXPECT_TRUE(CopyFileW(Utf8ToWide(updater_exe_).c_str(), Utf8ToWide(exe).c_str(), FALSE));
    WriteFile(dir.File("QuorUpdater.xml"), options.Xml());
    return exe;
  }

  // An installation of one file whose archive the server does not have (404): the first
  // run stops at the Retry/Cancel question about the failed download. `language` as the
  // options' <language>, none when empty.
  std::string InstallWithMissingArchive(THttpTestServer& server, const TTempDir& install,
                                        const std::string& language = "") {
    TPublishedClient client(server, "/" + case_name_ + "/");
    client.SetFile("system\\game.ini", "never arrives\r\n");
    TScriptedResponse missing;
    missing.Status = 404;
    server.Route(client.ArchivePath("system\\game.ini"), missing);
    TOptionsDoc options = Options();
    options.PatchList = client.ListUrl();
    options.Language = language;
    return Install(install, options);
  }

  TOptionsDoc Options() const {
    TOptionsDoc options;
    options.Uid = uid_;
    return options;
  }

  std::string Artifact(const std::string& name) const { return artifacts_ + "\\" + name; }

  // The main window of the program at `exe` (the one a hand-over started); nullptr when
  // none appears.
  static HWND WaitForWindowOfProgram(const std::string& exe) {
    HWND window = nullptr;
    WaitUntil([&] {
      for (HWND candidate : WindowsOfClass(kMainWindowClass)) {
        if (lstrcmpiW(Utf8ToWide(ProgramOf(candidate)).c_str(), Utf8ToWide(exe).c_str()) == 0)
          window = candidate;
      }
      return window != nullptr;
    });
    return window;
  }

  // Closes the window and waits for its program to end; gives the program's process id.
  static DWORD CloseAndWaitForExit(HWND window) {
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    const TScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    PostMessageW(window, WM_CLOSE, 0, 0);
    if (process) {
      EXPECT_EQ(WaitForSingleObject(process.Get(), 60000), WAIT_OBJECT_0);
    }
    return pid;
  }

  // Waits for the end of the run under way (or of the first one).
  static bool WaitIdleAfterRun(HWND window) {
    return WaitUntil([&] {
      const LRESULT state = Query(window, kQueryState);
      return state != -1 && !(state & kStateBusy) && !StatusText(window).empty();
    });
  }

  std::string nginx_dir_;
  std::string root_url_;
  std::string updater_exe_;
  std::string child_probe_;
  std::string artifacts_;
  std::string case_name_;
  std::string uid_;
};

}  // namespace quor::test::gui
