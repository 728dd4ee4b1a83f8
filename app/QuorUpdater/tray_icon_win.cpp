#include "tray_icon_win.h"

#include <shellapi.h>

#include <algorithm>

namespace quor {
namespace {

constexpr UINT kIconId = 1;

// Copies into a fixed NOTIFYICONDATAW field, cut to fit.
template <size_t N>
void CopyField(wchar_t (&field)[N], const std::wstring& text) {
  const size_t count = std::min(text.size(), N - 1);
  std::copy_n(text.data(), count, field);
  field[count] = L'\0';
}

}  // namespace

TTrayIcon::TTrayIcon(HWND window, UINT callback_message, HICON icon, std::wstring tip)
    : window_(window), callback_message_(callback_message), icon_(icon), tip_(std::move(tip)) {}

TTrayIcon::~TTrayIcon() {
  Hide();
}

NOTIFYICONDATAW TTrayIcon::Data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = callback_message_;
  data.hIcon = icon_;
  CopyField(data.szTip, tip_);
  return data;
}

void TTrayIcon::Show() {
  wanted_ = true;
  if (added_) return;
  NOTIFYICONDATAW data = Data(NIF_MESSAGE | NIF_ICON | NIF_TIP);
  added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void TTrayIcon::Hide() {
  wanted_ = false;
  if (!added_) return;
  NOTIFYICONDATAW data = Data(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
}

void TTrayIcon::Restore() {
  if (!wanted_) return;
  // A shell that kept the icon refuses to add it twice: take it away first.
  NOTIFYICONDATAW data = Data(0);
  Shell_NotifyIconW(NIM_DELETE, &data);
  added_ = false;
  Show();
}

void TTrayIcon::ShowBalloon(const std::wstring& title, const std::wstring& text) {
  balloon_title_ = title;
  balloon_text_ = text;
  if (!added_) return;
  NOTIFYICONDATAW data = Data(NIF_INFO);
  CopyField(data.szInfoTitle, title);
  CopyField(data.szInfo, text);
  data.dwInfoFlags = NIIF_INFO;
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

void TTrayIcon::ClearBalloon() {
  balloon_title_.clear();
  balloon_text_.clear();
  if (!added_) return;
  // An empty text takes a balloon that is up down again.
  NOTIFYICONDATAW data = Data(NIF_INFO);
  Shell_NotifyIconW(NIM_MODIFY, &data);
}

}  // namespace quor
