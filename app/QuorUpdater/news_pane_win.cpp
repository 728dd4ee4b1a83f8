#include "news_pane_win.h"

// The control is an in-place OLE object: it asks its client site for the window to live
// in, for the host's UI settings (IDocHostUIHandler), for ambient properties (the site's
// IDispatch) and for services (IServiceProvider); it reports navigations to an
// event sink. The pane's own COM objects below answer those calls.
//
// Lifetime: those objects are created with std::make_unique and handed to their COM
// reference count, which deletes them when the last reference goes. The pane holds one
// reference to each; the control holds others for as long as it likes. When the pane
// goes it closes the control and then cuts the objects loose from itself, so a call the
// control makes later finds no pane and does nothing.

#include <downloadmgr.h>
#include <exdisp.h>
#include <exdispid.h>
#include <mshtmdid.h>
#include <mshtmhst.h>
#include <ocidl.h>
#include <shellapi.h>
#include <urlmon.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "com_ptr_win.h"
#include "net/user_agent.h"
#include "shell/bstr_win.h"
#include "shell/handles_win.h"
#include "shell/system_library_win.h"
#include "shell/wide_text_win.h"
#include "ui/news_links.h"

namespace quor {

namespace {

// The user agent of every request the updater makes, the downloads' included.
constexpr std::string_view kUserAgent = kProductAgent;

// URLMon (no known DLL) for the one call the pane makes to it; it stays loaded for the
// process's lifetime, as the browser control keeps it anyway.
class TUrlMon {
 public:
  TUrlMon()
      : library_(L"urlmon.dll"),
        set_session_option_(library_.Function<SetSessionOptionFn>("UrlMkSetSessionOption")) {}

  // UrlMkSetSessionOption; E_NOTIMPL when URLMon could not be loaded.
  HRESULT SetSessionOption(DWORD option, void* buffer, DWORD length) const {
    return set_session_option_ ? set_session_option_(option, buffer, length, 0) : E_NOTIMPL;
  }

 private:
  using SetSessionOptionFn = HRESULT(WINAPI*)(DWORD, LPVOID, DWORD, DWORD);
  TSystemLibrary library_;
  SetSessionOptionFn set_session_option_;
};

const TUrlMon& UrlMon() {
  static const TUrlMon url_mon;
  return url_mon;
}

// Images, videos and background sounds load; every request bypasses caches; the engine
// shows no dialogs of its own. Java and ActiveX controls neither download nor run: this
// process is elevated and the page is outside content.
constexpr LONG kDownloadControl = DLCTL_DLIMAGES | DLCTL_VIDEOS | DLCTL_BGSOUNDS |
                                  DLCTL_PRAGMA_NO_CACHE | DLCTL_SILENT | DLCTL_NO_JAVA |
                                  DLCTL_NO_DLACTIVEXCTLS | DLCTL_NO_RUNACTIVEXCTLS;

// No text selection, help menu, borders, scroll bars, themes or content ratings; links
// navigate in place (and so reach BeforeNavigate2); untrusted protocols are refused.
constexpr DWORD kHostUiFlags = DOCHOSTUIFLAG_DIALOG | DOCHOSTUIFLAG_DISABLE_HELP_MENU |
                               DOCHOSTUIFLAG_NO3DBORDER | DOCHOSTUIFLAG_SCROLL_NO |
                               DOCHOSTUIFLAG_FLAT_SCROLLBAR |
                               DOCHOSTUIFLAG_ENABLE_INPLACE_NAVIGATION | DOCHOSTUIFLAG_NOTHEME |
                               DOCHOSTUIFLAG_NOPICS | DOCHOSTUIFLAG_DISABLE_UNTRUSTEDPROTOCOL;

constexpr wchar_t kBrowserContentClass[] = L"Internet Explorer_Server";

std::atomic<int> g_com_objects_alive{0};

// A member of each of the pane's COM objects: counts them while they live.
class TAliveMark {
 public:
  TAliveMark() { ++g_com_objects_alive; }
  ~TAliveMark() { --g_com_objects_alive; }
  TAliveMark(const TAliveMark&) = delete;
  TAliveMark& operator=(const TAliveMark&) = delete;
};

// COM interfaces have no virtual destructor by design: their tables hold only their
// methods. The pane's COM objects are deleted only by their own Release, as their most
// derived type, so none is ever destroyed through an interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The IUnknown part of the pane's COM objects: a thread-safe reference count that deletes
// the object when the last reference goes (objects are made by MakeComObject and start
// with one), and QueryInterface over the interfaces `Derived::Interface(iid)` names (null
// for the others).
template <class Derived, class... Interfaces>
class TComObject : public Interfaces... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = static_cast<Derived*>(this)->Interface(iid);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  TComObject() = default;
  ~TComObject() = default;
  TComObject(const TComObject&) = delete;
  TComObject& operator=(const TComObject&) = delete;

 private:
  std::atomic<ULONG> refs_{1};
  TAliveMark alive_;
};

LRESULT CALLBACK BrowserMouseHook(int code, WPARAM wparam, LPARAM lparam) {
  if (code >= 0 && lparam != 0) {
    const auto* mouse = reinterpret_cast<const MOUSEHOOKSTRUCT*>(lparam);
    // Anything non-zero discards the message before the content window sees it.
    if (IsBrowserRightClick(static_cast<UINT>(wparam), mouse->hwnd)) return 1;
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

// Event arguments arrive last first; by-reference ones may be wrapped in a VARIANT.
const VARIANT* Argument(const DISPPARAMS* params, UINT index) {
  if (!params || index >= params->cArgs) return nullptr;
  const VARIANT* arg = &params->rgvarg[params->cArgs - 1 - index];
  while (arg && arg->vt == (VT_BYREF | VT_VARIANT)) arg = arg->pvarVal;
  return arg;
}

std::string StringArgument(const DISPPARAMS* params, UINT index) {
  const VARIANT* arg = Argument(params, index);
  BSTR text = nullptr;
  if (arg && arg->vt == VT_BSTR) text = arg->bstrVal;
  if (arg && arg->vt == (VT_BYREF | VT_BSTR) && arg->pbstrVal) text = *arg->pbstrVal;
  if (!text) return {};
  return WideToUtf8(std::wstring_view(text, SysStringLen(text)));
}

IDispatch* DispatchArgument(const DISPPARAMS* params, UINT index) {
  const VARIANT* arg = Argument(params, index);
  if (arg && arg->vt == VT_DISPATCH) return arg->pdispVal;
  if (arg && arg->vt == (VT_BYREF | VT_DISPATCH) && arg->ppdispVal) return *arg->ppdispVal;
  return nullptr;
}

VARIANT_BOOL* CancelArgument(const DISPPARAMS* params, UINT index) {
  const VARIANT* arg = Argument(params, index);
  if (arg && arg->vt == (VT_BYREF | VT_BOOL)) return arg->pboolVal;
  return nullptr;
}

// An IDispatch that the control calls by DISPID only: it offers no type information and
// no names. The COM object that derives from it implements Invoke.
class TDispatchByIdOnly : public IDispatch {
 public:
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
    return E_NOTIMPL;
  }
};

// The frame window the control is told about: the panel's top-level window. It offers no
// menus, tool space or status line.
class TInPlaceFrame final : public TComObject<TInPlaceFrame, IOleInPlaceFrame> {
 public:
  explicit TInPlaceFrame(HWND panel) : panel_(panel) {}
  void Detach() { panel_ = nullptr; }

  void* Interface(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IOleWindow || iid == IID_IOleInPlaceUIWindow ||
        iid == IID_IOleInPlaceFrame) {
      return static_cast<IOleInPlaceFrame*>(this);
    }
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = panel_ ? GetAncestor(panel_, GA_ROOT) : nullptr;
    return *window ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

 private:
  HWND panel_;
};

// The control's client site: where it lives, how it looks, what it may do.
class THostSite final
    : public TComObject<THostSite, IOleClientSite, IOleInPlaceSite, IDocHostUIHandler,
                        TDispatchByIdOnly, IServiceProvider, IDownloadManager, IDropTarget> {
 public:
  THostSite(HWND panel, TComPtr<IOleInPlaceFrame> frame)
      : panel_(panel), frame_(std::move(frame)) {}
  void Detach() {
    panel_ = nullptr;
    frame_.Reset();
  }

  void* Interface(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) return static_cast<IOleClientSite*>(this);
    if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
      return static_cast<IOleInPlaceSite*>(this);
    if (iid == IID_IDocHostUIHandler) return static_cast<IDocHostUIHandler*>(this);
    if (iid == IID_IDispatch) return static_cast<IDispatch*>(this);
    if (iid == IID_IServiceProvider) return static_cast<IServiceProvider*>(this);
    if (iid == __uuidof(IDownloadManager)) return static_cast<IDownloadManager*>(this);
    if (iid == IID_IDropTarget) return static_cast<IDropTarget*>(this);
    return nullptr;
  }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** moniker) override {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** container) override {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow, IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (!window) return E_POINTER;
    *window = panel_;
    return panel_ ? S_OK : E_FAIL;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return panel_ ? S_OK : S_FALSE; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO info) override {
    if (!frame || !doc || !position || !clip || !info) return E_POINTER;
    *frame = nullptr;
    *doc = nullptr;
    if (!panel_ || !frame_) return E_FAIL;
    frame_->AddRef();
    *frame = frame_.Get();
    GetClientRect(panel_, position);
    *clip = *position;
    info->fMDIApp = FALSE;
    info->hwndFrame = GetAncestor(panel_, GA_ROOT);
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IDocHostUIHandler
  HRESULT STDMETHODCALLTYPE ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) override {
    return S_OK;  // "shown by the host": no menu of any kind
  }
  HRESULT STDMETHODCALLTYPE GetHostInfo(DOCHOSTUIINFO* info) override {
    if (!info) return E_POINTER;
    info->dwFlags = kHostUiFlags;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ShowUI(DWORD, IOleInPlaceActiveObject*, IOleCommandTarget*,
                                   IOleInPlaceFrame*, IOleInPlaceUIWindow*) override {
    return S_OK;  // the host shows no menus or tool bars for it
  }
  HRESULT STDMETHODCALLTYPE HideUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE UpdateUI() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG message, const GUID*, DWORD) override {
    // Keys that open a window or a file dialog (new window, open, save, print): in an
    // elevated process a file dialog is a way to start any program.
    if (message && (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) &&
        GetKeyState(VK_CONTROL) < 0) {
      switch (message->wParam) {
        case 'N':
        case 'O':
        case 'L':
        case 'S':
        case 'P':
          return S_OK;
        default:
          break;
      }
    }
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetOptionKeyPath(LPOLESTR* key, DWORD) override {
    if (key) *key = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE GetDropTarget(IDropTarget*, IDropTarget** replacement) override {
    if (!replacement) return E_POINTER;
    // Our own target, which refuses every drop, in place of the browser's.
    AddRef();
    *replacement = static_cast<IDropTarget*>(this);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetExternal(IDispatch** external) override {
    if (external) *external = nullptr;
    return E_NOTIMPL;  // the page's window.external reaches nothing of the program
  }
  HRESULT STDMETHODCALLTYPE TranslateUrl(DWORD, LPWSTR, LPWSTR* translated) override {
    if (translated) *translated = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE FilterDataObject(IDataObject*, IDataObject** replacement) override {
    if (replacement) *replacement = nullptr;
    return S_FALSE;
  }

  // IDispatch: the ambient properties the control reads from its site.
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (id == DISPID_AMBIENT_DLCONTROL) {
      if (!result) return E_POINTER;
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = kDownloadControl;
      return S_OK;
    }
    if (id == DISPID_AMBIENT_USERAGENT) {
      if (!result) return E_POINTER;
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(Utf8ToWide(std::string(kUserAgent)).c_str());
      return result->bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

  // IServiceProvider: the control asks for a download manager before it offers a download.
  HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (service == __uuidof(IDownloadManager)) return QueryInterface(iid, out);
    return E_NOINTERFACE;
  }

  // IDownloadManager: every download is taken over, and nothing is downloaded.
  HRESULT STDMETHODCALLTYPE Download(IMoniker*, IBindCtx*, DWORD, LONG, BINDINFO*, LPCOLESTR,
                                     LPCOLESTR, UINT) override {
    return S_OK;
  }

  // IDropTarget: nothing may be dropped on the page.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    if (effect) *effect = DROPEFFECT_NONE;
    return S_OK;
  }

 private:
  HWND panel_;
  TComPtr<IOleInPlaceFrame> frame_;
};

// DWebBrowserEvents2: the navigation events the pane acts on.
class TBrowserEvents final : public TComObject<TBrowserEvents, TDispatchByIdOnly> {
 public:
  explicit TBrowserEvents(TNewsBrowserHost* host) : host_(host) {}
  void Detach() { host_ = nullptr; }

  void* Interface(REFIID iid) {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_DWebBrowserEvents2)
      return static_cast<IDispatch*>(this);
    return nullptr;
  }

  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override;

 private:
  TNewsBrowserHost* host_;
};

#pragma GCC diagnostic pop

// A new COM object whose first reference the result holds; the object's own count deletes
// it when the last reference goes.
template <class T, class... Args>
TComPtr<T> MakeComObject(Args&&... args) {
  return TComPtr<T>::Adopt(std::make_unique<T>(std::forward<Args>(args)...).release());
}

}  // namespace

// Everything the pane owns: the control, its site, its event sink, the mouse hook and the
// navigation rules.
class TNewsBrowserHost {
 public:
  TNewsBrowserHost(HWND panel, std::function<void()> on_first_document,
                   TNewsPane::TOpenExternal open_external);
  ~TNewsBrowserHost();
  TNewsBrowserHost(const TNewsBrowserHost&) = delete;
  TNewsBrowserHost& operator=(const TNewsBrowserHost&) = delete;

  bool Created() const { return static_cast<bool>(browser_); }
  void Navigate(const std::string& encoded_url);
  bool HasDocument() const;
  bool Shown() const { return rules_.Shown(); }
  void Resize();
  bool TranslateAccelerator(MSG& message);
  IDispatch* BrowserDispatch() const { return browser_.Get(); }
  IDispatch* EventSink() const;

  // From the event sink: a navigation completed, one is about to start (true: stop it),
  // the page asks for a new window (always refused).
  void OnNavigateComplete(IDispatch* browser);
  bool OnBeforeNavigate(IDispatch* browser, const std::string& url);
  void OnNewWindow(const std::string& url);

 private:
  bool Create();
  void Teardown();
  bool IsTopLevel(IDispatch* browser) const { return SameComObject(browser, browser_.Get()); }
  void Act(TNewsNavigation action, const std::string& url);

  HWND panel_;
  std::function<void()> on_first_document_;
  TNewsPane::TOpenExternal open_external_;
  TNewsLinkRules rules_;
  TScopedHook mouse_hook_;
  TComPtr<TInPlaceFrame> frame_;
  TComPtr<THostSite> site_;
  TComPtr<TBrowserEvents> events_;
  TComPtr<IOleObject> ole_object_;
  TComPtr<IWebBrowser2> browser_;
  TComPtr<IConnectionPoint> connection_point_;
  DWORD advise_cookie_ = 0;
};

namespace {

HRESULT STDMETHODCALLTYPE TBrowserEvents::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params,
                                                 VARIANT*, EXCEPINFO*, UINT*) {
  if (!host_ || !params) return S_OK;
  switch (id) {
    case DISPID_BEFORENAVIGATE2:
      // (pDisp, URL, Flags, TargetFrameName, PostData, Headers, Cancel)
      if (params->cArgs == 7) {
        VARIANT_BOOL* cancel = CancelArgument(params, 6);
        if (host_->OnBeforeNavigate(DispatchArgument(params, 0), StringArgument(params, 1)) &&
            cancel) {
          *cancel = VARIANT_TRUE;
        }
      }
      break;
    case DISPID_NAVIGATECOMPLETE2:
      // (pDisp, URL)
      if (params->cArgs == 2) host_->OnNavigateComplete(DispatchArgument(params, 0));
      break;
    case DISPID_NEWWINDOW2:
      // (ppDisp, Cancel): no address to hand over. Systems that have NewWindow3 raise it
      // instead, so this is only the fallback that keeps windows from opening.
      if (params->cArgs == 2) {
        if (VARIANT_BOOL* cancel = CancelArgument(params, 1)) *cancel = VARIANT_TRUE;
      }
      break;
    case DISPID_NEWWINDOW3:
      // (ppDisp, Cancel, dwFlags, bstrUrlContext, bstrUrl)
      if (params->cArgs == 5) {
        if (VARIANT_BOOL* cancel = CancelArgument(params, 1)) *cancel = VARIANT_TRUE;
        host_->OnNewWindow(StringArgument(params, 4));
      }
      break;
    default:
      break;
  }
  return S_OK;
}

}  // namespace

TNewsBrowserHost::TNewsBrowserHost(HWND panel, std::function<void()> on_first_document,
                                   TNewsPane::TOpenExternal open_external)
    : panel_(panel),
      on_first_document_(std::move(on_first_document)),
      open_external_(std::move(open_external)) {
  if (!open_external_) open_external_ = OpenInSystemBrowser;
  // Right clicks on the page never reach the browser, whatever the engine does with them.
  mouse_hook_.Reset(SetWindowsHookExW(WH_MOUSE, BrowserMouseHook, nullptr, GetCurrentThreadId()));
  // Whatever got half-way is let go; the pane stays hidden and inert.
  if (!Create()) Teardown();
}

TNewsBrowserHost::~TNewsBrowserHost() {
  Teardown();
}

bool TNewsBrowserHost::Create() {
  if (!panel_ || !IsWindow(panel_)) return false;

  // The whole process's requests through URLMon carry it: frames, images and scripts'
  // requests too, not only those the ambient property reaches. Nothing else in the program
  // uses URLMon (the downloads have their own client).
  UrlMon().SetSessionOption(URLMON_OPTION_USERAGENT, const_cast<char*>(kUserAgent.data()),
                            static_cast<DWORD>(kUserAgent.size()));

  frame_ = MakeComObject<TInPlaceFrame>(panel_);
  site_ = MakeComObject<THostSite>(panel_, TComPtr<IOleInPlaceFrame>(frame_.Get()));
  events_ = MakeComObject<TBrowserEvents>(this);

  if (FAILED(CoCreateInstance(CLSID_WebBrowser, nullptr, CLSCTX_INPROC_SERVER, IID_IOleObject,
                              ole_object_.PutVoid()))) {
    return false;
  }
  // The control reads its ambient properties and host settings when it gets its site, so
  // the site comes before anything else.
  if (FAILED(ole_object_->SetClientSite(site_.Get()))) return false;
  OleSetContainedObject(ole_object_.Get(), TRUE);

  RECT area{};
  GetClientRect(panel_, &area);
  if (FAILED(
          ole_object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_.Get(), 0, panel_, &area))) {
    return false;
  }
  browser_ = ole_object_.As<IWebBrowser2>();
  if (!browser_) return false;
  browser_->put_RegisterAsDropTarget(VARIANT_FALSE);
  browser_->put_Silent(VARIANT_TRUE);

  auto container = browser_.As<IConnectionPointContainer>();
  if (!container ||
      FAILED(container->FindConnectionPoint(DIID_DWebBrowserEvents2, connection_point_.Put())) ||
      FAILED(connection_point_->Advise(events_.Get(), &advise_cookie_))) {
    connection_point_.Reset();
    return false;
  }
  return true;
}

void TNewsBrowserHost::Teardown() {
  mouse_hook_.Reset();
  if (connection_point_) {
    connection_point_->Unadvise(advise_cookie_);
    connection_point_.Reset();
  }
  if (browser_) browser_->Stop();
  if (ole_object_) {
    if (auto in_place = ole_object_.As<IOleInPlaceObject>()) in_place->InPlaceDeactivate();
    ole_object_->Close(OLECLOSE_NOSAVE);
    ole_object_->SetClientSite(nullptr);
  }
  browser_.Reset();
  ole_object_.Reset();
  // A reference the control may still hold now reaches an object without a pane.
  if (site_) site_->Detach();
  if (frame_) frame_->Detach();
  if (events_) events_->Detach();
  site_.Reset();
  frame_.Reset();
  events_.Reset();
}

void TNewsBrowserHost::Navigate(const std::string& encoded_url) {
  if (!browser_ || HasDocument()) return;
  const TScopedBstr url = MakeBstr(Utf8ToWide(encoded_url));
  VARIANT none;
  VariantInit(&none);
  // Asynchronous: the control starts the request and returns; events follow while the
  // thread dispatches messages.
  browser_->Navigate(url.Get(), &none, &none, &none, &none);
}

bool TNewsBrowserHost::HasDocument() const {
  if (!browser_) return false;
  TComPtr<IDispatch> document;
  return SUCCEEDED(browser_->get_Document(document.Put())) && document;
}

void TNewsBrowserHost::Resize() {
  if (!ole_object_) return;
  auto in_place = ole_object_.As<IOleInPlaceObject>();
  if (!in_place) return;
  RECT area{};
  GetClientRect(panel_, &area);
  in_place->SetObjectRects(&area, &area);
}

bool TNewsBrowserHost::TranslateAccelerator(MSG& message) {
  if (!browser_ || message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
  if (message.hwnd != panel_ && !IsChild(panel_, message.hwnd)) return false;
  auto active = browser_.As<IOleInPlaceActiveObject>();
  return active && active->TranslateAccelerator(&message) == S_OK;
}

IDispatch* TNewsBrowserHost::EventSink() const {
  return events_.Get();
}

void TNewsBrowserHost::OnNavigateComplete(IDispatch* browser) {
  if (!rules_.NavigationCompleted(IsTopLevel(browser))) return;
  ShowWindow(panel_, SW_SHOWNA);
  Resize();
  if (on_first_document_) on_first_document_();
}

bool TNewsBrowserHost::OnBeforeNavigate(IDispatch* browser, const std::string& url) {
  const TNewsNavigation action = rules_.BeforeNavigate(IsTopLevel(browser), url);
  Act(action, url);
  return action != TNewsNavigation::Proceed;
}

void TNewsBrowserHost::OnNewWindow(const std::string& url) {
  Act(rules_.NewWindow(url), url);
}

void TNewsBrowserHost::Act(TNewsNavigation action, const std::string& url) {
  if (action == TNewsNavigation::OpenExternally && open_external_) open_external_(url);
}

void OpenInSystemBrowser(const std::string& url) {
  // Checked here again so no caller can reach the shell with anything else.
  if (!IsExternalBrowsable(url)) return;
  ShellExecuteW(nullptr, L"open", Utf8ToWide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool IsBrowserRightClick(UINT message, HWND target) {
  if (message != WM_RBUTTONDOWN && message != WM_RBUTTONUP && message != WM_RBUTTONDBLCLK) {
    return false;
  }
  if (!target) return false;
  wchar_t class_name[64] = {};
  const int length = GetClassNameW(target, class_name, 64);
  return length > 0 &&
         std::wstring_view(class_name, static_cast<size_t>(length)) == kBrowserContentClass;
}

int NewsPaneComObjectsAlive() {
  return g_com_objects_alive.load();
}

TNewsPane::TNewsPane(HWND panel, std::function<void()> on_first_document,
                     TOpenExternal open_external)
    : host_(std::make_unique<TNewsBrowserHost>(panel, std::move(on_first_document),
                                               std::move(open_external))) {}

TNewsPane::~TNewsPane() = default;

bool TNewsPane::Created() const {
  return host_->Created();
}
void TNewsPane::Navigate(const std::string& encoded_url) {
  host_->Navigate(encoded_url);
}
bool TNewsPane::HasDocument() const {
  return host_->HasDocument();
}
bool TNewsPane::Shown() const {
  return host_->Shown();
}
void TNewsPane::Resize() {
  host_->Resize();
}
bool TNewsPane::TranslateAccelerator(MSG& message) {
  return host_->TranslateAccelerator(message);
}
IDispatch* TNewsPane::BrowserDispatch() const {
  return host_->BrowserDispatch();
}
IDispatch* TNewsPane::EventSink() const {
  return host_->EventSink();
}

}  // namespace quor
