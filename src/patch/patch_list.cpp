#include "patch/patch_list.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "config/xml_scanner.h"
#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

// Reads from the current position: size 100 at position 40 gives 60 bytes, and a position at or
// past the end gives an empty string.
std::string ReadToEnd(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::string bytes(remaining > 0 ? static_cast<size_t>(remaining) : 0, '\0');
  stream.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

// The attributes of one element that the reader looks at, raw, each the first of its name
// (as an XML tree gives an attribute by its name).
template <size_t kCount>
class TAttributes {
 public:
  explicit TAttributes(const std::array<std::string_view, kCount>& names) : names_(names) {}
  void Reset() { values_.fill(std::nullopt); }
  void Take(std::string_view name, std::string_view raw) {
    for (size_t i = 0; i < kCount; ++i) {
      if (names_[i] == name) {
        if (!values_[i]) values_[i] = raw;
        return;
      }
    }
  }
  const std::optional<std::string_view>& Raw(size_t index) const { return values_[index]; }

 private:
  std::array<std::string_view, kCount> names_;
  std::array<std::optional<std::string_view>, kCount> values_;
};

enum TEntryAttribute : size_t { kFileName, kOriginal, kSize, kChecksum, kPacked, kStrongHash };
constexpr std::array<std::string_view, 6> kEntryAttributes = {"filename", "original", "size",
                                                              "checksum", "packed",   "blake2b"};
enum TDeltaAttribute : size_t { kBase, kDeltaSize, kDeltaChecksum, kDeltaForm };
constexpr std::array<std::string_view, 4> kDeltaAttributes = {"base", "size", "checksum", "form"};

// Builds the entries from the scanner's events: each "archive" child of the first
// top-level "list" element, with its "delta" children.
class TPatchListEvents final : public TXmlEvents {
 public:
  TPatchListEvents(TXmlTextForm form, TPatchMap& map) : form_(form), map_(map) {}

  void OpenElement(std::string_view name, size_t depth) override {
    reading_ = TReading::Nothing;
    if (depth == 1 && !list_seen_ && name == "list") {
      list_seen_ = in_list_ = true;
    } else if (depth == 2 && in_list_ && name == "archive") {
      reading_ = TReading::Entry;
      entry_.Reset();
    } else if (depth == 3 && in_entry_ && name == "delta") {
      reading_ = TReading::Delta;
      delta_.Reset();
    }
  }

  void Attribute(std::string_view name, std::string_view raw_value) override {
    if (reading_ == TReading::Entry) entry_.Take(name, raw_value);
    if (reading_ == TReading::Delta) delta_.Take(name, raw_value);
  }

  void StartTagDone() override {
    if (reading_ == TReading::Entry) {
      ReadEntry();
      in_entry_ = true;
    } else if (reading_ == TReading::Delta) {
      ReadDelta();
    }
    reading_ = TReading::Nothing;
  }

  void CloseElement(size_t depth) override {
    if (depth == 2 && in_entry_) {
      in_entry_ = false;
      map_.Put(std::move(item_));
    } else if (depth == 1) {
      in_list_ = false;
    }
  }

 private:
  enum class TReading { Nothing, Entry, Delta };

  // The attribute's value as text; a missing attribute reads as empty.
  std::string_view Value(const std::optional<std::string_view>& raw, std::string& scratch) const {
    return raw ? DecodeXmlAttribute(*raw, form_, scratch) : std::string_view();
  }

  // Runs a number parser over an attribute; a failure names the attribute and the entry.
  template <typename TParser>
  auto ParseAttribute(TEntryAttribute attribute, TParser parse) {
    try {
      return parse(Value(entry_.Raw(attribute), scratch_));
    } catch (const std::runtime_error& error) {
      throw std::runtime_error(std::string("Invalid '") + std::string(kEntryAttributes[attribute]) +
                               "' in patch list entry '" + item_.Original.FileName +
                               "': " + error.what());
    }
  }

  void ReadEntry() {
    item_ = TPatchItem();
    TFileItem& original = item_.Original;
    original.FileName = Value(entry_.Raw(kFileName), scratch_);
    const std::string reason = UnsafeNameReason(original.FileName);
    if (!reason.empty()) {
      throw std::runtime_error("Unsafe file name in patch list: '" + original.FileName + "' (" +
                               reason + ")");
    }
    original.Checksum = ParseAttribute(kOriginal, ParseHex32);
    original.Size = ParseAttribute(kSize, ParseUnsignedDecimal64);
    item_.Checksum = ParseAttribute(kChecksum, ParseHex32);
    if (entry_.Raw(kPacked)) item_.Size = ParseAttribute(kPacked, ParseUnsignedDecimal64);
    if (entry_.Raw(kStrongHash)) {
      item_.StrongHash = ParseFileHash(Value(entry_.Raw(kStrongHash), scratch_));
      if (!item_.StrongHash) {
        throw std::runtime_error("Invalid 'blake2b' in patch list entry '" + original.FileName +
                                 "': not 64 hexadecimal digits");
      }
    }
  }

  // Deltas only ever save a download, and what they give is checked against the entry like
  // an archive's result: a malformed or repeated one is left out, never the entry.
  void ReadDelta() {
    if (item_.Deltas.size() == kMaxDeltasPerEntry) return;
    TDeltaItem delta;
    // A form this reader does not know is skipped: a later one, which it could not apply.
    if (delta_.Raw(kDeltaForm)) {
      if (Value(delta_.Raw(kDeltaForm), scratch_) != kDeltaFormDiff) return;
      delta.Form = TDeltaForm::Diff;
    }
    try {
      delta.Base = ParseHex32(Value(delta_.Raw(kBase), scratch_));
      delta.Size = ParseUnsignedDecimal64(Value(delta_.Raw(kDeltaSize), scratch_));
      delta.Checksum = ParseHex32(Value(delta_.Raw(kDeltaChecksum), scratch_));
    } catch (const std::runtime_error&) {
      return;
    }
    const auto same = [&](const TDeltaItem& other) {
      return other.Base == delta.Base && other.Form == delta.Form;
    };
    if (delta.Size == 0 || std::any_of(item_.Deltas.begin(), item_.Deltas.end(), same)) return;
    item_.Deltas.push_back(delta);
  }

  TXmlTextForm form_;
  TPatchMap& map_;
  TAttributes<kEntryAttributes.size()> entry_{kEntryAttributes};
  TAttributes<kDeltaAttributes.size()> delta_{kDeltaAttributes};
  TReading reading_ = TReading::Nothing;
  bool list_seen_ = false;
  bool in_list_ = false;
  bool in_entry_ = false;
  TPatchItem item_;
  std::string scratch_;
};

// The whole document is checked before the first entry is read, so that a document that is
// not well-formed or goes past the limits is refused as a whole, whatever its entries.
void ReadEntries(std::string_view document, TXmlTextForm form, TPatchMap& map) {
  ScanXml(document, form, kPatchListLimits, nullptr);
  TPatchListEvents events(form, map);
  ScanXml(document, form, kPatchListLimits, &events);
}

}  // namespace

void ReadPatchList(TStream& document, TPatchMap& map) {
  ReadPatchList(ReadToEnd(document), map);
}

void ReadPatchList(std::string_view document, TPatchMap& map) {
  const TXmlTextForm form = XmlTextForm(document);
  if (form != TXmlTextForm::Other) return ReadEntries(document, form, map);
  // Lists in other encodings (UTF-16, Latin-1) are rare enough to go through the parser's
  // tree once, into UTF-8.
  ReadEntries(XmlDocumentAsUtf8(document, kPatchListLimits), TXmlTextForm::Utf8, map);
}

}  // namespace quor
