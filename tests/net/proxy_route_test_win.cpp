#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/proxy_route.h"
#include "shell/handles_win.h"

namespace quor {
namespace {

constexpr wchar_t kConnectionsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
constexpr wchar_t kSettingsValue[] = L"DefaultConnectionSettings";

void AppendDword(std::vector<BYTE>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<BYTE>(value >> shift));
}

void AppendText(std::vector<BYTE>& bytes, const std::string& text) {
  AppendDword(bytes, static_cast<uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
}

// The user's fixed proxy settings for one test, written where the system keeps them (a
// header of version, counter and flags, then the proxy list, the bypass list and the
// script address, each as a length and ANSI text); the old value comes back at the end.
class TScopedUserProxySettings {
 public:
  TScopedUserProxySettings(const std::string& list, const std::string& bypass) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kConnectionsKey, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
      return;
    key_.Reset(key);
    DWORD size = 0;
    if (RegQueryValueExW(key, kSettingsValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
      old_.emplace(size);
      if (RegQueryValueExW(key, kSettingsValue, nullptr, nullptr, old_->data(), &size) !=
          ERROR_SUCCESS)
        old_.reset();
    }
    constexpr uint32_t kVersion = 0x46;
    constexpr uint32_t kDirect = 1;
    constexpr uint32_t kNamedProxy = 2;
    std::vector<BYTE> settings;
    AppendDword(settings, kVersion);
    AppendDword(settings, 1);
    AppendDword(settings, kDirect | kNamedProxy);
    AppendText(settings, list);
    AppendText(settings, bypass);
    AppendText(settings, "");
    settings.resize(settings.size() + 32);
    written_ = RegSetValueExW(key, kSettingsValue, 0, REG_BINARY, settings.data(),
                              static_cast<DWORD>(settings.size())) == ERROR_SUCCESS;
  }
  ~TScopedUserProxySettings() {
    if (!key_) return;
    if (old_) {
      RegSetValueExW(key_.Get(), kSettingsValue, 0, REG_BINARY, old_->data(),
                     static_cast<DWORD>(old_->size()));
    } else {
      RegDeleteValueW(key_.Get(), kSettingsValue);
    }
  }
  TScopedUserProxySettings(const TScopedUserProxySettings&) = delete;
  TScopedUserProxySettings& operator=(const TScopedUserProxySettings&) = delete;

  bool Written() const { return written_; }

 private:
  TScopedRegKey key_;
  std::optional<std::vector<BYTE>> old_;
  bool written_ = false;
};

std::string ProxyFor(const std::string& url, const std::string& configured = "") {
  const std::optional<TProxy> proxy = ResolveProxy(url, configured);
  return proxy ? proxy->Host + ":" + std::to_string(proxy->Port) : "direct";
}

TEST(SystemProxy, TheUsersFixedSettingsDecideWhenTheOptionsNameNoProxy) {
  const TScopedUserProxySettings settings("http=hp.test:3128;https=sp.test:3129",
                                          "*.skip.test;<local>");
  ASSERT_TRUE(settings.Written());
  EXPECT_EQ(ProxyFor("http://server.test/file"), "hp.test:3128");
  EXPECT_EQ(ProxyFor("https://server.test/file"), "sp.test:3129");
  EXPECT_EQ(ProxyFor("http://a.skip.test/file"), "direct");
  EXPECT_EQ(ProxyFor("http://intranet/file"), "direct");
  EXPECT_EQ(ProxyFor("http://127.0.0.1:8080/file"), "direct");
  EXPECT_EQ(ProxyFor("http://server.test/file", "http://cfg.test:1"), "cfg.test:1");
  EXPECT_EQ(ProxyFor("http://server.test/file", "direct"), "direct");
}

TEST(SystemProxy, AProxyWithoutAPortInTheSettingsIsOnPort80) {
  const TScopedUserProxySettings settings("http://hp.test/", "");
  ASSERT_TRUE(settings.Written());
  EXPECT_EQ(ProxyFor("http://server.test/file"), "hp.test:80");
  EXPECT_EQ(ProxyFor("https://server.test/file"), "hp.test:80");
}

TEST(SystemProxy, ASystemProxyThisProgramCannotSpeakToFailsTheRequest) {
  const TScopedUserProxySettings settings("https=https://sp.test:443", "");
  ASSERT_TRUE(settings.Written());
  EXPECT_THROW(ResolveProxy("https://server.test/file", ""), TProxySettingError);
  EXPECT_EQ(ProxyFor("http://server.test/file"), "direct");  // no entry for http
}

}  // namespace
}  // namespace quor
