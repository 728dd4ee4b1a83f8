#include <windows.h>

#include "shell/handles_win.h"
#include "shell/run_lock.h"
#include "shell/wide_text_win.h"

namespace quor {

struct TRunLock::TImpl {
  TScopedKernelHandle Mutex;
};

TRunLock::TRunLock(std::string_view name) : impl_(std::make_unique<TImpl>()) {
  // The session's namespace: the elevated window program and a console updater of the
  // same player meet there.
  const std::wstring key = L"Local\\" + Utf8ToWide(RunLockKey(name));
  SetLastError(ERROR_SUCCESS);
  TScopedKernelHandle mutex(CreateMutexW(nullptr, TRUE, key.c_str()));
  // Someone else's mutex (or one this process may not open) is someone else's run.
  if (mutex && GetLastError() != ERROR_ALREADY_EXISTS) impl_->Mutex = std::move(mutex);
}

TRunLock::~TRunLock() {
  if (impl_->Mutex) ReleaseMutex(impl_->Mutex.Get());
}

bool TRunLock::Held() const {
  return impl_->Mutex.IsValid();
}

}  // namespace quor
