#pragma once
// The notification-area icon that stands for the window while it is hidden.

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace quor {

class TTrayIcon {
 public:
  // Clicks arrive at `window` as `callback_message` with the mouse message in lParam.
  TTrayIcon(HWND window, UINT callback_message, HICON icon, std::wstring tip);
  ~TTrayIcon();
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  // Show puts the icon into the notification area and keeps it wanted there until Hide;
  // Visible tells whether the shell has it now.
  void Show();
  void Hide();
  bool Visible() const { return added_; }
  // A balloon at the icon; shown only while the icon is.
  void ShowBalloon(const std::wstring& title, const std::wstring& text);
  void ClearBalloon();
  const std::wstring& BalloonTitle() const { return balloon_title_; }
  const std::wstring& BalloonText() const { return balloon_text_; }

  // The taskbar was (re-)created: a wanted icon is added again, also one the shell could
  // not take before (it was not running yet) and one it still shows.
  void Restore();

 private:
  NOTIFYICONDATAW Data(UINT flags) const;

  HWND window_;
  UINT callback_message_;
  HICON icon_;
  std::wstring tip_;
  std::wstring balloon_title_;
  std::wstring balloon_text_;
  bool wanted_ = false;
  bool added_ = false;
};

}  // namespace quor
