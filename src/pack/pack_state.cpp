/*
 * Turns the packer's state into text and back, so that one build can hand its results to the next.
 * FormatPackState emits only the current format, while ParsePackState also reads two earlier ones:
 * it cuts the text into lines and has small parsers fill each entry in place. A history line
 * belongs to the last entry read, so the order of lines carries meaning. One bad line discards the
 * whole state; no partial result is returned.
 */
#include "pack/pack_state.h"

#include <charconv>
#include <stdexcept>

#include "shell/safe_name.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

constexpr std::string_view kHeader = "quorpack-state 3";
// The format before older versions and deltas were kept.
constexpr std::string_view kHeaderWithoutHistory = "quorpack-state 2";
// The format before the files' strong hashes were kept.
constexpr std::string_view kHeaderWithoutHashes = "quorpack-state 1";
constexpr std::string_view kPresetPrefix = "preset ";
constexpr std::string_view kPublicationPrefix = "publication ";
constexpr std::string_view kOlderPrefix = "|older|";
constexpr std::string_view kDeltaPrefix = "|delta|";
constexpr std::string_view kDiffDeltaPrefix = "|diff|";

enum class TFormat { WithoutHashes, WithoutHistory, Current };

// The whole text must be the number: "12x", " 12", an empty field and a value too large for T all
// fail.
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

// The fixed length keeps a shortened CRC such as "1A2B3C" from being read as a smaller number.
bool ParseCrc(std::string_view text, uint32_t& crc) {
  return text.size() == 8 && ParseNumber(text, crc, 16);
}

// The variable hash holds what is left of the line. After four cuts that is the archive's CRC in a
// version 1 line, otherwise that CRC with the file's hash behind it. On false the entry may be
// half filled, so the caller has to drop it.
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
  // A negative size is refused, a negative time is not: a file may be dated before 1970.
  return IsSafeRelativeName(name) && ParseNumber(size, entry.Size) && entry.Size >= 0 &&
         ParseNumber(time, entry.ModTime) && ParseCrc(file_crc, entry.FileCrc) &&
         ParseCrc(archive_crc, entry.ArchiveCrc);
}

// "|older|CRC|size|publication", the prefix already taken.
bool ParseOlder(std::string_view rest, TPackVersion& version) {
  // No bar follows the last field, so what remains in rest is parsed as the publication number,
  // and a surplus field makes that fail.
  std::string_view crc, size;
  return TakeField(rest, crc) && TakeField(rest, size) && ParseCrc(crc, version.Crc) &&
         ParseNumber(size, version.Size) && version.Size >= 0 &&
         ParseNumber(rest, version.LastPublication);
}

// "|delta|base CRC|base publication|size|CRC", the prefix already taken.
bool ParseDelta(std::string_view rest, TPackDelta& delta) {
  std::string_view base, publication, size;
  return TakeField(rest, base) && TakeField(rest, publication) && TakeField(rest, size) &&
         ParseCrc(base, delta.Base) && ParseNumber(publication, delta.BaseLastPublication) &&
         ParseNumber(size, delta.Size) && delta.Size >= 0 && ParseCrc(rest, delta.Crc);
}

// A line of the current format's history, added to the file above it.
bool ParseHistoryLine(std::string_view line, TPackStateEntry& entry) {
  // The version joins the entry before it is parsed. A failure leaves it there half read, so the
  // caller must give up the whole state, as ParsePackState does.
  if (line.starts_with(kOlderPrefix))
    return ParseOlder(line.substr(kOlderPrefix.size()), entry.Older.emplace_back());
  TPackDelta delta;
  if (line.starts_with(kDiffDeltaPrefix)) {
    delta.Form = TDeltaForm::Diff;
    line.remove_prefix(kDiffDeltaPrefix.size());
  } else if (line.starts_with(kDeltaPrefix)) {
    line.remove_prefix(kDeltaPrefix.size());
  } else {
    return false;
  }
  if (!ParseDelta(line, delta)) return false;
  // Bases are compared by CRC-32 alone: a "|delta|" and a "|diff|" line from one base clash too,
  // whatever their sizes or publications.
  for (const TPackDelta& listed : entry.Deltas) {
    if (listed.Base == delta.Base) return false;  // the list takes one delta per base
  }
  entry.Deltas.push_back(delta);
  return true;
}

}  // namespace

std::string FormatPackState(const TPackState& state) {
  std::string text;
  text.append(kHeader).append("\n");
  text.append(kPresetPrefix).append(std::to_string(state.Preset)).append("\n");
  text.append(kPublicationPrefix).append(std::to_string(state.Publication)).append("\n");
  for (const TPackStateEntry& entry : state.Entries) {
    // Entries read from a version 1 state have no hash; the caller must supply it before writing
    // them.
    if (!entry.FileHash) throw std::logic_error("A state entry lacks its hash: " + entry.Name);
    text += entry.Name + '|' + std::to_string(entry.Size) + '|' + std::to_string(entry.ModTime) +
            '|' + FormatHex8(entry.FileCrc) + '|' + FormatHex8(entry.ArchiveCrc) + '|' +
            FormatFileHash(*entry.FileHash) + '\n';
    for (const TPackVersion& version : entry.Older) {
      text.append(kOlderPrefix);
      text += FormatHex8(version.Crc) + '|' + std::to_string(version.Size) + '|' +
              std::to_string(version.LastPublication) + '\n';
    }
    for (const TPackDelta& delta : entry.Deltas) {
      text.append(delta.Form == TDeltaForm::Diff ? kDiffDeltaPrefix : kDeltaPrefix);
      text += FormatHex8(delta.Base) + '|' + std::to_string(delta.BaseLastPublication) + '|' +
              std::to_string(delta.Size) + '|' + FormatHex8(delta.Crc) + '\n';
    }
  }
  return text;
}

std::optional<TPackState> ParsePackState(std::string_view text) {
  TPackState state;
  TFormat format = TFormat::Current;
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
        format = TFormat::WithoutHashes;
      } else if (line == kHeaderWithoutHistory) {
        format = TFormat::WithoutHistory;
      } else if (line != kHeader) {
        return std::nullopt;
      }
    } else if (line_number == 2) {
      if (!line.starts_with(kPresetPrefix) ||
          !ParseNumber(line.substr(kPresetPrefix.size()), state.Preset))
        return std::nullopt;
    } else if (line_number == 3 && format == TFormat::Current) {
      if (!line.starts_with(kPublicationPrefix) ||
          !ParseNumber(line.substr(kPublicationPrefix.size()), state.Publication))
        return std::nullopt;
    } else if (line.starts_with('|')) {
      // The emptiness test has to come before back(), which needs an entry: a history line right
      // after the publication line is refused here.
      if (format != TFormat::Current || state.Entries.empty() ||
          !ParseHistoryLine(line, state.Entries.back()))
        return std::nullopt;
    } else {
      TPackStateEntry& entry = state.Entries.emplace_back();
      if (!ParseEntry(line, format != TFormat::WithoutHashes, entry)) return std::nullopt;
    }
  }
  // Catches text that ends before its fixed lines: empty text leaves the count at 0, a current
  // header with only its preset line at 2, below the 3 needed. A state without files is valid.
  if (line_number < (format == TFormat::Current ? 3 : 2)) return std::nullopt;
  return state;
}

}  // namespace quor
