#include "shell/process.h"

namespace quor {

std::vector<std::string> SplitCommandLine(std::string_view params) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = params.size();
  while (true) {
    while (i < n && (params[i] == ' ' || params[i] == '\t')) ++i;
    if (i >= n) return args;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (params[i] != ' ' && params[i] != '\t'))) {
      if (params[i] == '\\') {
        size_t slashes = 0;
        while (i < n && params[i] == '\\') ++slashes, ++i;
        if (i < n && params[i] == '"') {
          // 2n backslashes before a quote give n and the quote acts; 2n+1 give n and a
          // literal quote.
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (params[i] == '"') {
        if (quoted && i + 1 < n && params[i + 1] == '"') {
          arg += '"';  // "" inside quotes is a literal quote
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += params[i++];
      }
    }
    args.push_back(std::move(arg));
  }
}

}  // namespace quor
