#include "engine/part_records.h"

#include <stdexcept>
#include <vector>

#include "shell/number_text.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// "size|crc|archive checksum", the checksums as eight hexadecimal digits.
std::string Encode(const TPartRecord& part, uint32_t archive_checksum) {
  return std::to_string(part.Size) + "|" + FormatHex8(part.Crc) + "|" +
         FormatHex8(archive_checksum);
}

}  // namespace

TPartRecords::TPartRecords(RegRoot root, std::string settings_key)
    : root_(root), key_(settings_key.empty() ? std::string() : settings_key + "\\Partial") {
  if (key_.empty()) return;
  std::vector<TRegString> values;
  ReadRegStrings(root_, key_, values);
  for (const TRegString& value : values) {
    // Element 0 is the whole text, the fields follow.
    const std::vector<std::string> fields = SplitText('|', value.Text);
    if (fields.size() != 4) continue;
    try {
      TEntry entry;
      entry.Part.Size = ParseUnsignedDecimal64(fields[1]);
      entry.Part.Crc = ParseHex32(fields[2]);
      entry.ArchiveChecksum = ParseHex32(fields[3]);
      entries_[AsciiLowerCopy(value.Name)] = entry;
    } catch (const std::runtime_error&) {
      // A damaged record only means that its partial file is fetched again.
    }
  }
}

std::optional<TPartRecord> TPartRecords::Find(const std::string& name,
                                              uint32_t archive_checksum) const {
  const auto found = entries_.find(AsciiLowerCopy(name));
  if (found == entries_.end() || found->second.ArchiveChecksum != archive_checksum)
    return std::nullopt;
  return found->second.Part;
}

void TPartRecords::Set(const std::string& name, uint32_t archive_checksum,
                       const std::optional<TPartRecord>& left) {
  const std::string key = AsciiLowerCopy(name);
  if (left) {
    entries_[key] = {*left, archive_checksum};
  } else if (entries_.erase(key) == 0) {
    return;  // nothing changes
  }
  Store();
}

void TPartRecords::Store() const {
  if (key_.empty()) return;
  DeleteRegKey(root_, key_ + "\\");
  std::vector<TRegString> values;
  for (const auto& [name, entry] : entries_)
    values.push_back({name, Encode(entry.Part, entry.ArchiveChecksum)});
  if (!values.empty()) WriteRegStrings(root_, key_, values);
}

}  // namespace quor
