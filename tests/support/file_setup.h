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

// Creates or cuts the file to `size` bytes without writing them (sparse where the file
// system allows); throws on failure.
void SetFileLength(const std::string& path, int64_t size);

}  // namespace quor::test
