#include "config/xml_document.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace quor {
namespace {

constexpr TXmlLimits kRoomy{.MaxDepth = 100, .MaxNodes = 1000};

std::string RootText(const std::string& bytes) {
  pugi::xml_document doc;
  LoadXmlDocument(bytes, doc, kRoomy);
  return ElementText(doc.document_element());
}

std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

struct EncodingCase {
  const char* what;
  std::string bytes;
  std::string text;
};

TEST(XmlDocument, DecodesEachEncodingToUtf8) {
  // "Привет" in code page 1251.
  const std::string privet_1251 = "\xCF\xF0\xE8\xE2\xE5\xF2";
  const EncodingCase kCases[] = {
      {"declared windows-1251",
       "<?xml version=\"1.0\" encoding=\"windows-1251\"?><a>" + privet_1251 + "</a>", "Привет"},
      {"declared cp1251 in capitals",
       "<?xml version='1.0' encoding='CP1251'?><a>" + privet_1251 + "</a>", "Привет"},
      {"no declaration, not UTF-8", "<a>" + privet_1251 + "</a>", "Привет"},
      {"declaration without encoding, not UTF-8",
       "<?xml version=\"1.0\"?><a>" + privet_1251 + "</a>", "Привет"},
      // The whole document is decoded one way: one bad byte turns all of it to 1251.
      {"no declaration, UTF-8 and a stray 1251 byte",
       "<a>\xD0\xBF"
       "\xCF</a>",
       "РїП"},
      {"no declaration, valid UTF-8", "<a>Привет</a>", "Привет"},
      // Bytes that read as UTF-8 are still code page 1251 when declared so.
      {"declared windows-1251, bytes also valid UTF-8",
       "<?xml version='1.0' encoding='windows-1251'?><a>\xD0\xBF</a>", "Рї"},
      {"declared UTF-8", "<?xml version='1.0' encoding='UTF-8'?><a>Привет</a>", "Привет"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF<a>Привет</a>", "Привет"},
      {"UTF-16 little-endian", Utf16(u"<a>Привет</a>", false), "Привет"},
      {"UTF-16 big-endian", Utf16(u"<?xml version='1.0' encoding='UTF-16'?><a>Привет</a>", true),
       "Привет"},
      {"declared ISO-8859-1", "<?xml version='1.0' encoding='ISO-8859-1'?><a>\xE9</a>", "é"},
  };
  for (const EncodingCase& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RootText(c.bytes), c.text);
  }
}

struct TextCase {
  const char* xml;
  const char* text;
};

TEST(XmlDocument, ElementTextJoinsTheNonEmptyParts) {
  constexpr TextCase kCases[] = {
      {"<a>  x  y  </a>", "  x  y  "},
      {"<a>one<b>two</b>three</a>", "one two three"},
      {"<a><b><c>x</c></b>y</a>", "x y"},
      {"<a>\n  <b>x</b>\n  <c>y</c>\n</a>", "x y"},
      {"<a><b/>x<c></c><![CDATA[]]><d> </d>y</a>", "x y"},
      {"<a>x<![CDATA[ & <b> &amp; ]]>y</a>", "x  & <b> &amp;  y"},
      {"<a>&lt;&gt;&amp;&quot;&apos;&#65;&#x416;</a>", "<>&\"'AЖ"},
      {"<a k='v'>x<!-- note --><?pi data?></a>", "x"},
      {"<a>   </a>", ""},
      {"<a/>", ""},
  };
  for (const TextCase& c : kCases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(RootText(c.xml), c.text);
  }
}

std::string LoadError(const std::string& bytes, const TXmlLimits& limits = kRoomy) {
  pugi::xml_document doc;
  try {
    LoadXmlDocument(bytes, doc, limits);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no error)";
}

TEST(XmlDocument, MalformedInputNamesTheParserErrorAndOffset) {
  EXPECT_EQ(LoadError(""), "XML error: No document element found at offset 0");
  EXPECT_EQ(LoadError("<a>abc</b>"), "XML error: Start-end tags mismatch at offset 8");
}

TEST(XmlDocument, ErrorOffsetCountsTheDocumentsOwnBytes) {
  // Decoding code page 1251 makes the document longer; the offset must not grow with it.
  const std::string declaration = "<?xml version='1.0' encoding='windows-1251'?>";
  const struct {
    const char* what;
    std::string bytes;
    size_t offset;
  } kCases[] = {
      {"undeclared 1251", "<a>\xCF\xF0\xE8</b>", 8},
      {"declared 1251", declaration + "<a>\xCF\xF0\xE8</b>", declaration.size() + 8},
      {"UTF-8", "<a>Жa</b>", 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadError(c.bytes),
              "XML error: Start-end tags mismatch at offset " + std::to_string(c.offset));
  }
}

std::string Repeat(std::string_view part, size_t count) {
  std::string out;
  out.reserve(part.size() * count);
  for (size_t i = 0; i < count; ++i) out += part;
  return out;
}

std::string Nested(size_t depth, std::string_view inner = "x") {
  return Repeat("<a>", depth) + std::string(inner) + Repeat("</a>", depth);
}

TEST(XmlDocument, ElementTextOfDeepNestingNeedsNoStack) {
  // Built without LoadXmlDocument's limits: the text walk must cope on its own with any
  // depth the parser accepts (a recursive walk overflowed the stack at a few thousand).
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(("<r>a" + Nested(200000, "b") + "c<e/>d</r>").c_str()));
  EXPECT_EQ(ElementText(doc.document_element()), "a b c d");
  EXPECT_EQ(ElementText(doc.document_element().child("a").child("a")), "b");
}

TEST(XmlDocument, RefusesDocumentsPastTheirDepthAndNodeLimits) {
  constexpr TXmlLimits kLimits{.MaxDepth = 10, .MaxNodes = 40};
  const struct {
    const char* what;
    std::string bytes;
    const char* error;  // empty: the document loads
  } kCases[] = {
      // Ten elements deep, the text below the tenth is at level 11.
      {"text at the deepest level", Nested(9), ""},
      {"elements at the deepest level", Nested(10, ""), ""},
      {"text one level too deep", Nested(10), "XML error: document nested deeper than 10 levels"},
      {"far too deep", Nested(100000, ""), "XML error: more than 40 tags in the document"},
      {"eleven deep in few tags", Nested(11, ""),
       "XML error: document nested deeper than 10 levels"},
      {"forty tags", "<r>" + Repeat("<a/>", 38) + "</r>", ""},
      {"forty-one nodes from few tags", "<r>" + Repeat("x<a/>", 20) + "</r>",
       "XML error: more than 40 nodes in the document"},
      {"forty-one tags", "<r>" + Repeat("<a/>", 38) + "<!---->" + "</r>",
       "XML error: more than 40 tags in the document"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(LoadError(c.bytes, kLimits), *c.error ? c.error : "(no error)");
  }
}

TEST(XmlDocument, ParserMemoryIsBoundedByTheDocumentsSize) {
  // Text and an empty element, five bytes, cost the parser two nodes of some 64 bytes
  // each; an empty attribute, five bytes, some 40: far more than a real document's few
  // bytes of memory per byte.
  constexpr TXmlLimits kManyNodes{.MaxDepth = 10, .MaxNodes = size_t{1} << 24};
  const std::string kCostly[] = {
      "<r>" + Repeat("x<a/>", kXmlMemoryFloor / 80) + "</r>",
      "<r " + Repeat("b='' ", kXmlMemoryFloor / 16) + "/>",
  };
  for (const std::string& costly : kCostly) {
    SCOPED_TRACE(costly.substr(0, 20));
    const size_t allowed = kXmlMemoryFloor + costly.size() * kXmlMemoryPerByte;
    EXPECT_EQ(LoadError(costly, kManyNodes), "XML error: the document needs more than " +
                                                 std::to_string(allowed) + " bytes of memory");
  }

  // Entries as a real list has them stay within the bound, also past the floor.
  const std::string real =
      "<r>" +
      Repeat("<archive filename=\"a.dat\" original=\"1\" size=\"1\" checksum=\"1\"/>",
             kXmlMemoryFloor / 160) +
      "</r>";
  EXPECT_EQ(LoadError(real, kManyNodes), "(no error)");
}

}  // namespace
}  // namespace quor
