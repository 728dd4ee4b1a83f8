#pragma once
// The texts both updater programs show before a run, in each language the player may
// choose: the help text of "/?" and what they say when the stored state cannot be read.
// In Russian the help text is as it has always been (the product's help is English there
// too). A table that misses, repeats or swaps a text does not compile.

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor {

enum class TStartupText {
  // The help text's lines between the program's name and the maker's address.
  HelpVersionDate,  // "%s": the date of the program file
  HelpShowOptions,
  HelpClean,
  HelpMaker,
  // The stored state could not be read; the program goes on with the folder it runs
  // from. "%s": what was wrong.
  StoredStateDamaged,
  Count
};

using TStartupTexts = TTextTable<TStartupText>;

inline constexpr TStartupTexts kStartupTextsRu{{
    {TStartupText::HelpVersionDate, "version date: %s"},
    {TStartupText::HelpShowOptions, "/? - Display command line parameters."},
    {TStartupText::HelpClean, "/clean - Clean updater settings from registry."},
    {TStartupText::HelpMaker, "Velmora Games, game client updater and launcher"},
    {TStartupText::StoredStateDamaged,
     "Сохранённые сведения об установке повреждены (%s); чтобы сбросить их, запустите программу "
     "с /clean."},
}};
static_assert(IsCompleteTextTable(kStartupTextsRu));

inline constexpr TStartupTexts kStartupTextsEn{{
    {TStartupText::HelpVersionDate, "version date: %s"},
    {TStartupText::HelpShowOptions, "/? - Show the command line parameters."},
    {TStartupText::HelpClean, "/clean - Remove the updater's settings from the registry."},
    {TStartupText::HelpMaker, "Velmora Games, game client updater and launcher"},
    {TStartupText::StoredStateDamaged,
     "The stored state is damaged (%s); run with /clean to reset it."},
}};
static_assert(IsCompleteTextTable(kStartupTextsEn));

constexpr const char* StartupText(TStartupText id, TLanguage language) {
  return TextOf(language == TLanguage::En ? kStartupTextsEn : kStartupTextsRu, id);
}

}  // namespace quor
