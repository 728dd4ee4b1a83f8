// Obtaining the patch map (a fresh download, or the registry copy when the list has not
// changed) and pruning the local archive cache.

#include "codec/zstd_delta.h"
#include "engine/failure_text.h"
#include "engine/file_names.h"
#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/update_engine.h"
#include "patch/patch_list.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "shell/text_utils.h"
#include "state/own_names.h"
#include "workers/scan_dir_thread.h"

namespace quor {
namespace {

// A fresh list says nothing of dates. An entry that still asks for the file the stored
// state recorded (same size, CRC-32 and strong hash) takes the date recorded with it, so a
// new publication reads only the files it changed, not the whole installation. A record
// says the file had that content when it had that size and date, whatever list asked.
void CarryRecordedDates(const TPatchMap& recorded, TPatchMap& fresh) {
  for (auto it = fresh.GetIterator(); TPatchItem* item = it.Value(); it.Next()) {
    const TPatchItem* old = recorded.GetValue(item->Original.FileName);
    if (!old || old->Original.Checksum != item->Original.Checksum ||
        old->Original.Size != item->Original.Size ||
        (item->StrongHash && old->StrongHash != item->StrongHash))
      continue;
    item->Original.FileDate = old->Original.FileDate;
  }
}

}  // namespace

// The folders the publication is served from: the patch list's own, then the mirrors
// (those that are addresses at all), each ending with '/'. An https list without a key
// to check it by is taken over https only: a plain-http mirror would let anyone on the
// way serve the list and the archives, which only TLS vouches for then. With a key every
// byte is checked against the signed list, and a plain mirror is as good as any.
std::vector<std::string> TUpdateEngine::PublicationBases() {
  std::vector<std::string> bases = {UrlBase(options_.PatchListUrl)};
  const bool tls_only = !Trust().Required() && StartsWithNoCase(options_.PatchListUrl, "https://");
  for (const std::string& mirror : options_.Mirrors) {
    if (!IsUrl(mirror)) continue;
    if (tls_only && !StartsWithNoCase(mirror, "https://")) {
      // Said once a run, whichever stage asks first.
      if (run_->RefusedMirrors.insert(mirror).second)
        host_.SetStatus(FormatText(Text(TText::PlainMirrorRefused), {mirror}));
      continue;
    }
    bases.push_back(mirror.ends_with('/') ? mirror : mirror + "/");
  }
  return bases;
}

bool TUpdateEngine::ObtainPatchList(std::string& list_url) {
  run_->FreshList = false;
  list_url = options_.PatchListUrl;
  if (!IsUrl(options_.PatchListUrl)) {
    // Without any address the program is a launcher that updates nothing; an address that
    // is none (a typing error) must not pass for that. Nor may a run that must check
    // signatures end without a signed list.
    if (!StripAsciiWhitespace(options_.PatchListUrl).empty())
      return EndFailed(TEndReason::Options,
                       FormatText(Text(TText::PatchListUrlUnusable), {options_.PatchListUrl}));
    if (Trust().Required()) return EndFailed(TEndReason::Signature, Text(TText::NoSignedList));
    return true;
  }
  const TInstallationState state = StoredState();
  // The stored list's sizes and dates were recorded for one folder; on another (the
  // console updater's --home) they say nothing: the list is fetched afresh, every file
  // looked at without them, and what the run stores is then this folder's.
  const bool records_ours = options_.RecordsHome() == options_.HomeDir();
  host_.SetStatus(Text(TText::DownloadingUpdates));
  if (!records_ours ||
      ((options_.IsFullCheckDue() || ForceFullCheck) && options_.ReloadPatchList()))
    run_->SinceDate = 0;
  // A registry copy that cannot be read (or, signed, cannot be trusted) is dropped, and
  // the list fetched again whatever its date.
  const TPublicationTrust trust = Trust();
  for (bool retried = false;; retried = true) {
    // The first address that answers gives the list; every archive is then checked
    // against it, wherever it comes from.
    TDocument list;
    // When every address fails, the player is told the most telling reason: a connection
    // that could not be secured is never hidden behind a later mirror's 404.
    TDownloadFailure telling;
    for (const std::string& address : PublicationBases()) {
      list_url = address + LastUrlSegment(options_.PatchListUrl);
      // A large list is far smaller compressed; its signature covers it inflated.
      list = DownloadDocument(list_url, run_->SinceDate, kLargeDocumentDeadlineMs,
                              TDownloadThread::kMaxMemoryBody, /*accept_gzip=*/true);
      telling = MoreTelling(telling, list.Failure);
      if (cancelled_ ||
          (list.Result != TDownloadResult::Failed && list.Result != TDownloadResult::Interrupted))
        break;
    }
    run_->SinceDate = list.LastModified;
    host_.SetStatus("");
    host_.ProcessPendingMessages();

    if (list.Result == TDownloadResult::Done) {
      if (!TakeDownloadedList(list_url, trust, state, records_ours)) return false;
    } else if (list.Result == TDownloadResult::Failed ||
               list.Result == TDownloadResult::Interrupted) {
      if (!cancelled_)
        return EndFailed(DownloadReason(telling),
                         WithCause(Text(TText::UpdatesDownloadFailed),
                                   DownloadCause(telling, options_.Language)));
    } else {
      // Not modified, or cancelled. A stored list that cannot stand in (none for this
      // state, or one this updater did not leave here) makes the run fetch the list whole.
      const bool stands_in = state.Exists() && records_ours && TakeStoredList(trust, state);
      if (!stands_in && list.Result == TDownloadResult::NotModified && !retried && !cancelled_) {
        run_->SinceDate = 0;
        continue;
      }
    }
    break;
  }
  run_->Buffer.Clear();
  if (trust.Required() && !run_->ListTerms && !cancelled_)
    return EndFailed(TEndReason::Signature, Text(TText::NoSignedList));
  return true;
}

// The list that arrived, in the run's buffer: checked against its signature, read, and
// given the sizes and dates recorded for the entries that still ask for the same content.
// False when the run was ended.
bool TUpdateEngine::TakeDownloadedList(const std::string& list_url, const TPublicationTrust& trust,
                                       const TInstallationState& state, bool records_ours) {
  if (!AcceptSignedList(list_url)) return false;
  try {
    run_->PatchMap.ClearAndFreeValues();
    ReadPatchList(run_->Buffer.View(), run_->PatchMap);
  } catch (const std::exception&) {
    return EndFailed(TEndReason::PatchList, Text(TText::UpdatesReadFailed));
  }
  if (run_->ListTerms) {
    if (const TPatchItem* item = EntryWithoutStrongHash(run_->PatchMap)) {
      return EndFailed(
          TEndReason::Signature,
          FormatText(Text(TText::UpdatesRefused),
                     {FormatText(Text(TText::NoStrongHash), {item->Original.FileName})}));
    }
    // Accepted: no older list is taken from now on.
    if (!DryRun) trust.RecordAccepted(TSignedKind::PatchList, run_->ListTerms->Serial);
  }
  run_->FreshList = true;
  if (state.Exists() && records_ours) {
    TPatchMap recorded;
    try {
      // Only what this updater left for this folder: dates made up elsewhere would have
      // files taken as intact unread, and names made up would have files deleted.
      if (state.LoadVouchedList(recorded)) {
        CarryRecordedDates(recorded, run_->PatchMap);
        NoteDroppedFiles(recorded, trust);
      }
    } catch (const std::exception&) {
      // A damaged record carries nothing: those files are read, and none is removed.
      run_->Dropped.clear();
    }
  }
  return true;
}

// Not modified, or cancelled: the stored copy stands in for the list when it is the one
// this updater left for this folder (the home folder's marker holds its digest), and with
// signed publications only when it is the list accepted last, still unexpired. False when
// it cannot: the copy is dropped, and the map stays empty.
bool TUpdateEngine::TakeStoredList(const TPublicationTrust& trust,
                                   const TInstallationState& state) {
  bool usable = true;
  try {
    usable = state.LoadVouchedList(run_->PatchMap);
    if (usable && trust.Required()) {
      run_->ListTerms = trust.AcceptedCache(run_->PatchMap);
      usable = run_->ListTerms.has_value();
    }
  } catch (const std::exception&) {
    usable = false;
  }
  if (!usable) {
    run_->PatchMap.ClearAndFreeValues();
    if (!DryRun) state.ClearPatchListCache();
  }
  return usable;
}

// What the check loop works with, once the list is known: where archives come from and
// go to, the game's path, the records of partial archives.
void TUpdateEngine::PrepareRun(const std::string& list_url) {
  run_->Processed = 0;
  run_->Total = static_cast<int64_t>(run_->PatchMap.Count());
  run_->Changed = false;
  // Archives come first from where the list came, then from the other addresses in order.
  run_->ArchiveBases = {UrlBase(list_url)};
  for (const std::string& base : PublicationBases()) {
    if (base != run_->ArchiveBases.front()) run_->ArchiveBases.push_back(base);
  }
  run_->GamePath = options_.HomeDir() + options_.RunProgram;
  run_->ArchiveFolder = options_.HomeDir();
  run_->ArchivePrefix.clear();
  run_->PartRecords = StoredState().PartRecords(options_.HomeDir());

  if (const std::string folder = ArchiveCachePrefix(options_.Uid);
      options_.UseLocalCache() && !folder.empty()) {
    // Made below the home folder without following links: a link planted in the cache's
    // place would otherwise have archives written, and pruned, elsewhere.
    const std::string cache = std::string(kCacheFolderName) + "\\";
    for (const std::string& relative : {cache, folder}) {
      if (DryRun) break;  // a dry run makes no folder; archives already kept still count
      const TContainedPath path{options_.HomeDir(), relative};
      CreateFolders(path);
      SetHiddenFolder(path);
    }
    const TContainedPath path{options_.HomeDir(), folder};
    if (!RunsThroughLink(path.WithSuffix("x")) && DirectoryExists(path.Full())) {
      run_->ArchivePrefix = folder;
      run_->ArchiveFolder = path.Full();
    }
  }
}

bool TUpdateEngine::AcceptSignedList(const std::string& url) {
  run_->ListTerms.reset();
  const TPublicationTrust trust = Trust();
  if (!trust.Required()) return true;
  const std::optional<std::string> signature = DownloadSignature(url);
  if (cancelled_) return EndRun(TRunEnd::Cancelled, Text(TText::CancelledByUser));
  const TSignatureCheck check = trust.Check(run_->Buffer.View(), signature, TSignedKind::PatchList);
  if (check.Verdict != TSignatureVerdict::Valid) {
    return EndFailed(TEndReason::Signature,
                     FormatText(Text(TText::UpdatesRefused),
                                {SignatureProblem(TSignedKind::PatchList, check.Verdict)}));
  }
  run_->ListTerms = check.Terms;
  return true;
}

void TUpdateEngine::PruneArchiveCache() {
  if (!run_->FreshList || run_->ArchivePrefix.empty()) return;
  const std::string& home = options_.HomeDir();
  const auto remove = [&](const TFileItem& file) {
    std::string relative = run_->ArchivePrefix + file.FileName;
    RemoveFile(TContainedPath{home, relative});
    // Remove the folders the deletion emptied, up to (not including) the cache folder.
    for (;;) {
      const size_t separator = relative.find_last_of("\\/");
      if (separator == std::string::npos || separator + 1 <= run_->ArchivePrefix.size()) break;
      relative.resize(separator);
      if (!RemoveEmptyFolder(TContainedPath{home, relative})) break;
    }
  };
  // The search never walks through a link, so every file found lies below the cache.
  // Archives of files no longer listed go; whole deltas all go (a run removes the ones it
  // applies; one left by a killed run is of no use to a later one).
  for (const std::string& suffix : {std::string(kArchiveSuffix), std::string(kDeltaSuffix)}) {
    TFileMap found;
    {
      TScanDirThread scan(run_->ArchiveFolder, "*" + suffix, true, found, dispatcher_);
      scan.WaitProcessingMessages();
    }
    for (auto it = found.GetIterator(); const TFileItem* file = it.Value(); it.Next()) {
      if (suffix == kArchiveSuffix && run_->PatchMap.GetValue(StripExtension(file->FileName)))
        continue;
      remove(*file);
    }
    found.ClearAndFreeValues();
  }
}

}  // namespace quor
