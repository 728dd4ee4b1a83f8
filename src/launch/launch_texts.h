#pragma once
// What the programs tell of a start of the game, in each language the player may choose:
// the window says why it refused a game program, the console updater how each start
// went. In Russian the window's text is as it has always been. Placeholders ("%s") are
// filled by FormatText (shell/text_utils.h). A table that misses, repeats or swaps a text
// does not compile.

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor {

enum class TLaunchText {
  Started,  // "%s": the program's path
  AlreadyRunning,
  ProgramMissing,  // "%s": the path where it was looked for
  // The options name a game program outside the installation; "%s": the name they give.
  ProgramRefused,
  StartFailed,
  // A line for the log: the game had to be started with the updater's raised rights;
  // "%s": why.
  RaisedRights,
  Count
};

using TLaunchTexts = TTextTable<TLaunchText>;

inline constexpr TLaunchTexts kLaunchTextsRu{{
    {TLaunchText::Started, "Игра запущена: %s"},
    {TLaunchText::AlreadyRunning, "Игра уже запущена."},
    {TLaunchText::ProgramMissing, "Нет программы игры: %s"},
    {TLaunchText::ProgramRefused, "Программа игры, указанная в настройках, отклонена: %s"},
    {TLaunchText::StartFailed, "Программу игры не удалось запустить."},
    {TLaunchText::RaisedRights, "Игра получила повышенные права программы обновления: %s"},
}};
static_assert(IsCompleteTextTable(kLaunchTextsRu));

inline constexpr TLaunchTexts kLaunchTextsEn{{
    {TLaunchText::Started, "Game started: %s"},
    {TLaunchText::AlreadyRunning, "The game is already running."},
    {TLaunchText::ProgramMissing, "No game program at %s"},
    {TLaunchText::ProgramRefused, "The game program named by the options is refused: %s"},
    {TLaunchText::StartFailed, "The game program could not be started."},
    {TLaunchText::RaisedRights, "The game got the updater's raised rights: %s"},
}};
static_assert(IsCompleteTextTable(kLaunchTextsEn));

constexpr const char* LaunchText(TLaunchText id, TLanguage language) {
  return TextOf(language == TLanguage::En ? kLaunchTextsEn : kLaunchTextsRu, id);
}

}  // namespace quor
