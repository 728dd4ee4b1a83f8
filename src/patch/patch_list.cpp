#include "patch/patch_list.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "config/xml_document.h"
#include "shell/number_text.h"
#include "shell/safe_name.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

std::string ReadToEnd(TStream& stream) {
  const int64_t remaining = stream.Size() - stream.Position();
  std::string bytes(remaining > 0 ? static_cast<size_t>(remaining) : 0, '\0');
  stream.ReadExact(bytes.data(), bytes.size());
  return bytes;
}

// Runs a number parser over an attribute; a failure names the attribute and the entry.
template <typename TParser>
auto ParseAttribute(const pugi::xml_node& entry, const char* attribute, const std::string& name,
                    TParser parse) {
  try {
    return parse(std::string_view(entry.attribute(attribute).as_string()));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("Invalid '") + attribute + "' in patch list entry '" +
                             name + "': " + error.what());
  }
}

// The form a delta element names: the zstd form without the attribute.
std::optional<TDeltaForm> DeltaFormNamed(const pugi::xml_attribute& form) {
  if (!form) return TDeltaForm::Zstd;
  if (std::string_view(form.value()) == kDeltaFormDiff) return TDeltaForm::Diff;
  return std::nullopt;
}

// The deltas of an entry. They only ever save a download, and what they give is checked
// against the entry like an archive's result: a malformed or repeated one is left out,
// never the entry.
void ReadDeltas(const pugi::xml_node& entry, TPatchItem& item) {
  for (const pugi::xml_node& child : entry.children("delta")) {
    if (item.Deltas.size() == kMaxDeltasPerEntry) break;
    TDeltaItem delta;
    // A form this reader does not know is skipped: a later one, which it could not apply.
    const std::optional<TDeltaForm> form = DeltaFormNamed(child.attribute("form"));
    if (!form) continue;
    delta.Form = *form;
    try {
      delta.Base = ParseHex32(child.attribute("base").as_string());
      delta.Size = ParseUnsignedDecimal64(child.attribute("size").as_string());
      delta.Checksum = ParseHex32(child.attribute("checksum").as_string());
    } catch (const std::runtime_error&) {
      continue;
    }
    const auto same = [&](const TDeltaItem& other) {
      return other.Base == delta.Base && other.Form == delta.Form;
    };
    if (delta.Size == 0 || std::any_of(item.Deltas.begin(), item.Deltas.end(), same)) continue;
    item.Deltas.push_back(delta);
  }
}

std::unique_ptr<TPatchItem> ReadEntry(const pugi::xml_node& entry) {
  auto item = std::make_unique<TPatchItem>();
  TFileItem& original = item->Original;
  original.FileName = entry.attribute("filename").as_string();
  const std::string reason = UnsafeNameReason(original.FileName);
  if (!reason.empty()) {
    throw std::runtime_error("Unsafe file name in patch list: '" + original.FileName + "' (" +
                             reason + ")");
  }
  original.Checksum = ParseAttribute(entry, "original", original.FileName, ParseHex32);
  original.Size = ParseAttribute(entry, "size", original.FileName, ParseUnsignedDecimal64);
  item->FileName = original.FileName + kArchiveSuffix;
  item->Checksum = ParseAttribute(entry, "checksum", original.FileName, ParseHex32);
  if (entry.attribute("packed"))
    item->Size = ParseAttribute(entry, "packed", original.FileName, ParseUnsignedDecimal64);
  if (const pugi::xml_attribute hash = entry.attribute("blake2b")) {
    item->StrongHash = ParseFileHash(hash.value());
    if (!item->StrongHash) {
      throw std::runtime_error("Invalid 'blake2b' in patch list entry '" + original.FileName +
                               "': not 64 hexadecimal digits");
    }
  }
  ReadDeltas(entry, *item);
  return item;
}

}  // namespace

void ReadPatchList(TStream& document, TPatchMap& map) {
  ReadPatchList(ReadToEnd(document), map);
}

void ReadPatchList(std::string_view document, TPatchMap& map) {
  pugi::xml_document xml;
  LoadXmlDocument(document, xml, kPatchListLimits);
  const pugi::xml_node list = xml.child("list");
  for (const pugi::xml_node& child : list.children("archive")) {
    std::unique_ptr<TPatchItem> item = ReadEntry(child);
    const std::string key = item->Original.FileName;
    map.Put(key, std::move(item));
  }
}

}  // namespace quor
