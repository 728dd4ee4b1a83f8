#pragma once
// What an update run needs of the program that hosts it: the window, the console
// updater, or a test. The run calls these on the main thread only. The run tells how far
// it is in the units of its work; each host scales that to what it draws, and decides
// what its own controls allow.

#include <cstdint>
#include <string>

#include "shell/progress.h"

namespace quor {

enum class TRetryAnswer { Retry, Cancel, TimedOut };

// What an update will do, known before it writes anything.
struct TRunPlan {
  int64_t Files = 0;       // files it replaces or installs
  int64_t FetchBytes = 0;  // bytes it downloads (archives and deltas as they are on the wire)
  // The most the drive of Folder will hold beyond today's while the run works, and what it
  // has free; -1 free when not known (then nothing is refused for room).
  int64_t NeededBytes = 0;
  int64_t FreeBytes = -1;
  std::string Folder;
  bool Fits = true;
};

// How the last run ended. Locked: another updater was working on this installation, so
// this run did nothing.
// Previewed: a dry run that decided every file and showed the plan, and changed nothing.
enum class TRunEnd { None, Success, Failed, Cancelled, HandedOver, Locked, Previewed };

class TUpdateHost {
 public:
  virtual ~TUpdateHost() = default;

  // The status line.
  virtual void SetStatus(const std::string& text) = 0;

  // How finely the host shows the progress of a piece of work (at least 1). Asked at the
  // start of each run: in between the start and the end of a piece of work, the run
  // passes its progress on only when it has moved by a ProgressSteps()-th of its total
  // (by ScaleProgress), so a host that shows fewer steps gets fewer reports.
  virtual int ProgressSteps() const = 0;
  // The piece of work under way (the options document, the patch list, a download, a
  // file read, an unpacking), in the worker's units, bytes as a rule. Each piece runs
  // from done 0 to done = total; kAllDone at the end of a run that ended well, {} when
  // the run resets it.
  virtual void SetFileProgress(const TProgressCount& file) = 0;
  // How far the run is: after each item of the patch list, when the file check starts
  // (nothing done yet) and when a run ends (Complete when it ended well, nothing done
  // otherwise).
  virtual void SetRunProgress(const TRunProgress& run) = 0;

  // A Retry/Cancel question with an error icon; `timeout_ms` > 0 gives up after that time
  // and answers TimedOut.
  virtual TRetryAnswer AskRetryCancel(const std::string& text, int timeout_ms) = 0;
  // At the successful end of a run: a host whose window is hidden in the tray shows the
  // balloon; others may ignore it.
  virtual void NotifyHidden(const std::string& title, const std::string& text) = 0;
  // Asks the news pane to show the (encoded) address, unless it already shows a page.
  virtual void NavigateNews(const std::string& url) = 0;

  // The update's plan, once every file is decided and before anything is fetched. When it
  // does not fit (Fits false) the run ends next, having written nothing.
  virtual void PlanReady(const TRunPlan& plan) { (void)plan; }

  // The run has begun its work: it is busy until RunEnded.
  virtual void RunStarted() = 0;
  // The run has ended, `end` says how; it is no longer busy. Every run ends so, also one
  // that ended before RunStarted (cancelled at once, or locked out by another updater).
  virtual void RunEnded(TRunEnd end) = 0;

  // Closes the window after the hand-over to a new executable.
  virtual void CloseWindow() = 0;
  // Lets pending window messages run.
  virtual void ProcessPendingMessages() = 0;
};

}  // namespace quor
