#pragma once
// Every word of the progress line, in each language the player may choose. A table lists
// each text once, in the order of TProgressText, and says whose entry it is; a table that
// misses, repeats or swaps a text does not compile.

#include <cstddef>

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor {

enum class TProgressText {
  DecimalSeparator,
  Bytes,          // "%s B": a size under one KiB
  Kibibytes,      // "%s KiB"
  Mebibytes,      // "%s MiB"
  Gibibytes,      // "%s GiB"
  Tebibytes,      // "%s TiB"
  DoneOfTotal,    // "%s of %s": two sizes
  PerSecond,      // "%s/s": a size
  Seconds,        // "%d s"
  Minutes,        // "%d min"
  Hours,          // "%d h"
  HoursMinutes,   // "%d h %d min"
  TimeLeft,       // "about %s left": a duration
  PartSeparator,  // between the parts of the line
  Count
};
inline constexpr std::size_t kProgressTextCount = static_cast<std::size_t>(TProgressText::Count);

using TProgressTextEntry = TTextEntry<TProgressText>;
using TProgressTexts = TTextTable<TProgressText>;

inline constexpr TProgressTexts kProgressTextsRu{{
    {TProgressText::DecimalSeparator, ","},
    {TProgressText::Bytes, "%s Б"},
    {TProgressText::Kibibytes, "%s КиБ"},
    {TProgressText::Mebibytes, "%s МиБ"},
    {TProgressText::Gibibytes, "%s ГиБ"},
    {TProgressText::Tebibytes, "%s ТиБ"},
    {TProgressText::DoneOfTotal, "%s из %s"},
    {TProgressText::PerSecond, "%s/с"},
    {TProgressText::Seconds, "%d с"},
    {TProgressText::Minutes, "%d мин"},
    {TProgressText::Hours, "%d ч"},
    {TProgressText::HoursMinutes, "%d ч %d мин"},
    {TProgressText::TimeLeft, "осталось около %s"},
    {TProgressText::PartSeparator, " · "},
}};
static_assert(IsCompleteTextTable(kProgressTextsRu));

inline constexpr TProgressTexts kProgressTextsEn{{
    {TProgressText::DecimalSeparator, "."},
    {TProgressText::Bytes, "%s B"},
    {TProgressText::Kibibytes, "%s KiB"},
    {TProgressText::Mebibytes, "%s MiB"},
    {TProgressText::Gibibytes, "%s GiB"},
    {TProgressText::Tebibytes, "%s TiB"},
    {TProgressText::DoneOfTotal, "%s of %s"},
    {TProgressText::PerSecond, "%s/s"},
    {TProgressText::Seconds, "%d s"},
    {TProgressText::Minutes, "%d min"},
    {TProgressText::Hours, "%d h"},
    {TProgressText::HoursMinutes, "%d h %d min"},
    {TProgressText::TimeLeft, "about %s left"},
    {TProgressText::PartSeparator, " · "},
}};
static_assert(IsCompleteTextTable(kProgressTextsEn));

constexpr const TProgressTexts& ProgressTexts(TLanguage language) {
  return language == TLanguage::En ? kProgressTextsEn : kProgressTextsRu;
}

constexpr const char* Text(const TProgressTexts& table, TProgressText id) {
  return TextOf(table, id);
}

}  // namespace quor
