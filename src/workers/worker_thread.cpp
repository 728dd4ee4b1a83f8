#include "workers/worker_thread.h"

namespace quor {

TWaitingThread::~TWaitingThread() {
  Join();
}

void TWaitingThread::Start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { Execute(); });
}

void TWaitingThread::WaitProcessingMessages() {
  Start();
  dispatcher_.WaitProcessingMessages(DoneEvent);
}

void TWaitingThread::Join() {
  if (thread_.joinable()) thread_.join();
}

void TCommonThread::Execute() {
  try {
    DoWork();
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
