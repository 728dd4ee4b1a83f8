#pragma once
// Folders a stored path may name but must never stand for: a folder read back from the
// stored state (which the user's unelevated programs can change) is used as the home
// folder only when it is an absolute path of plain names, and never one of the system's
// own folders, whatever else says it may be.

#include <string>

namespace quor {

// Splits an absolute folder path into its root ("/" natively, "C:\" on Windows) and the
// names below it (without a trailing separator; empty for the root itself). False for
// anything else: a relative path, one with "." or ".." or an empty name below its root, a
// network or device path on Windows.
bool SplitAbsoluteFolder(const std::string& folder, std::string& root, std::string& below);

// True for a root, for the operating system's own folders and what lies below them, and
// for the folders that hold every program's or every user's (natively also the top-level
// folders and the user's home folder itself). `folder` as SplitAbsoluteFolder takes it;
// anything it refuses counts as a system folder too.
bool IsSystemFolder(const std::string& folder);

}  // namespace quor
