#pragma once
// Files only their owner may read, such as the operator's secret key. Natively the file's
// mode is 0600; on Windows its access list is protected (nothing inherited) and grants
// the owner alone.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quor {

// The name to create is taken already.
class TAlreadyExistsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Creates `path`, which must not exist in any form (a link there counts), private to its
// owner whatever the umask, and writes `bytes` into it. Throws std::runtime_error naming
// the file, TAlreadyExistsError when the name is taken; a file it created is then removed
// again.
void CreatePrivateFile(const std::string& path, std::string_view bytes);

// The whole of the plain file `path`, at most `max_bytes` of it. A link in its place
// (on Windows any reparse point) is refused, not followed; the folders on the way are
// followed. Natively also refuses a file of another user's and one that anyone but its
// owner may read or change, saying how to fix it. Throws std::runtime_error naming the
// file, never quoting its content.
std::string ReadPrivateFile(const std::string& path, size_t max_bytes);

}  // namespace quor
