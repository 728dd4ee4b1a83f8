#pragma once
// The texts the main window shows of its own (the run's come from the engine), in each
// language the player may choose. In Russian every text is as the window has always
// shown it. A table that misses, repeats or swaps a text does not compile.

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor {

enum class TWindowText {
  // The captions in front of the two bars.
  CurrentFile,
  AllFiles,
  // The status line while a close request cancels the run.
  Cancelling,
  Count
};

using TWindowTexts = TTextTable<TWindowText>;

inline constexpr TWindowTexts kWindowTextsRu{{
    {TWindowText::CurrentFile, "Текущий файл:"},
    {TWindowText::AllFiles, "Всего файлов:"},
    {TWindowText::Cancelling, "Отменение ..."},
}};
static_assert(IsCompleteTextTable(kWindowTextsRu));

inline constexpr TWindowTexts kWindowTextsEn{{
    {TWindowText::CurrentFile, "Current file:"},
    {TWindowText::AllFiles, "All files:"},
    {TWindowText::Cancelling, "Cancelling ..."},
}};
static_assert(IsCompleteTextTable(kWindowTextsEn));

constexpr const char* WindowText(TWindowText id, TLanguage language) {
  return TextOf(language == TLanguage::En ? kWindowTextsEn : kWindowTextsRu, id);
}

}  // namespace quor
