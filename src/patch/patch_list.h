#pragma once
// Reading the published patch list document:
//   <list>
//     <archive filename="system\a.dat" original="1A2B3C4D" size="1024" checksum="5E6F7081"
//              blake2b="<64 hexadecimal digits>" packed="700">
//       <delta base="0F1E2D3C" size="120" checksum="4B5A6978"/>
//       <delta base="0A1B2C3D" size="96" checksum="5C6D7E8F" form="diff"/>
//     </archive>
//   </list>
// "blake2b" (the strong hash of the file), "packed" (the archive's size) and the deltas
// (from the version of the file whose CRC-32 is "base"; "size" and "checksum" are the
// delta file's; "form" says how it is made, the zstd form when absent) are optional;
// older readers ignore them, and a delta of a form this reader does not know is left out.

#include <string_view>

#include "config/xml_document.h"
#include "patch/patch_item.h"
#include "shell/stream.h"

namespace quor {

// A list of 200,000 files is about 20 MB, one tag each; these leave room for twenty times
// that and refuse what no list needs. The list is read without building its tree, so what
// reading costs is the map it fills.
inline constexpr TXmlLimits kPatchListLimits{.MaxDepth = 32, .MaxNodes = size_t{1} << 22};
// Deltas read per entry; a publication keeps a few versions back, not hundreds.
inline constexpr size_t kMaxDeltasPerEntry = 16;
// The "form" of a delta of the difference form (TDeltaForm::Diff).
inline constexpr char kDeltaFormDiff[] = "diff";

// Adds one TPatchItem per "archive" child of the first top-level "list" element, read
// from the stream's position to its end, keyed by its file name. A document without
// "list" adds nothing. Throws std::runtime_error naming the entry when a file name is
// unsafe (see IsSafeRelativeName; a missing name counts as empty, hence unsafe), a
// number or a strong hash is malformed, and when the document is not well-formed XML or goes past
// kPatchListLimits (both found before any entry is added). After a throw the map may hold
// some of the entries: the caller must discard the whole map.
void ReadPatchList(TStream& document, TPatchMap& map);
// The same over the document's bytes, which a downloaded list already is: no copy.
void ReadPatchList(std::string_view document, TPatchMap& map);

}  // namespace quor
