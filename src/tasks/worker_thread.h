#pragma once
// Workers: slow steps of an update run (checksums, downloads, unpacking, folder scans)
// run on a thread of their own while the main thread waits for them and keeps
// dispatching. Calling order, always the same:
//   construct -> set CancelEvent / OnProgress -> WaitProcessingMessages -> read results
//   -> destroy.
// The work starts at WaitProcessingMessages (or an explicit Start), after the caller has
// set what the work reads, on a thread of a shared pool (or, for a work that waits on
// others most of its time, wherever it is served: see Launch); destroying a worker waits
// until its work has ended.
//
// A worker is declared in two parts: its work (a class derived from TCommonThread, with a
// protected destructor) and the worker proper, TWorker<work>, the only form that can be
// made. TWorker's destructor waits for the thread before any member of the work is
// destroyed, so a new worker cannot forget to.

#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <string>
#include <type_traits>

#include "tasks/dispatcher.h"
#include "tasks/event.h"

namespace quor {

// (name, done, total): what the worker is busy with and how far it is; total is 0 while
// unknown. Called on the worker's thread; the result is ignored.
using TProgressCallback = std::function<bool(const std::string& name, int64_t done, int64_t total)>;

class TWaitingThread {
 public:
  virtual ~TWaitingThread();
  TWaitingThread(const TWaitingThread&) = delete;
  TWaitingThread& operator=(const TWaitingThread&) = delete;

  // Starts the thread; later calls do nothing.
  void Start();
  // Main thread: starts the thread if needed and waits for DoneEvent, running what
  // reaches the main thread meanwhile.
  void WaitProcessingMessages();

  // Set once, as the last step of the thread body.
  TEvent DoneEvent;

 protected:
  explicit TWaitingThread(TMainThreadDispatcher& dispatcher) : dispatcher_(dispatcher) {}
  // The thread body; it must set DoneEvent last.
  virtual void Execute() = 0;
  // Starts the work: by default Execute on a thread of the pool. A work that runs
  // elsewhere sets DoneEvent as its last step there and then calls `ended`, touching
  // nothing of itself after that.
  virtual void Launch(std::function<void()> ended);
  TMainThreadDispatcher& Dispatcher() const { return dispatcher_; }
  // Waits until the thread body has returned; TWorker calls it first thing in its
  // destructor, so the thread never runs into a half-destroyed object.
  void Join();

 private:
  TMainThreadDispatcher& dispatcher_;
  std::future<void> finished_;  // valid once started; ready when the body has returned
};

class TCommonThread : public TWaitingThread {
 public:
  // The failure that ended DoWork (anything derived from std::exception), or none.
  std::exception_ptr Error;
  // Owned by the caller; tested, never changed.
  const TEvent* CancelEvent = nullptr;
  TProgressCallback OnProgress;

  bool IsCancelled() const { return CancelEvent && CancelEvent->IsSet(); }
  // The text of Error, empty when it is not set.
  std::string ErrorMessage() const;

 protected:
  explicit TCommonThread(TMainThreadDispatcher& dispatcher = MainDispatcher())
      : TWaitingThread(dispatcher) {}
  void Execute() final;
  virtual void DoWork() = 0;
  // Runs `last_step` of the work, records what it throws in Error, and sets DoneEvent.
  void Finish(const std::function<void()>& last_step);
  void Progress(const std::string& name, int64_t done, int64_t total) const {
    if (OnProgress) OnProgress(name, done, total);
  }
};

// The one form in which a work is made and destroyed (see above).
template <class TWork>
class TWorker final : public TWork {
 public:
  static_assert(std::is_base_of_v<TWaitingThread, TWork>);
  static_assert(!std::is_destructible_v<TWork>,
                "a work's destructor is protected, so the work only exists inside TWorker");

  using TWork::TWork;
  ~TWorker() override { this->Join(); }
};

}  // namespace quor
