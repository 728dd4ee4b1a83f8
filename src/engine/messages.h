#pragma once
// Texts the update run shows, in each language the player may choose (<language>). In
// Russian every text is as the product has always given it: the player's are Russian, a
// few are English; in English all are. Placeholders ("%s", "%d") are filled by FormatText
// (shell/text_utils.h). A table that misses, repeats or swaps a text does not compile.

#include "shell/language.h"
#include "shell/text_table.h"

namespace quor {

enum class TText {
  CancelledByUser,
  CheckCancelledByError,
  CheckCancelledWithReason,
  DownloadingOptions,
  OptionsLoadFailed,
  OptionsReadFailed,
  // The program's own options document exists but cannot be read: why.
  LocalOptionsUnreadable,
  CheckingSelfUpdate,
  FilesNotUpdated,
  CheckSucceeded,
  // Follows CheckSucceeded when files the publication no longer lists were deleted.
  FilesRemoved,
  // The title of the note a hidden window shows at the end of a successful run.
  ProgressTitle,
  DownloadingUpdates,
  UpdatesDownloadFailed,
  UpdatesReadFailed,
  // A <patchlist> that is set but is no address the updater can fetch.
  PatchListUrlUnusable,
  // Publications must be signed, and the run has no signed list to check files against.
  NoSignedList,
  // A patch list refused by the signature checks: the reason follows.
  UpdatesRefused,
  NoStrongHash,
  CheckingFiles,
  Checking,
  Downloading,
  Unpacking,
  // A delta instead of the whole archive: its download, then its application.
  DownloadingDelta,
  Patching,
  CheckError,
  DownloadError,
  PatchCheckError,
  CloseGame,
  // A plain-http mirror beside an https patch list, without a key to check what it serves.
  PlainMirrorRefused,
  // The update does not fit on the drive: what it needs, what is free, and where.
  DiskTooSmall,
  AnotherUpdaterRuns,
  // Why a request failed, told after the text of what failed, in brackets.
  CauseUnresolved,
  CauseUnreachable,
  CauseTimedOut,
  CauseCut,
  CauseProxy,
  CauseNotFound,
  CauseStatus,
  CauseBadAnswer,
  CauseTooLarge,
  CauseNotAnAddress,
  // Why a file could not be read or written.
  CauseDiskFull,
  CauseAccessDenied,
  CauseFileHeld,
  CauseFileHeldBy,
  CauseSystemError,
  Count
};

using TEngineTexts = TTextTable<TText>;

inline constexpr TEngineTexts kEngineTextsRu{{
    {TText::CancelledByUser, "Отменено пользователем "},
    {TText::CheckCancelledByError, "Check cancelled due to an error"},
    {TText::CheckCancelledWithReason, "Check cancelled due to an error: %s"},
    {TText::DownloadingOptions, "Downloading options..."},
    {TText::OptionsLoadFailed, "Error while loading options"},
    {TText::OptionsReadFailed, "Error while reading options"},
    {TText::LocalOptionsUnreadable, "Error while reading options: %s"},
    {TText::CheckingSelfUpdate, "Проверка на самообновление"},
    {TText::FilesNotUpdated, "One or more files could not be updated. Please check files again"},
    {TText::CheckSucceeded, "Проверка завершена успешно!"},
    {TText::FilesRemoved, "Удалено устаревших файлов: %d"},
    {TText::ProgressTitle, "Progress"},
    {TText::DownloadingUpdates, "Загрузка обновлений..."},
    {TText::UpdatesDownloadFailed, "Ошибка загрузки обновлений..."},
    {TText::UpdatesReadFailed, "Ошибка чтения обновляемого..."},
    {TText::PatchListUrlUnusable,
     "Ошибка загрузки обновлений... The patch list address is not usable: %s"},
    {TText::NoSignedList, "Ошибка загрузки обновлений... No signed patch list was received"},
    {TText::UpdatesRefused, "Ошибка чтения обновляемого... %s"},
    {TText::NoStrongHash, "The patch list gives no strong hash for %s"},
    {TText::CheckingFiles, "Проверка файлов.."},
    {TText::Checking, "Проверка %s"},
    {TText::Downloading, "Загружается %s"},
    {TText::Unpacking, "Распак-ка %s"},
    {TText::DownloadingDelta, "Загружается исправление %s"},
    {TText::Patching, "Исправляется %s"},
    {TText::CheckError, "Error while checking %s. Error code: %d"},
    {TText::DownloadError, "Error while downloading patch for %s"},
    {TText::PatchCheckError, "Error while checking patch for %s"},
    {TText::CloseGame, "Please, close running  %s to proceed"},
    {TText::PlainMirrorRefused,
     "Mirror %s not used: without a public key an https publication is fetched over https only"},
    {TText::DiskTooSmall, "Недостаточно места на диске: нужно %s, свободно %s (%s)"},
    {TText::AnotherUpdaterRuns, "Эту установку сейчас обновляет другая программа"},
    {TText::CauseUnresolved, "имя сервера не найдено"},
    {TText::CauseUnreachable, "сервер недоступен"},
    {TText::CauseTimedOut, "сервер не отвечает"},
    {TText::CauseCut, "соединение прервано"},
    {TText::CauseProxy, "ошибка прокси-сервера"},
    {TText::CauseNotFound, "на сервере нет файла (404)"},
    {TText::CauseStatus, "сервер ответил %d"},
    {TText::CauseBadAnswer, "сервер прислал неверный ответ"},
    {TText::CauseTooLarge, "сервер прислал больше, чем ожидалось"},
    {TText::CauseNotAnAddress, "неверный адрес"},
    {TText::CauseDiskFull, "на диске нет места"},
    {TText::CauseAccessDenied, "нет доступа"},
    {TText::CauseFileHeld, "файл занят другой программой"},
    {TText::CauseFileHeldBy, "файл занят программой %s"},
    {TText::CauseSystemError, "код ошибки %d"},
}};
static_assert(IsCompleteTextTable(kEngineTextsRu));

inline constexpr TEngineTexts kEngineTextsEn{{
    {TText::CancelledByUser, "Cancelled by the user"},
    {TText::CheckCancelledByError, "Check cancelled due to an error"},
    {TText::CheckCancelledWithReason, "Check cancelled due to an error: %s"},
    {TText::DownloadingOptions, "Downloading options..."},
    {TText::OptionsLoadFailed, "Error while loading options"},
    {TText::OptionsReadFailed, "Error while reading options"},
    {TText::LocalOptionsUnreadable, "Error while reading options: %s"},
    {TText::CheckingSelfUpdate, "Checking for a new updater"},
    {TText::FilesNotUpdated, "One or more files could not be updated. Please check files again"},
    {TText::CheckSucceeded, "Check completed successfully!"},
    {TText::FilesRemoved, "Outdated files removed: %d"},
    {TText::ProgressTitle, "Progress"},
    {TText::DownloadingUpdates, "Downloading updates..."},
    {TText::UpdatesDownloadFailed, "Error while downloading updates..."},
    {TText::UpdatesReadFailed, "Error while reading the update..."},
    {TText::PatchListUrlUnusable,
     "Error while downloading updates... The patch list address is not usable: %s"},
    {TText::NoSignedList, "Error while downloading updates... No signed patch list was received"},
    {TText::UpdatesRefused, "Error while reading the update... %s"},
    {TText::NoStrongHash, "The patch list gives no strong hash for %s"},
    {TText::CheckingFiles, "Checking files.."},
    {TText::Checking, "Checking %s"},
    {TText::Downloading, "Downloading %s"},
    {TText::Unpacking, "Unpacking %s"},
    {TText::DownloadingDelta, "Downloading a patch for %s"},
    {TText::Patching, "Patching %s"},
    {TText::CheckError, "Error while checking %s. Error code: %d"},
    {TText::DownloadError, "Error while downloading patch for %s"},
    {TText::PatchCheckError, "Error while checking patch for %s"},
    {TText::CloseGame, "Please, close running  %s to proceed"},
    {TText::PlainMirrorRefused,
     "Mirror %s not used: without a public key an https publication is fetched over https only"},
    {TText::DiskTooSmall, "Not enough disk space: %s needed, %s free (%s)"},
    {TText::AnotherUpdaterRuns, "Another program is updating this installation now"},
    {TText::CauseUnresolved, "the server's name could not be resolved"},
    {TText::CauseUnreachable, "the server could not be reached"},
    {TText::CauseTimedOut, "the server does not answer"},
    {TText::CauseCut, "the connection was cut"},
    {TText::CauseProxy, "the proxy failed"},
    {TText::CauseNotFound, "the server has no such file (404)"},
    {TText::CauseStatus, "the server answered %d"},
    {TText::CauseBadAnswer, "the server's answer could not be read"},
    {TText::CauseTooLarge, "the server sent more than expected"},
    {TText::CauseNotAnAddress, "the address is not usable"},
    {TText::CauseDiskFull, "the disk is full"},
    {TText::CauseAccessDenied, "access denied"},
    {TText::CauseFileHeld, "the file is held by another program"},
    {TText::CauseFileHeldBy, "the file is held by %s"},
    {TText::CauseSystemError, "error code %d"},
}};
static_assert(IsCompleteTextTable(kEngineTextsEn));

// The text `id` in `language`.
constexpr const char* EngineText(TText id, TLanguage language = TLanguage::Ru) {
  return TextOf(language == TLanguage::En ? kEngineTextsEn : kEngineTextsRu, id);
}

}  // namespace quor
