#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "net/proxy_route.h"

namespace quor {
namespace {

// Sets (or, given null, removes) an environment variable for one test.
class TScopedVariable {
 public:
  TScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~TScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  TScopedVariable(const TScopedVariable&) = delete;
  TScopedVariable& operator=(const TScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string ProxyHostFor(const std::string& url, const std::string& configured) {
  const std::optional<TProxy> proxy = ResolveProxy(url, configured);
  return proxy ? proxy->Host : "direct";
}

TEST(SystemProxy, TheEnvironmentDecidesWhenTheOptionsNameNoProxy) {
  const TScopedVariable http("http_proxy", "http://envproxy:3128");
  const TScopedVariable https("https_proxy", nullptr);
  const TScopedVariable https_upper("HTTPS_PROXY", "http://secure:3128");
  const TScopedVariable no_proxy("no_proxy", "skip.test");
  const TScopedVariable no_proxy_upper("NO_PROXY", nullptr);

  EXPECT_EQ(ProxyHostFor("http://server.test/file", ""), "envproxy");
  EXPECT_EQ(ProxyHostFor("https://server.test/file", ""), "secure");
  EXPECT_EQ(ProxyHostFor("http://a.skip.test/file", ""), "direct");
  EXPECT_EQ(ProxyHostFor("http://server.test/file", "http://cfg:1"), "cfg");
  EXPECT_EQ(ProxyHostFor("http://a.skip.test/file", "http://cfg:1"), "cfg");
  EXPECT_EQ(ProxyHostFor("http://server.test/file", "direct"), "direct");

  // An IPv6 literal host: in brackets it goes through the proxy like any host; without
  // them the address does not read, and it is never sent around the proxy.
  EXPECT_EQ(ProxyHostFor("http://[::ffff:127.0.0.1]:8/file", ""), "envproxy");
  for (const char* configured : {"", "http://cfg:1"}) {
    SCOPED_TRACE(configured);
    EXPECT_THROW(ResolveProxy("http://::ffff:127.0.0.1:8/file", configured), TSocketError);
  }

  const TScopedVariable bad("http_proxy", "socks5://envproxy:1080");
  EXPECT_THROW(ResolveProxy("http://server.test/file", ""), TProxySettingError);
  EXPECT_EQ(ProxyHostFor("http://server.test/file", "direct"), "direct");
}

}  // namespace
}  // namespace quor
