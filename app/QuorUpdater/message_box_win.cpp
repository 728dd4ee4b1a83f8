#include "message_box_win.h"

#include "gdi_handles_win.h"

namespace quor {
namespace {

// What the system's own timed box answers when its time runs out.
constexpr int kTimedOutAnswer = 32000;
// The timer ticks before the box exists only when the time-out is tiny; then it looks again.
constexpr UINT kLookAgainMs = 20;

// One box at a time per thread: a box is modal and its thread waits in it.
struct TTimedBox {
  HWND Box = nullptr;
  bool TimedOut = false;
  UINT_PTR Timer = 0;
};
thread_local TTimedBox* t_box = nullptr;
thread_local HHOOK t_cbt_hook = nullptr;

// Notes the first dialog window the thread creates after the hook was set: the box.
LRESULT CALLBACK NoteBoxCreation(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_CREATEWND && t_box && !t_box->Box) {
    const HWND window = reinterpret_cast<HWND>(wparam);
    wchar_t class_name[16] = {};
    if (GetClassNameW(window, class_name, 16) && lstrcmpW(class_name, L"#32770") == 0)
      t_box->Box = window;
  }
  return CallNextHookEx(t_cbt_hook, code, wparam, lparam);
}

void CALLBACK CloseBoxOnTime(HWND, UINT, UINT_PTR timer, DWORD) {
  KillTimer(nullptr, timer);
  TTimedBox* box = t_box;
  if (!box || box->Timer != timer) return;
  if (!box->Box || !IsWindow(box->Box)) {
    box->Timer = SetTimer(nullptr, 0, kLookAgainMs, &CloseBoxOnTime);
    return;
  }
  box->TimedOut = true;
  // The box is a dialog, so EndDialog ends its modal loop with our answer; a box that
  // refuses it still closes as by its Cancel button.
  if (!EndDialog(box->Box, kTimedOutAnswer)) PostMessageW(box->Box, WM_COMMAND, IDCANCEL, 0);
}

}  // namespace

TRetryAnswer AskRetryCancelBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                               int timeout_ms) {
  TTimedBox box;
  TTimedBox* const outer = t_box;
  t_box = &box;
  TScopedHook hook(SetWindowsHookExW(WH_CBT, &NoteBoxCreation, nullptr, GetCurrentThreadId()));
  const HHOOK outer_hook = t_cbt_hook;
  t_cbt_hook = hook.Get();
  if (timeout_ms > 0)
    box.Timer = SetTimer(nullptr, 0, static_cast<UINT>(timeout_ms), &CloseBoxOnTime);

  const int answer =
      MessageBoxW(owner, text.c_str(), caption.c_str(), MB_RETRYCANCEL | MB_ICONERROR);

  if (box.Timer) KillTimer(nullptr, box.Timer);
  hook.Reset();
  t_cbt_hook = outer_hook;
  t_box = outer;
  if (answer == kTimedOutAnswer || box.TimedOut) return TRetryAnswer::TimedOut;
  return answer == IDRETRY ? TRetryAnswer::Retry : TRetryAnswer::Cancel;
}

}  // namespace quor
