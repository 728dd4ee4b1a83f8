#include "config/xml_document.h"

#include <cstddef>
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

// Offset in the code page 1251 bytes of a parse error found at `offset` in their UTF-8
// form: each of those bytes became exactly one character, so count the characters.
ptrdiff_t Cp1251Offset(std::string_view utf8, ptrdiff_t offset) {
  if (offset < 0) return offset;
  const std::string_view before = utf8.substr(0, static_cast<size_t>(offset));
  ptrdiff_t characters = 0;
  for (const char c : before) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++characters;
  }
  return characters;
}

}  // namespace

void LoadXmlDocument(std::string_view bytes, pugi::xml_document& doc) {
  pugi::xml_parse_result result;
  // The error offset must point into the caller's bytes, not into our converted copy.
  ptrdiff_t error_offset = 0;
  const std::string encoding = DeclaredEncoding(bytes);
  const bool is_1251 = encoding == "windows-1251" || encoding == "cp1251";
  if (HasUnicodeByteOrderMark(bytes) || (!encoding.empty() && !is_1251 && encoding != "utf-8")) {
    result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
    error_offset = result.offset;
  } else if (is_1251 || !IsValidUtf8(bytes)) {
    const std::string utf8 = Cp1251ToUtf8(bytes);
    result = doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    error_offset = Cp1251Offset(utf8, result.offset);
  } else {
    result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    error_offset = result.offset;
  }
  if (!result) {
    throw std::runtime_error(std::string("XML error: ") + result.description() + " at offset " +
                             std::to_string(error_offset));
  }
}

std::string ElementText(const pugi::xml_node& element) {
  std::string text;
  AppendText(element, text);
  return text;
}

}  // namespace quor
