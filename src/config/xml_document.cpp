#include "config/xml_document.h"

#include <stdexcept>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

bool HasUnicodeByteOrderMark(std::string_view bytes) {
  const auto starts = [&](std::string_view mark) { return bytes.substr(0, mark.size()) == mark; };
  using namespace std::string_view_literals;
  return starts("\xFF\xFE"sv) || starts("\xFE\xFF"sv) || starts("\x00\x00\xFE\xFF"sv);
}

// The encoding named in a leading <?xml ... encoding="..."?> declaration, lower-cased;
// empty when there is none.
std::string DeclaredEncoding(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (bytes.substr(0, 5) != "<?xml") return {};
  const size_t end = bytes.find("?>");
  const std::string_view declaration = bytes.substr(0, end);
  const size_t key = declaration.find("encoding");
  if (key == std::string_view::npos) return {};
  size_t pos = declaration.find_first_of("\"'", key);
  if (pos == std::string_view::npos) return {};
  const char quote = declaration[pos++];
  const size_t close = declaration.find(quote, pos);
  if (close == std::string_view::npos) return {};
  return AsciiLowerCopy(declaration.substr(pos, close - pos));
}

void AppendText(const pugi::xml_node& node, std::string& out) {
  for (const pugi::xml_node& child : node.children()) {
    std::string part;
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      part = child.value();
    } else if (child.type() == pugi::node_element) {
      part = ElementText(child);
    }
    if (part.empty()) continue;
    if (!out.empty()) out += ' ';
    out += part;
  }
}

}  // namespace

void LoadXmlDocument(std::string_view bytes, pugi::xml_document& doc) {
  pugi::xml_parse_result result;
  const std::string encoding = DeclaredEncoding(bytes);
  const bool is_1251 = encoding == "windows-1251" || encoding == "cp1251";
  if (HasUnicodeByteOrderMark(bytes) || (!encoding.empty() && !is_1251 && encoding != "utf-8")) {
    result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  } else if (is_1251 || !IsValidUtf8(bytes)) {
    const std::string utf8 = Cp1251ToUtf8(bytes);
    result = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
  } else {
    result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
  }
  if (!result) {
    throw std::runtime_error(std::string("XML error: ") + result.description() + " at offset " +
                             std::to_string(result.offset));
  }
}

std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  AppendText(element, text);
  return text;
}

}  // namespace quor
