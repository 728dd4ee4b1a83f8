#pragma once
// The name an archive takes on the disk of the published folder.
//
// The updater asks for an archive by its name in code page 1251, percent-encoded byte by
// byte (a Cyrillic letter is one byte there). A web server on a POSIX system maps those
// bytes straight to a file name, so there the archive and its folders must carry the code
// page 1251 bytes. Windows names are Unicode: there the name stays as it is, and the web
// server has to map the code page 1251 address to it.

#include <string>

namespace quor {

// `name` (relative, UTF-8, '\' between folders, representable in code page 1251) as the
// published folder's disk holds it; the same separators in the same places.
std::string PublishedName(const std::string& name);

}  // namespace quor
