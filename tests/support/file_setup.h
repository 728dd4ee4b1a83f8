#pragma once
// Platform-specific ways to give a test file or folder the facts a folder search reads:
// hidden, read-only, unlistable, a link, a large size.

#include <cstdint>
#include <string>

namespace quor::test {

// The name under which an entry can be hidden: on POSIX hiding is the leading dot, on
// Windows an attribute (see MarkHidden).
std::string HiddenName(const std::string& name);
// Gives an existing entry named with HiddenName the hidden attribute where the platform
// keeps one; throws when it does not take.
void MarkHidden(const std::string& path);

// Takes away or gives back the right to write the file; throws on failure.
void SetReadOnly(const std::string& path, bool read_only);

// Makes a folder impossible for this process to list. False, with nothing changed, where
// that cannot be done (Windows under Wine has no enforced access control; on POSIX the
// superuser lists any folder).
bool DenyListing(const std::string& folder);
// Undoes DenyListing so the folder can be removed.
void AllowListing(const std::string& folder);

// Creates a symbolic link `link` to the folder `target`; false where this platform or
// account refuses.
bool MakeFolderLink(const std::string& target, const std::string& link);

// Creates `link`, a link to the folder `target` as the platform's own file system knows
// it: natively a symbolic link; on Windows a junction, or under Wine (which makes none) a
// host symbolic link, which Wine shows as a reparse point as Windows shows a junction.
// Throws when none can be made.
void MakeFolderJunction(const std::string& target, const std::string& link);
// Removes such a link (the link itself), when it is still there; throws when it cannot.
void RemoveFolderJunction(const std::string& link);

// A link made by MakeFolderJunction, removed again when it goes: removing the folder that
// holds it would otherwise go through it on Windows.
class TFolderJunction {
 public:
  TFolderJunction(const std::string& target, const std::string& link) : link_(link) {
    MakeFolderJunction(target, link);
  }
  ~TFolderJunction() {
    try {
      RemoveFolderJunction(link_);
    } catch (...) {
    }
  }
  TFolderJunction(const TFolderJunction&) = delete;
  TFolderJunction& operator=(const TFolderJunction&) = delete;

 private:
  std::string link_;
};

// Creates or cuts the file to `size` bytes without writing them (sparse where the file
// system allows); throws on failure.
void SetFileLength(const std::string& path, int64_t size);

// Dates the file's last write `nanoseconds` after 1970, as precisely as its file system
// keeps it; throws on failure.
void SetWriteTimeNanoseconds(const std::string& path, int64_t nanoseconds);

}  // namespace quor::test
