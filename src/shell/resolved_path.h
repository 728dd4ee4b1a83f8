#pragma once
// Where a path leads once every link on it is followed, for a program that must tell
// whether a link stays inside a folder (the packer, of links in the client folder).

#include <string>

namespace quor {

// The full path of the file or folder `path` leads to, every symbolic link, junction and
// mount point on the way and in its place followed (natively realpath(3); on Windows the
// final path of the opened file, without the \\?\ prefix); empty when it leads nowhere.
std::string ResolvedPath(const std::string& path);

}  // namespace quor
