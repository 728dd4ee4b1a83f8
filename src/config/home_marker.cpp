#include "config/home_marker.h"

#include <exception>
#include <string_view>
#include <vector>

#include "shell/contained_path.h"
#include "shell/file_stream.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

//   QuorUpdater home 1
//   folder <the folder's text, hexadecimal>
//   home <a settings key, hexadecimal> <its list's digest, or ->
// (one "home" line per installation). The texts go as hexadecimal digits, so that no
// folder or key can break a line.
constexpr std::string_view kFirstLine = "QuorUpdater home 1";
constexpr std::string_view kNoDigest = "-";
constexpr size_t kMaxDigestLength = 128;

std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::string text;
  text.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    text += static_cast<char>(high << 4 | low);
  }
  return text;
}

bool IsDigest(std::string_view text) {
  if (text.empty() || text.size() > kMaxDigestLength) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The folder as the marker names it: without its trailing separators, which a folder text
// may or may not have.
std::string FolderName(std::string folder) {
  while (folder.size() > 1 && IsSeparator(folder.back())) folder.pop_back();
  return folder;
}

std::string WithSeparator(const std::string& folder) {
  return !folder.empty() && IsSeparator(folder.back()) ? folder : folder + kPathDelim;
}

// The lines of `text`, each ended by a line break; none when the last has none.
std::optional<std::vector<std::string_view>> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::map<std::string, std::string>> Parse(std::string_view text,
                                                        const std::string& folder) {
  const std::optional<std::vector<std::string_view>> lines = Lines(text);
  if (!lines || lines->size() < 2 || lines->size() > 2 + THomeMarker::kMaxInstallations ||
      (*lines)[0] != kFirstLine || !(*lines)[1].starts_with("folder "))
    return std::nullopt;
  const std::optional<std::string> named = Unhex((*lines)[1].substr(7));
  if (!named || *named != FolderName(folder)) return std::nullopt;
  std::map<std::string, std::string> digests;
  for (size_t i = 2; i < lines->size(); ++i) {
    const std::string_view line = (*lines)[i];
    const size_t space = line.find(' ', 5);
    if (!line.starts_with("home ") || space == std::string_view::npos) return std::nullopt;
    const std::optional<std::string> key = Unhex(line.substr(5, space - 5));
    const std::string_view digest = line.substr(space + 1);
    if (!key || (digest != kNoDigest && !IsDigest(digest)) || digests.contains(*key))
      return std::nullopt;
    digests[*key] = digest == kNoDigest ? std::string() : std::string(digest);
  }
  return digests;
}

}  // namespace

THomeMarker THomeMarker::Read(const std::string& folder) {
  THomeMarker marker;
  if (folder.empty()) return marker;
  try {
    // Never through a link in its place; the folder itself is the one named.
    TFileStream file(TContainedPath{WithSeparator(folder), kHomeMarkerName},
                     TFileMode::ReadDenyWrite);
    if (!file.OwnedLikeOwnFiles() || file.Size() > kMaxBytes) return marker;
    if (std::optional<std::map<std::string, std::string>> digests = Parse(file.ReadAll(), folder))
      marker.digests_ = std::move(*digests);
  } catch (const std::exception&) {
    // None there, or none that can be read: none that counts.
  }
  return marker;
}

std::string THomeMarker::ListDigest(const std::string& key) const {
  const auto found = digests_.find(key);
  return found == digests_.end() ? std::string() : found->second;
}

bool THomeMarker::Note(const std::string& folder, const std::string& key,
                       const std::optional<std::string>& digest) {
  if (folder.empty() || key.empty() || (digest && !digest->empty() && !IsDigest(*digest)))
    return false;
  THomeMarker marker = Read(folder);
  const std::map<std::string, std::string> before = marker.digests_;
  std::string& noted = marker.digests_[key];
  if (digest) noted = *digest;
  if (marker.digests_.size() > kMaxInstallations) {
    const std::string kept = noted;
    marker.digests_ = {{key, kept}};
  }
  // The marker in place (read whole, in this folder's name) says it already: it is not
  // written again, so a run that changed nothing leaves the folder as it found it.
  if (marker.digests_ == before) return true;
  std::string text = std::string(kFirstLine) + "\nfolder " + Hex(FolderName(folder)) + "\n";
  for (const auto& [each_key, each_digest] : marker.digests_)
    text += "home " + Hex(each_key) + " " +
            (each_digest.empty() ? std::string(kNoDigest) : each_digest) + "\n";

  const std::string root = WithSeparator(folder);
  const TContainedPath target{root, kHomeMarkerName};
  const TContainedPath fresh = target.WithSuffix(".new");
  // One left by a run killed while it wrote it is of no use.
  RemoveFile(fresh);
  try {
    TFileStream file(fresh, TFileMode::CreateExclusive);
    file.Write(text.data(), text.size());
    file.Flush();
  } catch (const std::exception&) {
    RemoveFile(fresh);
    return false;
  }
  // Until the new one is in place there is none, which counts as none: never as one that
  // says more than is true.
  RemoveFile(target);
  if (!RenameFileNoReplace(fresh, target)) {
    RemoveFile(fresh);
    return false;
  }
  // Out of the player's sight, as the archive cache is; a file takes the attribute as a
  // folder does.
  SetHiddenFolder(target);
  return true;
}

}  // namespace quor
