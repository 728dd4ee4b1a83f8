#include "json_progress.h"

#include <cmath>
#include <string_view>

#include "pack_json.h"

namespace quor::pack {

TJsonProgress::TJsonProgress(std::ostream& out, TNow now) : out_(out), now_(now) {}

bool TJsonProgress::Due(const char* stage, bool last) {
  const TClock::time_point now = now_();
  const bool new_stage = stage_ == nullptr || std::string_view(stage_) != stage;
  if (!new_stage && !last && now - last_written_ < kEvery) return false;
  stage_ = stage;
  last_written_ = now;
  return true;
}

void TJsonProgress::operator()(const TPackProgress& progress) {
  const char* stage = progress.Stage == TPackStage::Deltas ? "deltas" : "files";
  const bool new_stage = stage_ == nullptr || std::string_view(stage_) != stage;
  if (new_stage) {
    rate_.Restart(progress.BytesDone, now_());
  } else {
    rate_.Add(progress.BytesDone, now_());
  }
  const bool last = progress.Event == TPackProgress::TEvent::FileDone &&
                    progress.FilesDone == progress.FilesTotal;
  if (!Due(stage, last)) return;
  TPackProgressFacts facts;
  facts.Stage = stage;
  facts.File = progress.Name;
  facts.FilesDone = static_cast<int64_t>(progress.FilesDone);
  facts.FilesTotal = static_cast<int64_t>(progress.FilesTotal);
  facts.BytesDone = progress.BytesDone;
  facts.BytesTotal = progress.BytesTotal;
  if (rate_.PerSecond() > 0) {
    facts.Rate = std::llround(rate_.PerSecond());
    facts.SecondsLeft = rate_.SecondsLeft(progress.BytesTotal);
  }
  out_ << ProgressJson(facts).Line() << std::flush;
}

void TJsonProgress::Step(const std::string& name) {
  ++steps_;
  if (!Due("publish", false)) return;
  TPackProgressFacts facts;
  facts.Stage = "publish";
  facts.File = name;
  facts.FilesDone = steps_;
  out_ << ProgressJson(facts).Line() << std::flush;
}

}  // namespace quor::pack
