#include "ui/news_links.h"

#include "shell/text_utils.h"

namespace quor {

namespace {

// A browser is started by its URL handler as `browser "%1"`: a quote would end the argument
// and let the page add its own options, and the rest never appears in an address the
// browser itself produced (it escapes them).
bool IsForbiddenByte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool IsExternalBrowsable(std::string_view url) {
  std::string_view rest;
  if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else {
    return false;
  }
  for (const char c : url) {
    if (IsForbiddenByte(static_cast<unsigned char>(c))) return false;
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  const std::string_view host_port =
      at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host_port.empty() && host_port.front() != ':';
}

bool TNewsLinkRules::NavigationCompleted(bool top_level) {
  if (!top_level || shown_) return false;
  shown_ = true;
  return true;
}

TNewsNavigation TNewsLinkRules::BeforeNavigate(bool top_level, std::string_view url) const {
  if (!top_level || !shown_) return TNewsNavigation::Proceed;
  return HandOver(url);
}

TNewsNavigation TNewsLinkRules::NewWindow(std::string_view url) const {
  // Before the pane shows, nobody has seen the page that asks: drop the window instead of
  // letting the browser open one of its own inside this elevated process.
  if (!shown_) return TNewsNavigation::Cancel;
  return HandOver(url);
}

TNewsNavigation TNewsLinkRules::HandOver(std::string_view url) const {
  return IsExternalBrowsable(url) ? TNewsNavigation::OpenExternally : TNewsNavigation::Cancel;
}

}  // namespace quor
