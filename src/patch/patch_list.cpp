/*
 * Turns the patch list's XML into items owned by the caller's map. The stream overload reads the
 * remaining bytes and passes them to the text overload, which parses the document under its limits
 * and calls ReadEntry for each archive element. Entries go into the map one at a time, so an error
 * leaves the earlier ones there.
 */
#include "patch/patch_list.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

#include <pugixml.hpp>

#include "config/xml_document.h"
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

// Runs a number parser over an attribute; a failure names the attribute and the entry.
template <typename TParser>
auto ParseAttribute(const pugi::xml_node& entry, const char* attribute, const std::string& name,
                    TParser parse) {
  try {
    // A missing attribute reaches the parser as empty text, so the parser decides whether to
    // accept it.
    return parse(std::string_view(entry.attribute(attribute).as_string()));
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string("Invalid '") + attribute + "' in patch list entry '" +
                             name + "': " + error.what());
  }
}

std::unique_ptr<TPatchItem> ReadEntry(const pugi::xml_node& entry) {
  auto item = std::make_unique<TPatchItem>();
  TFileItem& original = item->Original;
  // Read first because every later error message quotes it.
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
  if (const pugi::xml_attribute hash = entry.attribute("blake2b")) {
    item->StrongHash = ParseFileHash(hash.value());
    if (!item->StrongHash) {
      throw std::runtime_error("Invalid 'blake2b' in patch list entry '" + original.FileName +
                               "': not 64 hexadecimal digits");
    }
  }
  // Belongs to one entry, so different files may have deltas from the same base value. Bases are
  // compared as parsed numbers, not as text.
  std::unordered_set<uint32_t> bases;
  for (const pugi::xml_node& child : entry.children("delta")) {
    TDeltaItem delta;
    delta.Base = ParseAttribute(child, "base", original.FileName, ParseHex32);
    delta.Size = ParseAttribute(child, "size", original.FileName, ParseUnsignedDecimal64);
    delta.Checksum = ParseAttribute(child, "checksum", original.FileName, ParseHex32);
    if (!bases.insert(delta.Base).second) {
      throw std::runtime_error("Two deltas from one base in patch list entry '" +
                               original.FileName + "'");
    }
    item->Deltas.push_back(delta);
  }
  return item;
}

}  // namespace

void ReadPatchList(TStream& document, TPatchMap& map) {
  ReadPatchList(ReadToEnd(document), map);
}

void ReadPatchList(std::string_view document, TPatchMap& map) {
  pugi::xml_document xml;
  LoadXmlDocument(document, xml, kPatchListLimits);
  // Without a list element this is a null node, and the loop runs zero times.
  const pugi::xml_node list = xml.child("list");
  for (const pugi::xml_node& child : list.children("archive")) {
    std::unique_ptr<TPatchItem> item = ReadEntry(child);
    // Copied before the move: arguments may be evaluated in either order, so reading the name
    // inside the call could use an emptied pointer.
    const std::string key = item->Original.FileName;
    // A repeated name, ignoring ASCII case, makes the later entry the one found; the map keeps the
    // earlier item alive.
    map.Put(key, std::move(item));
  }
}

}  // namespace quor
