#include "patch/patch_list_cache.h"

#include <array>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "patch/patch_list.h"
#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "shell/text_utils.h"
#include "trust/strong_hash.h"

namespace quor {

std::string FormatPatchListCacheValue(const TPatchItem& item) {
  const TFileItem& original = item.Original;
  std::string text = "archive|" + original.FileName + "|" + FormatHex8(item.Checksum) + "|" +
                     FormatHex8(original.Checksum) + "|" + std::to_string(original.Size) + "|" +
                     std::to_string(original.FileDate);
  if (item.StrongHash) text += "|" + FormatFileHash(*item.StrongHash);
  if (item.Size == 0 && item.Deltas.empty()) return text;
  // The archive's size and the deltas follow the hash (an empty field without one), where
  // readers that know only the hash stop.
  if (!item.StrongHash) text += "|";
  text += "|" + std::to_string(item.Size) + "|";
  for (size_t i = 0; i < item.Deltas.size(); ++i) {
    const TDeltaItem& delta = item.Deltas[i];
    if (i > 0) text += ",";
    // The form goes first, where readers before forms see a base that does not read and
    // leave the delta out.
    if (delta.Form == TDeltaForm::Diff) text += std::string(kDeltaFormDiff) + ":";
    text += FormatHex8(delta.Base) + ":" + std::to_string(delta.Size) + ":" +
            FormatHex8(delta.Checksum);
  }
  return text;
}

namespace {

// The first `count` pieces of `text` between separators, as views into it, in
// fields[1..]; fewer when the text has fewer. Reading the cache of a large installation
// is one pass over thousands of values, so no piece is copied.
template <size_t count>
size_t SplitFields(std::string_view text, char separator,
                   std::array<std::string_view, count + 1>& fields) {
  size_t found = 0;
  while (found < count) {
    const size_t end = text.find(separator);
    fields[++found] = text.substr(0, end);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return found;
}

// "[FORM:]BASE:SIZE:CHECKSUM,..." as written above; a damaged delta, or one of a form
// this reader does not know, is left out, as the list reader leaves it out.
void ParseCachedDeltas(std::string_view text, TPatchItem& item) {
  while (!text.empty() && item.Deltas.size() < kMaxDeltasPerEntry) {
    const size_t end = text.find(',');
    std::string_view one = text.substr(0, end);
    TDeltaForm form = TDeltaForm::Zstd;
    if (one.starts_with(std::string(kDeltaFormDiff) + ":")) {
      form = TDeltaForm::Diff;
      one.remove_prefix(sizeof kDeltaFormDiff);
    }
    std::array<std::string_view, 5> fields;
    if (SplitFields<4>(one, ':', fields) == 3) {
      try {
        const TDeltaItem delta{ParseHex32(fields[1]), ParseUnsignedDecimal64(fields[2]),
                               ParseHex32(fields[3]), form};
        if (delta.Size > 0) item.Deltas.push_back(delta);
      } catch (const std::runtime_error&) {
      }
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

}  // namespace

// Fields are numbered from 1 as SplitText numbers its pieces.
std::unique_ptr<TPatchItem> ParsePatchListCacheValue(std::string_view value) {
  std::array<std::string_view, 10> fields;
  const size_t count = SplitFields<9>(value, '|', fields);
  if (count < 6 || !EqualsNoCase(fields[1], "archive")) return nullptr;
  if (!IsSafeRelativeName(fields[2])) return nullptr;
  auto item = std::make_unique<TPatchItem>();
  TFileItem& original = item->Original;
  original.FileName = fields[2];
  original.Checksum = ParseHex32(fields[4]);
  original.Size = ParseUnsignedDecimal64(fields[5]);
  original.FileDate = ParseDecimal32(fields[6]);
  item->Checksum = ParseHex32(fields[3]);
  // Later fields are ignored when they are not a hash, as readers before it ignored them.
  if (count < 7) return item;
  item->StrongHash = ParseFileHash(fields[7]);
  // The archive's size and the deltas only ever follow a hash or an empty field.
  if (count < 8 || !(item->StrongHash || fields[7].empty())) return item;
  item->Size = ParseUnsignedDecimal64(fields[8]);
  if (count == 9) ParseCachedDeltas(fields[9], *item);
  return item;
}

}  // namespace quor
