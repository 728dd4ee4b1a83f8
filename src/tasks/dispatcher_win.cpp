#include "tasks/dispatcher_win.h"

#include <windows.h>

#include <deque>
#include <mutex>
#include <stdexcept>

#include "shell/message_pump_win.h"

namespace quor {
namespace {

constexpr UINT kRunTasksMessage = WM_APP + 0x51;
constexpr wchar_t kWindowClass[] = L"QuorUpdaterDispatcher";

class TWin32Dispatcher final : public TMainThreadDispatcher, private TEventWatcher {
 public:
  TWin32Dispatcher() : main_thread_(GetCurrentThreadId()) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &TWin32Dispatcher::WindowProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = kWindowClass;
    RegisterClassExW(&window_class);  // fails harmlessly when already registered
    window_ = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    if (!window_) throw std::runtime_error("Cannot create the dispatcher window");
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }

  ~TWin32Dispatcher() override { DestroyWindow(window_); }

  void Post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    PostMessageW(window_, kRunTasksMessage, 0, 0);
  }

  void Send(std::function<void()> task) override {
    if (IsMainThread()) {
      task();
      return;
    }
    PostAndWait([this](std::function<void()> queued) { Post(std::move(queued)); }, std::move(task));
  }

  void WaitProcessingMessages(TEvent& done) override {
    const TScopedEventWatch watch(&done, this);
    // A quit request that arrives meanwhile is kept for the program's own loop.
    TMessagePump pump;
    for (;;) {
      pump.DispatchWaiting();
      ProcessPending();
      if (done.IsSet()) break;
      // The watcher posts a message when `done` is set, so this wait always ends.
      if (MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) ==
          WAIT_FAILED)
        break;
    }
  }

  void ProcessPending() override { RunQueuedTasks(mutex_, queue_); }

  bool IsMainThread() const override { return GetCurrentThreadId() == main_thread_; }

 private:
  void EventSignalled() override { PostMessageW(window_, WM_NULL, 0, 0); }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunTasksMessage) {
      auto* self = reinterpret_cast<TWin32Dispatcher*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      if (self) self->ProcessPending();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  const DWORD main_thread_;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

std::unique_ptr<TMainThreadDispatcher> MakeWin32Dispatcher() {
  return std::make_unique<TWin32Dispatcher>();
}

}  // namespace quor
