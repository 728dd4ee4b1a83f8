#pragma once
// Workers: slow steps of an update run (checksums, downloads, unpacking, folder scans)
// run on a thread of their own while the main thread waits for them and keeps
// dispatching. Calling order, always the same:
//   construct -> set CancelEvent / OnProgress -> WaitProcessingMessages -> read results
//   -> destroy.
// The work starts at WaitProcessingMessages (or an explicit Start), after the caller has
// set what the work reads, on a thread of a shared pool; destroying a worker waits until
// its work has ended.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <future>

#include "workers/dispatcher.h"
#include "workers/event.h"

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
  TMainThreadDispatcher& Dispatcher() const { return dispatcher_; }
  // Concrete workers call this first thing in their destructor, so the thread never runs
  // into a half-destroyed object.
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
  void Progress(const std::string& name, int64_t done, int64_t total) const {
    if (OnProgress) OnProgress(name, done, total);
  }
};

}  // namespace quor
