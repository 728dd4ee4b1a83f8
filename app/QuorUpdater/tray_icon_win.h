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

  void Show();
  void Hide();
  bool Visible() const { return visible_; }
  // A balloon at the icon; shown only while the icon is.
  void ShowBalloon(const std::wstring& title, const std::wstring& text);
  void ClearBalloon();
  const std::wstring& BalloonTitle() const { return balloon_title_; }
  const std::wstring& BalloonText() const { return balloon_text_; }

  // After the shell restarted (its taskbar was re-created), the icon must be added again.
  void Restore();

 private:
  NOTIFYICONDATAW Data(UINT flags) const;

  HWND window_;
  UINT callback_message_;
  HICON icon_;
  std::wstring tip_;
  std::wstring balloon_title_;
  std::wstring balloon_text_;
  bool visible_ = false;
};

}  // namespace quor
