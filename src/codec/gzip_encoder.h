#pragma once
// Compressing a document into one gzip member (RFC 1952), at zlib's highest level. The
// header carries no name and no date, so the same bytes always give the same file.

#include <string>
#include <string_view>

namespace quor {

// Throws std::runtime_error when zlib refuses (it does not for memory it can have).
std::string GzipCompress(std::string_view bytes);

}  // namespace quor
