#include "pack/pack_state.h"

#include <charconv>
#include <stdexcept>

#include "shell/safe_name.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr std::string_view kHeader = "quorpack-state 2";
// The format before the files' strong hashes were kept.
constexpr std::string_view kHeaderWithoutHashes = "quorpack-state 1";
constexpr std::string_view kPresetPrefix = "preset ";

template <typename T>
bool ParseNumber(std::string_view text, T& value, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  return error == std::errc() && stop == end;
}

// Splits off the text before the next '|'; false when there is none.
bool TakeField(std::string_view& rest, std::string_view& field) {
  const size_t bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  field = rest.substr(0, bar);
  rest.remove_prefix(bar + 1);
  return true;
}

bool ParseEntry(std::string_view line, bool with_hash, TPackStateEntry& entry) {
  std::string_view name, size, time, file_crc, archive_crc;
  std::string_view hash = line;
  if (!TakeField(hash, name) || !TakeField(hash, size) || !TakeField(hash, time) ||
      !TakeField(hash, file_crc))
    return false;
  if (with_hash) {
    if (!TakeField(hash, archive_crc)) return false;
    entry.FileHash = ParseFileHash(hash);
    if (!entry.FileHash) return false;
  } else {
    archive_crc = hash;
  }
  entry.Name = std::string(name);
  return IsSafeRelativeName(name) && ParseNumber(size, entry.Size) && entry.Size >= 0 &&
         ParseNumber(time, entry.ModTime) && file_crc.size() == 8 &&
         ParseNumber(file_crc, entry.FileCrc, 16) && archive_crc.size() == 8 &&
         ParseNumber(archive_crc, entry.ArchiveCrc, 16);
}

}  // namespace

std::string FormatPackState(const TPackState& state) {
  std::string text;
  text.append(kHeader).append("\n");
  text.append(kPresetPrefix).append(std::to_string(state.Preset)).append("\n");
  for (const TPackStateEntry& entry : state.Entries) {
    if (!entry.FileHash) throw std::logic_error("A state entry lacks its hash: " + entry.Name);
    text += entry.Name + '|' + std::to_string(entry.Size) + '|' + std::to_string(entry.ModTime) +
            '|' + FormatHex8(entry.FileCrc) + '|' + FormatHex8(entry.ArchiveCrc) + '|' +
            FormatFileHash(*entry.FileHash) + '\n';
  }
  return text;
}

std::optional<TPackState> ParsePackState(std::string_view text) {
  TPackState state;
  bool with_hashes = true;
  int line_number = 0;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    // Only whole lines count: a file cut short inside its last line is damaged.
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    ++line_number;
    if (line_number == 1) {
      if (line == kHeaderWithoutHashes) {
        with_hashes = false;
      } else if (line != kHeader) {
        return std::nullopt;
      }
    } else if (line_number == 2) {
      if (!line.starts_with(kPresetPrefix) ||
          !ParseNumber(line.substr(kPresetPrefix.size()), state.Preset))
        return std::nullopt;
    } else {
      TPackStateEntry& entry = state.Entries.emplace_back();
      if (!ParseEntry(line, with_hashes, entry)) return std::nullopt;
    }
  }
  if (line_number < 2) return std::nullopt;
  return state;
}

}  // namespace quor
