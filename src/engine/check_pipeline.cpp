#include "engine/check_pipeline.h"

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "net/http_url.h"
#include "workers/checksum_thread.h"

namespace quor {
namespace {

// Below this many files helper threads for the looks cost more than they save.
constexpr size_t kLooksWorthAHelper = 256;

// Sets one event when any of the watched ones is set.
class TEventRelay final : public TEventWatcher {
 public:
  explicit TEventRelay(TEvent& target) : target_(target) {}
  void EventSignalled() override { target_.Set(); }

 private:
  TEvent& target_;
};

}  // namespace

TCheckPipeline::TCheckPipeline(const TSetup& setup, TEvent& cancel, TProgressReporter& reporter,
                               TMainThreadDispatcher& dispatcher, TAnnounce announce)
    : home_(setup.Home),
      order_(*setup.Order),
      cancel_(cancel),
      reporter_(reporter),
      dispatcher_(dispatcher),
      announce_(std::move(announce)),
      connections_(std::max<size_t>(setup.Connections, 1)),
      delta_budget_(setup.DeltaMemory) {
  // A cancel stops the downloads at once.
  cancel_relay_ = std::make_unique<TEventRelay>(download_stop_);
  cancel_watch_ = std::make_unique<TScopedEventWatch>(&cancel_, cancel_relay_.get());
  if (cancel_.IsSet()) download_stop_.Set();
  const std::vector<TPatchItem*>& order = order_;
  if (setup.FullCheck) {
    // Every file is read: the next ones are read on the spare cores meanwhile. Files
    // that are only looked at, never read, are left out.
    std::vector<const TPatchItem*> items;
    for (const TPatchItem* item : order) {
      if (!setup.IsSoftChecked(item->Original.FileName)) items.push_back(item);
    }
    // Two readers per core: one reads while the other opens its next file.
    const size_t readers = 2 * CoresToUse();
    read_ahead_ = std::make_unique<TChecksumReadAhead>(std::move(items), home_, cancel_, reporter_,
                                                       readers, CoresToUse());
  } else {
    // Most files are only looked at, a folder at a time: the spare cores list the folders
    // ahead of the loop.
    const size_t helpers = order.size() >= kLooksWorthAHelper ? CoresToUse() - 1 : 0;
    folder_looks_ = std::make_unique<TFolderLooks>(
        std::vector<const TPatchItem*>(order.begin(), order.end()), home_, helpers);
  }
}

// Whoever ends the run settles the unpackings first; what is left here (a run that threw)
// ends as the workers' own destructors wait for them.
TCheckPipeline::~TCheckPipeline() = default;

// Asked once: the system reads it from files every time.
size_t TCheckPipeline::CoresToUse() {
  static const size_t cores = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  return cores;
}

TFileSizeAndDate TCheckPipeline::Look(const TPatchItem& item) {
  return folder_looks_ ? folder_looks_->Take(item) : LookAtFile({home_, item.Original.FileName});
}

std::span<TPatchItem* const> TCheckPipeline::FilesAfter(const TPatchItem& item) const {
  if (places_.empty()) {
    places_.reserve(order_.size());
    for (size_t i = 0; i < order_.size(); ++i) places_.emplace(order_[i], i);
  }
  const auto found = places_.find(&item);
  return std::span<TPatchItem* const>(order_).subspan(found == places_.end() ? order_.size()
                                                                             : found->second + 1);
}

TLocalChecksum TCheckPipeline::Checksum(const TPatchItem& item, const TFileSizeAndDate& look) {
  if (read_ahead_) {
    if (TChecksumReadAhead::TResult* ahead = read_ahead_->Take(item)) {
      ahead->Gate.Open();
      dispatcher_.WaitProcessingMessages(ahead->Done);
      // A file that was missing when its turn came but is there now, one the readers
      // stopped at, or one that changed since it was read, is read below: the date the
      // loop records must be that of the content checked.
      if (!ahead->Missing && !ahead->Stopped && ahead->StillMatches(look))
        return {ahead->Checksum, ahead->Failure};
    }
  }
  TChecksumThread checksum(TContainedPath{home_, item.Original.FileName}, dispatcher_);
  checksum.CancelEvent = &cancel_;
  checksum.OnProgress = reporter_.Callback();
  checksum.WaitProcessingMessages();
  return {checksum.Checksum, checksum.Failure};
}

void TCheckPipeline::StopAhead() {
  if (!read_ahead_) return;
  // Checksums read ahead stop within a block.
  read_ahead_->Stop();
  dispatcher_.WaitProcessingMessages(read_ahead_->Stopped());
}

void TCheckPipeline::QueueRepair(std::unique_ptr<TFileRepair> repair) {
  reserved_disk_ += repair->Reserved;
  if (repair->Download) {
    repair->MoveTo(TRepairState::Fetching);
    repair->Download->Start();
  }
  repairs_.push_back(std::move(repair));
}

size_t TCheckPipeline::Streaming() const {
  return static_cast<size_t>(
      std::count_if(repairs_.begin(), repairs_.end(),
                    [](const auto& repair) { return repair->Streamed != nullptr; }));
}

bool TCheckPipeline::RepairsFull() const {
  if (repairs_.size() >= kMaxWaitingRepairs) return true;
  // A partial archive left counts as a connection, so at most N of them exist.
  size_t parts_left = 0;
  const TDownloadThread* newest = nullptr;
  for (const auto& repair : repairs_) {
    if (!repair->Download) continue;
    newest = repair->Download.get();
    if (newest->DoneEvent.IsSet() && newest->PartLeft) ++parts_left;
  }
  if (parts_left >= connections_) return true;
  // The session places downloads by its own rule (a short one behind others on a line,
  // any other on a connection of its own, nothing behind others through a plain-HTTP
  // proxy) and bounds those that wait: it says whether the next one, to the server of the
  // last, has room.
  return newest && newest->Session &&
         !newest->Session->HasRoom(PercentEncodeUrl(newest->Url), /*short_answer=*/true);
}

bool TCheckPipeline::OldestRepairReady() const {
  if (repairs_.empty()) return false;
  const TFileRepair& oldest = *repairs_.front();
  return !oldest.Download || oldest.Download->DoneEvent.IsSet();
}

void TCheckPipeline::WaitForProgress() {
  std::vector<const TEvent*> running;
  for (const auto& repair : repairs_) {
    if (repair->Download && !repair->Download->DoneEvent.IsSet())
      running.push_back(&repair->Download->DoneEvent);
  }
  for (const auto& swap : unpacking_) {
    if (!swap->Unpack->DoneEvent.IsSet()) running.push_back(&swap->Unpack->DoneEvent);
  }
  if (running.empty() || OldestRepairTakesNoWait()) return;
  // The bar shows what the oldest repair waits for.
  TProgressGate* followed = nullptr;
  const TEvent* followed_done = nullptr;
  if (!OldestRepairReady()) {
    followed = repairs_.front()->Gate.get();
    followed_done = &repairs_.front()->Download->DoneEvent;
  } else if (!unpacking_.empty()) {
    announce_(unpacking_.front()->Display);
    followed = unpacking_.front()->Gate.get();
    followed_done = &unpacking_.front()->Unpack->DoneEvent;
  }
  if (followed) followed->Open();
  TEvent one_done;
  TEventRelay relay(one_done);
  std::vector<std::unique_ptr<TScopedEventWatch>> watches;
  for (const TEvent* done : running)
    watches.push_back(std::make_unique<TScopedEventWatch>(done, &relay));
  // One may have ended before its watch was in place.
  if (std::none_of(running.begin(), running.end(),
                   [](const TEvent* done) { return done->IsSet(); }))
    dispatcher_.WaitProcessingMessages(one_done);
  // When something else ended first, the loop goes back to its own work: the bar is its
  // again until it waits once more.
  if (followed && !followed_done->IsSet()) followed->Close();
}

std::unique_ptr<TFileRepair> TCheckPipeline::TakeOldestRepair() {
  if (repairs_.empty()) return nullptr;
  std::unique_ptr<TFileRepair> repair = std::move(repairs_.front());
  repairs_.pop_front();
  reserved_disk_ -= repair->Reserved;
  return repair;
}

std::deque<std::unique_ptr<TFileRepair>> TCheckPipeline::DropRepairs() {
  download_stop_.Set();
  for (const auto& repair : repairs_) {
    if (repair->Download) repair->Download->WaitProcessingMessages();
    reserved_disk_ -= repair->Reserved;
  }
  return std::exchange(repairs_, {});
}

void TCheckPipeline::StartUnpack(std::unique_ptr<TFileRepair> repair) {
  repair->Unpack->Start();
  reserved_disk_ += repair->Reserved;
  delta_memory_ += repair->DeltaMemory;
  peak_delta_memory_ = std::max(peak_delta_memory_, delta_memory_);
  unpacking_.push_back(std::move(repair));
}

bool TCheckPipeline::OverDeltaBudget(const TFileRepair& repair) const {
  return repair.DeltaMemory > 0 && delta_memory_ > 0 &&
         delta_memory_ + repair.DeltaMemory > delta_budget_;
}

std::unique_ptr<TFileRepair> TCheckPipeline::TakeUnpacking(
    std::deque<std::unique_ptr<TFileRepair>>::iterator at) {
  std::unique_ptr<TFileRepair> repair = std::move(*at);
  unpacking_.erase(at);
  delta_memory_ -= repair->DeltaMemory;
  reserved_disk_ -= repair->Reserved;
  return repair;
}

bool TCheckPipeline::UnpackSlotReady() const {
  return !Full() || std::any_of(unpacking_.begin(), unpacking_.end(),
                                [](const auto& swap) { return swap->Unpack->DoneEvent.IsSet(); });
}

std::unique_ptr<TFileRepair> TCheckPipeline::TakeFinished() {
  const auto first_done = [&] {
    return std::find_if(unpacking_.begin(), unpacking_.end(),
                        [](const auto& swap) { return swap->Unpack->DoneEvent.IsSet(); });
  };
  if (first_done() == unpacking_.end()) {
    TFileRepair& oldest = *unpacking_.front();
    announce_(oldest.Display);
    oldest.Gate->Open();
    TEvent any_done;
    TEventRelay relay(any_done);
    std::vector<std::unique_ptr<TScopedEventWatch>> watches;
    for (const auto& swap : unpacking_)
      watches.push_back(std::make_unique<TScopedEventWatch>(&swap->Unpack->DoneEvent, &relay));
    if (first_done() == unpacking_.end()) dispatcher_.WaitProcessingMessages(any_done);
    // When a later file ended first, the loop goes back to its own work: the bar is its
    // again until it waits for the oldest once more.
    if (!oldest.Unpack->DoneEvent.IsSet()) oldest.Gate->Close();
  }
  return TakeUnpacking(first_done());
}

std::unique_ptr<TFileRepair> TCheckPipeline::TakeOldest() {
  if (unpacking_.empty()) return nullptr;
  return TakeUnpacking(unpacking_.begin());
}

std::unique_ptr<TFileRepair> TCheckPipeline::TakeFirst(
    const std::function<bool(const TFileRepair&)>& matches) {
  const auto found = std::find_if(unpacking_.begin(), unpacking_.end(),
                                  [&](const auto& swap) { return matches(*swap); });
  if (found == unpacking_.end()) return nullptr;
  return TakeUnpacking(found);
}

}  // namespace quor
