#include "config/xml_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/xml_trace.h"

namespace quor {
namespace {

using namespace std::string_literals;

constexpr TXmlLimits kRoomy{.MaxDepth = 100, .MaxNodes = 1000};

// Each document is read by the scanner and into the parser's tree: they must accept and
// refuse alike, and report the same elements and attribute values.
TEST(ScanXml, ReadsEveryDocumentAsTheTreeDoes) {
  const std::vector<std::string> kDocuments = {
      // Accepted.
      "<a/>",
      "<a></a>",
      "\xEF\xBB\xBF<a x='1'/>",
      "<?xml version='1.0' encoding='utf-8'?>\n<list v=\"3\">\n  <archive "
      "filename=\"a\"/>\n</list>\n",
      "<a>text<b c=\"d\">more</b><!-- <x/> --><![CDATA[ <y/> ]]><?pi <z/> ?></a>",
      "<!DOCTYPE a [ <!ELEMENT a (#PCDATA)> <!ATTLIST a x CDATA '>'> <!-- > --> <?p > ?> "
      "<![ IGNORE [ <!ELEMENT b ANY> ]]> ]><a/>",
      "<a x=\"&amp;&lt;&gt;&quot;&apos;&#65;&#x42;&#x10437;&#1055;\"/>",
      "<a x=\"&am;&amx;&ap;&apx;&g;&lt &#;&#x;&#12a;&#xG;&unknown;& &\"/>",
      "<a x=\"1&#0;2\" y='a\tb\nc\r\nd\re'/>",
      "<a x='say \"hi\"' y=\"it's\"/>",
      "<a x = \"1\"\n y\t=\t'2' />",
      "<a x='<b>'/>",
      "<a/><b/>",
      "text before <a/> text after",
      "<a><b><c/></b><b/></a>",
      "<a:b-c.d_e/>",
      "<a>x</a >",
      "<a\n>x</a\n>",
      "<a/>\0garbage"s,
      "<a>\0</a>"s,
      "<![CDATA[top]]><a/>",
      "<a/><!DOCTYPE b>",
      "<a x=\"\xD0\x9F\xD1\x80\xD0\xB8\"/>",
      "<?xml version='1.0' encoding='windows-1251'?><a x=\"\xCF\xF0\xE8\"/>",
      "<a x=\"\xCF\xF0\xE8\"/>",                  // not UTF-8: read as code page 1251
      "<a x=\"\xCF&#x416;&amp;\xE8\" \xCF=''/>",  // references in code page 1251
      // Refused.
      "<a/",
      "<a x='1'/",
      "<a>x</a",
      "<a><!-- c --></a",
      "",
      " ",
      "<",
      "<a>",
      "<a><b></a>",
      "<a></b>",
      "<a></ab>",
      "<ab></a>",
      "</a>",
      "<a x=1/>",
      "<a x/>",
      "<a x='1'y='2'/>",
      "<a x='1/>",
      "<a x='1'",
      "<a x='1' =/>",
      "<a/ >",
      "<a>x</a x>",
      "<1a/>",
      "< a/>",
      "<a/><",
      "<a><!- x --></a>",
      "<a><!-- x </a>",
      "<a><![CDAT[x]]></a>",
      "<a><![CDATA[x</a>",
      "<a><!DOCTYPE a></a>",
      "<!DOCTYPE a <a/>",
      "<!DOCTYPE a [ <x> ]><a/>",
      "<!DOCTYPE a [ 'open ]><a/>",
      "<?pi never closed <a/>",
      "<?\?><a/>",
      "<!x><a/>",
      "<a>x\0</a>"s,
      "<a x='\0'/>"s,
      "text only",
      "<!-- only a comment -->",
  };
  for (const std::string& document : kDocuments) {
    SCOPED_TRACE(testing::PrintToString(document));
    std::string scanner_error;
    std::string tree_error;
    const auto scanned = test::ScannerTrace(document, kRoomy, &scanner_error);
    const auto tree = test::TreeTrace(document, kRoomy, &tree_error);
    ASSERT_EQ(scanned.has_value(), tree.has_value()) << scanner_error << " | " << tree_error;
    if (scanned) {
      EXPECT_EQ(*scanned, *tree);
    } else {
      EXPECT_EQ(scanner_error, tree_error);
    }
  }
}

// Text and CDATA inside elements are nodes of the tree, as elements are; white-space-only
// text, comments and everything at the top but elements and CDATA are not. (The node
// cases keep to five '<' bytes, where the tag count lets them through.)
TEST(ScanXml, CountsNodesAndDepthAsTheTreeDoes) {
  constexpr TXmlLimits kShallow{.MaxDepth = 3, .MaxNodes = 100};
  constexpr TXmlLimits kFewNodes{.MaxDepth = 10, .MaxNodes = 5};
  const struct {
    const char* document;
    const TXmlLimits& limits;
    bool accepted;
  } kCases[] = {
      {"<a><b><c/></b></a>", kShallow, true},                  // three levels
      {"<a><b><c>x</c></b></a>", kShallow, false},             // text at level four
      {"<a><b><c><![CDATA[]]></c></b></a>", kShallow, false},  // CDATA at level four
      {"<a><b><c> \n </c></b></a>", kShallow, true},           // white space is no node
      {"<a><b><c><!-- c --></c></b></a>", kShallow, true},     // nor is a comment
      {"<a>1<b/>2<b/></a>", kFewNodes, true},                  // five nodes
      {"<a>1<b/>2<b/>3</a>", kFewNodes, false},                // six
      {"<a>1<![CDATA[x]]>2<b/>3</a>", kFewNodes, false},       // six, CDATA counted
      {"<![CDATA[1]]><a>1<b/>2<b/></a>", kFewNodes, false},    // six, CDATA on top too
      {"x<a>1<b/>2<b/></a>y", kFewNodes, true},                // text on top is none
      {"<a>1<b/> <b/> </a>", kFewNodes, true},                 // nor is white space
      {"<a>1<!---->2<!---->3</a>", kFewNodes, true},           // nor are comments
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.document);
    std::string scanner_error;
    std::string tree_error;
    const auto scanned = test::ScannerTrace(c.document, c.limits, &scanner_error);
    const auto tree = test::TreeTrace(c.document, c.limits, &tree_error);
    EXPECT_EQ(tree.has_value(), c.accepted) << tree_error;
    ASSERT_EQ(scanned.has_value(), tree.has_value()) << scanner_error << " | " << tree_error;
    EXPECT_EQ(scanner_error, tree_error);
  }
}

TEST(ScanXml, RefusesTooManyTagsBeforeReading) {
  constexpr TXmlLimits kLimits{.MaxDepth = 3, .MaxNodes = 2};
  std::string error;
  EXPECT_FALSE(test::ScannerTrace("<a><!----><!----></a>", kLimits, &error));
  EXPECT_EQ(error, "XML error: more than 2 tags in the document");
}

TEST(DecodeXmlAttribute, GivesTheRawTextWhenNothingNeedsDecoding) {
  std::string scratch = "untouched";
  const std::string_view raw = "plain text with 'quotes' and <angles>";
  const std::string_view value = DecodeXmlAttribute(raw, scratch);
  EXPECT_EQ(value.data(), raw.data());
  EXPECT_EQ(scratch, "untouched");
  EXPECT_EQ(DecodeXmlAttribute("a&amp;b", scratch), "a&b");
  EXPECT_EQ(DecodeXmlAttribute("a\r\nb\n\tc", scratch), "a b  c");
}

}  // namespace
}  // namespace quor
