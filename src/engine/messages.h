#pragma once
// Texts the update run shows. The Russian ones are the player's; a few are English.
// Placeholders ("%s", "%d") are filled by FormatText (shell/text_utils.h).

namespace quor {

inline constexpr const char* kTextCancelledByUser = "Отменено пользователем ";
inline constexpr const char* kTextCheckCancelledByError = "Check cancelled due to an error";
inline constexpr const char* kTextCheckCancelledWithReason = "Check cancelled due to an error: %s";
inline constexpr const char* kTextDownloadingOptions = "Downloading options...";
inline constexpr const char* kTextOptionsLoadFailed = "Error while loading options";
inline constexpr const char* kTextOptionsReadFailed = "Error while reading options";
// The program's own options document exists but cannot be read: why.
inline constexpr const char* kTextLocalOptionsUnreadable = "Error while reading options: %s";
inline constexpr const char* kTextCheckingSelfUpdate = "Проверка на самообновление";
inline constexpr const char* kTextFilesNotUpdated =
    "One or more files could not be updated. Please check files again";
inline constexpr const char* kTextCheckSucceeded = "Проверка завершена успешно!";
// Follows kTextCheckSucceeded when files the publication no longer lists were deleted.
inline constexpr const char* kTextFilesRemoved = "Удалено устаревших файлов: %d";
// The title of the note a hidden window shows at the end of a successful run.
inline constexpr const char* kTextProgressTitle = "Progress";
inline constexpr const char* kTextDownloadingUpdates = "Загрузка обновлений...";
inline constexpr const char* kTextUpdatesDownloadFailed = "Ошибка загрузки обновлений...";
inline constexpr const char* kTextUpdatesReadFailed = "Ошибка чтения обновляемого...";
// A <patchlist> that is set but is no address the updater can fetch.
inline constexpr const char* kTextPatchListUrlUnusable =
    "Ошибка загрузки обновлений... The patch list address is not usable: %s";
// Publications must be signed, and the run has no signed list to check files against.
inline constexpr const char* kTextNoSignedList =
    "Ошибка загрузки обновлений... No signed patch list was received";
// A patch list refused by the signature checks: the reason follows.
inline constexpr const char* kTextUpdatesRefused = "Ошибка чтения обновляемого... %s";
inline constexpr const char* kTextNoStrongHash = "The patch list gives no strong hash for %s";
inline constexpr const char* kTextCheckingFiles = "Проверка файлов..";
inline constexpr const char* kTextChecking = "Проверка %s";
inline constexpr const char* kTextDownloading = "Загружается %s";
inline constexpr const char* kTextUnpacking = "Распак-ка %s";
// A delta instead of the whole archive: its download, then its application.
inline constexpr const char* kTextDownloadingDelta = "Загружается исправление %s";
inline constexpr const char* kTextPatching = "Исправляется %s";
inline constexpr const char* kTextCheckError = "Error while checking %s. Error code: %d";
inline constexpr const char* kTextDownloadError = "Error while downloading patch for %s";
inline constexpr const char* kTextPatchCheckError = "Error while checking patch for %s";
inline constexpr const char* kTextCloseGame = "Please, close running  %s to proceed";
// A plain-http mirror beside an https patch list, without a key to check what it serves.
inline constexpr const char* kTextPlainMirrorRefused =
    "Mirror %s not used: without a public key an https publication is fetched over https only";
// The update does not fit on the drive: what it needs, what is free, and where.
inline constexpr const char* kTextDiskTooSmall =
    "Недостаточно места на диске: нужно %s, свободно %s (%s)";
inline constexpr const char* kTextAnotherUpdaterRuns =
    "Эту установку сейчас обновляет другая программа";

}  // namespace quor
