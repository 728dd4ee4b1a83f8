#include <windows.h>
// After windows.h, whose types it uses.
#include <winhttp.h>

#include <cwchar>
#include <string>

#include "net/proxy_rules.h"
#include "shell/handles_win.h"
#include "shell/wide_text_win.h"

namespace quor {
namespace {

// Automatic detection may fetch a configuration script over the network; each of its
// waits is bounded so that a request does not hang on a dead script server.
constexpr int kDetectionTimeoutMs = 10000;

// WinHTTP is not on the known-DLL list, and the program's folder is the game folder that
// a patch list fills: the DLL is loaded at run time from the system folder only, never
// imported.
class TWinHttp {
 public:
  decltype(&WinHttpGetIEProxyConfigForCurrentUser) GetUserProxyConfig = nullptr;
  decltype(&WinHttpOpen) Open = nullptr;
  decltype(&WinHttpSetTimeouts) SetTimeouts = nullptr;
  decltype(&WinHttpGetProxyForUrl) GetProxyForUrl = nullptr;
  decltype(&WinHttpCloseHandle) CloseHandle = nullptr;

  TWinHttp() : module_(LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (!module_) return;
    Lookup(GetUserProxyConfig, "WinHttpGetIEProxyConfigForCurrentUser");
    Lookup(Open, "WinHttpOpen");
    Lookup(SetTimeouts, "WinHttpSetTimeouts");
    Lookup(GetProxyForUrl, "WinHttpGetProxyForUrl");
    Lookup(CloseHandle, "WinHttpCloseHandle");
  }

  bool Complete() const {
    return GetUserProxyConfig && Open && SetTimeouts && GetProxyForUrl && CloseHandle;
  }

 private:
  template <class Fn>
  void Lookup(Fn& function, const char* name) {
    function = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_.Get(), name)));
  }

  TScopedModule module_;
};

const TWinHttp& WinHttp() {
  static const TWinHttp api;
  return api;
}

// The strings WinHTTP hands out are the caller's to free with GlobalFree.
using TScopedSettingText = TScopedHandle<TNullHandleTraits<LPWSTR, &GlobalFree>>;

struct TInternetHandleTraits {
  using Handle = HINTERNET;
  static Handle Invalid() { return nullptr; }
  static void Close(Handle handle) { WinHttp().CloseHandle(handle); }
};
using TScopedInternet = TScopedHandle<TInternetHandleTraits>;

// A setting's text, of at most the length any list is read to.
std::string SettingText(const TScopedSettingText& text) {
  if (!text) return {};
  return WideToUtf8(std::wstring_view(text.Get(), wcsnlen(text.Get(), kMaxProxyList)));
}

std::optional<TProxy> ProxyFromEntry(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  TProxy proxy;
  if (!ParseProxyAddress(entry, proxy)) {
    throw TProxySettingError(
        "The system's proxy settings name a proxy this program cannot use "
        "(expected an http:// proxy as host:port)");
  }
  // The system's own clients take port 80 for a proxy given without one.
  if (!entry.empty() && entry.back() == '/') entry.remove_suffix(1);
  if (!entry.ends_with(":" + std::to_string(proxy.Port))) proxy.Port = 80;
  return proxy;
}

// What automatic detection or the configuration script decided: Answered is false when
// neither gave an answer (no script found), and the fixed settings then decide.
struct TDetectedProxy {
  bool Answered = false;
  std::optional<TProxy> Proxy;
};

TDetectedProxy DetectProxy(const TWinHttp& api, const std::string& url,
                           const WINHTTP_CURRENT_USER_IE_PROXY_CONFIG& config,
                           const TProxyTarget& target) {
  const TScopedInternet session(api.Open(L"QuorUpdater/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY,
                                         WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) return {};
  api.SetTimeouts(session.Get(), kDetectionTimeoutMs, kDetectionTimeoutMs, kDetectionTimeoutMs,
                  kDetectionTimeoutMs);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (config.fAutoDetect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (config.lpszAutoConfigUrl) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
  }
  const std::wstring wide_url = Utf8ToWide(url);
  WINHTTP_PROXY_INFO info{};
  BOOL found = api.GetProxyForUrl(session.Get(), wide_url.c_str(), &options, &info);
  if (!found && GetLastError() == ERROR_WINHTTP_LOGIN_FAILURE) {
    // The script's server wants the user's logon: asked again with it, as the system's
    // own clients do.
    options.fAutoLogonIfChallenged = TRUE;
    found = api.GetProxyForUrl(session.Get(), wide_url.c_str(), &options, &info);
  }
  const TScopedSettingText list(info.lpszProxy);
  const TScopedSettingText bypass(info.lpszProxyBypass);
  if (!found) return {};
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || !list) return {true, std::nullopt};
  if (BypassListMatches(SettingText(bypass), target)) return {true, std::nullopt};
  return {true, ProxyFromEntry(ProxyListEntry(SettingText(list), target.Https))};
}

}  // namespace

std::optional<TProxy> SystemProxy(const std::string& url, const TProxyTarget& target) {
  const TWinHttp& api = WinHttp();
  if (!api.Complete()) return std::nullopt;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  const BOOL read = api.GetUserProxyConfig(&config);
  const TScopedSettingText script(config.lpszAutoConfigUrl);
  const TScopedSettingText list(config.lpszProxy);
  const TScopedSettingText bypass(config.lpszProxyBypass);
  if (!read) return std::nullopt;
  if (config.fAutoDetect || script) {
    const TDetectedProxy detected = DetectProxy(api, url, config, target);
    if (detected.Answered) return detected.Proxy;
  }
  if (!list || BypassListMatches(SettingText(bypass), target)) return std::nullopt;
  return ProxyFromEntry(ProxyListEntry(SettingText(list), target.Https));
}

}  // namespace quor
