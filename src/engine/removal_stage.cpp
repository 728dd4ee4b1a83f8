// Files the operator removed from the publication go from the players' disks too: a file
// that the installation's last list named and the new list does not is deleted once every
// listed file is in place. Only what the updater itself put there goes, and only as it
// left it: a file no list ever named (saves, settings, screenshots) is never looked at,
// and one the player has changed since stays.
//
// No journal entry is needed: each deletion is one step, made after the new files are all
// in place and before the new list is stored. A run killed in between still has the old
// list stored, and the next run finds the same files dropped and deletes what is left.

#include "engine/messages.h"
#include "engine/run_state.h"
#include "engine/update_engine.h"
#include "shell/contained_path.h"
#include "shell/file_utils.h"
#include "workers/checksum_thread.h"

namespace quor {

void TUpdateEngine::NoteDroppedFiles(const TPatchMap& recorded, const TPublicationTrust& trust) {
  run_->Dropped.clear();
  if (options_.KeepRemoved) return;
  // With signed publications the stored names count only when they are the accepted
  // list's: the stored state is writable by any program of the user, and must not be able
  // to name files for the updater to delete.
  if (trust.Required() && !trust.AcceptedCache(recorded)) return;
  for (auto it = recorded.GetIterator(); const TPatchItem* item = it.Value(); it.Next()) {
    const std::string& name = item->Original.FileName;
    if (run_->PatchMap.GetValue(name) || options_.IsSoftChecked(name)) continue;
    run_->Dropped.push_back(item->Original);
  }
}

void TUpdateEngine::RemoveDroppedFiles() {
  if (!run_ || cancelled_) return;
  const std::string& home = options_.HomeDir();
  for (const TFileItem& dropped : run_->Dropped) {
    if (cancelled_) return;
    const TContainedPath path{home, dropped.FileName};
    const TFileSizeAndDate look = GetFileSizeAndDosDate(path.Full());
    if (look.Size < 0 || look.Size != dropped.Size || RunsThroughLink(path)) continue;
    // As the updater left it: by the date it recorded, or else by its content.
    bool as_left = dropped.FileDate != 0 && look.DosDate == dropped.FileDate;
    if (!as_left) {
      TChecksumThread checksum(path, dispatcher_);
      checksum.CancelEvent = &cancel_event_;
      checksum.WaitProcessingMessages();
      as_left = checksum.Failure.Kind == TFileFault::None && !cancelled_ &&
                checksum.Checksum == dropped.Checksum;
    }
    if (!as_left) continue;
    if (RemoveFile(path)) {
      ++run_->Transfer.Removed;
    } else if (GetFileSize64(path.Full()) >= 0) {
      // Held by another program, or refused: the run says so, as for a file it could not
      // put in place.
      run_->NotUpdated.push_back(dropped.FileName);
    }
  }
}

}  // namespace quor
