#pragma once
// A document's elements as one text, "<name@depth a=value ...>" for each start tag and
// "</depth>" for each end, read two ways: by the scanner (config/xml_scanner.h) and from
// the tree LoadXmlDocument builds. The two readings of a document must agree, refusals
// included. Header-only, for the tests and the fuzz target alike.

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "config/xml_document.h"
#include "config/xml_scanner.h"
#include "shell/codepage_1251.h"

namespace quor::test {

class TXmlTraceEvents final : public TXmlEvents {
 public:
  explicit TXmlTraceEvents(TXmlTextForm form) : form_(form) {}
  void OpenElement(std::string_view name, size_t depth) override {
    trace += "<" + Text(name) + "@" + std::to_string(depth);
  }
  void Attribute(std::string_view name, std::string_view raw_value) override {
    std::string scratch;
    trace += " " + Text(name) + "=" + std::string(DecodeXmlAttribute(raw_value, form_, scratch));
  }
  void StartTagDone() override { trace += ">"; }
  void CloseElement(size_t depth) override { trace += "</" + std::to_string(depth) + ">"; }
  std::string trace;

 private:
  // A name, which holds no references.
  std::string Text(std::string_view bytes) const {
    return form_ == TXmlTextForm::Cp1251 ? Cp1251ToUtf8(bytes) : std::string(bytes);
  }
  TXmlTextForm form_;
};

// The scanner's trace; nullopt when it refuses the document (the reason in `error`).
inline std::optional<std::string> ScannerTrace(std::string_view bytes, const TXmlLimits& limits,
                                               std::string* error = nullptr) {
  const TXmlTextForm form = XmlTextForm(bytes);
  TXmlTraceEvents events(form);
  try {
    ScanXml(bytes, form, limits, &events);
  } catch (const std::runtime_error& refused) {
    if (error) *error = refused.what();
    return std::nullopt;
  }
  return events.trace;
}

// The tree's trace; nullopt when LoadXmlDocument refuses the document.
inline std::optional<std::string> TreeTrace(std::string_view bytes, const TXmlLimits& limits,
                                            std::string* error = nullptr) {
  pugi::xml_document doc;
  try {
    LoadXmlDocument(bytes, doc, limits);
  } catch (const std::runtime_error& refused) {
    if (error) *error = refused.what();
    return std::nullopt;
  }
  std::string trace;
  size_t depth = 0;
  pugi::xml_node node = doc.first_child();
  while (node) {
    const bool element = node.type() == pugi::node_element;
    if (element) {
      ++depth;
      trace += "<" + std::string(node.name()) + "@" + std::to_string(depth);
      for (const pugi::xml_attribute& attribute : node.attributes())
        trace += " " + std::string(attribute.name()) + "=" + attribute.value();
      trace += ">";
      if (node.first_child()) {
        node = node.first_child();
        continue;
      }
    }
    // Leave every element that ends here, then go on with the next sibling.
    if (element) trace += "</" + std::to_string(depth--) + ">";
    while (!node.next_sibling() && node.parent() != doc) {
      node = node.parent();
      trace += "</" + std::to_string(depth--) + ">";
    }
    node = node.next_sibling();
  }
  return trace;
}

}  // namespace quor::test
