#include "ui/text_fit.h"

#include <cstddef>
#include <vector>

#include "shell/codepage_1251.h"

namespace quor {
namespace {

// Where each character starts, and the text's end.
std::vector<std::size_t> CharacterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t pos = 0; pos < text.size();) {
    starts.push_back(pos);
    DecodeUtf8At(text, pos);
  }
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string FitText(std::string_view text, int width, const TTextMeasure& measure,
                    TEllipsisAt where) {
  if (measure(text) <= width) return std::string(text);
  if (measure(kEllipsis) > width) return {};
  const std::vector<std::size_t> starts = CharacterStarts(text);
  const std::size_t count = starts.size() - 1;
  // The text kept when `kept` characters stay; for Middle the start keeps the extra one.
  const auto shortened = [&](std::size_t kept) {
    const std::size_t head = where == TEllipsisAt::End ? kept : (kept + 1) / 2;
    const std::size_t tail = kept - head;
    return std::string(text.substr(0, starts[head])) + kEllipsis +
           std::string(text.substr(starts[count - tail]));
  };
  // The width grows with every character kept, so the longest one that fits is found by
  // halving; `count` characters never fit (the whole text does not).
  std::size_t fits = 0;
  std::size_t too_many = count;
  while (too_many - fits > 1) {
    const std::size_t middle = fits + (too_many - fits) / 2;
    if (measure(shortened(middle)) <= width) {
      fits = middle;
    } else {
      too_many = middle;
    }
  }
  return shortened(fits);
}

int CharacterCount(std::string_view text) {
  return static_cast<int>(CharacterStarts(text).size() - 1);
}

}  // namespace quor
