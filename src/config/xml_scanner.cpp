#include "config/xml_scanner.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <pugixml.hpp>

#include "shell/codepage_1251.h"

namespace quor {
namespace {

// The grammar below is pugixml's, as LoadXmlDocument runs it (its default options: CDATA
// kept, references decoded, declarations, processing instructions, comments and the type
// declaration skipped), so that the two agree on every document. Like pugixml over its copy
// of the bytes, it reads them as if a NUL followed them, and a NUL byte among them ends the
// document there.

enum : uint8_t { kSpace = 1, kSymbol = 2, kStartSymbol = 4 };

constexpr std::array<uint8_t, 256> kCharTypes = [] {
  std::array<uint8_t, 256> types{};
  for (const char c : {'\t', '\n', '\r', ' '}) types[static_cast<unsigned char>(c)] = kSpace;
  for (unsigned c = 0; c < 256; ++c) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter || c == '_' || c == ':' || c >= 0x80) types[c] = kSymbol | kStartSymbol;
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') types[c] = kSymbol;
  }
  return types;
}();

bool Is(char c, uint8_t type) {
  return (kCharTypes[static_cast<unsigned char>(c)] & type) != 0;
}

class TScanner {
 public:
  TScanner(std::string_view bytes, TXmlTextForm form, const TXmlLimits& limits, TXmlEvents* events)
      : data_(bytes.data()), size_(bytes.size()), form_(form), limits_(limits), events_(events) {}

  void Run() {
    size_t s = 0;
    if (form_ == TXmlTextForm::Utf8 && At(0) == '\xEF' && At(1) == '\xBB' && At(2) == '\xBF') s = 3;
    while (At(s) != '\0') {
      if (At(s) == '<') {
        s = Tag(s + 1);
        continue;
      }
      const size_t mark = s;
      s = SkipSpace(s);
      if (At(s) == '<' || At(s) == '\0') continue;  // only white space: no text node
      s = mark;
      if (!open_.empty()) AddNode(open_.size() + 1);  // text inside an element is a node
      while (At(s) != '<' && At(s) != '\0') ++s;
      if (At(s) == '\0') break;
      ++s;
      if (!open_.empty() && At(s) == '\0') break;
      s = Tag(s);
    }
    if (!open_.empty()) Fail(pugi::status_end_element_mismatch, s);
    if (!saw_element_) Refuse(pugi::status_no_document_element, size_);
  }

 private:
  char At(size_t i) const { return i < size_ ? data_[i] : '\0'; }
  size_t SkipSpace(size_t s) const {
    while (Is(At(s), kSpace)) ++s;
    return s;
  }
  size_t SkipName(size_t s) const {
    while (Is(At(s), kSymbol)) ++s;
    return s;
  }
  // Scans on while the character is neither NUL nor where `found` holds.
  template <typename TFound>
  size_t ScanFor(size_t s, TFound found) const {
    while (At(s) != '\0' && !found(s)) ++s;
    return s;
  }

  // A fault found while reading: one found at the NUL after the bytes is reported at the
  // last byte, as the parser reports it.
  [[noreturn]] void Fail(pugi::xml_parse_status status, size_t offset) const {
    Refuse(status, offset == size_ && offset > 0 ? offset - 1 : offset);
  }
  [[noreturn]] static void Refuse(pugi::xml_parse_status status, size_t offset) {
    pugi::xml_parse_result result;
    result.status = status;
    throw std::runtime_error(std::string("XML error: ") + result.description() + " at offset " +
                             std::to_string(offset));
  }

  // Every node the parser would make counts against the limits, in document order.
  void AddNode(size_t depth) {
    if (++nodes_ > limits_.MaxNodes) ThrowXmlTooManyNodes(limits_);
    if (depth > limits_.MaxDepth) ThrowXmlTooDeep(limits_);
  }

  void Open(std::string_view name) {
    AddNode(open_.size() + 1);
    if (open_.empty()) saw_element_ = true;
    open_.push_back(name);
    if (events_) events_->OpenElement(name, open_.size());
  }
  void StartTagDone() const {
    if (events_) events_->StartTagDone();
  }
  void Close() {
    if (events_) events_->CloseElement(open_.size());
    open_.pop_back();
  }

  // After '<'; returns where scanning goes on.
  size_t Tag(size_t s) {
    const char c = At(s);
    if (Is(c, kStartSymbol)) return StartTag(s);
    if (c == '/') return EndTag(s + 1);
    if (c == '?') return Question(s + 1);
    if (c == '!') return Exclamation(s + 1);
    Fail(pugi::status_unrecognized_tag, s);
  }

  size_t StartTag(size_t s) {
    const size_t name_start = s;
    s = SkipName(s);
    Open(std::string_view(data_ + name_start, s - name_start));
    const char ch = At(s++);
    if (ch == '>') {
      StartTagDone();
      return s;
    }
    if (Is(ch, kSpace)) return Attributes(s);
    if (ch == '/') {
      if (At(s) != '>') Fail(pugi::status_bad_start_element, s);
      StartTagDone();
      Close();
      return s + 1;
    }
    Fail(pugi::status_bad_start_element, ch == '\0' ? s - 1 : s);
  }

  size_t Attributes(size_t s) {
    for (;;) {
      s = SkipSpace(s);
      const char c = At(s);
      if (Is(c, kStartSymbol)) {
        const size_t name_start = s;
        s = SkipName(s);
        const std::string_view name(data_ + name_start, s - name_start);
        char ch = At(s++);
        if (Is(ch, kSpace)) {
          s = SkipSpace(s);
          ch = At(s++);
        }
        if (ch != '=') Fail(pugi::status_bad_attribute, s);
        s = SkipSpace(s);
        const char quote = At(s);
        if (quote != '"' && quote != '\'') Fail(pugi::status_bad_attribute, s);
        const size_t value_start = ++s;
        // References never reach past a quote or a NUL, so the value ends at the first
        // closing quote.
        while (At(s) != quote) {
          if (At(s) == '\0') Fail(pugi::status_bad_attribute, value_start);
          ++s;
        }
        if (events_)
          events_->Attribute(name, std::string_view(data_ + value_start, s - value_start));
        ++s;
        if (Is(At(s), kStartSymbol)) Fail(pugi::status_bad_attribute, s);
      } else if (c == '/') {
        ++s;
        if (At(s) != '>') Fail(pugi::status_bad_start_element, s);
        StartTagDone();
        Close();
        return s + 1;
      } else if (c == '>') {
        StartTagDone();
        return s + 1;
      } else {
        Fail(pugi::status_bad_start_element, s);
      }
    }
  }

  size_t EndTag(size_t s) {
    const size_t mark = s;
    if (open_.empty()) Fail(pugi::status_end_element_mismatch, mark);
    const std::string_view name = open_.back();
    size_t matched = 0;
    while (Is(At(s), kSymbol)) {
      if (matched == name.size() || At(s) != name[matched])
        Fail(pugi::status_end_element_mismatch, mark);
      ++s;
      ++matched;
    }
    if (matched < name.size()) Fail(pugi::status_end_element_mismatch, mark);
    Close();
    s = SkipSpace(s);
    if (At(s) != '>') Fail(pugi::status_bad_end_element, s);
    return s + 1;
  }

  // A declaration or a processing instruction, after "<?": skipped.
  size_t Question(size_t s) {
    if (!Is(At(s), kStartSymbol)) Fail(pugi::status_bad_pi, s);
    s = SkipName(s);
    if (At(s) == '\0') Fail(pugi::status_bad_pi, s);
    s = ScanFor(s, [&](size_t i) { return At(i) == '?' && At(i + 1) == '>'; });
    if (At(s) == '\0') Fail(pugi::status_bad_pi, s);
    return s + 2;
  }

  // After "<!": a comment (skipped), a CDATA section (a node) or the type declaration
  // (skipped).
  size_t Exclamation(size_t s) {
    if (At(s) == '-') {
      ++s;
      if (At(s) != '-') Fail(pugi::status_bad_comment, s);
      s = ScanFor(s + 1,
                  [&](size_t i) { return At(i) == '-' && At(i + 1) == '-' && At(i + 2) == '>'; });
      if (At(s) == '\0') Fail(pugi::status_bad_comment, s);
      return s + 3;
    }
    if (At(s) == '[') {
      for (const char c : std::string_view("CDATA[")) {
        if (At(++s) != c) Fail(pugi::status_bad_cdata, s);
      }
      ++s;
      AddNode(open_.size() + 1);
      const size_t value_start = s;
      for (;; ++s) {
        if (At(s) == ']' && At(s + 1) == ']' && At(s + 2) == '>') break;
        if (At(s) == '\0') Fail(pugi::status_bad_cdata, value_start);
      }
      return s + 3;
    }
    if (At(s) == 'D' && At(s + 1) == 'O' && At(s + 2) == 'C' && At(s + 3) == 'T' &&
        At(s + 4) == 'Y' && At(s + 5) == 'P' && At(s + 6) == 'E') {
      s -= 2;
      if (!open_.empty()) Fail(pugi::status_bad_doctype, s);
      return DoctypeGroup(s) + 1;
    }
    Fail(pugi::status_unrecognized_tag, s);
  }

  // At "<!DOCTYPE"; returns at its closing '>'.
  size_t DoctypeGroup(size_t s) {
    size_t depth = 0;
    s += 2;
    while (At(s) != '\0') {
      if (At(s) == '<' && At(s + 1) == '!' && At(s + 2) != '-') {
        if (At(s + 2) == '[') {
          s = DoctypeIgnore(s);
        } else {
          s += 2;
          ++depth;
        }
      } else if (At(s) == '<' || At(s) == '"' || At(s) == '\'') {
        s = DoctypePrimitive(s);
      } else if (At(s) == '>') {
        if (depth == 0) return s;
        --depth;
        ++s;
      } else {
        ++s;
      }
    }
    Fail(pugi::status_bad_doctype, s);
  }

  size_t DoctypePrimitive(size_t s) {
    if (At(s) == '"' || At(s) == '\'') {
      const char quote = At(s++);
      s = ScanFor(s, [&](size_t i) { return At(i) == quote; });
      if (At(s) == '\0') Fail(pugi::status_bad_doctype, s);
      return s + 1;
    }
    if (At(s) == '<' && At(s + 1) == '?') {
      s = ScanFor(s + 2, [&](size_t i) { return At(i) == '?' && At(i + 1) == '>'; });
      if (At(s) == '\0') Fail(pugi::status_bad_doctype, s);
      return s + 2;
    }
    if (At(s) == '<' && At(s + 1) == '!' && At(s + 2) == '-' && At(s + 3) == '-') {
      s = ScanFor(s + 4,
                  [&](size_t i) { return At(i) == '-' && At(i + 1) == '-' && At(i + 2) == '>'; });
      if (At(s) == '\0') Fail(pugi::status_bad_doctype, s);
      return s + 3;
    }
    Fail(pugi::status_bad_doctype, s);
  }

  size_t DoctypeIgnore(size_t s) {
    size_t depth = 0;
    s += 3;
    while (At(s) != '\0') {
      if (At(s) == '<' && At(s + 1) == '!' && At(s + 2) == '[') {
        s += 3;
        ++depth;
      } else if (At(s) == ']' && At(s + 1) == ']' && At(s + 2) == '>') {
        s += 3;
        if (depth == 0) return s;
        --depth;
      } else {
        ++s;
      }
    }
    Fail(pugi::status_bad_doctype, s);
  }

  const char* data_;
  size_t size_;
  TXmlTextForm form_;
  const TXmlLimits& limits_;
  TXmlEvents* events_;
  // Names of the open elements; no deeper than the limits let it be.
  std::vector<std::string_view> open_;
  size_t nodes_ = 0;
  bool saw_element_ = false;
};

// UTF-8 of a character reference's value, as the parser writes it (values past U+FFFF in
// four bytes, whatever they are).
void AppendCodePoint(std::string& out, uint32_t code) {
  const auto byte = [&](uint32_t value) { out += static_cast<char>(static_cast<uint8_t>(value)); };
  if (code < 0x80) {
    byte(code);
  } else if (code < 0x800) {
    byte(0xC0 | (code >> 6));
    byte(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    byte(0xE0 | (code >> 12));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  } else {
    byte(0xF0 | (code >> 18));
    byte(0x80 | ((code >> 12) & 0x3F));
    byte(0x80 | ((code >> 6) & 0x3F));
    byte(0x80 | (code & 0x3F));
  }
}

// A reference at raw[i] == '&': appends what it stands for and returns the index after it;
// what is not a whole reference stays as written, up to the character that ended it.
size_t DecodeReference(std::string_view raw, size_t i, std::string& out) {
  const auto at = [&](size_t k) { return k < raw.size() ? raw[k] : '\0'; };
  size_t k = i + 1;
  const auto literal = [&] {
    out.append(raw.substr(i, k - i));
    return k;
  };
  if (at(k) == '#') {
    const bool hex = at(k + 1) == 'x';
    k += hex ? 2 : 1;
    if (at(k) == ';') return literal();
    uint32_t code = 0;
    for (;; ++k) {
      const char c = at(k);
      if (c >= '0' && c <= '9') {
        code = code * (hex ? 16u : 10u) + static_cast<uint32_t>(c - '0');
      } else if (hex && ((c | ' ') >= 'a' && (c | ' ') <= 'f')) {
        code = code * 16u + static_cast<uint32_t>((c | ' ') - 'a' + 10);
      } else if (c == ';') {
        break;
      } else {
        return literal();
      }
    }
    AppendCodePoint(out, code);
    return k + 1;
  }
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'}, {"lt;", '<'}, {"quot;", '"'}};
  for (const auto& [name, value] : kNamed) {
    if (at(k) != name[0]) continue;
    // Matched as far as it goes: "&am" followed by anything but "p;" keeps what it read.
    size_t matched = 0;
    while (matched < name.size() && at(k + matched) == name[matched]) ++matched;
    if (matched == name.size()) {
      out += value;
      return k + matched;
    }
    // The parser steps onto the first character that did not match, and "&a" only picks
    // between "amp;" and "apos;" by its second letter.
    if (name[0] == 'a' && matched == 1 && at(k + 1) == 'p' && name[1] == 'm') continue;
    k += matched;
    return literal();
  }
  return literal();
}

}  // namespace

void ScanXml(std::string_view bytes, TXmlTextForm form, const TXmlLimits& limits,
             TXmlEvents* events) {
  if (form == TXmlTextForm::Other)
    throw std::logic_error("ScanXml: the document is not UTF-8 or code page 1251");
  CheckXmlTagCount(bytes, limits);
  TScanner(bytes, form, limits, events).Run();
}

std::string_view DecodeXmlAttribute(std::string_view raw, std::string& scratch) {
  if (raw.find_first_of("&\t\n\r") == std::string_view::npos) return raw;
  scratch.clear();
  for (size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '&') {
      i = DecodeReference(raw, i, scratch);
    } else if (c == '\r') {
      scratch += ' ';
      i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? size_t{2} : size_t{1};
    } else {
      scratch += Is(c, kSpace) ? ' ' : c;
      ++i;
    }
  }
  const size_t nul = scratch.find('\0');
  if (nul != std::string::npos) scratch.resize(nul);
  return scratch;
}

std::string_view DecodeXmlAttribute(std::string_view raw, TXmlTextForm form, std::string& scratch) {
  const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (form != TXmlTextForm::Cp1251 || std::all_of(raw.begin(), raw.end(), ascii))
    return DecodeXmlAttribute(raw, scratch);
  const std::string utf8 = Cp1251ToUtf8(raw);
  if (DecodeXmlAttribute(utf8, scratch).data() == utf8.data()) scratch = utf8;
  return scratch;
}

}  // namespace quor
