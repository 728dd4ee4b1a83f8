#include "shell/language.h"

#include "shell/text_utils.h"

namespace quor {

std::optional<TLanguage> ParseLanguage(std::string_view text) {
  text = StripAsciiWhitespace(text);
  if (EqualsNoCase(text, "ru")) return TLanguage::Ru;
  if (EqualsNoCase(text, "en")) return TLanguage::En;
  return std::nullopt;
}

}  // namespace quor
