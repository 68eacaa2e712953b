// A stand-in for the WebView2 runtime, built as WebView2Loader.dll and put
// beside a copy of sorvik.exe by the tests (Wine cannot run the real one).
//
// It exports CreateCoreWebView2EnvironmentWithOptions and implements the
// environment, controller, web view and settings the window uses; every other
// call answers E_NOTIMPL. It shows no page. Instead it connects to the test at
// 127.0.0.1:$SORVIK_STAND_IN_PORT and speaks JSON lines:
//   - records of what the program did, sent as they happen:
//     {"record":"environment","user_data":…}, {"record":"settings",…},
//     {"record":"script",…}, {"record":"filter",…}, {"record":"navigate",…},
//     {"record":"post","json":…}, {"record":"controller","parent":…};
//   - requests from the test, each answered by {"id":N,…}, in which the test
//     acts as the page would: "resource" (a page file request), "navigation",
//     "new_window", "message" (a posted message, with files for a drop),
//     "window" (the host window's placement), "minimize", "resize",
//     "release_environment" (see below), "process_failed" (a runtime process
//     failing), "stray_message" (our message number posted from outside),
//     "end_session" (log-off as Windows tells it), "watch_opener" (see below),
//     "watch_notify_icon" (see below), "deactivate" (another program's window
//     taking over), "click_notify_icon" (the user clicking the balloon, as the
//     notification area tells the window).
// "watch_opener" points the program's own import of ShellExecuteExW at a
// recorder that opens nothing and records {"record":"shell_execute","file":…,
// "inside_message":…}, the last true when the call came from inside the
// program's WebMessageReceived handler, which the runtime does not let
// re-enter it.
// "watch_notify_icon" points the program's import of Shell_NotifyIconW at a
// recorder that shows nothing and records {"record":"notify_icon",
// "message":"add"|"modify"|"delete"|"set_version",…} with the icon's
// callback message and whether it has an icon, and a balloon's title and text.
// $SORVIK_STAND_IN_FAILURE picks a failure: "runtime_missing",
// "access_denied" or "invalid_state" (the environment), or "controller_failed".
// $SORVIK_STAND_IN_SCRIPT_DELAY (ms) completes the document-created script
// that much later ("script_added" records when).
// $SORVIK_STAND_IN_HOLD=environment records "environment_held" and keeps the
// environment unfinished, and so the program without its window, until the
// test sends "release_environment", as a runtime slow to start would.
//
// The objects use the SDK's C interfaces (CINTERFACE): each vtable starts with
// every slot answering E_NOTIMPL, and only the calls the window makes are
// filled in. Objects live until the process ends; a test process is short.

#define CINTERFACE
#define COBJMACROS
#include <WebView2.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// ---- text ----

std::string utf8(const wchar_t* text) {
  // Null becomes the empty string, so optional arguments can be passed in unchecked.
  if (text == nullptr) return {};
  // With a length of -1 the size includes the closing zero: "ab" gives 3, and out is made 2 long.
  // A size of 0 means the conversion failed and a size of 1 that the text was empty; both return
  // an empty string.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8, with the same count: the size includes the closing zero, so one is taken
// off. The text is passed as a C string, so it ends at its first zero character.
std::wstring wide(const std::string& text) {
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), L'\0');
  if (size > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), size);
  return out;
}

// A string handed to the caller, which frees it with CoTaskMemFree.
LPWSTR task_string(const std::wstring& text) {
  // One character more than the text, for the closing zero. If the allocation fails, the caller
  // gets null.
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) ::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

// Response bodies can hold any bytes, such as those of an image, while JSON strings must be valid
// UTF-8. Encoding them lets the test compare a body byte for byte.
std::string base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t index = 0;
  // Three bytes make 24 bits, taken six at a time from the top. "Man" is 0x4D616E, which splits
  // into 19, 22, 5 and 46 and so gives "TWFu".
  for (; index + 2 < bytes.size(); index += 3) {
    const auto value = (static_cast<unsigned>(static_cast<unsigned char>(bytes[index])) << 16) |
                       (static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 1])) << 8) |
                       static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 2]));
    for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(value >> shift) & 63];
  }
  // One or two bytes may remain, and the output is padded to four characters: "M" becomes "TQ=="
  // and "Ma" becomes "TWE=".
  const std::size_t left = bytes.size() - index;
  if (left > 0) {
    unsigned value = static_cast<unsigned>(static_cast<unsigned char>(bytes[index])) << 16;
    if (left == 2) value |= static_cast<unsigned>(static_cast<unsigned char>(bytes[index + 1])) << 8;
    out += alphabet[(value >> 18) & 63];
    out += alphabet[(value >> 12) & 63];
    out += left == 2 ? alphabet[(value >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- the control connection ----

std::mutex send_lock;
// Set once, by connect_to_test, before the reader thread starts. It stays invalid when no port is
// given or the connection fails, and send_line then drops what it is given, so the program still
// runs without a test listening.
SOCKET control = INVALID_SOCKET;

// The lock keeps lines whole when several threads send at once, since a recorder runs on whichever
// thread the program calls it from. The text is built before the lock is taken.
void send_line(const json& message) {
  const std::string line = message.dump() + "\n";
  const std::lock_guard<std::mutex> lock(send_lock);
  if (control == INVALID_SOCKET) return;
  ::send(control, line.data(), static_cast<int>(line.size()), 0);
}

// The fields are taken by value, so the "record" key goes into this function's own copy. Records
// that need no details, such as "close", pass only the kind.
void record(const char* kind, json fields = json::object()) {
  fields["record"] = kind;
  send_line(fields);
}

// The thread inside the program's WebMessageReceived handler while the stand-in
// runs it, else 0.
std::atomic<DWORD> message_handler_thread{0};

// A variable that is not set reads the same as an empty one, so callers need no null check.
std::string environment_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string failure() { return environment_text("SORVIK_STAND_IN_FAILURE"); }

// ---- COM plumbing ----

HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// A vtable whose every slot answers E_NOTIMPL until the object fills it in.
template <class Vtbl>
Vtbl* new_vtable() {
  // The table is treated as a plain array of pointers, which holds because the C form of an
  // interface table has nothing but function pointers. On x64 the caller clears its own arguments,
  // so one function without parameters can sit in a slot of any signature.
  auto* table = new Vtbl;
  auto** slots = reinterpret_cast<void**>(table);
  for (std::size_t slot = 0; slot < sizeof(Vtbl) / sizeof(void*); ++slot) {
    slots[slot] = reinterpret_cast<void*>(&not_implemented);
  }
  return table;
}

// Every object: its interface pointer first, then the IIDs it answers to.
struct Object {
  // Must stay the first member: a COM caller reads the table from the start of the object, and the
  // casts between interface pointers and these structs rely on the same address. A virtual
  // function added here or in a derived struct would put a hidden pointer in front and break every
  // call.
  const void* vtable;
  std::vector<const IID*> interfaces;
};

// Each object has one table for all its interfaces, so the same pointer is handed out for each of
// them. An IID that is not in the list gets null and E_NOINTERFACE, which is how the program
// learns that a newer interface is not there.
HRESULT STDMETHODCALLTYPE query_interface(void* self, REFIID iid, void** out) {
  auto* object = static_cast<Object*>(self);
  if (::IsEqualIID(iid, IID_IUnknown)) {
    *out = self;
    return S_OK;
  }
  for (const IID* known : object->interfaces) {
    if (::IsEqualIID(iid, *known)) {
      *out = self;
      return S_OK;
    }
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
// The counts are constants and never reach zero, so releasing an object frees nothing. That is why
// query_interface can hand out a pointer without counting it.
ULONG STDMETHODCALLTYPE add_ref(void*) { return 2; }
ULONG STDMETHODCALLTYPE release(void*) { return 1; }

// The casts are needed because each table declares these three slots with its own interface as the
// first parameter, while the shared functions take a plain pointer.
template <class Vtbl>
void fill_unknown(Vtbl* table) {
  table->QueryInterface = reinterpret_cast<decltype(table->QueryInterface)>(&query_interface);
  table->AddRef = reinterpret_cast<decltype(table->AddRef)>(&add_ref);
  table->Release = reinterpret_cast<decltype(table->Release)>(&release);
}

// The starting point for every table in this file: identity calls work, and the rest answers
// E_NOTIMPL until the caller assigns a slot.
template <class Vtbl>
Vtbl* unknown_vtable() {
  Vtbl* table = new_vtable<Vtbl>();
  fill_unknown(table);
  return table;
}

// ---- the objects ----

struct Response : Object {
  int status = 0;
  std::string reason;
  std::string headers;
  std::string body;
};

struct Request : Object {
  std::wstring uri;
};

// The response stays null unless the program's handler calls put_Response, which is how
// handle_resource tells an answered request from one left alone.
struct ResourceArgs : Object {
  Request* request = nullptr;
  Response* response = nullptr;
};

struct NavigationArgs : Object {
  std::wstring uri;
  BOOL cancel = FALSE;
};

// Only the fact that put_NewWindow was called is kept, not the window that was passed.
struct NewWindowArgs : Object {
  std::wstring uri;
  BOOL handled = FALSE;
  bool window_given = false;
};

struct File : Object {
  std::wstring path;
};

struct FileList : Object {
  std::vector<File*> files;
};

// Holds both forms of one message. is_string decides whether TryGetWebMessageAsString succeeds,
// while json_text is filled for strings too.
struct MessageArgs : Object {
  std::wstring source;
  std::wstring json_text;
  bool is_string = false;
  std::wstring string_value;
  FileList* files = nullptr;
};

struct Settings : Object {};
struct WebView : Object {};
struct Controller : Object {
  // The program's own window. The test's requests that inspect or act on the window all go through
  // this handle.
  HWND parent = nullptr;
};
struct Environment : Object {};

// What the program registered, and the one window.
struct Handlers {
  ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
  ICoreWebView2ProcessFailedEventHandler* process_failed = nullptr;
};
// Filled by keep_handler as the program registers its events, and called when the test sends the
// matching request. A slot that is still null makes that request answer with an error.
Handlers handlers;
Environment* environment = nullptr;
Controller* controller = nullptr;
// The message window through which completions and the test's requests reach the UI thread. It
// belongs to the thread that first called the exported function.
HWND dispatcher = nullptr;
// Starts at 1, so a token that the program left at zero never equals one handed out here.
std::atomic<long> next_token{1};

EventRegistrationToken new_token() { return EventRegistrationToken{next_token++}; }

// Response

HRESULT STDMETHODCALLTYPE response_get_status(ICoreWebView2WebResourceResponse* self, int* status) {
  *status = reinterpret_cast<Response*>(self)->status;
  return S_OK;
}

// Environment

HRESULT STDMETHODCALLTYPE environment_create_response(ICoreWebView2Environment*, IStream* content, int status,
                                                      LPCWSTR reason, LPCWSTR headers,
                                                      ICoreWebView2WebResourceResponse** out) {
  // Built on the first call and shared by all later responses. The other tables below are made
  // once in the same way.
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2WebResourceResponseVtbl>();
    vtable->get_StatusCode = response_get_status;
    return vtable;
  }();
  auto* response = new Response;
  response->vtable = table;
  response->interfaces = {&IID_ICoreWebView2WebResourceResponse};
  response->status = status;
  response->reason = utf8(reason);
  response->headers = utf8(headers);
  // A response may come without content, and its body is then empty.
  if (content != nullptr) {
    char buffer[4096];
    ULONG read = 0;
    // Reads until a call delivers nothing, because one read returns at most one buffer. If each
    // read fills the buffer, a body of 5000 bytes arrives as 4096, then 904, and the next read
    // ends the loop.
    while (SUCCEEDED(IStream_Read(content, buffer, sizeof buffer, &read)) && read > 0) {
      response->body.append(buffer, read);
    }
  }
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
  return S_OK;
}

// Settings: every put is recorded with its name.

template <const char* name>
HRESULT STDMETHODCALLTYPE settings_put(ICoreWebView2Settings*, BOOL value) {
  // BOOL is an integer in which any value but zero means true, so it is compared with FALSE to
  // record a real JSON boolean.
  record("settings", {{"name", name}, {"value", value != FALSE}});
  return S_OK;
}
// Named arrays, because a string literal cannot be a template argument. Each one gives
// settings_put its own instance, and with it the name that the record carries.
constexpr char dev_tools[] = "dev_tools";
constexpr char context_menus[] = "context_menus";
constexpr char status_bar[] = "status_bar";
constexpr char zoom_control[] = "zoom_control";
constexpr char host_objects[] = "host_objects";
constexpr char script_dialogs[] = "script_dialogs";
constexpr char web_message[] = "web_message";
constexpr char script[] = "script";
constexpr char error_page[] = "error_page";
constexpr char accelerator_keys[] = "accelerator_keys";
constexpr char pinch_zoom[] = "pinch_zoom";

// Every call returns the same object. The put functions are written for the base interface, so
// they are cast to fit the slots of the newest one; that works because they never look at the
// object they are called on.
Settings* settings_object() {
  static Settings* settings = [] {
    // The newest interface the window asks for: its table starts with every
    // older one's, so one object answers them all.
    auto* vtable = unknown_vtable<ICoreWebView2Settings5Vtbl>();
    vtable->put_AreDevToolsEnabled =
        reinterpret_cast<decltype(vtable->put_AreDevToolsEnabled)>(settings_put<dev_tools>);
    vtable->put_AreDefaultContextMenusEnabled =
        reinterpret_cast<decltype(vtable->put_AreDefaultContextMenusEnabled)>(settings_put<context_menus>);
    vtable->put_IsStatusBarEnabled =
        reinterpret_cast<decltype(vtable->put_IsStatusBarEnabled)>(settings_put<status_bar>);
    vtable->put_IsZoomControlEnabled =
        reinterpret_cast<decltype(vtable->put_IsZoomControlEnabled)>(settings_put<zoom_control>);
    vtable->put_AreHostObjectsAllowed =
        reinterpret_cast<decltype(vtable->put_AreHostObjectsAllowed)>(settings_put<host_objects>);
    vtable->put_AreDefaultScriptDialogsEnabled =
        reinterpret_cast<decltype(vtable->put_AreDefaultScriptDialogsEnabled)>(settings_put<script_dialogs>);
    vtable->put_IsWebMessageEnabled =
        reinterpret_cast<decltype(vtable->put_IsWebMessageEnabled)>(settings_put<web_message>);
    vtable->put_IsScriptEnabled = reinterpret_cast<decltype(vtable->put_IsScriptEnabled)>(settings_put<script>);
    vtable->put_IsBuiltInErrorPageEnabled =
        reinterpret_cast<decltype(vtable->put_IsBuiltInErrorPageEnabled)>(settings_put<error_page>);
    vtable->put_AreBrowserAcceleratorKeysEnabled =
        reinterpret_cast<decltype(vtable->put_AreBrowserAcceleratorKeysEnabled)>(settings_put<accelerator_keys>);
    vtable->put_IsPinchZoomEnabled =
        reinterpret_cast<decltype(vtable->put_IsPinchZoomEnabled)>(settings_put<pinch_zoom>);
    auto* object = new Settings;
    object->vtable = vtable;
    // Supporting a newer settings interface takes two changes: the table above must be of its
    // type, and its IID must be listed here, or query_interface refuses it.
    object->interfaces = {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
                          &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5};
    return object;
  }();
  return settings;
}

// Web view

HRESULT STDMETHODCALLTYPE view_get_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  *out = reinterpret_cast<ICoreWebView2Settings*>(settings_object());
  return S_OK;
}

// Only records the address. It does not raise NavigationStarting or ask for the page's files; the
// test does both itself, with "navigation" and "resource".
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2*, LPCWSTR uri) {
  record("navigate", {{"uri", utf8(uri)}});
  return S_OK;
}

// Declared early because the web view's calls need them, while they depend on the message numbers
// defined further down.
void defer(void (*run)(void*), void* data);
void defer_after(int milliseconds, void (*run)(void*), void* data);

// The runtime takes the script in its own time and says so in the
// completion, later, on the caller's thread: only then is it in every new
// document. $SORVIK_STAND_IN_SCRIPT_DELAY (ms) makes it late.
void complete_script(void* data) {
  auto* done = static_cast<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*>(data);
  // Recorded before the program is told, so this line comes ahead of whatever the program's
  // completion handler causes to be recorded.
  record("script_added");
  if (done != nullptr) done->lpVtbl->Invoke(done, S_OK, L"script-1");
}

HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2*, LPCWSTR source,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  record("script", {{"source", utf8(source)}});
  // The handler is called after this function has returned, when the program may have let go of
  // its own reference.
  if (done != nullptr) done->lpVtbl->AddRef(done);
  // An unset delay reads as 0, and the completion is then posted at once. Even so it runs from the
  // message loop and never inside this call, so the program cannot come to rely on an immediate
  // answer.
  defer_after(std::atoi(environment_text("SORVIK_STAND_IN_SCRIPT_DELAY").c_str()), complete_script, done);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2*, LPCWSTR text) {
  record("post", {{"json", utf8(text)}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_post_string(ICoreWebView2*, LPCWSTR text) {
  record("post_string", {{"text", utf8(text)}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  record("filter", {{"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_execute_script(ICoreWebView2*, LPCWSTR source,
                                              ICoreWebView2ExecuteScriptCompletedHandler* done) {
  record("execute", {{"source", utf8(source)}});
  // No script is run. The completion is called before this function returns, and its result is the
  // JSON text for null.
  if (done != nullptr) done->lpVtbl->Invoke(done, S_OK, L"null");
  return S_OK;
}

template <class Handler>
HRESULT keep_handler(Handler*& slot, Handler* handler, EventRegistrationToken* token) {
  // The handler is called long after registration, so it takes a reference of its own. There is
  // one slot for each event: registering again replaces the earlier handler, though each
  // registration gets a different token.
  if (handler != nullptr) handler->lpVtbl->AddRef(handler);
  slot = handler;
  *token = new_token();
  return S_OK;
}

HRESULT STDMETHODCALLTYPE view_add_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* handler,
                                            EventRegistrationToken* token) {
  return keep_handler(handlers.resource, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_navigation(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* handler,
                                              EventRegistrationToken* token) {
  return keep_handler(handlers.navigation, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                              EventRegistrationToken* token) {
  return keep_handler(handlers.new_window, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                           EventRegistrationToken* token) {
  return keep_handler(handlers.message, handler, token);
}
HRESULT STDMETHODCALLTYPE view_add_process_failed(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* handler,
                                                  EventRegistrationToken* token) {
  return keep_handler(handlers.process_failed, handler, token);
}
HRESULT STDMETHODCALLTYPE view_remove(ICoreWebView2*, EventRegistrationToken) { return S_OK; }
HRESULT STDMETHODCALLTYPE view_reload(ICoreWebView2*) {
  record("reload");
  return S_OK;
}

// The one web view, returned by the controller and also passed as the sender whenever a handler is
// called, so the program sees the same pointer in both places.
WebView* web_view_object() {
  static WebView* view = [] {
    auto* vtable = unknown_vtable<ICoreWebView2Vtbl>();
    vtable->get_Settings = view_get_settings;
    vtable->Navigate = view_navigate;
    vtable->AddScriptToExecuteOnDocumentCreated = view_add_script;
    vtable->ExecuteScript = view_execute_script;
    vtable->PostWebMessageAsJson = view_post_json;
    vtable->PostWebMessageAsString = view_post_string;
    vtable->AddWebResourceRequestedFilter = view_add_filter;
    vtable->add_WebResourceRequested = view_add_resource;
    vtable->remove_WebResourceRequested = view_remove;
    vtable->add_NavigationStarting = view_add_navigation;
    vtable->remove_NavigationStarting = view_remove;
    vtable->add_NewWindowRequested = view_add_new_window;
    vtable->remove_NewWindowRequested = view_remove;
    vtable->add_WebMessageReceived = view_add_message;
    vtable->remove_WebMessageReceived = view_remove;
    vtable->add_ProcessFailed = view_add_process_failed;
    vtable->remove_ProcessFailed = view_remove;
    vtable->Reload = view_reload;
    auto* object = new WebView;
    object->vtable = vtable;
    object->interfaces = {&IID_ICoreWebView2};
    return object;
  }();
  return view;
}

// Controller

HRESULT STDMETHODCALLTYPE controller_get_view(ICoreWebView2Controller*, ICoreWebView2** out) {
  *out = reinterpret_cast<ICoreWebView2*>(web_view_object());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller*, RECT bounds) {
  record("bounds", {{"left", bounds.left}, {"top", bounds.top}, {"right", bounds.right}, {"bottom", bounds.bottom}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_visible(ICoreWebView2Controller*, BOOL visible) {
  record("visible", {{"value", visible != FALSE}});
  return S_OK;
}
// For calls that the program expects to succeed but that tell the test nothing.
HRESULT STDMETHODCALLTYPE controller_ok(ICoreWebView2Controller*) { return S_OK; }
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller*) {
  record("close");
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_background(ICoreWebView2Controller2*, COREWEBVIEW2_COLOR colour) {
  record("background", {{"a", colour.A}, {"r", colour.R}, {"g", colour.G}, {"b", colour.B}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_move_focus(ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) {
  record("focus");
  return S_OK;
}

// The completion handlers run later on the caller's thread, as the runtime
// runs them: posted to the stand-in's own window.
constexpr UINT run_message = WM_APP + 1;
// Message numbers belong to a window. The test's "stray_message" uses the same number as
// run_message but goes to the program's window, so it never reaches dispatcher_procedure.
constexpr UINT control_message = WM_APP + 2;

// Allocated by defer and deleted by dispatcher_procedure once it has run. The data pointer is only
// passed along; the function that receives it must know its type.
struct Deferred {
  void (*run)(void*);
  void* data;
};

void defer(void (*run)(void*), void* data) {
  ::PostMessageW(dispatcher, run_message, 0, reinterpret_cast<LPARAM>(new Deferred{run, data}));
}

void defer_after(int milliseconds, void (*run)(void*), void* data) {
  // No thread is needed without a delay. With one, a separate thread only sleeps and then posts,
  // so the function itself still runs on the UI thread and the program's message loop is not held
  // up.
  if (milliseconds <= 0) return defer(run, data);
  std::thread([milliseconds, run, data] {
    ::Sleep(static_cast<DWORD>(milliseconds));
    defer(run, data);
  }).detach();
}

struct ControllerCall {
  HWND parent;
  ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done;
};

void complete_controller(void* data) {
  auto* call = static_cast<ControllerCall*>(data);
  // The global controller stays null in this case, so a later "window" request answers "no
  // controller".
  if (failure() == "controller_failed") {
    call->done->lpVtbl->Invoke(call->done, E_FAIL, nullptr);
    return;
  }
  // The newer table begins with all the slots of the older one, so it serves both controller
  // interfaces. The functions written for the base interface are cast to fit.
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2Controller2Vtbl>();
    vtable->get_CoreWebView2 = reinterpret_cast<decltype(vtable->get_CoreWebView2)>(controller_get_view);
    vtable->put_Bounds = reinterpret_cast<decltype(vtable->put_Bounds)>(controller_put_bounds);
    vtable->put_IsVisible = reinterpret_cast<decltype(vtable->put_IsVisible)>(controller_put_visible);
    vtable->NotifyParentWindowPositionChanged =
        reinterpret_cast<decltype(vtable->NotifyParentWindowPositionChanged)>(controller_ok);
    vtable->Close = reinterpret_cast<decltype(vtable->Close)>(controller_close);
    vtable->MoveFocus = reinterpret_cast<decltype(vtable->MoveFocus)>(controller_move_focus);
    vtable->put_DefaultBackgroundColor = controller_put_background;
    return vtable;
  }();
  controller = new Controller;
  controller->vtable = table;
  controller->interfaces = {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2};
  controller->parent = call->parent;
  wchar_t class_name[256] = {};
  ::GetClassNameW(call->parent, class_name, 256);
  // Recorded before the handler is called, so the test sees the controller ahead of the settings,
  // filters and navigation that the program sets up from inside that handler.
  record("controller", {{"class", utf8(class_name)}});
  call->done->lpVtbl->Invoke(call->done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(controller));
}

HRESULT STDMETHODCALLTYPE environment_create_controller(
    ICoreWebView2Environment*, HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // Keeps the handler alive until complete_controller runs from the message loop, after this call
  // has returned.
  done->lpVtbl->AddRef(done);
  defer(complete_controller, new ControllerCall{parent, done});
  return S_OK;
}

// Wraps the handler so that it can be passed through defer, or kept in held_environment, as a
// single pointer.
struct EnvironmentCall {
  ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done;
};

void complete_environment(void* data);

// The environment call kept back while the test holds it; UI thread only.
EnvironmentCall* held_environment = nullptr;

// ---- what the test asks for, run on the program's UI thread ----

json handle_resource(const json& request) {
  // The program has not registered for this event yet, or never will. The test gets a clear error
  // in place of a call through a null pointer.
  if (handlers.resource == nullptr) return {{"error", "no WebResourceRequested handler"}};
  static auto* request_table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2WebResourceRequestVtbl>();
    // Each call makes a new string, since the caller frees what it receives. Lambdas without
    // captures turn into plain function pointers, so the object's data has to come from self.
    vtable->get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
      *uri = task_string(reinterpret_cast<Request*>(self)->uri);
      return S_OK;
    };
    vtable->get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* method) -> HRESULT {
      *method = task_string(L"GET");
      return S_OK;
    };
    return vtable;
  }();
  static auto* args_table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    vtable->get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                             ICoreWebView2WebResourceRequest** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(reinterpret_cast<ResourceArgs*>(self)->request);
      return S_OK;
    };
    vtable->put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                              ICoreWebView2WebResourceResponse* response) -> HRESULT {
      // The cast back is valid for responses made by environment_create_response, the call through
      // which the program creates them here.
      reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
      return S_OK;
    };
    vtable->get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                     COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) -> HRESULT {
      *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
      return S_OK;
    };
    return vtable;
  }();
  auto* page_request = new Request;
  page_request->vtable = request_table;
  page_request->interfaces = {&IID_ICoreWebView2WebResourceRequest};
  page_request->uri = wide(request.value("uri", ""));
  auto* args = new ResourceArgs;
  args->vtable = args_table;
  args->interfaces = {&IID_ICoreWebView2WebResourceRequestedEventArgs};
  args->request = page_request;
  // The handler runs to its end within this call, and the response is read straight afterwards.
  // GetDeferral keeps its E_NOTIMPL slot, so a handler has to set its response before it returns.
  const HRESULT result =
      handlers.resource->lpVtbl->Invoke(handlers.resource, reinterpret_cast<ICoreWebView2*>(web_view_object()),
                                        reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
  json answer{{"result", static_cast<long>(result)}};
  // A null response tells the test that the handler ran but left the request unanswered, unlike a
  // response with an empty body.
  if (args->response == nullptr) {
    answer["response"] = nullptr;
  } else {
    answer["response"] = {{"status", args->response->status},
                          {"reason", args->response->reason},
                          {"headers", args->response->headers},
                          {"body", base64(args->response->body)}};
  }
  return answer;
}

// Asks the program whether it would allow a navigation, without performing one. The answer is the
// cancel flag, which starts out false and changes only if the handler sets it.
json handle_navigation(const json& request) {
  if (handlers.navigation == nullptr) return {{"error", "no NavigationStarting handler"}};
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
    vtable->get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) -> HRESULT {
      *uri = task_string(reinterpret_cast<NavigationArgs*>(self)->uri);
      return S_OK;
    };
    vtable->put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
      reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
      return S_OK;
    };
    vtable->get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* cancel) -> HRESULT {
      *cancel = reinterpret_cast<NavigationArgs*>(self)->cancel;
      return S_OK;
    };
    return vtable;
  }();
  auto* args = new NavigationArgs;
  args->vtable = table;
  args->interfaces = {&IID_ICoreWebView2NavigationStartingEventArgs};
  args->uri = wide(request.value("uri", ""));
  handlers.navigation->lpVtbl->Invoke(handlers.navigation, reinterpret_cast<ICoreWebView2*>(web_view_object()),
                                      reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  return {{"cancel", args->cancel != FALSE}};
}

// Works like handle_navigation, but reports two things: whether the handler claimed the request as
// handled, and whether it supplied a window of its own.
json handle_new_window(const json& request) {
  if (handlers.new_window == nullptr) return {{"error", "no NewWindowRequested handler"}};
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    vtable->get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
      *uri = task_string(reinterpret_cast<NewWindowArgs*>(self)->uri);
      return S_OK;
    };
    vtable->put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
      reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
      return S_OK;
    };
    vtable->put_NewWindow = [](ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2*) -> HRESULT {
      reinterpret_cast<NewWindowArgs*>(self)->window_given = true;
      return S_OK;
    };
    return vtable;
  }();
  auto* args = new NewWindowArgs;
  args->vtable = table;
  args->interfaces = {&IID_ICoreWebView2NewWindowRequestedEventArgs};
  args->uri = wide(request.value("uri", ""));
  handlers.new_window->lpVtbl->Invoke(handlers.new_window, reinterpret_cast<ICoreWebView2*>(web_view_object()),
                                      reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  return {{"handled", args->handled != FALSE}, {"window_given", args->window_given}};
}

// A message the page posts: {"source":…, "string":…} for postMessage of a
// string, {"source":…, "json":…} for any other value, and "files" for the
// File objects that postMessageWithAdditionalObjects hands over.
json handle_message(const json& request) {
  if (handlers.message == nullptr) return {{"error", "no WebMessageReceived handler"}};
  static auto* file_table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2FileVtbl>();
    vtable->get_Path = [](ICoreWebView2File* self, LPWSTR* path) -> HRESULT {
      *path = task_string(reinterpret_cast<File*>(self)->path);
      return S_OK;
    };
    return vtable;
  }();
  static auto* list_table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2ObjectCollectionViewVtbl>();
    vtable->get_Count = [](ICoreWebView2ObjectCollectionView* self, UINT32* count) -> HRESULT {
      *count = static_cast<UINT32>(reinterpret_cast<FileList*>(self)->files.size());
      return S_OK;
    };
    vtable->GetValueAtIndex = [](ICoreWebView2ObjectCollectionView* self, UINT32 index, IUnknown** out) -> HRESULT {
      auto& files = reinterpret_cast<FileList*>(self)->files;
      // An index past the end is refused, so a program that miscounts gets an error code and not a
      // stray pointer.
      if (index >= files.size()) return E_INVALIDARG;
      *out = reinterpret_cast<IUnknown*>(files[index]);
      return S_OK;
    };
    return vtable;
  }();
  static auto* args_table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>();
    vtable->get_Source = [](ICoreWebView2WebMessageReceivedEventArgs2* self, LPWSTR* source) -> HRESULT {
      *source = task_string(reinterpret_cast<MessageArgs*>(self)->source);
      return S_OK;
    };
    vtable->get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs2* self, LPWSTR* text) -> HRESULT {
      *text = task_string(reinterpret_cast<MessageArgs*>(self)->json_text);
      return S_OK;
    };
    vtable->TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs2* self, LPWSTR* text) -> HRESULT {
      auto* args = reinterpret_cast<MessageArgs*>(self);
      // A message that was not posted as a string has no string form, so the program must fall
      // back on the JSON form or reject it.
      if (!args->is_string) {
        *text = nullptr;
        return E_INVALIDARG;
      }
      *text = task_string(args->string_value);
      return S_OK;
    };
    vtable->get_AdditionalObjects = [](ICoreWebView2WebMessageReceivedEventArgs2* self,
                                       ICoreWebView2ObjectCollectionView** out) -> HRESULT {
      *out = reinterpret_cast<ICoreWebView2ObjectCollectionView*>(reinterpret_cast<MessageArgs*>(self)->files);
      return S_OK;
    };
    return vtable;
  }();
  auto* args = new MessageArgs;
  args->vtable = args_table;
  args->interfaces = {&IID_ICoreWebView2WebMessageReceivedEventArgs, &IID_ICoreWebView2WebMessageReceivedEventArgs2};
  args->source = wide(request.value("source", ""));
  // A string fills both forms: for hi, string_value is hi and json_text is "hi" with its quotes.
  // Any other value fills only json_text, and a request with neither key posts null.
  if (request.contains("string")) {
    args->is_string = true;
    const std::string text = request["string"].get<std::string>();
    args->string_value = wide(text);
    args->json_text = wide(json(text).dump());
  } else {
    args->json_text = wide(request.value("json", json()).dump());
  }
  // Made even when no files were sent, so the program then finds a collection with a count of 0
  // and not a null pointer.
  args->files = new FileList;
  args->files->vtable = list_table;
  args->files->interfaces = {&IID_ICoreWebView2ObjectCollectionView};
  for (const auto& path : request.value("files", json::array())) {
    auto* file = new File;
    file->vtable = file_table;
    file->interfaces = {&IID_ICoreWebView2File};
    file->path = wide(path.get<std::string>());
    args->files->files.push_back(file);
  }
  // Marks this thread as being inside the handler for the length of the call.
  // recorded_shell_execute compares its own thread with it, so work that the program posts for
  // later, or hands to another thread, is recorded as outside.
  message_handler_thread = ::GetCurrentThreadId();
  const HRESULT result =
      handlers.message->lpVtbl->Invoke(handlers.message, reinterpret_cast<ICoreWebView2*>(web_view_object()),
                                       reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  message_handler_thread = 0;
  return {{"result", static_cast<long>(result)}};
}

// ---- the opener, watched ----

BOOL WINAPI recorded_shell_execute(SHELLEXECUTEINFOW* info) {
  record("shell_execute",
         {{"file", utf8(info->lpFile)}, {"inside_message", ::GetCurrentThreadId() == message_handler_thread.load()}});
  // Opens nothing: what matters is where the call came from.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(33));
  // Together with hInstApp this reports success, so the program carries on as if the file had been
  // opened.
  return TRUE;
}

// ---- the notification area, watched ----

// The window's icon callback message, as the program registered it.
std::atomic<UINT> notify_icon_message{0};
// The id and the callback message are remembered from the last icon added, so that
// "click_notify_icon" can later address the window just as the notification area would.
std::atomic<UINT> notify_icon_id{0};

BOOL WINAPI recorded_notify_icon(DWORD message, NOTIFYICONDATAW* data) {
  // Indexed by the NIM_ value: NIM_ADD is 0 and NIM_SETVERSION is 4, so the order matters. A value
  // of 5 or more is recorded as "unknown".
  const char* names[] = {"add", "modify", "delete", "set_focus", "set_version"};
  json fields{{"message", message < std::size(names) ? names[message] : "unknown"}};
  if (message == NIM_ADD) {
    notify_icon_message = data->uCallbackMessage;
    notify_icon_id = data->uID;
    // A field of this structure counts only when its flag is set, so both are checked: a handle
    // without NIF_ICON would not show an icon, nor would the flag with a null handle.
    fields["callback"] = (data->uFlags & NIF_MESSAGE) != 0 && data->uCallbackMessage != 0;
    fields["icon"] = (data->uFlags & NIF_ICON) != 0 && data->hIcon != nullptr;
    fields["tip"] = utf8(data->szTip);
  }
  // Only a change that carries a balloon records its text. Other changes to the icon are recorded
  // by name alone.
  if (message == NIM_MODIFY && (data->uFlags & NIF_INFO) != 0) {
    fields["info_title"] = utf8(data->szInfoTitle);
    fields["info"] = utf8(data->szInfo);
    fields["balloon_icon"] = (data->dwInfoFlags & NIIF_USER) != 0 && data->hBalloonIcon != nullptr;
  }
  record("notify_icon", fields);
  return TRUE;
}

// Points the program's import of `function` from `module` at `replacement`,
// as the loader would have had the program asked for it: true when found.
bool replace_import(const char* module, const char* function, void* replacement) {
  // A null name gives the program's own module, so only calls made from its own code are
  // redirected. Other libraries in the process keep their own imports.
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  // The table has no count; a descriptor whose name is zero ends it.
  for (auto* library = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); library->Name != 0;
       ++library) {
    // Module names are compared without regard to case, because the linker may have stored
    // "SHELL32.dll". Function names, further down, must match exactly.
    if (::lstrcmpiA(reinterpret_cast<const char*>(base + library->Name), module) != 0) continue;
    // After loading, the entries at FirstThunk hold addresses, so the names are read from the
    // original list where there is one.
    const DWORD names_at = library->OriginalFirstThunk != 0 ? library->OriginalFirstThunk : library->FirstThunk;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + names_at);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    // The two lists run in parallel: the name at position n belongs to the address slot at
    // position n, so both pointers must move together, also when an entry is skipped.
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // Such an entry holds a number where others point to a name, so there is nothing to compare
      // or read.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::string_view(reinterpret_cast<const char*>(by_name->Name)) != function) continue;
      DWORD protection = 0;
      // The slots may sit in read-only memory once loading is done. The page is made writable for
      // this one write and then gets its earlier protection back.
      if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) return false;
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  // Also reached when the program loads the function only on first use or looks it up by name at
  // run time, since this table lists neither.
  return false;
}

// A runtime process failing, as the runtime reports it: the kind is the
// SDK's COREWEBVIEW2_PROCESS_FAILED_KIND number.
json handle_process_failed(const json& request) {
  if (handlers.process_failed == nullptr) return {{"error", "no ProcessFailed handler"}};
  // Declared inside the function because nothing else needs it. It still follows the rule for all
  // objects here: the table pointer comes first, and its own field after that.
  struct FailedArgs : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
  };
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
    vtable->get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                       COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
      *kind = reinterpret_cast<FailedArgs*>(self)->kind;
      return S_OK;
    };
    return vtable;
  }();
  auto* args = new FailedArgs;
  args->vtable = table;
  args->interfaces = {&IID_ICoreWebView2ProcessFailedEventArgs};
  args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(request.value("kind", 0));
  const HRESULT result = handlers.process_failed->lpVtbl->Invoke(
      handlers.process_failed, reinterpret_cast<ICoreWebView2*>(web_view_object()),
      reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
  return {{"result", static_cast<long>(result)}};
}

// Gives the edges as the system does, not a width and height: the test subtracts left from right
// to get a width.
json rect_json(const RECT& rect) {
  return {{"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
}

// The host window as the system sees it, and the limits it gives the system.
json handle_window() {
  // The controller exists only after complete_controller has succeeded, so an early request gets
  // this error.
  if (controller == nullptr) return {{"error", "no controller"}};
  const HWND window = controller->parent;
  RECT outer{}, client{}, work{};
  ::GetWindowRect(window, &outer);
  ::GetClientRect(window, &client);
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  // Zeroed first, then passed to the window's own procedure. The minimum size reported is
  // therefore what the window filled in, and zero if it set none.
  MINMAXINFO limits{};
  ::SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  wchar_t title[256] = {};
  ::GetWindowTextW(window, title, 256);
  wchar_t class_name[256] = {};
  ::GetClassNameW(window, class_name, 256);
  // The nearest monitor is used, so a work area is found even when the window lies wholly off the
  // screen.
  const HMONITOR monitor = ::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO monitor_info{};
  // The size has to be set before the call, which uses it to tell which form of the structure it
  // was given.
  monitor_info.cbSize = sizeof monitor_info;
  ::GetMonitorInfoW(monitor, &monitor_info);
  return {{"outer", rect_json(outer)},
          {"client", rect_json(client)},
          {"work_area", rect_json(monitor_info.rcWork)},
          {"min_track", {{"width", limits.ptMinTrackSize.x}, {"height", limits.ptMinTrackSize.y}}},
          {"title", utf8(title)},
          {"class", utf8(class_name)},
          {"dpi", ::GetDpiForWindow(window)},
          {"iconic", ::IsIconic(window) != FALSE},
          {"visible", ::IsWindowVisible(window) != FALSE},
          {"foreground", ::GetForegroundWindow() == window},
          {"style", static_cast<unsigned long>(::GetWindowLongW(window, GWL_STYLE))}};
}

json handle(const json& request) {
  // A request without "do" ends as an unknown request. So does one that needs the window while
  // there is no controller yet, because those branches test for both.
  const std::string action = request.value("do", "");
  if (action == "resource") return handle_resource(request);
  if (action == "navigation") return handle_navigation(request);
  if (action == "new_window") return handle_new_window(request);
  if (action == "message") return handle_message(request);
  if (action == "window") return handle_window();
  if (action == "process_failed") return handle_process_failed(request);
  if (action == "release_environment") {
    if (held_environment == nullptr) return {{"error", "no environment held"}};
    // The pointer is cleared as it is taken, so a second release answers with an error and the
    // completion cannot run twice. It is posted and not called here, so the test gets its
    // "released" answer before the environment is finished.
    defer(complete_environment, std::exchange(held_environment, nullptr));
    return {{"released", true}};
  }
  if (action == "stray_message" && controller != nullptr) {
    // What another program at the same level could post to the window: the
    // program's own message number with a parameter that points nowhere.
    const BOOL posted = ::PostMessageW(controller->parent, WM_APP + 1, static_cast<WPARAM>(request.value("wparam", 0)),
                                       static_cast<LPARAM>(request.value("lparam", 0)));
    // Tells only that the message was queued, not that the program has dealt with it; that happens
    // later, in its message loop.
    return {{"posted", posted != FALSE}};
  }
  // Only calls made after the import has been replaced are recorded, so the test has to send this
  // before the action it wants to watch. The answer is false when the program has no such import.
  if (action == "watch_opener") {
    return {{"watching",
             replace_import("shell32.dll", "ShellExecuteExW", reinterpret_cast<void*>(&recorded_shell_execute))}};
  }
  if (action == "watch_notify_icon") {
    return {{"watching",
             replace_import("shell32.dll", "Shell_NotifyIconW", reinterpret_cast<void*>(&recorded_notify_icon))}};
  }
  if (action == "deactivate" && controller != nullptr) {
    // As the system tells the window when another program's window takes over.
    ::SendMessageW(controller->parent, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
    // SendMessageW returns only after the window has dealt with the message, so this shows the
    // state that the program's handling led to.
    return handle_window();
  }
  if (action == "click_notify_icon" && controller != nullptr) {
    // Stays zero until the program adds an icon after "watch_notify_icon" took effect, since the
    // recorder is what stores the number.
    if (notify_icon_message == 0) return {{"error", "no icon added"}};
    // Version 4 of the notification area: the event in the low word, the icon's id in the high one.
    ::SendMessageW(controller->parent, notify_icon_message, 0,
                   MAKELPARAM(NIN_BALLOONUSERCLICK, static_cast<WORD>(notify_icon_id.load())));
    return handle_window();
  }
  if (action == "end_session" && controller != nullptr) {
    // As Windows asks at log-off, shut-down or a Restart Manager close.
    const auto reason = static_cast<LPARAM>(request.value("reason", 0u));
    // The window's reply decides what it is told next: if it agrees, WM_ENDSESSION says that the
    // session is ending, and if it refuses, the same message says that it is not.
    const LRESULT agreed = ::SendMessageW(controller->parent, WM_QUERYENDSESSION, 0, reason);
    ::SendMessageW(controller->parent, WM_ENDSESSION, agreed != 0 ? TRUE : FALSE, reason);
    return {{"agreed", agreed != 0}};
  }
  if (action == "minimize" && controller != nullptr) {
    ::ShowWindow(controller->parent, SW_MINIMIZE);
    return handle_window();
  }
  if (action == "resize" && controller != nullptr) {
    // As a user's drag of the frame would: the system asks the window for
    // its limits first.
    RECT wanted{0, 0, request.value("width", 0), request.value("height", 0)};
    ::SendMessageW(controller->parent, WM_SIZING, WMSZ_BOTTOMRIGHT, reinterpret_cast<LPARAM>(&wanted));
    MINMAXINFO limits{};
    ::SendMessageW(controller->parent, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    // The larger of the wanted size and the window's minimum wins, for each side on its own. With
    // 800 by 500 wanted and a minimum of 900 by 400, the window becomes 900 by 500. WM_SIZING may
    // already have changed the wanted rectangle, which is why it is measured again here.
    const LONG width = std::max(wanted.right - wanted.left, limits.ptMinTrackSize.x);
    const LONG height = std::max(wanted.bottom - wanted.top, limits.ptMinTrackSize.y);
    ::SetWindowPos(controller->parent, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
    return handle_window();
  }
  return {{"error", "unknown request " + action}};
}

LRESULT CALLBACK dispatcher_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == run_message) {
    auto* deferred = reinterpret_cast<Deferred*>(lparam);
    // The function may call into the program, which can post more work. That becomes a message of
    // its own and does not touch this one, which is deleted afterwards.
    deferred->run(deferred->data);
    delete deferred;
    return 0;
  }
  if (message == control_message) {
    // Points into the reader thread's stack. It stays valid because that thread waits in
    // SendMessageW until this function returns.
    const auto& request = *reinterpret_cast<const json*>(lparam);
    json answer = handle(request);
    // The id is copied so that the test can match answers to its requests. The answer is sent
    // last, so records made on this thread while the request was handled reach the test before it.
    answer["id"] = request.value("id", 0);
    send_line(answer);
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// The reader of the test's requests; each runs on the UI thread through the
// dispatcher window, as the runtime's events do.
void read_requests() {
  // TCP does not keep message borders: one receive may bring half a line or several. Complete
  // lines are taken from the front and the rest waits here, so after one whole request and the
  // start of a second, only that start remains.
  std::string pending;
  char buffer[65536];
  for (;;) {
    const int received = ::recv(control, buffer, sizeof buffer, 0);
    // Zero means that the test closed the connection and a negative value that it failed. Either
    // way the thread ends, while the program goes on running.
    if (received <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(received));
    for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      const json request = json::parse(pending.substr(0, end), nullptr, false);
      pending.erase(0, end + 1);
      // SendMessageW waits for the UI thread, so requests are handled one at a time and in the
      // order sent. A line that is not valid JSON is dropped without an answer.
      if (!request.is_discarded()) ::SendMessageW(dispatcher, control_message, 0, reinterpret_cast<LPARAM>(&request));
    }
  }
}

void connect_to_test() {
  const char* port = std::getenv("SORVIK_STAND_IN_PORT");
  if (port == nullptr) return;
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(static_cast<u_short>(std::atoi(port)));
  address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::closesocket(socket);
    return;
  }
  // Set only once the connection stands, and before the reader thread starts, because that thread
  // receives from it at once.
  control = socket;
  std::thread(read_requests).detach();
}

void start_dispatcher() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = dispatcher_procedure;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"SorvikWebView2StandIn";
  ::RegisterClassW(&window_class);
  // A message-only window is never shown and takes no part in broadcasts, so the program's user
  // interface is not disturbed. Its messages are handled by the thread that creates it.
  dispatcher = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 window_class.hInstance, nullptr);
}

void complete_environment(void* data) {
  auto* call = static_cast<EnvironmentCall*>(data);
  // The first two cases fail through the completion handler, after the export has already returned
  // success. This differs from "runtime_missing", which the export itself returns.
  if (failure() == "access_denied") {
    call->done->lpVtbl->Invoke(call->done, E_ACCESSDENIED, nullptr);
    return;
  }
  if (failure() == "invalid_state") {
    call->done->lpVtbl->Invoke(call->done, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), nullptr);
    return;
  }
  static auto* table = [] {
    auto* vtable = unknown_vtable<ICoreWebView2EnvironmentVtbl>();
    vtable->CreateCoreWebView2Controller = environment_create_controller;
    vtable->CreateWebResourceResponse = environment_create_response;
    return vtable;
  }();
  // From here the program holds the environment and can ask it for a controller, which continues
  // in environment_create_controller.
  environment = new Environment;
  environment->vtable = table;
  environment->interfaces = {&IID_ICoreWebView2Environment};
  call->done->lpVtbl->Invoke(call->done, S_OK, reinterpret_cast<ICoreWebView2Environment*>(environment));
}

}  // namespace

// The entry point the program calls first, and the start of a chain: this call leads to
// complete_environment, then to the program's request for a controller, then to
// complete_controller. Each step is posted, so the program's message loop must be running for the
// next one to happen.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR browser_folder, PCWSTR user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Runs on the first call only. The window must exist before the connection does, because the
  // reader thread sends requests to it as soon as they arrive. Both must come before the record
  // below, which would otherwise be dropped.
  if (dispatcher == nullptr) {
    start_dispatcher();
    connect_to_test();
  }
  // A null folder is recorded as JSON null, so the test can tell an argument that was not given
  // from an empty text.
  record("environment", {{"browser_folder", browser_folder != nullptr ? json(utf8(browser_folder)) : json()},
                         {"user_data", user_data_folder != nullptr ? json(utf8(user_data_folder)) : json()},
                         {"options", options != nullptr}});
  // No runtime: the real loader says so at once, before any callback.
  if (failure() == "runtime_missing") return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  if (done == nullptr) return E_POINTER;
  // The handler is called after this function has returned, or much later while the test holds the
  // environment, so it needs a reference of its own.
  done->lpVtbl->AddRef(done);
  auto* call = new EnvironmentCall{done};
  if (environment_text("SORVIK_STAND_IN_HOLD") == "environment") {
    // Kept and not posted, so nothing more happens until "release_environment" passes it on. The
    // program still gets S_OK, just as it does without the hold.
    held_environment = call;
    record("environment_held");
  } else {
    defer(complete_environment, call);
  }
  return S_OK;
}
