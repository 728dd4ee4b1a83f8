#pragma once
// The console updater's own words for the player, in each language the player may choose:
// the bars' labels, the lines before and after a run, the questions and their answers.
// What machines and scripts read stays English in every language (the options, --help,
// --version, the usage errors, the exit codes). Placeholders ("%s", "%d") are filled by
// FormatText (shell/text_utils.h). A table that misses, repeats or swaps a text does not
// compile.

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor::cli {

enum class TConsoleText {
  // The labels in front of the two bars.
  FileBar,
  TotalBar,
  FilesDone,     // "%d/%d": files done of all, beside the total bar
  Installation,  // "%s": the installation folder
  News,          // "%s": the news page's address
  // The update's plan: its files and bytes, then what the disk needs where it is known.
  Plan,      // "%d": files, "%s": bytes to download
  PlanDisk,  // "%s": disk needed, "%s": free, "%s": the folder
  // The closing line: the bytes downloaded (of those there were to download), the files
  // put in place, how many by deltas, and what their whole archives weigh.
  DownloadedOf,   // "%s of %s"
  Downloaded,     // "%s"
  FilesUpdated,   // "%d": files, "%d": of them by deltas
  WholeArchives,  // "%s"
  NotUpdated,     // "%s": the file's name
  // A question at the terminal, and the letters that answer Cancel (any other answer,
  // an empty one too, is Retry).
  Question,
  QuestionRetryIn,  // "%d": seconds until it answers Retry by itself
  CancelLetters,
  // How a question was answered without a person at the terminal.
  AnswerRetry,
  AnswerCancel,
  RetryingIn,  // "%d": seconds, "%d" of "%d": this retry's number, the retries in all
  Retrying,    // "%d" of "%d"
  Locked,
  HandedOver,         // "%s": the new updater
  OptionsUnreadable,  // "%s": the file, "%s": why
  Count
};

using TConsoleTexts = TTextTable<TConsoleText>;

inline constexpr TConsoleTexts kConsoleTextsRu{{
    {TConsoleText::FileBar, "Файл"},
    {TConsoleText::TotalBar, "Всего"},
    {TConsoleText::FilesDone, "файлов: %d/%d"},
    {TConsoleText::Installation, "Папка игры: %s"},
    {TConsoleText::News, "Новости: %s"},
    {TConsoleText::Plan, "Обновление: файлов — %d, загрузить %s"},
    {TConsoleText::PlanDisk, ", на диске нужно не больше %s, свободно %s в %s"},
    {TConsoleText::DownloadedOf, "Загружено %s из %s"},
    {TConsoleText::Downloaded, "Загружено %s"},
    {TConsoleText::FilesUpdated, "; обновлено файлов: %d, из них исправлениями: %d"},
    {TConsoleText::WholeArchives, "; их полные архивы: %s"},
    {TConsoleText::NotUpdated,
     "Не обновлён: %s (на его пути ссылка или точка соединения, или его не удалось поставить на "
     "место)"},
    {TConsoleText::Question, "[П]овторить или [О]тменить"},
    {TConsoleText::QuestionRetryIn, " (повтор через %d с)"},
    // Latin c too, as the answer of a script that does not know the language.
    {TConsoleText::CancelLetters, "оОcC"},
    {TConsoleText::AnswerRetry, "Повторить"},
    {TConsoleText::AnswerCancel, "Отменить"},
    {TConsoleText::RetryingIn, "повтор через %d с (%d из %d)"},
    {TConsoleText::Retrying, "повтор (%d из %d)"},
    {TConsoleText::Locked,
     "Эту установку сейчас обновляет другая программа; попробуйте снова, когда она закончит."},
    {TConsoleText::HandedOver, "Загружена новая программа обновления, дальше работает она: %s"},
    {TConsoleText::OptionsUnreadable, "Не удаётся прочитать настройки %s: %s"},
}};
static_assert(IsCompleteTextTable(kConsoleTextsRu));

inline constexpr TConsoleTexts kConsoleTextsEn{{
    {TConsoleText::FileBar, "File"},
    {TConsoleText::TotalBar, "Total"},
    {TConsoleText::FilesDone, "%d/%d files"},
    {TConsoleText::Installation, "Installation: %s"},
    {TConsoleText::News, "News: %s"},
    {TConsoleText::Plan, "Update: %d files, %s to download"},
    {TConsoleText::PlanDisk, ", %s of disk needed at most, %s free in %s"},
    {TConsoleText::DownloadedOf, "Downloaded %s of %s"},
    {TConsoleText::Downloaded, "Downloaded %s"},
    {TConsoleText::FilesUpdated, "; %d files updated, %d of them patched by deltas"},
    {TConsoleText::WholeArchives, "; their whole archives: %s"},
    {TConsoleText::NotUpdated,
     "Not updated: %s (a link or junction on its way, or it could not be put in place)"},
    {TConsoleText::Question, "[R]etry or [C]ancel"},
    {TConsoleText::QuestionRetryIn, " (Retry in %d s)"},
    {TConsoleText::CancelLetters, "cC"},
    {TConsoleText::AnswerRetry, "Retry"},
    {TConsoleText::AnswerCancel, "Cancel"},
    {TConsoleText::RetryingIn, "retrying in %d s (%d of %d)"},
    {TConsoleText::Retrying, "retrying (%d of %d)"},
    {TConsoleText::Locked,
     "Another updater is working on this installation; try again when it has finished."},
    {TConsoleText::HandedOver, "A newer updater was downloaded and takes over: %s"},
    {TConsoleText::OptionsUnreadable, "Cannot read the options %s: %s"},
}};
static_assert(IsCompleteTextTable(kConsoleTextsEn));

constexpr const char* ConsoleText(TConsoleText id, TLanguage language) {
  return TextOf(language == TLanguage::En ? kConsoleTextsEn : kConsoleTextsRu, id);
}

}  // namespace quor::cli
