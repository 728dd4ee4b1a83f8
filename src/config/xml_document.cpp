#include "config/xml_document.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>

#include "shell/codepage_1251.h"
#include "shell/text_utils.h"

namespace quor {
namespace {

// What pugixml may still allocate on this thread during the current parse; null outside a
// parse (other pugixml users, and documents being freed, are not limited).
thread_local size_t* t_parse_budget = nullptr;

void* BudgetedAllocate(size_t size) {
  if (size_t* left = t_parse_budget) {
    if (size > *left) return nullptr;  // the parser reports "out of memory" and stops
    *left -= size;
  }
  return std::malloc(size);
}

void Deallocate(void* memory) {
  std::free(memory);
}

// Installed before main, while no other thread can be using pugixml. Both functions are
// compatible with pugixml's own malloc and free, so memory from before the switch is
// freed correctly.
[[maybe_unused]] const bool kBudgetInstalled =
    (pugi::set_memory_management_functions(BudgetedAllocate, Deallocate), true);

// Sets this thread's parse budget for its lifetime. Every allocation counts, freed or not,
// so the bound holds for the parse's whole course.
class TParseBudget {
 public:
  explicit TParseBudget(size_t bytes) : left_(bytes) { t_parse_budget = &left_; }
  ~TParseBudget() { t_parse_budget = nullptr; }
  TParseBudget(const TParseBudget&) = delete;
  TParseBudget& operator=(const TParseBudget&) = delete;

 private:
  size_t left_;
};

size_t ParseMemoryBudget(size_t size) {
  return size > (SIZE_MAX - kXmlMemoryFloor) / kXmlMemoryPerByte
             ? SIZE_MAX
             : kXmlMemoryFloor + size * kXmlMemoryPerByte;
}

[[noreturn]] void ThrowOverBudget(size_t allowed) {
  throw std::runtime_error("XML error: the document needs more than " + std::to_string(allowed) +
                           " bytes of memory");
}

// What the parser will at least allocate for these bytes: its own copy of them, a node per
// tag and an attribute per '=' (pugixml's node holds eight pointers, its attribute five).
// A document that is sure to go past its budget is refused before the parser spends it.
size_t LeastParseMemory(std::string_view bytes) {
  const auto tags = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '<'));
  const auto attributes = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '='));
  return bytes.size() + tags * 8 * sizeof(void*) + attributes * 5 * sizeof(void*);
}

pugi::xml_parse_result Parse(std::string_view bytes, pugi::xml_encoding encoding,
                             pugi::xml_document& doc) {
  const size_t allowed = ParseMemoryBudget(bytes.size());
  if (LeastParseMemory(bytes) > allowed) ThrowOverBudget(allowed);
  pugi::xml_parse_result result;
  {
    const TParseBudget budget(allowed);
    result = doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, encoding);
  }
  if (result.status == pugi::status_out_of_memory) {
    doc.reset();
    ThrowOverBudget(allowed);
  }
  return result;
}

// Walks the whole tree without recursion (parent links lead back up) and refuses a
// document that is deeper or larger than the limits.
void CheckShape(const pugi::xml_document& doc, const TXmlLimits& limits) {
  size_t nodes = 0;
  size_t depth = 1;
  pugi::xml_node node = doc.first_child();
  while (node) {
    if (++nodes > limits.MaxNodes) ThrowXmlTooManyNodes(limits);
    if (depth > limits.MaxDepth) ThrowXmlTooDeep(limits);
    if (const pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      continue;
    }
    while (!node.next_sibling() && depth > 1) {
      node = node.parent();
      --depth;
    }
    node = node.next_sibling();
  }
}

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

TXmlTextForm XmlTextForm(std::string_view bytes) {
  const std::string encoding = DeclaredEncoding(bytes);
  const bool is_1251 = encoding == "windows-1251" || encoding == "cp1251";
  if (HasUnicodeByteOrderMark(bytes) || (!encoding.empty() && !is_1251 && encoding != "utf-8"))
    return TXmlTextForm::Other;
  if (is_1251 || !IsValidUtf8(bytes)) return TXmlTextForm::Cp1251;
  return TXmlTextForm::Utf8;
}

// Every node the parser makes but the document itself comes from a tag, text between tags,
// or both; counting '<' bytes (0x3C in every encoding pugixml reads) bounds the tags
// before anything is allocated.
void CheckXmlTagCount(std::string_view bytes, const TXmlLimits& limits) {
  const auto tags = static_cast<size_t>(std::count(bytes.begin(), bytes.end(), '<'));
  if (tags > limits.MaxNodes) {
    throw std::runtime_error("XML error: more than " + std::to_string(limits.MaxNodes) +
                             " tags in the document");
  }
}

void ThrowXmlTooManyNodes(const TXmlLimits& limits) {
  throw std::runtime_error("XML error: more than " + std::to_string(limits.MaxNodes) +
                           " nodes in the document");
}

void ThrowXmlTooDeep(const TXmlLimits& limits) {
  throw std::runtime_error("XML error: document nested deeper than " +
                           std::to_string(limits.MaxDepth) + " levels");
}

void LoadXmlDocument(std::string_view bytes, pugi::xml_document& doc, const TXmlLimits& limits) {
  CheckXmlTagCount(bytes, limits);
  pugi::xml_parse_result result;
  // The error offset must point into the caller's bytes, not into our converted copy.
  ptrdiff_t error_offset = 0;
  switch (XmlTextForm(bytes)) {
    case TXmlTextForm::Other:
      result = Parse(bytes, pugi::encoding_auto, doc);
      error_offset = result.offset;
      break;
    case TXmlTextForm::Cp1251: {
      const std::string utf8 = Cp1251ToUtf8(bytes);
      result = Parse(utf8, pugi::encoding_utf8, doc);
      error_offset = Cp1251Offset(utf8, result.offset);
      break;
    }
    case TXmlTextForm::Utf8:
      result = Parse(bytes, pugi::encoding_utf8, doc);
      error_offset = result.offset;
      break;
  }
  if (!result) {
    throw std::runtime_error(std::string("XML error: ") + result.description() + " at offset " +
                             std::to_string(error_offset));
  }
  CheckShape(doc, limits);
}

std::string XmlDocumentAsUtf8(std::string_view bytes, const TXmlLimits& limits) {
  pugi::xml_document doc;
  LoadXmlDocument(bytes, doc, limits);
  struct TWriter final : pugi::xml_writer {
    void write(const void* data, size_t size) override {
      text.append(static_cast<const char*>(data), size);
    }
    std::string text;
  } writer;
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return std::move(writer.text);
}

std::string ElementText(const pugi::xml_node& element) {
  // The non-empty texts of the whole subtree in document order, joined with one space
  // (joining each child element's own joined text comes to the same), walked without
  // recursion so that nesting costs no stack.
  std::string text;
  pugi::xml_node node = element.first_child();
  while (node) {
    if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
      const std::string_view part = node.value();
      if (!part.empty()) {
        if (!text.empty()) text += ' ';
        text += part;
      }
    } else if (node.type() == pugi::node_element && node.first_child()) {
      node = node.first_child();
      continue;
    }
    while (!node.next_sibling() && node.parent() != element) node = node.parent();
    node = node.next_sibling();
  }
  return text;
}

}  // namespace quor
