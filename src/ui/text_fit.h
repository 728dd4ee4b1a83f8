#pragma once
// Texts that must stay inside their area: a text too wide for it is shortened with an
// ellipsis. The width of a text comes from the one who draws it (the window measures
// with its font; the console counts characters).

#include <functional>
#include <string>
#include <string_view>

namespace quor {

// The width of a text as drawn, in the caller's units (pixels, terminal cells).
using TTextMeasure = std::function<int(std::string_view)>;

inline constexpr const char* kEllipsis = "…";

// Where a shortened text loses its characters.
enum class TEllipsisAt {
  End,     // "Проверка завершена усп…"
  Middle,  // "Загружается data\te…\big.pak": the start and the end (a file's name) stay
};

// `text` when measure(text) <= width. Otherwise the longest text made of its first and
// (for Middle) last characters around kEllipsis that is no wider, whole characters of
// UTF-8 only; kEllipsis alone when no character fits beside it, and "" when not even the
// ellipsis fits.
std::string FitText(std::string_view text, int width, const TTextMeasure& measure,
                    TEllipsisAt where);

// The number of characters (code points) of a UTF-8 text: a terminal cell each.
int CharacterCount(std::string_view text);

}  // namespace quor
