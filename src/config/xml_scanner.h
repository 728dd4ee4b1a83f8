#pragma once
// Reading an XML document in one pass without building it: the scanner reports each
// element's start tag (its name, depth and raw attributes) and its end to a handler, and
// keeps nothing but the names of the open elements. It accepts and refuses exactly what
// LoadXmlDocument accepts and refuses (the same grammar and error texts, the same node and
// depth limits), for documents whose bytes are UTF-8 or code page 1251 (XmlTextForm); the
// parser's memory bound does not apply, since the scanner holds no tree.

#include <cstddef>
#include <string>
#include <string_view>

#include "config/xml_document.h"

namespace quor {

class TXmlEvents {
 public:
  virtual ~TXmlEvents() = default;
  // An element's start tag begins; the top element is at depth 1.
  virtual void OpenElement(std::string_view name, size_t depth) = 0;
  // One attribute of the tag being read, its value raw as between the quotes (decode it
  // with DecodeXmlAttribute).
  virtual void Attribute(std::string_view name, std::string_view raw_value) = 0;
  // The start tag is complete: every attribute has been given.
  virtual void StartTagDone() = 0;
  // The element at this depth ends (by its end tag, or at once for "<a/>").
  virtual void CloseElement(size_t depth) = 0;
};

// Scans `bytes` (in `form`, which must not be Other) from the start to the end. Without
// events it only checks the document. Throws std::runtime_error as LoadXmlDocument does
// for a document that is not well-formed or goes past `limits`; with events, what was
// reported before the throw stands, so check first when that matters.
void ScanXml(std::string_view bytes, TXmlTextForm form, const TXmlLimits& limits,
             TXmlEvents* events);

// An attribute's value as the XML reader gives it: entity and character references
// decoded, each white-space character (and each CR LF pair) made one space, and cut at a
// decoded NUL. The result is `raw` itself when nothing needed decoding, or else held in
// `scratch`.
std::string_view DecodeXmlAttribute(std::string_view raw, std::string& scratch);
// The same for a value as scanned from a document in `form`: a code page 1251 document's
// values come out as UTF-8 (its bytes converted before the references are decoded, as the
// parser's tree has them).
std::string_view DecodeXmlAttribute(std::string_view raw, TXmlTextForm form, std::string& scratch);

}  // namespace quor
