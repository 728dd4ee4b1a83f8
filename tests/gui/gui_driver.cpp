/*
 * Drives an updater window from outside, as a user would, and records what the screen shows. A
 * test starts the program, finds its window by process and class, posts or injects mouse input,
 * and reads state back through a registered query message and the text of mirror controls. Waiting
 * is done by polling in WaitUntil, which pumps this thread's messages between checks so that
 * windows owned by the test stay responsive. Captures go from the screen into a TPixelImage, which
 * SavePng writes through WIC; COM must be initialized on the calling thread before that.
 */
#include "gui_driver.h"

#include <psapi.h>
#include <wincodec.h>

#include <stdexcept>

#include "com_ptr_win.h"
#include "gdi_handles_win.h"
#include "shell/wide_text_win.h"
#include "window_query_win.h"

namespace quor::test::gui {
namespace {

// Windows gives every process that registers the same name the same message number, so this
// process and the updater agree on it without a fixed constant.
UINT QueryMessage() {
  static const UINT message = RegisterWindowMessageW(kWindowQueryMessageName);
  return message;
}

void CheckHr(HRESULT result, const char* step) {
  if (FAILED(result)) throw std::runtime_error(std::string("PNG writing failed at ") + step);
}

// Each coordinate keeps its low 16 bits, so -1 travels as 0xFFFF and reads as -1 again when the
// receiver takes it as signed.
LPARAM PackPoint(TPoint point) {
  return MAKELPARAM(static_cast<WORD>(point.X), static_cast<WORD>(point.Y));
}

}  // namespace

// Wine maps drive Z: to the host's root by default, so "/tmp/a.png" becomes "Z:\tmp\a.png". A path
// that does not begin with a slash is returned unchanged.
std::string HostToWindows(const std::string& host_path) {
  if (host_path.empty() || host_path.front() != '/') return host_path;
  std::string path = "Z:" + host_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0.
// The deadline is looked at only between tests, so a slow condition can make the wait longer than
// timeout_ms.
bool WaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

TProcess::TProcess(const std::string& program, const std::string& params,
                   const std::string& folder) {
  std::wstring command = L"\"" + Utf8ToWide(program) + L"\"";
  if (!params.empty()) command += L" " + Utf8ToWide(params);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::wstring wide_folder = Utf8ToWide(folder);
  // Under Wine a program written a moment ago was seen refused once (error 1359) and
  // started on the next try: the start itself is the condition waited for.
  DWORD error = 0;
  const bool started = WaitUntil(
      [&] {
        // CreateProcessW may write into its command line, which is why it gets the string's own
        // writable buffer and not a constant. An empty folder passes null, and the program then
        // starts in this process's current folder.
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           folder.empty() ? nullptr : wide_folder.c_str(), &startup, &info))
          return true;
        // Read at once, before another API call in the wait can replace it; the last value goes
        // into the exception text.
        error = GetLastError();
        return false;
      },
      30000);
  if (!started)
    throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
  const TScopedKernelHandle thread(info.hThread);
  process_.Reset(info.hProcess);
  id_ = info.dwProcessId;
}

// A program still running is ended here. TerminateProcess only starts the ending, so the wait of
// up to 10 s lets the process go and release its files before a caller removes its folder.
TProcess::~TProcess() {
  if (Running()) {
    TerminateProcess(process_.Get(), 99);
    WaitForSingleObject(process_.Get(), 10000);
  }
}

bool TProcess::Running() const {
  return WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT;
}

// Gives no value when the process is still running at the timeout. A timeout of -1 turns into
// INFINITE by the cast.
std::optional<DWORD> TProcess::WaitExit(int timeout_ms) const {
  if (WaitForSingleObject(process_.Get(), static_cast<DWORD>(timeout_ms)) != WAIT_OBJECT_0)
    return {};
  DWORD code = 0;
  GetExitCodeProcess(process_.Get(), &code);
  return code;
}

std::vector<HWND> WindowsOf(DWORD pid, const wchar_t* class_name) {
  struct TSearch {
    DWORD Pid;
    const wchar_t* ClassName;
    std::vector<HWND> Found;
  } search{pid, class_name, {}};
  // The callback captures nothing, as a Windows callback must, so the search travels through
  // LPARAM. Returning TRUE keeps the enumeration going past a match, and only top-level windows
  // are visited.
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        if (owner == s->Pid && GetClassNameW(window, name, 64) && lstrcmpW(name, s->ClassName) == 0)
          s->Found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

std::vector<HWND> WindowsOfClass(const wchar_t* class_name) {
  struct TSearch {
    const wchar_t* ClassName;
    std::vector<HWND> Found;
  } search{class_name, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<TSearch*>(param);
        wchar_t name[64] = {};
        if (GetClassNameW(window, name, 64) && lstrcmpW(name, s->ClassName) == 0)
          s->Found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// The window counts as found as soon as it exists, even if it is not visible yet. Null means the
// timeout passed.
HWND WaitForMainWindow(DWORD pid, int timeout_ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        const std::vector<HWND> windows = WindowsOf(pid, kMainWindowClass);
        found = windows.empty() ? nullptr : windows.front();
        return found != nullptr;
      },
      timeout_ms);
  return found;
}

HWND WaitForDialog(DWORD pid, int timeout_ms) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        // #32770 is the class of standard Windows dialogs. Hidden ones are passed over, and if
        // several are visible the last one enumerated is returned.
        for (HWND dialog : WindowsOf(pid, L"#32770")) {
          if (IsWindowVisible(dialog)) found = dialog;
        }
        return found != nullptr;
      },
      timeout_ms);
  return found;
}

std::string ProgramOf(HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  const TScopedKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  wchar_t path[MAX_PATH * 2] = {};
  // Goes in as the buffer's capacity and comes back as the path's length without the terminator,
  // which is what the string view needs.
  DWORD size = MAX_PATH * 2;
  const bool ok = QueryFullProcessImageNameW(process.Get(), 0, path, &size) != FALSE;
  return ok ? WideToUtf8(std::wstring_view(path, size)) : std::string();
}

std::string WindowText(HWND window) {
  wchar_t text[2048] = {};
  const int length = GetWindowTextW(window, text, 2048);
  return WideToUtf8(std::wstring_view(text, static_cast<size_t>(std::max(length, 0))));
}

// Joins the non-empty static texts, one per line, in enumeration order. EnumChildWindows also
// visits children of children.
std::string DialogText(HWND dialog) {
  std::string joined;
  EnumChildWindows(
      dialog,
      [](HWND child, LPARAM param) -> BOOL {
        wchar_t name[32] = {};
        GetClassNameW(child, name, 32);
        if (lstrcmpiW(name, L"Static") == 0) {
          const std::string text = WindowText(child);
          if (!text.empty()) *reinterpret_cast<std::string*>(param) += text + "\n";
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&joined));
  return joined;
}

// The timeout keeps a hung updater from blocking the test for good. -1 stands for no answer, so
// callers must check for it before using the value.
LRESULT Query(HWND window, WPARAM what, LPARAM which) {
  DWORD_PTR result = static_cast<DWORD_PTR>(-1);
  if (!SendMessageTimeoutW(window, QueryMessage(), what, which, SMTO_ABORTIFHUNG, 10000, &result))
    return -1;
  return static_cast<LRESULT>(result);
}

LRESULT QueryButtonPiece(HWND window, TButtonId button) {
  return Query(window, kQueryButtonPiece, static_cast<LPARAM>(ButtonIndex(button)));
}

bool HasState(HWND window, LRESULT bits) {
  const LRESULT state = Query(window, kQueryState);
  // -1 has every bit set, so without the first test a failed query would pass for any state asked
  // about.
  return state != -1 && (state & bits) == bits;
}

std::string StatusText(HWND window) {
  return WindowText(GetDlgItem(window, kStatusMirrorId));
}
std::string BalloonText(HWND window) {
  return WindowText(GetDlgItem(window, kBalloonMirrorId));
}

// Posted messages are handled in order, while a sent query does not wait behind them. Once the
// window reports this marker as its last, the input posted earlier has been taken from the queue
// too. The serial grows with each call, so an older marker cannot match. Painting may still be
// pending, since WM_PAINT comes after posted messages.
bool WaitForPostedMessages(HWND window) {
  static LPARAM serial = 0;
  const LPARAM marker = ++serial;
  PostMessageW(window, QueryMessage(), kQueryPostMarker, marker);
  return WaitUntil([&] { return Query(window, kQueryLastMarker) == marker; });
}

void MouseMoveTo(HWND window, TPoint point) {
  PostMessageW(window, WM_MOUSEMOVE, 0, PackPoint(point));
}

// Only posts to the window's queue, in client coordinates, and leaves the real pointer where it
// is. The click has not been handled yet on return, so follow it with WaitUntil or
// WaitForPostedMessages.
void Click(HWND window, TPoint point) {
  MouseMoveTo(window, point);
  PostMessageW(window, WM_LBUTTONDOWN, MK_LBUTTON, PackPoint(point));
  PostMessageW(window, WM_LBUTTONUP, 0, PackPoint(point));
}

void RealMouseMove(POINT to) {
  POINT from{};
  GetCursorPos(&from);
  // Several steps, so the window sees the pointer travel as a hand would move it.
  constexpr int kSteps = 8;
  for (int i = 1; i <= kSteps; ++i) {
    const int x = from.x + (to.x - from.x) * i / kSteps;
    const int y = from.y + (to.y - from.y) * i / kSteps;
    INPUT input{};
    input.type = INPUT_MOUSE;
    // Absolute input runs from 0 to 65535 across the primary screen: at a width of 1024, x = 1023
    // maps to 65535. The last step, i = kSteps, lands on the target itself without a rounding
    // remainder from the division.
    input.mi.dx = MulDiv(x, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
    input.mi.dy = MulDiv(y, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
    input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &input, sizeof input);
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

// Acts wherever the real pointer is, so RealMouseMove comes first. A press lasts until a second
// call with false.
void RealMouseButton(bool down) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
  SendInput(1, &input, sizeof input);
  PumpMessages();
}

TPoint Centre(const TRect& rect) {
  return {rect.Left + rect.Width / 2, rect.Top + rect.Height / 2};
}

// Unscaled design coordinates; at another density the bounds must be scaled before the centre is
// taken.
TPoint Centre(TButtonId button) {
  return Centre(ButtonLayout(button).Bounds);
}

TPixelImage CaptureScreen() {
  const int width = GetSystemMetrics(SM_CXSCREEN);
  const int height = GetSystemMetrics(SM_CYSCREEN);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so its first row is the top of the screen and the
  // pixels can be copied in order.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  TScopedBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  TScopedMemoryDc memory(CreateCompatibleDC(nullptr));
  if (!bitmap || !memory || !bits) throw std::runtime_error("cannot make a capture bitmap");
  {
    TSelectObject select(memory.Get(), bitmap.Get());
    TWindowDc screen(nullptr);
    if (!BitBlt(memory.Get(), 0, 0, width, height, screen.Get(), 0, 0, SRCCOPY | CAPTUREBLT))
      throw std::runtime_error("cannot capture the screen");
  }
  // GDI may batch drawing calls; the flush completes the copy before the bitmap's memory is read
  // directly.
  GdiFlush();
  TPixelImage image(width, height);
  const auto* from = static_cast<const TPixel*>(bits);
  for (size_t i = 0; i < image.Pixels().size(); ++i) {
    image.Pixels()[i] = from[i];
    image.Pixels()[i].Alpha = 255;  // the screen has no alpha
  }
  return image;
}

// The screen counts as settled when two captures about 100 ms apart are equal. After 100 attempts
// the last capture is returned even if the picture still changes, so no exception tells of it.
TPixelImage CaptureSettledScreen() {
  TPixelImage last = CaptureScreen();
  for (int attempt = 0; attempt < 100; ++attempt) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    TPixelImage next = CaptureScreen();
    if (next == last) return next;
    last = std::move(next);
  }
  return last;
}

void SavePng(const TPixelImage& image, const std::string& path) {
  TComPtr<IWICImagingFactory> factory;
  CheckHr(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, reinterpret_cast<void**>(factory.Put())),
          "factory");
  TComPtr<IWICStream> stream;
  CheckHr(factory->CreateStream(stream.Put()), "stream");
  CheckHr(stream->InitializeFromFilename(Utf8ToWide(path).c_str(), GENERIC_WRITE), "file");
  TComPtr<IWICBitmapEncoder> encoder;
  CheckHr(factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.Put()), "encoder");
  CheckHr(encoder->Initialize(stream.Get(), WICBitmapEncoderNoCache), "encoder");
  TComPtr<IWICBitmapFrameEncode> frame;
  CheckHr(encoder->CreateNewFrame(frame.Put(), nullptr), "frame");
  CheckHr(frame->Initialize(nullptr), "frame");
  CheckHr(frame->SetSize(static_cast<UINT>(image.Width()), static_cast<UINT>(image.Height())),
          "size");
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  // The encoder may replace the format with the nearest one it supports, so the variable must be
  // compared again before rows are written.
  CheckHr(frame->SetPixelFormat(&format), "format");
  if (format != GUID_WICPixelFormat32bppBGRA) {
    // The encoder wants 24-bit rows: drop the alpha byte.
    std::vector<BYTE> rows;
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets a stride of
    // 16.
    const UINT stride = (static_cast<UINT>(image.Width()) * 3 + 3) & ~3u;
    rows.resize(static_cast<size_t>(stride) * static_cast<size_t>(image.Height()));
    for (int y = 0; y < image.Height(); ++y) {
      for (int x = 0; x < image.Width(); ++x) {
        const TPixel& p = image.At(x, y);
        BYTE* to = rows.data() + static_cast<size_t>(y) * stride + x * 3;
        to[0] = p.Blue;
        to[1] = p.Green;
        to[2] = p.Red;
      }
    }
    CheckHr(frame->WritePixels(static_cast<UINT>(image.Height()), stride,
                               static_cast<UINT>(rows.size()), rows.data()),
            "pixels");
  } else {
    // Passes the pixels as they lie in memory, which relies on TPixel being four bytes in blue,
    // green, red, alpha order and on rows without padding.
    const auto* data = reinterpret_cast<const BYTE*>(image.Pixels().data());
    CheckHr(
        frame->WritePixels(static_cast<UINT>(image.Height()), static_cast<UINT>(image.Width()) * 4,
                           static_cast<UINT>(image.Pixels().size() * 4), const_cast<BYTE*>(data)),
        "pixels");
  }
  // The frame must be committed before the encoder, and the PNG is complete only after both.
  CheckHr(frame->Commit(), "commit");
  CheckHr(encoder->Commit(), "commit");
}

TBackdrop::TBackdrop(const RECT& area, TRgb color) {
  brush_.Reset(CreateSolidBrush(RGB(color.Red, color.Green, color.Blue)));
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hbrBackground = brush_.Get();
  window_class.lpszClassName = L"QuorGuiTestBackdrop";
  // The class name belongs to the whole process, so a registration left by an earlier backdrop is
  // removed first; otherwise the new window would be created with the old class and its brush.
  UnregisterClassW(window_class.lpszClassName, window_class.hInstance);
  RegisterClassExW(&window_class);
  window_ =
      CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, window_class.lpszClassName, L"",
                      WS_POPUP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                      nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window_) throw std::runtime_error("cannot create the backdrop");
  ShowWindow(window_, SW_SHOWNOACTIVATE);
  UpdateWindow(window_);
  PumpMessages();
}

TBackdrop::~TBackdrop() {
  DestroyWindow(window_);
  PumpMessages();
}

void TBackdrop::PlaceBelow(HWND window) {
  // SetWindowPos puts the first window directly beneath the second, so the backdrop goes under the
  // given window. That window is then raised to the top, and neither call activates or moves
  // anything.
  SetWindowPos(window_, window, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The updater above it repaints what the move uncovered.
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  PumpMessages();
}

// Empties this thread's queue and returns without waiting for more. Peeking also delivers messages
// sent from other threads, which would otherwise stay blocked on this one.
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace quor::test::gui
