#include "tasks/worker_thread.h"

#include <memory>

#include "tasks/thread_pool.h"

namespace quor {

TWaitingThread::~TWaitingThread() {
  Join();
}

void TWaitingThread::Start() {
  if (finished_.valid()) return;
  // The promise lives with the job, so the pool thread never touches this object after
  // the owner has seen the work end.
  auto done = std::make_shared<std::promise<void>>();
  finished_ = done->get_future();
  Launch([done] { done->set_value(); });
}

void TWaitingThread::Launch(std::function<void()> ended) {
  WorkerThreads().Run([this, ended = std::move(ended)] {
    Execute();
    ended();
  });
}

void TWaitingThread::WaitProcessingMessages() {
  Start();
  dispatcher_.WaitProcessingMessages(DoneEvent);
}

void TWaitingThread::Join() {
  if (finished_.valid()) finished_.wait();
}

void TCommonThread::Execute() {
  Finish([this] { DoWork(); });
}

void TCommonThread::Finish(const std::function<void()>& last_step) {
  try {
    last_step();
  } catch (const std::exception&) {
    Error = std::current_exception();
  } catch (...) {
    // Not one of the program's failures: ends the work without a record.
  }
  DoneEvent.Set();
}

std::string TCommonThread::ErrorMessage() const {
  if (!Error) return {};
  try {
    std::rethrow_exception(Error);
  } catch (const std::exception& error) {
    return error.what();
  }
}

}  // namespace quor
