/*
 * Runs the news pane against a browser control inside a hidden panel and checks what it shows,
 * fetches, cancels and hands over. Pages come from a local HTTP server, and where a test must not
 * depend on an engine, browser events are replayed straight into the pane's sink. The fixture owns
 * the windows and the two callbacks, whose results land in first_documents_ and opened_. A pane is
 * declared in the test body, so it is destroyed before TearDown counts the COM objects still
 * alive. Window messages run only while a test pumps them, so whatever needs messages advances
 * inside PumpUntil.
 */
#include "news_pane_win.h"

#include <gtest/gtest.h>

#include <exdisp.h>
#include <exdispid.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "com_ptr_win.h"
#include "shell/bstr_win.h"
#include "shell/scoped_handle.h"
#include "support/http_test_server.h"

namespace quor {
namespace {

using namespace std::chrono_literals;

constexpr wchar_t kWindowClass[] = L"QuorNewsTestWindow";
// The class name the browser gives its content window; a window of ours with that name
// stands in for it where the engine draws nothing.
constexpr wchar_t kContentClass[] = L"Internet Explorer_Server";

struct TWindowTraits {
  using Handle = HWND;
  static Handle Invalid() { return nullptr; }
  // DestroyWindow works only on the thread that created the window, and it destroys the child
  // windows too.
  static void Close(Handle h) { DestroyWindow(h); }
};
using TScopedWindow = TScopedHandle<TWindowTraits>;

// Mouse messages that reached a window of kContentClass, in order.
std::vector<UINT>& ContentMouseMessages() {
  // A window procedure has no fixture to write to, so the list is static and outlives each test.
  // SetUp and ClickRightThenLeft clear it before use.
  static std::vector<UINT> messages;
  return messages;
}

LRESULT CALLBACK ContentWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Moves are left out because placing the cursor produces them in no fixed number, and the click
  // test compares the whole list for equality.
  if (message >= WM_MOUSEFIRST && message <= WM_MOUSELAST && message != WM_MOUSEMOVE) {
    ContentMouseMessages().push_back(message);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void RegisterTestClasses() {
  // The static runs the registration once per process; registering the same class name again would
  // fail. Later calls check the remembered result.
  static const bool registered = [] {
    WNDCLASSW window{};
    window.lpfnWndProc = DefWindowProcW;
    window.hInstance = GetModuleHandleW(nullptr);
    window.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window.lpszClassName = kWindowClass;
    // The copy shares the instance and cursor. The style stays zero: without CS_DBLCLKS a quick
    // repeated click arrives as another plain button-down, never as a double-click message.
    WNDCLASSW content = window;
    content.lpfnWndProc = ContentWindowProc;
    content.lpszClassName = kContentClass;
    return RegisterClassW(&window) != 0 && RegisterClassW(&content) != 0;
  }();
  ASSERT_TRUE(registered);
}

// Runs the thread's messages until `done` or the deadline; true when `done` held.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds span) {
  const auto deadline = std::chrono::steady_clock::now() + span;
  for (;;) {
    MSG message;
    // The queue is emptied before `done` is asked, so the condition sees the effect of the
    // messages already waiting.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // The condition comes before the deadline check, so one that holds at the last moment still
    // counts. An empty `done` makes the call a plain pumped wait of the full span that returns
    // false.
    if (done && done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Sleeps until a message arrives, but 20 ms at most: a condition such as the server's request
    // count can change without any message to wake this thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

bool IsShownStyle(HWND window) {
  // Reads the window's own style bit. IsWindowVisible also demands visible parents, and the top
  // window stays hidden in most tests, so it would report false even for a panel the pane has
  // shown.
  return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

bool RunningUnderWine() {
  // Wine's ntdll exports this function and the Windows one does not; ntdll is loaded in every
  // process, so the module handle is there.
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Wine run with "mshtml=" has no HTML engine: the module does not even load.
bool HtmlEngineLoads() {
  HMODULE module = LoadLibraryW(L"mshtml.dll");
  if (!module) return false;
  FreeLibrary(module);
  return true;
}

// Replays DWebBrowserEvents2 calls the way the control makes them: arguments last first,
// the in/out ones by reference.
class TEventReplay {
 public:
  // The pointer is kept without a reference of its own, so the pane that supplied the sink must
  // outlive the replay.
  explicit TEventReplay(IDispatch* sink) : sink_(sink) {}

  // True when the handler cancelled the navigation.
  bool BeforeNavigate(IDispatch* browser, const wchar_t* url) {
    const TScopedBstr url_text = MakeBstr(url);
    VARIANT url_value = Bstr(url_text.Get());
    VARIANT flags = Int(0);
    VARIANT target = Empty();
    VARIANT post_data = Empty();
    VARIANT headers = Empty();
    VARIANT_BOOL cancel = VARIANT_FALSE;
    // The handler answers by writing through the last argument into `cancel`. If it leaves that
    // alone, the value stays VARIANT_FALSE and the navigation counts as allowed.
    Invoke(DISPID_BEFORENAVIGATE2, {Dispatch(browser), Ref(&url_value), Ref(&flags), Ref(&target),
                                    Ref(&post_data), Ref(&headers), BoolRef(&cancel)});
    return cancel == VARIANT_TRUE;
  }

  void NavigateComplete(IDispatch* browser, const wchar_t* url) {
    const TScopedBstr url_text = MakeBstr(url);
    VARIANT url_value = Bstr(url_text.Get());
    Invoke(DISPID_NAVIGATECOMPLETE2, {Dispatch(browser), Ref(&url_value)});
  }

  bool NewWindow3(const wchar_t* url) {
    const TScopedBstr url_text = MakeBstr(url);
    const TScopedBstr context = MakeBstr(L"http://127.0.0.1/news.html");
    IDispatch* new_window = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT new_window_ref{};
    new_window_ref.vt = VT_BYREF | VT_DISPATCH;
    new_window_ref.ppdispVal = &new_window;
    VARIANT flags{};
    flags.vt = VT_UI4;
    flags.ulVal = 0;
    // After the reversal in Invoke, rgvarg[0] is the url, [1] the context, [2] the flags, [3] the
    // cancel flag and [4] the new window.
    Invoke(DISPID_NEWWINDOW3,
           {new_window_ref, BoolRef(&cancel), flags, Bstr(context.Get()), Bstr(url_text.Get())});
    return cancel == VARIANT_TRUE;
  }

  // The older event carries no address, so the cancel flag is all there is to check and a handler
  // has nothing to hand over.
  bool NewWindow2() {
    IDispatch* new_window = nullptr;
    VARIANT_BOOL cancel = VARIANT_FALSE;
    VARIANT new_window_ref{};
    new_window_ref.vt = VT_BYREF | VT_DISPATCH;
    new_window_ref.ppdispVal = &new_window;
    Invoke(DISPID_NEWWINDOW2, {new_window_ref, BoolRef(&cancel)});
    return cancel == VARIANT_TRUE;
  }

 private:
  static VARIANT Empty() {
    VARIANT v;
    VariantInit(&v);
    return v;
  }
  static VARIANT Int(LONG value) {
    VARIANT v = Empty();
    v.vt = VT_I4;
    v.lVal = value;
    return v;
  }
  // The VARIANT only borrows the string and is never cleared; the caller's TScopedBstr frees it
  // and must live until Invoke has returned.
  static VARIANT Bstr(BSTR text) {
    VARIANT v = Empty();
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
  }
  // No reference is added, and none is released later, so the object must stay alive through the
  // call.
  static VARIANT Dispatch(IDispatch* object) {
    VARIANT v = Empty();
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    return v;
  }
  static VARIANT Ref(VARIANT* target) {
    VARIANT v = Empty();
    v.vt = VT_BYREF | VT_VARIANT;
    v.pvarVal = target;
    return v;
  }
  static VARIANT BoolRef(VARIANT_BOOL* target) {
    VARIANT v = Empty();
    v.vt = VT_BYREF | VT_BOOL;
    v.pboolVal = target;
    return v;
  }

  // `args` in the order the event declares them.
  void Invoke(DISPID id, std::vector<VARIANT> args) {
    // Copying a VARIANT struct copies its pointers, not their targets, so by-reference arguments
    // still lead to the caller's locals and the handler's answers arrive there.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{};
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    // A fatal assertion returns from Invoke alone: the test is marked failed, but the calling
    // method goes on and returns its initial `cancel`.
    ASSERT_EQ(sink_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr,
                            nullptr, nullptr),
              S_OK);
  }

  IDispatch* sink_;
};

class NewsPaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // OLE has to be up on this thread before a test makes its pane.
    ASSERT_TRUE(ole_.Succeeded());
    RegisterTestClasses();
    // The main window's layout: a hidden panel at 12,42, 775 x 440.
    top_.Reset(CreateWindowExW(0, kWindowClass, L"news test", WS_POPUP | WS_CLIPCHILDREN, 100, 100,
                               800, 500, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(top_);
    // Neither window has WS_VISIBLE, so both start hidden. The panel ends at 12 + 775 = 787 and 42
    // + 440 = 482, inside the 800 x 500 parent.
    panel_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_CLIPCHILDREN, 12, 42, 775, 440,
                             top_.Get(), nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(panel_, nullptr);
    ContentMouseMessages().clear();
  }

  void TearDown() override {
    // Destroying the top window takes the panel with it, so panel_ is no longer a valid handle
    // after this.
    top_.Reset();
    // Every pane of the test has gone by now, and with it every object it made.
    EXPECT_EQ(NewsPaneComObjectsAlive(), 0);
  }

  std::function<void()> CountFirstDocument() {
    // The callback holds `this`; that is sound as long as the pane is local to the test, since the
    // fixture outlives it.
    return [this] { ++first_documents_; };
  }
  TNewsPane::TOpenExternal RecordOpened() {
    return [this](const std::string& url) { opened_.push_back(url); };
  }

  // Declared first and so destroyed last: OLE stays initialised until the other members are gone.
  TOleScope ole_;
  TScopedWindow top_;
  HWND panel_ = nullptr;
  int first_documents_ = 0;
  std::vector<std::string> opened_;
};

TEST_F(NewsPaneTest, CreatesTheControlInsideTheHiddenPanel) {
  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  EXPECT_NE(pane.BrowserDispatch(), nullptr);
  EXPECT_NE(pane.EventSink(), nullptr);
  EXPECT_GT(NewsPaneComObjectsAlive(), 0);
  // The control lives in a window of its own inside the panel.
  EXPECT_NE(GetWindow(panel_, GW_CHILD), nullptr);
  EXPECT_FALSE(IsShownStyle(panel_));
  EXPECT_FALSE(pane.Shown());
  EXPECT_FALSE(pane.HasDocument());
  EXPECT_EQ(first_documents_, 0);
}

TEST_F(NewsPaneTest, WithoutAPanelThePaneIsInertAndHoldsNothing) {
  test::THttpTestServer server;
  // One handle is null, the other is non-null but stands for no window, so a null check alone
  // would not make the pane inert in both rounds.
  for (HWND panel : {HWND{nullptr}, HWND(reinterpret_cast<HWND>(0x7FFF0))}) {
    TNewsPane pane(panel, CountFirstDocument(), RecordOpened());
    EXPECT_FALSE(pane.Created());
    EXPECT_EQ(pane.BrowserDispatch(), nullptr);
    EXPECT_EQ(pane.EventSink(), nullptr);
    EXPECT_EQ(NewsPaneComObjectsAlive(), 0);
    pane.Navigate(server.Url("/news.html"));
    pane.Resize();
    MSG key{};
    key.hwnd = panel_;
    key.message = WM_KEYDOWN;
    key.wParam = VK_TAB;
    EXPECT_FALSE(pane.TranslateAccelerator(key));
    EXPECT_FALSE(pane.HasDocument());
    EXPECT_FALSE(pane.Shown());
  }
  EXPECT_EQ(server.RequestCount(), 0u);
  EXPECT_EQ(first_documents_, 0);
}

TEST_F(NewsPaneTest, NavigateReturnsWhileTheServerHoldsTheAnswer) {
  test::THttpTestServer server;
  test::TScriptedResponse held;
  held.Body = "<html><body>news</body></html>";
  held.Headers = {{"Content-Type", "text/html"}};
  // The hold comes before any byte of the answer, so no document can be complete while the test
  // looks.
  held.HoldAfterBytes = 0;
  server.Route("/news.html", held);

  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  pane.Navigate(server.Url("/news.html"));
  // Here already, with the answer still held: the request goes on while messages run.
  ASSERT_TRUE(PumpUntil([&] { return server.RequestCount() > 0; }, 20s));
  const std::string request = server.Requests().front();
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // the request begins with this text.
  EXPECT_EQ(request.rfind("GET /news.html ", 0), 0u) << request;
  // The line breaks on both sides make this match the whole header line and not a part of a longer
  // value.
  EXPECT_NE(request.find("\r\nUser-Agent: QuorUpdater/1.0\r\n"), std::string::npos) << request;
  EXPECT_FALSE(IsShownStyle(panel_));
  EXPECT_EQ(first_documents_, 0);
  // The pane goes in mid-navigation; the fixture checks that its objects went with it.
}

TEST_F(NewsPaneTest, ShowsThePanelOnlyWhenTheEngineDeliversADocument) {
  const bool wine = RunningUnderWine();
  const bool engine = HtmlEngineLoads();
  // Two setups remain after this: Windows, where a document must arrive, and Wine without an
  // engine, where none can.
  if (wine && engine) GTEST_SKIP() << "a Wine with an HTML engine renders or not by setup";

  test::THttpTestServer server;
  test::TScriptedResponse page;
  page.Body = "<html><body>news</body></html>";
  page.Headers = {{"Content-Type", "text/html"}};
  server.Route("/news.html", page);

  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  pane.Navigate(server.Url("/news.html"));
  // On Windows the wait ends with the first document. Under Wine it runs the full 4 s, because the
  // absence of a document shows only with time.
  const bool shown = PumpUntil([&] { return first_documents_ > 0; }, 4s);
  if (wine) {
    // No engine: the page is fetched but never becomes a document, and the pane stays as
    // the program leaves it when the news never loads.
    EXPECT_FALSE(shown);
    EXPECT_GE(server.RequestCount(), 1u);
    EXPECT_EQ(first_documents_, 0);
    EXPECT_FALSE(IsShownStyle(panel_));
    EXPECT_FALSE(pane.Shown());
    EXPECT_FALSE(pane.HasDocument());
  } else {
    EXPECT_TRUE(shown);
    EXPECT_EQ(first_documents_, 1);
    EXPECT_TRUE(IsShownStyle(panel_));
    EXPECT_TRUE(pane.HasDocument());
    // The first page stays: a second request does nothing.
    const size_t requests = server.RequestCount();
    pane.Navigate(server.Url("/other.html"));
    // Gives a request that should not have started half a second to reach the server before the
    // counts are compared.
    PumpUntil({}, 500ms);
    EXPECT_EQ(server.RequestCount(), requests);
  }
  // The pane was hidden while its own page loaded, so that address must not have gone to the
  // system browser.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(NewsPaneTest, ReplayedEventsShowThePaneOnceAndHandOverOnlyWebAddresses) {
  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  TEventReplay events(pane.EventSink());
  TComPtr<IDispatch> top_level;
  // The events name their browser by IDispatch pointer, and this is the one that stands for the
  // pane's own top-level browser.
  ASSERT_EQ(pane.BrowserDispatch()->QueryInterface(IID_IDispatch, top_level.PutVoid()), S_OK);
  // A frame's browser is another browser object.
  TComPtr<IDispatch> frame;
  ASSERT_EQ(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                             frame.PutVoid()),
            S_OK);

  // Hidden: the request and its redirections load in the pane; a pop-up is dropped.
  EXPECT_FALSE(events.BeforeNavigate(top_level.Get(), L"http://127.0.0.1/news.html"));
  EXPECT_FALSE(events.BeforeNavigate(top_level.Get(), L"https://127.0.0.1/moved.html"));
  // True means only that the pop-up window was cancelled; opened_ is still empty below, so its
  // address went nowhere.
  EXPECT_TRUE(events.NewWindow3(L"http://popup.test/"));
  events.NavigateComplete(frame.Get(), L"http://frame.test/");
  EXPECT_EQ(first_documents_, 0);
  EXPECT_FALSE(IsShownStyle(panel_));
  EXPECT_TRUE(opened_.empty());

  // The first top-level document shows the panel, once.
  events.NavigateComplete(top_level.Get(), L"https://127.0.0.1/moved.html");
  EXPECT_EQ(first_documents_, 1);
  EXPECT_TRUE(IsShownStyle(panel_));
  EXPECT_TRUE(pane.Shown());
  // A repeated completion, as after a reload, must not run the first-document callback again.
  events.NavigateComplete(top_level.Get(), L"https://127.0.0.1/moved.html");
  EXPECT_EQ(first_documents_, 1);

  // Shown: links leave for the system browser, web addresses only; frames stay.
  EXPECT_TRUE(events.BeforeNavigate(top_level.Get(), L"https://other.test/a?b=1"));
  // Cancelled like a link, yet absent from `expected`: the pane neither loads the address nor
  // passes it on.
  EXPECT_TRUE(events.BeforeNavigate(top_level.Get(), L"file:///C:/Windows/System32/cmd.exe"));
  // The http scheme alone is not enough: the quote and the space keep this address out of
  // `expected`.
  EXPECT_TRUE(events.BeforeNavigate(top_level.Get(), L"http://other.test/\" --x"));
  EXPECT_TRUE(events.BeforeNavigate(top_level.Get(), L"http://пример.test/новости"));
  EXPECT_FALSE(events.BeforeNavigate(frame.Get(), L"http://frame.test/next"));
  EXPECT_TRUE(events.NewWindow3(L"http://popup.test/"));
  EXPECT_TRUE(events.NewWindow3(L"C:\\Windows\\System32\\calc.exe"));
  EXPECT_TRUE(events.NewWindow2());
  // Eight events were replayed since the panel was shown, and three addresses come out, in event
  // order. The pop-up appears once because the earlier one came while the pane was hidden.
  const std::vector<std::string> expected = {"https://other.test/a?b=1",
                                             "http://пример.test/новости", "http://popup.test/"};
  EXPECT_EQ(opened_, expected);
}

TEST_F(NewsPaneTest, ResizeFitsTheControlToThePanel) {
  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  HWND control = GetWindow(panel_, GW_CHILD);
  ASSERT_NE(control, nullptr);
  RECT area{};
  GetWindowRect(control, &area);
  // GetWindowRect gives screen coordinates, so only the differences are compared: the control
  // fills the 775 x 440 panel from SetUp.
  EXPECT_EQ(area.right - area.left, 775);
  EXPECT_EQ(area.bottom - area.top, 440);

  SetWindowPos(panel_, nullptr, 0, 0, 600, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  pane.Resize();
  GetWindowRect(control, &area);
  EXPECT_EQ(area.right - area.left, 600);
  EXPECT_EQ(area.bottom - area.top, 300);
}

TEST_F(NewsPaneTest, KeysForOtherWindowsAreNotTheBrowsers) {
  TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
  ASSERT_TRUE(pane.Created());
  // Two separate reasons to refuse: here a real key aimed at a window outside the control, below a
  // message for the control that is no key.
  MSG key{};
  key.hwnd = top_.Get();
  key.message = WM_KEYDOWN;
  key.wParam = VK_TAB;
  EXPECT_FALSE(pane.TranslateAccelerator(key));
  MSG paint{};
  paint.hwnd = GetWindow(panel_, GW_CHILD);
  paint.message = WM_PAINT;
  EXPECT_FALSE(pane.TranslateAccelerator(paint));
}

TEST_F(NewsPaneTest, RightClickFilterKnowsOnlyTheContentWindow) {
  // No pane exists in this test: the filter decides from the message and the window alone. The
  // window may stay hidden, as nothing is really clicked.
  TScopedWindow content(CreateWindowExW(0, kContentClass, L"", WS_CHILD, 0, 0, 10, 10, panel_,
                                        nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(content);
  EXPECT_TRUE(IsBrowserRightClick(WM_RBUTTONDOWN, content.Get()));
  EXPECT_TRUE(IsBrowserRightClick(WM_RBUTTONUP, content.Get()));
  EXPECT_TRUE(IsBrowserRightClick(WM_RBUTTONDBLCLK, content.Get()));
  EXPECT_FALSE(IsBrowserRightClick(WM_LBUTTONDOWN, content.Get()));
  EXPECT_FALSE(IsBrowserRightClick(WM_MOUSEMOVE, content.Get()));
  EXPECT_FALSE(IsBrowserRightClick(WM_RBUTTONDOWN, panel_));
  EXPECT_FALSE(IsBrowserRightClick(WM_RBUTTONDOWN, nullptr));
}

// Sends a right click, then a left click, at the content window's centre, and returns the
// mouse messages it received up to the left button's release.
std::vector<UINT> ClickRightThenLeft(HWND content) {
  RECT area{};
  GetWindowRect(content, &area);
  // SendInput clicks whatever lies under the cursor, so the window must be visible and uncovered.
  // With the fixture's layout the content spans 112 to 887 across and 142 to 582 down, which puts
  // the cursor at 499, 362.
  SetCursorPos((area.left + area.right) / 2, (area.top + area.bottom) / 2);
  INPUT inputs[4] = {};
  const DWORD buttons[4] = {MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_LEFTDOWN,
                            MOUSEEVENTF_LEFTUP};
  for (int i = 0; i < 4; ++i) {
    inputs[i].type = INPUT_MOUSE;
    inputs[i].mi.dwFlags = buttons[i];
  }
  ContentMouseMessages().clear();
  // SendInput returns how many events it inserted. A short count gives an empty list, which
  // matches neither expected list in the caller.
  if (SendInput(4, inputs, sizeof(INPUT)) != 4) return {};
  // The left release is sent last and input keeps its order, so once it arrives the right click
  // has either been recorded or been swallowed. Without it, a filtered click would look the same
  // as a late one.
  const bool done = PumpUntil(
      [] {
        for (UINT m : ContentMouseMessages())
          if (m == WM_LBUTTONUP) return true;
        return false;
      },
      10s);
  EXPECT_TRUE(done) << "the left click never arrived";
  return ContentMouseMessages();
}

TEST_F(NewsPaneTest, RightClicksOnThePageNeverReachItWhileThePaneLives) {
  // Real input needs the whole chain of windows visible, unlike the other tests; neither call
  // activates a window.
  ShowWindow(top_.Get(), SW_SHOWNOACTIVATE);
  ShowWindow(panel_, SW_SHOWNA);
  TScopedWindow content(CreateWindowExW(0, kContentClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, 775,
                                        440, panel_, nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(content);
  SetWindowPos(content.Get(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  PumpUntil({}, 100ms);
  {
    // The inner scope ends the pane's life before the second round of clicks, while the content
    // window stays.
    TNewsPane pane(panel_, CountFirstDocument(), RecordOpened());
    const std::vector<UINT> filtered = ClickRightThenLeft(content.Get());
    EXPECT_EQ(filtered, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
  }
  // With the pane gone its hook is gone too.
  const std::vector<UINT> plain = ClickRightThenLeft(content.Get());
  // The second round also proves the method: right clicks do reach this window, so their absence
  // above was the pane's doing.
  EXPECT_EQ(plain, (std::vector<UINT>{WM_RBUTTONDOWN, WM_RBUTTONUP, WM_LBUTTONDOWN, WM_LBUTTONUP}));
}

}  // namespace
}  // namespace quor
