#pragma once
// The languages the player's texts come in. Russian is the default: every text as the
// product has always given it.

#include <optional>
#include <string_view>

namespace quor {

enum class TLanguage { Ru, En };

// "ru" or "en" (A to Z in any case, blanks around ignored); none for anything else.
std::optional<TLanguage> ParseLanguage(std::string_view text);

}  // namespace quor
