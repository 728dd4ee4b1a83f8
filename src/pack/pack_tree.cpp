/*
 * Lists the files of a client folder for publishing, and refuses the folder when a name in it
 * could not be published as it is. ListClientTree runs a recursive walk that sorts entries into
 * files, followed links and skipped items, then orders these lists, checks each name alone and all
 * names against one another, and throws one error that names the problems together. Failures to
 * read the disk throw at once instead. Names have a backslash between folders on every platform.
 * The remaining functions open a listed file, order names and make them printable.
 */
#include "pack/pack_tree.h"

#include "pack/write_time.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>

#include "pack/output_files.h"
#include "pack/write_time.h"
#include "shell/codepage_1251.h"
#include "shell/contained_tree.h"
#include "shell/file_utils.h"
#include "shell/resolved_path.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"

namespace quor {
namespace fs = std::filesystem;
namespace {

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// Each text brings its own article, since AddLink also puts it after "symbolic link to ".
std::string TypeName(fs::file_type type) {
  switch (type) {
    case fs::file_type::fifo:
      return "a named pipe";
    case fs::file_type::socket:
      return "a socket";
    case fs::file_type::block:
      return "a block device";
    case fs::file_type::character:
      return "a character device";
    default:
      return "not a regular file";
  }
}

// Walk hands each entry to AddEntry, which comes back to Walk for a folder, so the prefix grows by
// one component per level. The walker holds a reference to the caller's tree, which must outlive
// it.
class TTreeWalker {
 public:
  TTreeWalker(TClientTree& tree, const std::string& client_dir, bool follow_outside_links)
      : tree_(tree),
        root_(FolderRoot(client_dir)),
        resolved_root_(ResolvedPath(client_dir)),
        follow_outside_links_(follow_outside_links) {}

  void Walk(const fs::path& folder, const std::string& prefix);
  std::set<std::string>& Problems() { return problems_; }

 private:
  void AddEntry(const fs::directory_entry& entry, const std::string& name);
  void AddLink(const fs::directory_entry& entry, const std::string& name);
  void AddFile(const fs::directory_entry& entry, TClientFile file);
  std::optional<std::string> BelowRoot(const std::string& resolved) const;
  // What is skipped is only reported; what goes into problems_ stops the publication.
  void Skip(const std::string& name, std::string reason) {
    tree_.Skipped.push_back({PrintableName(name), std::move(reason)});
  }

  TClientTree& tree_;
  std::string root_;           // the client folder as given, ending with a separator
  std::string resolved_root_;  // where it lies, every link followed
  bool follow_outside_links_;
  // A set, so a clash met again through several files is told once.
  std::set<std::string> problems_;
};

// The prefix is the folder's name below the root with a trailing backslash, empty for the root
// itself. A bad name is noted and passed over so that one run can report them all, but a listing
// error throws: a half-listed folder would give an incomplete client.
void TTreeWalker::Walk(const fs::path& folder, const std::string& prefix) {
  std::error_code error;
  bool empty = true;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // Set before the name is judged, so a folder whose only entry has a bad name is not called
    // empty as well.
    empty = false;
    std::string component;
    try {
      component = FromFsPath(it->path().filename());
    } catch (const std::exception&) {
      // Only Windows gets here: a UTF-16 name with an unpaired surrogate has no UTF-8 form.
      problems_.insert(PrintableName(prefix) + "*: a name in this folder is not valid Unicode");
      continue;
    }
    const std::string name = prefix + component;
    // A backslash separates folders in the patch list, so a POSIX name holding one would
    // arrive on the player's machine as a different path.
    if (component.find('\\') != std::string::npos) {
      problems_.insert(PrintableName(name) + ": backslash inside a name");
      continue;
    }
    AddEntry(*it, name);
  }
  if (error) {
    throw std::runtime_error("Cannot list folder " + Quoted(FromFsPath(folder)) + ": " +
                             error.message());
  }
  // The cut drops the trailing backslash: "ui\skins\" is reported as "ui\skins".
  if (empty && !prefix.empty())
    Skip(prefix.substr(0, prefix.size() - 1), "empty folder (a patch list holds files only)");
}

void TTreeWalker::AddEntry(const fs::directory_entry& entry, const std::string& name) {
  std::error_code error;
  // Looks at the entry itself; status would describe the target and hide the link.
  const fs::file_status own = entry.symlink_status(error);
  if (error) {
    throw std::runtime_error("Cannot examine " + Quoted(FromFsPath(entry.path())) + ": " +
                             error.message());
  }
  // std::filesystem sees no reparse point on Windows; the file system's own look does.
  const bool link = fs::is_symlink(own) ||
                    ((fs::is_directory(own) || fs::is_regular_file(own)) &&
                     IsLinkInTheLastPlace(TContainedPath::OfLeaf(FromFsPath(entry.path()))));
  // Links are sorted out before folders, or a linked folder would be walked and could lead outside
  // the client folder or round in a loop.
  if (link) {
    AddLink(entry, name);
  } else if (fs::is_directory(own)) {
    Walk(entry.path(), name + '\\');
  } else if (fs::is_regular_file(own)) {
    AddFile(entry, {name, 0, 0, {root_, name}, {}});
  } else {
    Skip(name, TypeName(own.type()));
  }
}

void TTreeWalker::AddLink(const fs::directory_entry& entry, const std::string& name) {
  // What the player receives is the content, so a link to a file is packed as that file,
  // when the file is one the client folder holds anyway or the operator asked for links
  // out of it. A link to a folder is not followed: it may lead back up the tree.
  std::error_code error;
  // This follows the link. A missing target may set the error too, so not_found is asked first to
  // give the more exact reason.
  const fs::file_status target = entry.status(error);
  if (target.type() == fs::file_type::not_found) {
    Skip(name, "symbolic link to nothing");
  } else if (error) {
    Skip(name, "symbolic link whose target cannot be examined: " + error.message());
  } else if (fs::is_directory(target)) {
    Skip(name, "symbolic link to a folder (not followed)");
  } else if (!fs::is_regular_file(target)) {
    Skip(name, "symbolic link to " + TypeName(target.type()));
  } else if (const std::string resolved = ResolvedPath(FromFsPath(entry.path()));
             resolved.empty()) {
    Skip(name, "symbolic link whose target cannot be examined");
  } else if (const std::optional<std::string> inside = BelowRoot(resolved)) {
    // The player gets the file under the link's name, but its source is the target's own place. If
    // the walk also meets the target itself, both names are listed.
    AddFile(entry, {name, 0, 0, {FolderRoot(resolved_root_), *inside}, {}});
    tree_.Followed.push_back({PrintableName(name), PrintableName(*inside)});
  } else if (follow_outside_links_) {
    // No root contains this target, so Source stays empty and OutsideSource holds the full path,
    // which is how OpenClientFile tells the two apart.
    AddFile(entry, {name, 0, 0, {}, resolved});
    tree_.Followed.push_back({PrintableName(name), PrintableName(resolved)});
  } else {
    Skip(name, "symbolic link to a file outside the client folder, " + PrintableName(resolved) +
                   " (not followed; --follow-links publishes it)");
  }
}

// The place of `resolved` relative to the client folder, '\' between folders; nullopt
// when it lies outside.
std::optional<std::string> TTreeWalker::BelowRoot(const std::string& resolved) const {
  // Without a resolved root no target can be shown to lie inside, so it counts as outside.
  if (resolved_root_.empty()) return std::nullopt;
  // The separator at the end matters: with the root /srv/client, the file /srv/client2/a.dat is
  // outside, while /srv/client/ui/b.dat gives "ui\b.dat".
  const std::string prefix = FolderRoot(resolved_root_);
  if (resolved.size() <= prefix.size() || resolved.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::string relative = resolved.substr(prefix.size());
  for (char& c : relative) {
    if (c == '/') c = '\\';
  }
  return relative;
}

void TTreeWalker::AddFile(const fs::directory_entry& entry, TClientFile file) {
  std::error_code error;
  // For a link this is the size of the target, the content that gets packed.
  file.Size = static_cast<int64_t>(entry.file_size(error));
  if (error) {
    throw std::runtime_error("Cannot examine " + Quoted(FromFsPath(entry.path())) + ": " +
                             error.message());
  }
  const std::optional<int64_t> written = FileWriteNanoseconds(FromFsPath(entry.path()));
  if (!written) {
    throw std::runtime_error("Cannot read the date of " + Quoted(FromFsPath(entry.path())) + ": " +
                             LastFileFailureText());
  }
  file.ModTime = *written;
  tree_.Files.push_back(std::move(file));
}

// Who holds a place, by its name with A-Z folded: Windows folds case in file names, and
// the patch list's map does too.
struct TPlace {
  enum TKind { File, Folder, Archive, Reserved } Kind;
  std::string Name;  // the client name (for Reserved, a description)
};

// Finds names that claim one place, in two separate settings: the player's folder, where files
// have their own names, and the published one, where each is an archive beside the reserved names.
// A file "x" and a folder "x.lzma" can live together in the first but collide in the second, so
// each needs its own map. The first holder of a key stays, and a clash is found whichever of the
// two names comes first.
void CheckPlaces(const std::vector<TClientFile>& files, std::set<std::string>& problems) {
  std::map<std::string, TPlace> client;  // places on the player's machine
  // These keys have to be lower case, since the lookups below use folded ones.
  std::map<std::string, TPlace> published = {
      {kPatchListFileName, {TPlace::Reserved, "the patch list"}},
      {kPatchListSignatureFileName, {TPlace::Reserved, "the patch list's signature"}},
      {kPatchListGzipFileName, {TPlace::Reserved, "the compressed patch list"}},
      {kPackWorkFolderName, {TPlace::Reserved, "the packer's work folder"}},
  };
  for (const TClientFile& file : files) {
    const std::string name = PrintableName(file.Name);
    // Visits the parent folders from the outermost in: "a\b\c.dat" gives "a", then "a\b".
    for (size_t end = file.Name.find('\\'); end != std::string::npos;
         end = file.Name.find('\\', end + 1)) {
      const std::string folder = file.Name.substr(0, end);
      const std::string key = AsciiLowerCopy(folder);
      const auto [held, added] = client.try_emplace(key, TPlace{TPlace::Folder, folder});
      if (!added && held->second.Kind == TPlace::File) {
        problems.insert(PrintableName(held->second.Name) + ": a file where the folder " +
                        PrintableName(folder) + " must be (letter case aside)");
      }
      const auto [out, out_added] = published.try_emplace(key, TPlace{TPlace::Folder, folder});
      if (!out_added && out->second.Kind == TPlace::Reserved) {
        problems.insert(name + ": its folder would take the place of " + out->second.Name);
      } else if (!out_added && out->second.Kind == TPlace::Archive) {
        problems.insert(PrintableName(out->second.Name) +
                        ": its archive would take the place of the folder " +
                        PrintableName(folder));
      }
    }

    const std::string key = AsciiLowerCopy(file.Name);
    const auto [held, added] = client.try_emplace(key, TPlace{TPlace::File, file.Name});
    if (!added && held->second.Kind == TPlace::File) {
      problems.insert(name + ": differs from " + PrintableName(held->second.Name) +
                      " only in letter case");
    } else if (!added && held->second.Kind == TPlace::Folder) {
      problems.insert(name + ": a file where the folder " + PrintableName(held->second.Name) +
                      " must be (letter case aside)");
    }
    // Meeting another Archive here needs no message: its file has the same folded name, so the
    // client map's check above has already reported this one.
    const auto [out, out_added] =
        published.try_emplace(key + ".lzma", TPlace{TPlace::Archive, file.Name});
    if (!out_added && out->second.Kind == TPlace::Folder) {
      problems.insert(name + ": its archive would take the place of the folder " +
                      PrintableName(out->second.Name));
    }
  }
}

// The updater's own rules, then what its download address can carry.
std::string PublishingReason(const std::string& name) {
  // An empty result means the name can be published; otherwise the first rule broken is the one
  // told.
  std::string reason = UnsafeNameReason(name);
  if (!reason.empty()) return reason;
  // The updater sends '#' unescaped, and a server reads it as the start of a fragment.
  if (name.find('#') != std::string::npos) return "'#' would cut the download address short";
  bool lossless = true;
  Utf8ToCp1251(name, &lossless);
  if (!lossless)
    return "characters without a code page 1251 form, in which the updater asks for archives";
  return {};
}

// Bytes are compared as unsigned, so non-ASCII letters sort after ASCII whether or not char is
// signed. A name comes before a longer one that begins with it: "Data" equals "DATA" and precedes
// "data2".
int CompareFolded(std::string_view a, std::string_view b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
    const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

TClientTree ListClientTree(const std::string& client_dir, bool follow_outside_links) {
  const fs::path root = ToFsPath(client_dir);
  std::error_code error;
  if (!fs::is_directory(root, error))
    throw std::runtime_error("No such folder: " + Quoted(client_dir));

  TClientTree tree;
  TTreeWalker walker(tree, client_dir, follow_outside_links);
  walker.Walk(root, "");
  // A directory iterator promises no order; sorting makes the list independent of the file system.
  std::sort(tree.Files.begin(), tree.Files.end(), [](const TClientFile& a, const TClientFile& b) {
    return PackNameLess(a.Name, b.Name);
  });
  std::sort(
      tree.Skipped.begin(), tree.Skipped.end(),
      [](const TPackSkipped& a, const TPackSkipped& b) { return PackNameLess(a.Name, b.Name); });
  std::sort(tree.Followed.begin(), tree.Followed.end(),
            [](const TPackLink& a, const TPackLink& b) { return PackNameLess(a.Name, b.Name); });

  // This is the walker's own set, already holding the names Walk refused, so they share one
  // message with those found below.
  std::set<std::string>& problems = walker.Problems();
  for (const TClientFile& file : tree.Files) {
    const std::string reason = PublishingReason(file.Name);
    if (!reason.empty()) problems.insert(PrintableName(file.Name) + ": " + reason);
  }
  CheckPlaces(tree.Files, problems);
  if (!problems.empty()) {
    std::string message =
        "Cannot publish " + Quoted(client_dir) + ": " + std::to_string(problems.size()) +
        (problems.size() == 1 ? " name needs" : " names need") + " changing first:";
    for (const std::string& problem : problems) message += "\n  " + problem;
    throw std::runtime_error(message);
  }
  return tree;
}

TFileStream OpenClientFile(const TClientFile& file) {
  if (!file.OutsideSource.empty()) return TFileStream(file.OutsideSource, TFileMode::ReadDenyWrite);
  return TFileStream(file.Source, TFileMode::ReadDenyWrite);
}

// Building the stream in place first destroys the one held there. When opening throws, the
// optional is left empty.
void OpenClientFile(const TClientFile& file, std::optional<TFileStream>& stream) {
  if (!file.OutsideSource.empty()) {
    stream.emplace(file.OutsideSource, TFileMode::ReadDenyWrite);
  } else {
    stream.emplace(file.Source, TFileMode::ReadDenyWrite);
  }
}

// Makes the same choice as OpenClientFile, so the path is that of the file it opens.
std::string ClientFileLocation(const TClientFile& file) {
  return file.OutsideSource.empty() ? file.Source.Full() : file.OutsideSource;
}

// Compares component by component, which puts a folder's content before names that merely continue
// the folder's name: "a\z" precedes "a.dat", because "a" is shorter than "a.dat", though as plain
// strings '.' sorts before the backslash.
bool PackNameLess(std::string_view a, std::string_view b) {
  for (;;) {
    const size_t a_end = a.find('\\');
    const size_t b_end = b.find('\\');
    const std::string_view a_part = a.substr(0, a_end);
    const std::string_view b_part = b.substr(0, b_end);
    int order = CompareFolded(a_part, b_part);
    // Exact bytes break the tie, so only identical names are equivalent and the sorted order is
    // fully determined: "Data" comes before "data".
    if (order == 0) order = a_part.compare(b_part);
    if (order != 0) return order < 0;
    // Same component: a name that ends here comes before one that goes deeper.
    if (a_end == std::string_view::npos || b_end == std::string_view::npos)
      return a_end == std::string_view::npos && b_end != std::string_view::npos;
    a.remove_prefix(a_end + 1);
    b.remove_prefix(b_end + 1);
  }
}

// Keeps printable ASCII and valid UTF-8 sequences and writes other bytes as hex escapes, so a line
// break in a name shows as \x0A and cannot split a message. A backslash passes unchanged, so the
// result cannot be turned back into the name.
std::string PrintableName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    const auto byte = static_cast<unsigned char>(name[i]);
    size_t length = 0;
    if (byte >= 0x20 && byte < 0x7F) {
      length = 1;
    } else if (byte >= 0xC0) {
      // The first byte tells how long the sequence should be, 0xC3 for 2 bytes and 0xE2 for 3. One
      // that is cut short or invalid falls back to the escape.
      length = byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
      if (i + length > name.size() || !IsValidUtf8(name.substr(i, length))) length = 0;
    }
    if (length == 0) {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", byte);
      out += code;
      // Only one byte is passed over, so the text behind a broken sequence survives: the bytes E2
      // 82 41 come out as \xE2\x82A.
      ++i;
    } else {
      out.append(name.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace quor
