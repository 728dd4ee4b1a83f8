/*
 * Builds the whole patch list document as one string in memory. Items and their deltas are written
 * in the order received, without sorting or checking them. File names pass through
 * EscapeAttribute; the other values are numbers, formatted hashes or a constant and go in
 * directly.
 */
#include "pack/patch_list_writer.h"

#include "patch/patch_list.h"
#include "shell/text_utils.h"
#include "trust/strong_hash.h"

namespace quor {
namespace {

// Looks at each source character once, so an ampersand it has just added is not escaped again:
// `a&b` becomes `a&amp;b`. Apostrophes can stay because the attributes are enclosed in double
// quotes.
std::string EscapeAttribute(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string WritePatchList(const std::vector<TPatchItem>& items) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<list>\n";
  for (const TPatchItem& item : items) {
    xml += "  <archive filename=\"" + EscapeAttribute(item.Original.FileName) + "\" original=\"" +
           FormatHex8(item.Original.Checksum) + "\" size=\"" + std::to_string(item.Original.Size) +
           "\" checksum=\"" + FormatHex8(item.Checksum) + "\"";
    if (item.StrongHash) xml += " blake2b=\"" + FormatFileHash(*item.StrongHash) + "\"";
    if (item.Size > 0) xml += " packed=\"" + std::to_string(item.Size) + "\"";
    // An item without deltas closes its element at once; the others need the separate end tag
    // after the loop.
    if (item.Deltas.empty()) {
      xml += "/>\n";
      continue;
    }
    xml += ">\n";
    for (const TDeltaItem& delta : item.Deltas) {
      xml += "    <delta base=\"" + FormatHex8(delta.Base) + "\" size=\"" +
             std::to_string(delta.Size) + "\" checksum=\"" + FormatHex8(delta.Checksum) + "\"";
      // The zstd form goes without the attribute, as lists had it before there were forms.
      if (delta.Form == TDeltaForm::Diff) xml += std::string(" form=\"") + kDeltaFormDiff + "\"";
      xml += "/>\n";
    }
    xml += "  </archive>\n";
  }
  xml += "</list>\n";
  return xml;
}

}  // namespace quor
