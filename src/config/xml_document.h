#pragma once
// Loading the program's XML documents (options, patch list) with pugixml.
// Text comes out as UTF-8. A document declared windows-1251 (or cp1251), or one declared
// UTF-8 or not declared at all whose bytes are not valid UTF-8, is decoded from code page
// 1251; UTF-16 and UTF-32 documents with a byte order mark, and other declared encodings
// the parser knows, are read as such.
//
// Documents come from the network, so what one may cost is bounded: its nesting and its
// number of nodes by the caller's TXmlLimits, and the parser's memory by the document's
// size (kXmlMemoryPerByte for each byte parsed, at least kXmlMemoryFloor in all). What
// can be seen to go past them from the bytes alone is refused before parsing.

#include <cstddef>
#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace quor {

struct TXmlLimits {
  // Levels of nesting below the document; the top element is at level 1.
  size_t MaxDepth = 0;
  // Nodes of every kind, and also '<' bytes in the document: every tag opens with one, so
  // a document with too many is refused before the parser builds anything.
  size_t MaxNodes = 0;
};

inline constexpr size_t kXmlMemoryPerByte = 5;
inline constexpr size_t kXmlMemoryFloor = size_t{16} << 20;

// Which form a document's bytes are read in: UTF-8, code page 1251 (declared so, or not
// valid UTF-8 while declared UTF-8 or not declared), or another encoding the parser
// converts from (a UTF-16 or UTF-32 byte order mark, another declared encoding).
enum class TXmlTextForm { Utf8, Cp1251, Other };
TXmlTextForm XmlTextForm(std::string_view bytes);

// Refuses, before anything is parsed, a document with more '<' bytes than limits.MaxNodes.
void CheckXmlTagCount(std::string_view bytes, const TXmlLimits& limits);
// The errors of a document past its limits: a node past MaxNodes, a node deeper than
// MaxDepth.
[[noreturn]] void ThrowXmlTooManyNodes(const TXmlLimits& limits);
[[noreturn]] void ThrowXmlTooDeep(const TXmlLimits& limits);

// Parses the bytes into `doc`; throws std::runtime_error with the parser's message and
// offset when the bytes are not a well-formed document, and with a message naming the
// limit when the document goes past `limits` or the memory bound.
void LoadXmlDocument(std::string_view bytes, pugi::xml_document& doc, const TXmlLimits& limits);

// The document, parsed as LoadXmlDocument parses it, written back as UTF-8 without its
// declaration, type declaration, comments and processing instructions. For documents in
// another form than UTF-8 or code page 1251, which the scanner (xml_scanner.h) then reads.
std::string XmlDocumentAsUtf8(std::string_view bytes, const TXmlLimits& limits);

// Text of an element: its character data with entities decoded, not trimmed; text that
// is only white space between elements does not count; when the element has several
// text or child-element parts, their non-empty texts are joined with one space.
std::string ElementText(const pugi::xml_node& element);

}  // namespace quor
