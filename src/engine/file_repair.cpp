#include "engine/file_repair.h"

#include <stdexcept>

namespace quor {

const char* RepairStateName(TRepairState state) {
  switch (state) {
    case TRepairState::Queued:
      return "queued";
    case TRepairState::Fetching:
      return "fetching";
    case TRepairState::Verifying:
      return "verifying";
    case TRepairState::WaitingForGame:
      return "waiting for the game";
    case TRepairState::Unpacking:
      return "unpacking";
    case TRepairState::Unpacked:
      return "unpacked";
    case TRepairState::Committed:
      return "committed";
    case TRepairState::FellBack:
      return "fell back";
    case TRepairState::NotUpdated:
      return "not updated";
    case TRepairState::Failed:
      return "failed";
    case TRepairState::Dropped:
      return "dropped";
  }
  return "?";
}

bool MayMove(TRepairState from, TRepairState to) {
  using enum TRepairState;
  // The ends: nothing follows them.
  if (from == Committed || from == NotUpdated || from == Failed || from == Dropped) return false;
  // Whatever has not ended may end the run or be left by it.
  if (to == Failed || to == Dropped) return true;
  switch (from) {
    case Queued:
      return to == Fetching || to == Verifying;
    case Fetching:
      // Another source, or the player's Retry, fetches again.
      return to == Fetching || to == Verifying || to == FellBack;
    case Verifying:
      // An archive that came pipelined and does not match is fetched again, alone.
      return to == WaitingForGame || to == FellBack || to == Fetching;
    case WaitingForGame:
      return to == Unpacking;
    case Unpacking:
      return to == Unpacked || to == FellBack;
    case Unpacked:
      return to == Committed || to == NotUpdated;
    case FellBack:
      // The whole archive: at hand in the cache, or fetched.
      return to == Queued || to == Verifying;
    case Committed:
    case NotUpdated:
    case Failed:
    case Dropped:
      break;
  }
  return false;
}

void TFileRepair::MoveTo(TRepairState next) {
  if (!MayMove(state_, next)) {
    throw std::logic_error(std::string("A repair cannot go from ") + RepairStateName(state_) +
                           " to " + RepairStateName(next));
  }
  state_ = next;
}

bool TFileRepair::HoldsConnectionOrPart() const {
  return Download && (!Download->DoneEvent.IsSet() || Download->PartLeft.has_value());
}

}  // namespace quor
