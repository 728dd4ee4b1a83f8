#include <cstdlib>

#include "net/proxy_rules.h"

namespace quor {

std::optional<TProxy> SystemProxy(const std::string& /*url*/, const TProxyTarget& target) {
  return ProxyFromEnvironment(target, [](const char* name) { return std::getenv(name); });
}

}  // namespace quor
