#pragma once
// The news pane: the system's WebBrowser control inside a panel of the main window, set up
// as a display only. Navigation rules are in ui/news_links.h.

#include <oaidl.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

namespace quor {

class TNewsBrowserHost;

// Hands an address to the system's default web browser when IsExternalBrowsable allows
// it; anything else is dropped. Nothing is waited for, failures are not reported.
void OpenInSystemBrowser(const std::string& url);

class TNewsPane {
 public:
  using TOpenExternal = std::function<void(const std::string& url)>;

  // Hosts the browser in `panel` (a child window, normally hidden), filling its client
  // area, and installs the thread's right-click filter. Needs OLE on this thread, a
  // single-threaded apartment (TOleScope in com_ptr_win.h). When the control cannot be
  // created the pane stays inert: Created() is false and the other calls do nothing.
  // When the first top-level document completes, the pane shows `panel` and then calls
  // `on_first_document` (which must not destroy the pane). `open_external` receives the
  // addresses handed to the system browser; empty means OpenInSystemBrowser.
  TNewsPane(HWND panel, std::function<void()> on_first_document, TOpenExternal open_external = {});
  // Closes the control and releases everything it holds, even in mid-navigation. Call it
  // while `panel` still exists (from the main window's WM_DESTROY at the latest).
  ~TNewsPane();
  TNewsPane(const TNewsPane&) = delete;
  TNewsPane& operator=(const TNewsPane&) = delete;

  bool Created() const;
  // Starts loading the address (already escaped with PercentEncodeUrl) and returns at
  // once; does nothing while the browser has a document, so the first page stays.
  void Navigate(const std::string& encoded_url);
  // The browser holds a document (IWebBrowser2::Document is set).
  bool HasDocument() const;
  // The first top-level document has completed and the pane is on screen.
  bool Shown() const;
  // Fits the control to the panel's client area again.
  void Resize();
  // Lets the browser act on a keyboard message for one of its windows before the message
  // loop translates and dispatches it. True when the browser used it: drop the message.
  bool TranslateAccelerator(MSG& message);

  // For tests: the control's top-level browser, and the pane's DWebBrowserEvents2 sink
  // (so a test can replay the control's events). Null when not created.
  IDispatch* BrowserDispatch() const;
  IDispatch* EventSink() const;

 private:
  std::unique_ptr<TNewsBrowserHost> host_;
};

// The right-click filter: true when `message` is a right-button press, release or double
// click for the browser's content window ("Internet Explorer_Server").
bool IsBrowserRightClick(UINT message, HWND target);

// How many COM objects of the pane's own are alive; each pane's are released once the
// control lets go of them (normally in ~TNewsPane).
int NewsPaneComObjectsAlive();

}  // namespace quor
