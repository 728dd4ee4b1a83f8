#pragma once
// Loading the program's XML documents (options, patch list) with pugixml.
// Text comes out as UTF-8. A document declared windows-1251 (or cp1251), or one declared
// UTF-8 or not declared at all whose bytes are not valid UTF-8, is decoded from code page
// 1251; UTF-16 and UTF-32 documents with a byte order mark, and other declared encodings
// the parser knows, are read as such.

#include <string>
#include <string_view>

#include <pugixml.hpp>

namespace quor {

// Parses the bytes into `doc`; throws std::runtime_error with the parser's message
// and offset when the bytes are not a well-formed document.
void LoadXmlDocument(std::string_view bytes, pugi::xml_document& doc);

// Text of an element: its character data with entities decoded, not trimmed; text that
// is only white space between elements does not count; when the element has several
// text or child-element parts, their non-empty texts are joined with one space.
std::string ElementText(const pugi::xml_node& element);

}  // namespace quor
