// The stand-in WebView2 runtime: see webview2_standin.hpp. Written against the SDK's C interface
// declarations, so each object fills only the methods the backend uses; every other slot answers
// E_NOTIMPL.
//
// It is as strict as the real runtime where the backend could lean on a forgiving one:
// completions and the events a call starts arrive later, through the UI thread's messages, never
// inside the call; every reference the backend is given or takes is counted, and one released too
// often is written down; a call from any thread but the one that made the environment, or from a
// thread that is not a single-threaded apartment, is refused (RPC_E_WRONG_THREAD, or
// CO_E_NOTINITIALIZED without COM) and written down; an environment asked for from a
// multithreaded apartment completes with RPC_E_CHANGED_MODE; each event registration has a token
// of its own, and only that token removes it; an interface a test names as missing is not
// there, as on an older runtime; arguments the real runtime refuses (a translucent background,
// text that is not JSON) are refused the same way; and with no user data folder the profile goes
// beside the exe, as the real runtime puts it.

#define CINTERFACE
#define COBJMACROS
#include "webview2_standin.hpp"

#include <WebView2.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace {

// A recursive mutex guards the journal, the task queue, the reference counts and the interface
// lists. It has to be recursive because query holds it while calling add_ref, and release holds it
// while calling note, so the same thread takes it twice.
std::recursive_mutex mutex;
// One wide line per observable call or refusal, in the order they happened. standin_entry reads it
// back by index, so lines are only ever appended, never removed or reordered.
std::vector<std::wstring> journal;

// Appends under the lock, so a note written by a refused call on another thread cannot tear a push
// made on the UI thread.
void note(std::wstring line) {
    std::lock_guard lock(mutex);
    journal.push_back(std::move(line));
}

// Converts in two passes: the first call, with a null buffer, asks only for the byte count, and
// the second fills a string of exactly that size. An empty view gives size 0 and an empty string,
// which is what PostWebMessageAsJson hands to nlohmann::json.
std::string utf8(std::wstring_view text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Writes the HRESULT as 0x and eight upper-case hex digits, e.g. E_FAIL becomes "0x80004005". That
// is ten characters plus the terminator, inside the 16 allowed.
std::wstring hex(HRESULT value) {
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// The single body placed in every slot not filled later. It reads no parameters, so whatever a
// caller passes is ignored and E_NOTIMPL comes back.
HRESULT STDMETHODCALLTYPE not_implemented() {
    return E_NOTIMPL;
}

// Every slot answers E_NOTIMPL until set. (On x86-64 the caller cleans up its arguments, so one
// function can stand in any slot.)
template <class Vtbl>
void fill(Vtbl& table) {
    // Treats the vtable struct as a flat array of function pointers and derives the slot count
    // from the struct size, so a 30-method table on x64 (240 bytes) gets 30 slots. The SDK's C
    // vtable structs hold nothing but such pointers.
    auto** slots = reinterpret_cast<void**>(&table);
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i)
        slots[i] = reinterpret_cast<void*>(&not_implemented);
}

// Copies the text with its terminator into CoTaskMemAlloc memory, the allocator a COM caller frees
// returned strings with. An empty string still yields a one-character block holding L'\0'.
wchar_t* co_string(const std::wstring& text) {
    auto* out = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

// The UI thread -----------------------------------------------------------------------------------

DWORD ui_thread = 0;
// A message-only window (HWND_MESSAGE) made on the environment's thread. Posting to it is how
// later() defers work until that thread pumps messages.
HWND queue_window = nullptr;
// Deferred tasks run first in, first out. Each posted message runs exactly one task, so three
// calls to later() post three messages and run three tasks in the order given.
std::deque<std::function<void()>> queued;
// The private message that tells queue_proc to run the front task. It lies in the WM_APP range,
// which is kept for application use.
constexpr UINT run_queued = WM_APP + 7;

// How the runtime answers a call from the calling thread: S_OK on the UI thread, in its
// single-threaded apartment; a refusal written down otherwise.
HRESULT refusal(const wchar_t* method) {
    // Only the thread that last called CreateCoreWebView2EnvironmentWithOptions passes this first
    // check. Any other thread is journaled as wrong-thread and refused before its apartment is
    // looked at.
    if (GetCurrentThreadId() != ui_thread) {
        note(std::wstring(L"wrong-thread ") + method);
        return RPC_E_WRONG_THREAD;
    }
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    // CoGetApartmentType fails on a thread where COM was never initialized, and that case maps to
    // CO_E_NOTINITIALIZED.
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        note(std::wstring(L"not-sta ") + method);
        return CO_E_NOTINITIALIZED;
    }
    // A multithreaded or other non-single-threaded apartment is refused with RPC_E_WRONG_THREAD,
    // journaled under the same "not-sta" label as the uninitialized case.
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) {
        note(std::wstring(L"not-sta ") + method);
        return RPC_E_WRONG_THREAD;
    }
    return S_OK;
}
// Expands to an if with an initializer, so each method's first statement hands the refusal
// straight back to the backend. The HRESULT it declares lives only inside that if.
#define UI_THREAD_ONLY(method) \
    if (HRESULT refused = refusal(method); FAILED(refused)) return refused

// How deep the UI thread is in the backend's handlers (completions and events) right now.
std::atomic<int> handler_depth{0};

// Every call into a backend handler goes through here, so handler_depth counts how deeply the UI
// thread is nested in them. standin_in_handler answers 1 while any such call is on the stack.
template <class Handler, class... Args>
HRESULT invoke(Handler* handler, Args... args) {
    ++handler_depth;
    HRESULT result = handler->lpVtbl->Invoke(handler, args...);
    --handler_depth;
    return result;
}

// Any message other than run_queued gets default handling. For run_queued, one task is taken out
// under the lock and run after the lock is released, so the lock is not held for the whole of a
// backend handler. A message that finds the queue empty does nothing.
LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != run_queued) return DefWindowProcW(hwnd, message, wparam, lparam);
    std::function<void()> task;
    {
        std::lock_guard lock(mutex);
        if (queued.empty()) return 0;
        task = std::move(queued.front());
        queued.pop_front();
    }
    task();
    return 0;
}

// Runs `task` on the UI thread once the calling code has returned to its message loop.
void later(std::function<void()> task) {
    {
        std::lock_guard lock(mutex);
        queued.push_back(std::move(task));
    }
    // Posting returns at once. The task runs only when the UI thread's loop dispatches the
    // message, never inside the call that scheduled it.
    PostMessageW(queue_window, run_queued, 0, 0);
}

// This DLL, which a test may load more than once under other names.
HINSTANCE own_module() {
    // Looks the module up by the address of queue_proc, not by name, so each loaded copy registers
    // its window class under its own instance. UNCHANGED_REFCOUNT keeps the lookup from pinning
    // the DLL, so that copy can still be unloaded.
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCWSTR>(&queue_proc), &module);
    return module;
}

// Creates the queue window once per loaded copy; any later call returns at once.
void make_queue() {
    if (queue_window) return;
    WNDCLASSW type{};
    type.lpfnWndProc = &queue_proc;
    type.hInstance = own_module();
    type.lpszClassName = L"WebView2StandinQueue";
    RegisterClassW(&type);
    queue_window = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   type.hInstance, nullptr);
}

// What the test asked to fail (WEBVIEW2_STANDIN_FAIL = environment, controller or script, with
// an optional "=0x…" code; E_FAIL without one).
std::optional<HRESULT> failure_of(std::wstring_view what) {
    // Reads the variable into a 128-character buffer. A missing variable (length 0) or one too
    // long to fit (a length of 128 or more is the size needed) counts as no request, and only one
    // failure can be named at a time.
    wchar_t value[128] = {};
    DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_STANDIN_FAIL", value, 128);
    if (length == 0 || length >= 128) return std::nullopt;
    std::wstring_view setting(value, length);
    // Matches by prefix. With WEBVIEW2_STANDIN_FAIL=controller=0x80004005, asking for "controller"
    // leaves "=0x80004005", which is parsed as base 16 into that HRESULT. A bare "controller"
    // leaves nothing and gives E_FAIL, while "controllers" leaves "s" and matches nothing.
    if (!setting.starts_with(what)) return std::nullopt;
    setting.remove_prefix(what.size());
    if (setting.starts_with(L"="))
        return static_cast<HRESULT>(std::wcstoul(value + what.size() + 1, nullptr, 16));
    return setting.empty() ? std::optional<HRESULT>(E_FAIL) : std::nullopt;
}

// The interfaces the test says this runtime lacks (WEBVIEW2_STANDIN_REFUSE: their names, separated
// by commas), as an older runtime lacks them.
bool refused_interface(REFIID iid) {
    struct Named {
        const wchar_t* name;
        const IID* iid;
    };
    // Only these newer interfaces can be refused. A name outside this table has no effect, because
    // the list is searched only for the entry whose IID was asked for.
    static const Named newer[] = {
        {L"ICoreWebView2Settings2", &IID_ICoreWebView2Settings2},
        {L"ICoreWebView2Settings3", &IID_ICoreWebView2Settings3},
        {L"ICoreWebView2Settings4", &IID_ICoreWebView2Settings4},
        {L"ICoreWebView2Settings5", &IID_ICoreWebView2Settings5},
        {L"ICoreWebView2Settings6", &IID_ICoreWebView2Settings6},
        {L"ICoreWebView2Controller2", &IID_ICoreWebView2Controller2},
        {L"ICoreWebView2Controller3", &IID_ICoreWebView2Controller3},
        {L"ICoreWebView2Controller4", &IID_ICoreWebView2Controller4},
    };
    wchar_t value[512] = {};
    DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_STANDIN_REFUSE", value, 512);
    if (length == 0 || length >= 512) return false;
    std::wstring_view list(value, length);
    for (const Named& named : newer) {
        if (!IsEqualIID(iid, *named.iid)) continue;
        // Walks the comma-separated list: for "A,B" the pieces are [0,1) and [2,3). After the last
        // piece, end equals the size and start becomes size+1, which ends the loop. An empty
        // piece, as from a trailing comma, matches no name, and no spaces are trimmed.
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = std::min(list.find(L',', start), list.size());
            if (list.substr(start, end - start) == named.name) return true;
            start = end + 1;
        }
    }
    return false;
}

// Reference counts --------------------------------------------------------------------------------

// The references the backend holds on each object, by the object's address, and its name.
struct Count {
    // Set by named(); left empty for an object that was never named.
    std::wstring name;
    // The references the backend took and has not given back; the runtime's own reference is not
    // included.
    long held = 0;
};
// Keyed by the interface pointer the backend sees, so a page request's args, request and deferral
// each get an entry of their own. Entries are made on first touch by operator[] and never erased.
std::map<const void*, Count> counts;
// The interfaces each kind of object answers, by its table.
std::map<const void*, std::vector<const IID*>> answers;

// Labels an object so over-release notes and standin_references can say which object it was.
void named(const void* object, std::wstring name) {
    std::lock_guard lock(mutex);
    counts[object].name = std::move(name);
}

// Answers the backend's references plus one, for the runtime's own. On a fresh object the first
// AddRef takes held from 0 to 1 and answers 2. No object is ever freed when counts fall.
ULONG STDMETHODCALLTYPE add_ref(void* self) {
    std::lock_guard lock(mutex);
    return static_cast<ULONG>(++counts[self].held + 1);  // the runtime keeps one of its own
}

// A Release with no backend reference left is journaled as an over-release and answers 1, so held
// never goes negative. Otherwise held drops, and releasing the backend's last reference still
// answers 1, not 0.
ULONG STDMETHODCALLTYPE release(void* self) {
    std::lock_guard lock(mutex);
    Count& count = counts[self];
    if (count.held <= 0) {
        note(L"over-release " + count.name);
        return 1;
    }
    return static_cast<ULONG>(--count.held + 1);
}

// An object handed out through an out-parameter: the backend owns that reference.
template <class T>
T* given(T* object) {
    // Counts the reference before handing the pointer out, so the backend's later Release balances
    // it. A reference handed out this way and never released shows up in standin_references.
    add_ref(object);
    return object;
}

HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    std::lock_guard lock(mutex);
    // The first pointer-sized field of every object here is its vtable pointer. That table is the
    // key into answers, so all objects sharing a table share one interface list.
    const void* table = *static_cast<void**>(self);
    // A refused newer interface is turned away before the list is searched, even though the table
    // lists it.
    if (refused_interface(iid)) {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // Every accepted interface answers with the same pointer, since all versions of an object
    // share one table laid out as the newest version.
    for (const IID* known : answers[table]) {
        if (IsEqualIID(iid, *known)) {
            *out = self;
            add_ref(self);
            return S_OK;
        }
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// Prepares a table: every slot first gets E_NOTIMPL, then the three IUnknown slots get the shared
// counting functions. IUnknown is appended, so a QueryInterface for it always succeeds. The set_up
// functions then overwrite only the slots they fill.
template <class Vtbl>
void basics(Vtbl& table, std::vector<const IID*> iids) {
    fill(table);
    table.AddRef = reinterpret_cast<decltype(table.AddRef)>(&add_ref);
    table.Release = reinterpret_cast<decltype(table.Release)>(&release);
    table.QueryInterface = reinterpret_cast<decltype(table.QueryInterface)>(&query);
    iids.push_back(&IID_IUnknown);
    answers[&table] = std::move(iids);
}

// The handlers the backend registered for one event, each under a token of its own, kept by the
// runtime until removed with that token or until the web view closes. WEBVIEW2_STANDIN_FAIL
// "add_<event>" makes the registration fail.
std::int64_t next_token = 1;

// One event's registrations, keyed by token in an ordered map, so raise visits handlers in token
// order, which is the order they registered.
template <class Handler>
struct Event {
    // Used in journal lines and in the failure key: for this event's name,
    // WEBVIEW2_STANDIN_FAIL=add_NavigationStarting makes registration fail.
    explicit Event(const wchar_t* event) : name(event) {}

    const wchar_t* name;
    // Each handler here carries one reference, taken in add and given back by remove or drop.
    std::map<std::int64_t, Handler*> handlers;

    // A failed registration takes no reference and issues no token. Tokens come from one counter
    // shared by every event, so no two registrations share a token, and adding the same handler
    // twice gives two tokens and two references.
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        UI_THREAD_ONLY(L"add-handler");
        if (!handler || !token) return E_POINTER;
        if (auto failure = failure_of(std::wstring(L"add_") + name)) {
            note(std::wstring(L"add ") + name + L" failed");
            return *failure;
        }
        handler->lpVtbl->AddRef(handler);
        token->value = next_token++;
        handlers[token->value] = handler;
        note(std::wstring(L"add ") + name + L" " + std::to_wstring(token->value));
        return S_OK;
    }
    // A token already removed, or never issued, is journaled and answered S_OK, so removing twice
    // changes no count.
    HRESULT remove(EventRegistrationToken token) {
        UI_THREAD_ONLY(L"remove-handler");
        auto found = handlers.find(token.value);
        if (found == handlers.end()) {
            // The runtime ignores a token it does not know.
            note(std::wstring(L"remove-unknown ") + name + L" " + std::to_wstring(token.value));
            return S_OK;
        }
        Handler* handler = found->second;
        handlers.erase(found);
        note(std::wstring(L"remove ") + name + L" " + std::to_wstring(token.value));
        handler->lpVtbl->Release(handler);
        return S_OK;
    }
    // Swaps the map out before releasing, so a handler whose Release leads back into this event
    // finds no registrations. Close calls it after its own thread check.
    void drop() {
        auto held = std::exchange(handlers, {});
        for (auto& [token, handler] : held) handler->lpVtbl->Release(handler);
    }
    // Raises the event to every handler registered when it starts.
    template <class... Args>
    void raise(Args... args) {
        // Takes a reference on each handler registered when raising begins and calls that
        // snapshot. A handler that removes itself or another during the raise cannot free a
        // handler still to be called, and one added during the raise is not called this time.
        std::vector<Handler*> current;
        for (auto& [token, handler] : handlers) {
            handler->lpVtbl->AddRef(handler);
            current.push_back(handler);
        }
        for (Handler* handler : current) {
            invoke(handler, args...);
            handler->lpVtbl->Release(handler);
        }
    }
};

// Calls a completion handler later on the UI thread, holding it until then.
template <class Handler, class... Args>
void complete_later(Handler* done, Args... args) {
    // A null completion handler means nothing to call. Its reference is taken now and dropped
    // after Invoke, so the backend may release its own reference as soon as the call returns. The
    // arguments are captured by value, pointers as they are.
    if (!done) return;
    done->lpVtbl->AddRef(done);
    later([done, args...] {
        invoke(done, args...);
        done->lpVtbl->Release(done);
    });
}

// NavigationStarting and FrameNavigationStarting share a handler type but keep separate
// registrations and journal names.
Event<ICoreWebView2WebMessageReceivedEventHandler> on_message{L"WebMessageReceived"};
Event<ICoreWebView2WebResourceRequestedEventHandler> on_request{L"WebResourceRequested"};
Event<ICoreWebView2NavigationStartingEventHandler> on_navigation{L"NavigationStarting"};
Event<ICoreWebView2NavigationStartingEventHandler> on_frame_navigation{L"FrameNavigationStarting"};
Event<ICoreWebView2NewWindowRequestedEventHandler> on_new_window{L"NewWindowRequested"};
Event<ICoreWebView2ProcessFailedEventHandler> on_process_failed{L"ProcessFailed"};
Event<ICoreWebView2AcceleratorKeyPressedEventHandler> on_accelerator_key{L"AcceleratorKeyPressed"};
// The window given to the last accepted CreateCoreWebView2Controller; standin_parent_window
// answers it.
HWND parent = nullptr;
// Set by Close and cleared by the next controller. Queued reloads and renderer failures check it,
// so neither reaches a closed web view.
bool closed = false;

// The web view -----------------------------------------------------------------------------------

ICoreWebView2Vtbl view_table;
// One web view object per loaded copy; every get_CoreWebView2 hands out this same object.
ICoreWebView2 view{&view_table};
ICoreWebView2Settings6Vtbl settings_table;
ICoreWebView2Settings6 settings{&settings_table};
// The current top document's URI, replaced only by a navigation that was not cancelled; Reload
// navigates to it again.
std::wstring source = L"about:blank";

// The args for both navigation events. iface is the first member, so the pointer the backend gets
// also points at the whole struct, which the get and put methods cast back. The backend's
// put_Cancel sets cancel.
struct Navigation {
    ICoreWebView2NavigationStartingEventArgs iface;
    std::wstring uri;
    BOOL user = FALSE;
    BOOL cancel = FALSE;
};
ICoreWebView2NavigationStartingEventArgsVtbl navigation_table;

// The scripts the backend added, which run first in every new document, in order.
std::vector<std::wstring> added_scripts;
// Counts documents across all web views since load; it numbers the "document" journal lines.
int documents = 0;
int web_views = 0;  // made so far; a reload of a closed one loads nothing

void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// A navigation went ahead: its document replaces the one before, and the added scripts run in it
// again (the page's state, and the marks and numbers its scripts hold, start anew). On a machine
// where something ends every page process as it starts (WEBVIEW2_STANDIN_FAIL "renderer"), the
// web view then says so, later, as the real runtime does.
void start_document(const std::wstring& uri) {
    // With two added scripts, the third document writes "document 3 <uri>", then "run-script 1"
    // and "run-script 2". The scripts are journaled in order, not evaluated.
    note(L"document " + std::to_wstring(++documents) + L" " + uri);
    for (std::size_t i = 0; i < added_scripts.size(); ++i)
        note(L"run-script " + std::to_wstring(i + 1));
    // The failure is queued, never raised inside the navigation, and it carries the current
    // web_views value. It lapses if the view was closed or a new controller was made before it
    // runs. Each document queues one, so a backend that reloads after a failure meets another
    // failure.
    if (failure_of(L"renderer")) {
        later([made = web_views] {
            if (!closed && made == web_views)
                fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
        });
    }
}

// Raises NavigationStarting; answers whether the backend cancelled it.
bool start_navigation(const std::wstring& uri, bool user) {
    // The backend sees the navigation before source changes. Only an uncancelled navigation
    // updates source and starts a document, and the args object is named so its references are
    // counted.
    auto* navigation = new Navigation{{&navigation_table}, uri, user, FALSE};
    named(navigation, L"navigation-args");
    on_navigation.raise(&view, &navigation->iface);
    if (!navigation->cancel) source = uri;
    note(L"navigation " + uri + (navigation->cancel ? L" cancelled" : L" started"));
    if (!navigation->cancel) start_document(uri);
    return navigation->cancel;
}

// Raises FrameNavigationStarting for a frame of the page; answers whether the backend cancelled
// it. The top document stays.
bool start_frame_navigation(const std::wstring& uri) {
    // Unlike start_navigation, the user flag is always FALSE, and neither source nor the document
    // changes whatever the backend answers.
    auto* navigation = new Navigation{{&navigation_table}, uri, FALSE, FALSE};
    named(navigation, L"navigation-args");
    on_frame_navigation.raise(&view, &navigation->iface);
    note(L"frame-navigation " + uri + (navigation->cancel ? L" cancelled" : L" started"));
    return navigation->cancel;
}

// Each slot becomes a captureless lambda, which converts to the C function pointer the table
// needs. It journals "setting <name> <0 or 1>" and accepts any value. Only these put slots are
// filled, so reading a setting answers E_NOTIMPL.
#define SETTING(slot, name)                                             \
    settings_table.slot = [](ICoreWebView2Settings6*, BOOL on) {        \
        UI_THREAD_ONLY(L"settings");                                    \
        note(std::wstring(L"setting " name " ") + std::to_wstring(on)); \
        return S_OK;                                                    \
    }

void set_up_view() {
    // One object answers all six settings interfaces through the Settings6 table, except those
    // WEBVIEW2_STANDIN_REFUSE names.
    basics(settings_table,
           {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
            &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
    named(&settings, L"settings");
    SETTING(put_IsScriptEnabled, L"script");
    SETTING(put_AreDevToolsEnabled, L"devtools");
    SETTING(put_IsZoomControlEnabled, L"zoom");
    SETTING(put_AreDefaultContextMenusEnabled, L"context-menus");
    SETTING(put_AreBrowserAcceleratorKeysEnabled, L"accelerators");
    SETTING(put_IsGeneralAutofillEnabled, L"autofill");
    SETTING(put_IsPinchZoomEnabled, L"pinch-zoom");
    SETTING(put_IsSwipeNavigationEnabled, L"swipe-navigation");

    basics(view_table, {&IID_ICoreWebView2});
    named(&view, L"web-view");
    // Each call hands out a new counted reference to the single settings object, cast to the base
    // interface at the start of its layout.
    view_table.get_Settings = [](ICoreWebView2*, ICoreWebView2Settings** out) {
        UI_THREAD_ONLY(L"get_Settings");
        *out = reinterpret_cast<ICoreWebView2Settings*>(given(&settings));
        return S_OK;
    };
// Generates the add_ and remove_ slots for one event. The generic lambda's handler type is deduced
// from the function pointer type of the slot it is assigned to.
#define EVENT(name, slot)                                                                      \
    view_table.add_##name = [](ICoreWebView2*, auto* handler, EventRegistrationToken* token) { \
        return slot.add(handler, token);                                                       \
    };                                                                                         \
    view_table.remove_##name = [](ICoreWebView2*, EventRegistrationToken token) {              \
        return slot.remove(token);                                                             \
    }
    EVENT(WebMessageReceived, on_message);
    EVENT(WebResourceRequested, on_request);
    EVENT(NavigationStarting, on_navigation);
    EVENT(FrameNavigationStarting, on_frame_navigation);
    EVENT(NewWindowRequested, on_new_window);
    EVENT(ProcessFailed, on_process_failed);
#undef EVENT
    // Filters are only journaled, with their URI and numeric context. They do not limit which
    // requests standin_page_request raises.
    view_table.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR uri,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
        UI_THREAD_ONLY(L"AddWebResourceRequestedFilter");
        note(L"filter " + std::wstring(uri) + L" " + std::to_wstring(static_cast<int>(context)));
        return S_OK;
    };
    // Past the thread check the call itself always answers S_OK; the outcome arrives through the
    // completion, with an id only on success. Only accepted scripts join added_scripts, and they
    // are journaled as run from the next document on, not in the current one.
    view_table.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2*, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
            UI_THREAD_ONLY(L"AddScriptToExecuteOnDocumentCreated");
            note(L"script " + std::wstring(script));
            // A refused script is reported through the completion, as the real runtime does.
            HRESULT outcome = failure_of(L"script").value_or(S_OK);
            if (SUCCEEDED(outcome)) added_scripts.emplace_back(script);
            complete_later(done, outcome, SUCCEEDED(outcome) ? L"script-id" : nullptr);
            return S_OK;
        };
    // Returns at once; NavigationStarting is raised later from the queue as a navigation not made
    // by the user. The URI is copied because the caller's string need not outlive the call.
    view_table.Navigate = [](ICoreWebView2*, LPCWSTR uri) {
        UI_THREAD_ONLY(L"Navigate");
        note(L"navigate " + std::wstring(uri));
        later([uri = std::wstring(uri)] { start_navigation(uri, false); });
        return S_OK;
    };
    // The page is loaded again as a navigation of its own: a new document, in which the added
    // scripts run again.
    view_table.Reload = [](ICoreWebView2*) {
        UI_THREAD_ONLY(L"Reload");
        note(L"reload");
        // Navigates to source as it stands when the task runs, not when Reload was called. The
        // captured web_views value stops a reload queued before Close or before a new controller.
        later([made = web_views] {
            if (!closed && made == web_views) start_navigation(source, false);
        });
        return S_OK;
    };
    view_table.ExecuteScript = [](ICoreWebView2*, LPCWSTR script,
                                  ICoreWebView2ExecuteScriptCompletedHandler* done) {
        // The script is not evaluated; every completion carries S_OK and the JSON text null.
        UI_THREAD_ONLY(L"ExecuteScript");
        note(L"execute " + std::wstring(script));
        complete_later(done, S_OK, L"null");
        return S_OK;
    };
    // The text must parse as one JSON value once converted to UTF-8: L"{\"n\":1}" is posted, while
    // L"hello" or null is journaled as invalid-json and answers E_INVALIDARG. A posted message is
    // only journaled.
    view_table.PostWebMessageAsJson = [](ICoreWebView2*, LPCWSTR json) {
        UI_THREAD_ONLY(L"PostWebMessageAsJson");
        if (!json || !nlohmann::json::accept(utf8(json))) {
            note(L"invalid-json " + std::wstring(json ? json : L"(null)"));
            return E_INVALIDARG;
        }
        note(L"post " + std::wstring(json));
        return S_OK;
    };
    // Answers the current document's URI, about:blank before any navigation, as a CoTaskMem string
    // the caller frees.
    view_table.get_Source = [](ICoreWebView2*, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Source");
        *out = co_string(source);
        return S_OK;
    };
}

// The controller (all its versions share one table) ----------------------------------------------

ICoreWebView2Controller4Vtbl controller_table;
// One controller object implements all four controller interfaces.
ICoreWebView2Controller4 controller{&controller_table};
BOOL controller_visible = TRUE;  // a new controller is visible

void set_up_controller() {
    basics(controller_table, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                              &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
    named(&controller, L"controller");
    // Each call hands out the single web view with a new backend reference.
    controller_table.get_CoreWebView2 = [](ICoreWebView2Controller4*, ICoreWebView2** out) {
        UI_THREAD_ONLY(L"get_CoreWebView2");
        *out = given(&view);
        return S_OK;
    };
    // Bounds are only journaled, as left, top, right and bottom.
    controller_table.put_Bounds = [](ICoreWebView2Controller4*, RECT r) {
        UI_THREAD_ONLY(L"put_Bounds");
        note(L"bounds " + std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " +
             std::to_wstring(r.right) + L" " + std::to_wstring(r.bottom));
        return S_OK;
    };
    controller_table.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4*) {
        UI_THREAD_ONLY(L"NotifyParentWindowPositionChanged");
        return S_OK;
    };
    controller_table.MoveFocus = [](ICoreWebView2Controller4*,
                                    COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
        UI_THREAD_ONLY(L"MoveFocus");
        note(L"focus " + std::to_wstring(static_cast<int>(reason)));
        return S_OK;
    };
    controller_table.put_DefaultBackgroundColor = [](ICoreWebView2Controller4*,
                                                     COREWEBVIEW2_COLOR c) {
        // The colour is journaled as alpha, red, green, blue; A=255 and A=0 pass, while A=128
        // answers E_INVALIDARG and is journaled as "background refused 128 …".
        UI_THREAD_ONLY(L"put_DefaultBackgroundColor");
        std::wstring colour = std::to_wstring(c.A) + L" " + std::to_wstring(c.R) + L" " +
                              std::to_wstring(c.G) + L" " + std::to_wstring(c.B);
        // Only opaque and fully transparent colours are supported.
        if (c.A != 0 && c.A != 255) {
            note(L"background refused " + colour);
            return E_INVALIDARG;
        }
        note(L"background " + colour);
        return S_OK;
    };
    controller_table.put_AllowExternalDrop = [](ICoreWebView2Controller4*, BOOL allow) {
        UI_THREAD_ONLY(L"put_AllowExternalDrop");
        note(L"external-drop " + std::to_wstring(allow));
        return S_OK;
    };
    controller_table.put_IsVisible = [](ICoreWebView2Controller4*, BOOL visible) {
        UI_THREAD_ONLY(L"put_IsVisible");
        note(L"visible " + std::to_wstring(visible));
        // get_IsVisible answers this until the next put, and a new controller resets it to TRUE.
        controller_visible = visible;
        return S_OK;
    };
    controller_table.get_IsVisible = [](ICoreWebView2Controller4*, BOOL* visible) {
        UI_THREAD_ONLY(L"get_IsVisible");
        // A null out-pointer answers E_POINTER.
        if (!visible) return E_POINTER;
        *visible = controller_visible;
        return S_OK;
    };
    // This event hangs on the controller, not the web view, but uses the same Event type, so its
    // tokens come from the same shared counter.
    controller_table.add_AcceleratorKeyPressed = [](ICoreWebView2Controller4*, auto* handler,
                                                    EventRegistrationToken* token) {
        return on_accelerator_key.add(handler, token);
    };
    controller_table.remove_AcceleratorKeyPressed = [](ICoreWebView2Controller4*,
                                                       EventRegistrationToken token) {
        return on_accelerator_key.remove(token);
    };
    // Gives back every handler reference the web view kept, so later raises find no handlers and
    // queued reloads or failures see closed. Close does not clear added_scripts; the next
    // controller does that.
    controller_table.Close = [](ICoreWebView2Controller4*) {
        UI_THREAD_ONLY(L"Close");
        note(L"close");
        closed = true;
        // The web view lets go of the handlers it kept.
        on_message.drop();
        on_request.drop();
        on_navigation.drop();
        on_frame_navigation.drop();
        on_new_window.drop();
        on_process_failed.drop();
        on_accelerator_key.drop();
        return S_OK;
    };
}

// Page requests ----------------------------------------------------------------------------------

struct Response {
    // iface comes first, so the pointer handed out casts back to Response, as put_Response does.
    ICoreWebView2WebResourceResponse iface;
    int status = 0;
    std::wstring headers;
    std::vector<unsigned char> body;
};

// One raised request with three interfaces embedded so that each can be handed out. args is first,
// so owner_of_args is a plain cast, while request and deferral find the Request by subtracting
// their offsets. deferred records that GetDeferral was called, and completed says the response may
// be read.
struct Request {
    ICoreWebView2WebResourceRequestedEventArgs args;
    ICoreWebView2WebResourceRequest request;
    ICoreWebView2Deferral deferral;
    std::wstring uri;
    Response* response = nullptr;
    bool deferred = false;
    bool completed = false;
};

ICoreWebView2WebResourceResponseVtbl response_table;
ICoreWebView2WebResourceRequestedEventArgsVtbl args_table;
ICoreWebView2WebResourceRequestVtbl request_table;
ICoreWebView2DeferralVtbl deferral_table;
// Every raised request, by id, kept so standin_page_response can read its response later.
std::map<int, Request*> requests;

Request* owner_of_args(ICoreWebView2WebResourceRequestedEventArgs* args) {
    return reinterpret_cast<Request*>(args);  // `args` is the first member
}

void set_up_requests() {
    basics(response_table, {&IID_ICoreWebView2WebResourceResponse});
    basics(args_table, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    basics(request_table, {&IID_ICoreWebView2WebResourceRequest});
    basics(deferral_table, {&IID_ICoreWebView2Deferral});
    args_table.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                ICoreWebView2WebResourceRequest** out) {
        // Hands out a counted reference to the request embedded in the same Request.
        UI_THREAD_ONLY(L"get_Request");
        *out = given(&owner_of_args(self)->request);
        return S_OK;
    };
    args_table.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                 ICoreWebView2WebResourceResponse* response) {
        // Stores the pointer without taking a reference; the cast assumes the response came from
        // CreateWebResourceResponse, and null clears it.
        UI_THREAD_ONLY(L"put_Response");
        owner_of_args(self)->response = reinterpret_cast<Response*>(response);
        return S_OK;
    };
    args_table.GetDeferral = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                                ICoreWebView2Deferral** out) {
        UI_THREAD_ONLY(L"GetDeferral");
        // Once a deferral is taken, the request is not complete when the raise ends; only
        // Complete, possibly on a later message, makes its response readable.
        owner_of_args(self)->deferred = true;
        *out = given(&owner_of_args(self)->deferral);
        return S_OK;
    };
    // Every request reports itself as a document request.
    args_table.get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) {
        UI_THREAD_ONLY(L"get_ResourceContext");
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    };
    request_table.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Uri");
        // The request member's address minus its offset in Request gives the address of the
        // Request itself.
        auto* owner =
            reinterpret_cast<Request*>(reinterpret_cast<char*>(self) - offsetof(Request, request));
        *out = co_string(owner->uri);
        return S_OK;
    };
    // Every request reports GET.
    request_table.get_Method = [](ICoreWebView2WebResourceRequest*, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Method");
        *out = co_string(L"GET");
        return S_OK;
    };
    deferral_table.Complete = [](ICoreWebView2Deferral* self) {
        UI_THREAD_ONLY(L"Complete");
        auto* owner =
            reinterpret_cast<Request*>(reinterpret_cast<char*>(self) - offsetof(Request, deferral));
        owner->completed = true;
        return S_OK;
    };
}

// The environment --------------------------------------------------------------------------------

ICoreWebView2EnvironmentVtbl environment_table;
ICoreWebView2Environment environment{&environment_table};

// Records WEBVIEW2_DEFAULT_BACKGROUND_COLOR when an environment or controller is made; an unset
// value, or one of 64 characters or more, reads as "(none)".
std::wstring background_variable() {
    wchar_t value[64] = {};
    DWORD length = GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", value, 64);
    return length == 0 || length >= 64 ? L"(none)" : value;
}

void set_up_environment() {
    basics(environment_table, {&IID_ICoreWebView2Environment});
    named(&environment, L"environment");
    environment_table.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment*, HWND window,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
            // A dead window or a missing completion answers E_INVALIDARG at once and changes no
            // state.
            UI_THREAD_ONLY(L"CreateCoreWebView2Controller");
            if (!IsWindow(window) || !done) return E_INVALIDARG;
            parent = window;
            // A new controller starts a new web view: it is open, has no added scripts and is
            // visible. The web_views bump voids every task queued for the previous view.
            closed = false;
            added_scripts.clear();
            ++web_views;
            controller_visible = TRUE;
            wchar_t text[32];
            std::swprintf(text, 32, L"controller %p", static_cast<void*>(window));
            note(std::wstring(text) + L" background-variable " + background_variable());
            // The result arrives later through the completion, with the controller on success or
            // null when WEBVIEW2_STANDIN_FAIL names controller.
            HRESULT outcome = failure_of(L"controller").value_or(S_OK);
            complete_later(done, outcome,
                           SUCCEEDED(outcome)
                               ? reinterpret_cast<ICoreWebView2Controller*>(&controller)
                               : nullptr);
            return S_OK;
        };
    environment_table.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content,
                                                     int status, LPCWSTR, LPCWSTR headers,
                                                     ICoreWebView2WebResourceResponse** out) {
        // Reads the whole stream in 4096-byte chunks until Read fails or returns nothing. A
        // 10,000-byte stream takes reads of 4096, 4096 and 1808, then one of 0. Null content gives
        // an empty body and null headers an empty string, and the backend gets a counted
        // reference.
        UI_THREAD_ONLY(L"CreateWebResourceResponse");
        auto* response = new Response{};
        response->iface.lpVtbl = &response_table;
        named(response, L"response");
        response->status = status;
        response->headers = headers ? headers : L"";
        if (content) {
            unsigned char chunk[4096];
            ULONG got = 0;
            while (SUCCEEDED(content->lpVtbl->Read(content, chunk, sizeof chunk, &got)) && got > 0)
                response->body.insert(response->body.end(), chunk, chunk + got);
        }
        *out = given(&response->iface);
        return S_OK;
    };
}

// Web messages, new windows and failed processes -------------------------------------------------

struct Message {
    // iface comes first, so the args pointer casts back to Message.
    ICoreWebView2WebMessageReceivedEventArgs iface;
    std::wstring source;
    std::wstring json;
};
ICoreWebView2WebMessageReceivedEventArgsVtbl message_table;

// handled starts FALSE and changes only through put_Handled.
struct NewWindow {
    ICoreWebView2NewWindowRequestedEventArgs iface;
    std::wstring uri;
    BOOL handled = FALSE;
};
ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table;

// iface comes first, so get_ProcessFailedKind casts the args pointer back to this struct.
struct ProcessFailure {
    ICoreWebView2ProcessFailedEventArgs iface;
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};
ICoreWebView2ProcessFailedEventArgsVtbl process_failed_table;

// handled starts FALSE; the backend may both read and set it.
struct KeyPress {
    ICoreWebView2AcceleratorKeyPressedEventArgs iface;
    COREWEBVIEW2_KEY_EVENT_KIND kind;
    UINT key;
    BOOL handled = FALSE;
};
ICoreWebView2AcceleratorKeyPressedEventArgsVtbl key_table;

void set_up_events() {
    basics(message_table, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    message_table.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Source");
        *out = co_string(reinterpret_cast<Message*>(self)->source);
        return S_OK;
    };
    message_table.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                            LPWSTR* out) {
        UI_THREAD_ONLY(L"get_WebMessageAsJson");
        *out = co_string(reinterpret_cast<Message*>(self)->json);
        return S_OK;
    };

    // The navigation args table is filled here with the other event args, before any navigation
    // can run, since Setup runs at load.
    basics(navigation_table, {&IID_ICoreWebView2NavigationStartingEventArgs});
    navigation_table.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Uri");
        *out = co_string(reinterpret_cast<Navigation*>(self)->uri);
        return S_OK;
    };
    navigation_table.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) {
        UI_THREAD_ONLY(L"put_Cancel");
        reinterpret_cast<Navigation*>(self)->cancel = cancel;
        return S_OK;
    };
    navigation_table.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* self,
                                              BOOL* out) {
        UI_THREAD_ONLY(L"get_IsUserInitiated");
        *out = reinterpret_cast<Navigation*>(self)->user;
        return S_OK;
    };

    basics(new_window_table, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    new_window_table.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
        UI_THREAD_ONLY(L"get_Uri");
        *out = co_string(reinterpret_cast<NewWindow*>(self)->uri);
        return S_OK;
    };
    new_window_table.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self,
                                      BOOL handled) {
        UI_THREAD_ONLY(L"put_Handled");
        reinterpret_cast<NewWindow*>(self)->handled = handled;
        return S_OK;
    };
    new_window_table.get_IsUserInitiated = [](ICoreWebView2NewWindowRequestedEventArgs*,
                                              BOOL* out) {
        // Every new-window request reports itself as user-initiated.
        UI_THREAD_ONLY(L"get_IsUserInitiated");
        *out = TRUE;
        return S_OK;
    };

    basics(key_table, {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
    key_table.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self,
                                    COREWEBVIEW2_KEY_EVENT_KIND* out) {
        UI_THREAD_ONLY(L"get_KeyEventKind");
        *out = reinterpret_cast<KeyPress*>(self)->kind;
        return S_OK;
    };
    key_table.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, UINT* out) {
        UI_THREAD_ONLY(L"get_VirtualKey");
        *out = reinterpret_cast<KeyPress*>(self)->key;
        return S_OK;
    };
    key_table.get_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL* out) {
        UI_THREAD_ONLY(L"get_Handled");
        *out = reinterpret_cast<KeyPress*>(self)->handled;
        return S_OK;
    };
    key_table.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* self, BOOL handled) {
        UI_THREAD_ONLY(L"put_Handled");
        reinterpret_cast<KeyPress*>(self)->handled = handled;
        return S_OK;
    };

    basics(process_failed_table, {&IID_ICoreWebView2ProcessFailedEventArgs});
    process_failed_table.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                                    COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
        UI_THREAD_ONLY(L"get_ProcessFailedKind");
        *out = reinterpret_cast<ProcessFailure*>(self)->kind;
        return S_OK;
    };
}

// Raised at once, on the calling thread, whether or not the view is closed; only the renderer
// failure queued by start_document checks for a closed or replaced view.
void fail_process(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    auto* failure = new ProcessFailure{{&process_failed_table}, kind};
    named(failure, L"process-failed-args");
    note(L"process-failed " + std::to_wstring(static_cast<int>(kind)));
    on_process_failed.raise(&view, &failure->iface);
}

// A static object whose constructor runs when the DLL loads, before any export can be called, so
// each loaded copy fills its own tables.
struct Setup {
    Setup() {
        set_up_view();
        set_up_controller();
        set_up_requests();
        set_up_environment();
        set_up_events();
    }
} setup;

void copy_out(const std::wstring& text, wchar_t* out, int capacity) {
    // Copies at most capacity-1 characters and always terminates: capacity 10 with a 20-character
    // line gives 9 characters and L'\0'. A capacity of zero or less writes nothing.
    if (capacity <= 0) return;
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(capacity - 1));
    std::wmemcpy(out, text.data(), n);
    out[n] = L'\0';
}

}  // namespace

extern "C" {

// A copy unloaded by the backend takes its queue's window with it.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    // A window can be destroyed only by the thread that created it, so a detach seen on another
    // thread leaves it. The exchange clears the handle so it is not destroyed twice.
    if (reason == DLL_PROCESS_DETACH && queue_window && GetCurrentThreadId() == ui_thread)
        DestroyWindow(std::exchange(queue_window, nullptr));
    return TRUE;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
    // Without a completion handler nothing is done, not even taking the thread.
    if (!done) return E_POINTER;
    // Each call makes the calling thread the UI thread and makes the queue on it, before anything
    // can be deferred.
    ui_thread = GetCurrentThreadId();
    make_queue();
    // Without a folder of its own the profile goes beside the exe, in "<exe>.WebView2".
    std::wstring folder;
    // With a null or empty folder, C:\app\tool.exe gets C:\app\tool.exe.WebView2.
    if (user_data_folder && *user_data_folder) {
        folder = user_data_folder;
    } else {
        wchar_t exe[MAX_PATH];
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        folder = std::wstring(exe) + L".WebView2";
    }
    note(L"environment " + folder + L" background-variable " + background_variable());
    HRESULT outcome = failure_of(L"environment").value_or(S_OK);
    // The runtime's objects live in a single-threaded apartment; asked from a multithreaded one
    // it says so through the completion.
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    // Without COM the call itself fails and no completion ever comes; a multithreaded apartment
    // instead completes later with RPC_E_CHANGED_MODE. ui_thread has already been set in both
    // cases.
    if (FAILED(CoGetApartmentType(&type, &qualifier))) {
        note(L"not-sta CreateCoreWebView2EnvironmentWithOptions");
        return CO_E_NOTINITIALIZED;
    }
    if (type != APTTYPE_STA && type != APTTYPE_MAINSTA) {
        note(L"not-sta CreateCoreWebView2EnvironmentWithOptions");
        outcome = RPC_E_CHANGED_MODE;
    }
    if (SUCCEEDED(outcome)) {
        // Runs only if nothing has failed yet; it creates every missing level, and an existing
        // folder counts as success. Access denied maps to E_ACCESSDENIED and any other error to
        // HRESULT_FROM_WIN32, e.g. ERROR_PATH_NOT_FOUND becomes 0x80070003.
        int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
        if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS && made != ERROR_FILE_EXISTS)
            outcome = made == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : HRESULT_FROM_WIN32(made);
    }
    if (FAILED(outcome)) note(L"environment failed " + hex(outcome));
    // Once COM is there the call answers S_OK. Success or failure arrives later through the
    // completion, with the environment only on success.
    complete_later(done, outcome, SUCCEEDED(outcome) ? &environment : nullptr);
    return S_OK;
}

// Answers the line's full length, so a caller can tell when its buffer cut the line short. It
// answers -1 past the end, so reading indexes 0, 1, 2… until -1 walks the whole journal.
int standin_entry(int index, wchar_t* out, int capacity) {
    std::lock_guard lock(mutex);
    if (index < 0 || static_cast<std::size_t>(index) >= journal.size()) return -1;
    const std::wstring& line = journal[static_cast<std::size_t>(index)];
    copy_out(line, out, capacity);
    return static_cast<int>(line.size());
}

HWND standin_parent_window() {
    // Null until a controller has been accepted.
    return parent;
}

// Raises WebResourceRequested at once. Ids start at 1 and rise by one per call, across all web
// views. If no handler took a deferral, the request is complete when this returns; otherwise it
// waits for Complete.
int standin_page_request(const wchar_t* uri) {
    static int next = 1;
    auto* request = new Request{};
    request->args.lpVtbl = &args_table;
    request->request.lpVtbl = &request_table;
    request->deferral.lpVtbl = &deferral_table;
    named(&request->args, L"request-args");
    named(&request->request, L"request");
    named(&request->deferral, L"deferral");
    request->uri = uri;
    int id = next++;
    requests[id] = request;
    on_request.raise(&view, &request->args);
    if (!request->deferred) request->completed = true;
    return id;
}

// Answers 0 for an unknown or incomplete request, 2 when it completed with no response, and 1 when
// status, headers and body were copied. body_length gets the full size while at most body_capacity
// bytes are copied, so a short buffer shows.
int standin_page_response(int id, int* status, wchar_t* headers, int header_capacity,
                          unsigned char* body, int body_capacity, int* body_length) {
    auto found = requests.find(id);
    if (found == requests.end() || !found->second->completed) return 0;
    const Response* response = found->second->response;
    if (!response) return 2;
    *status = response->status;
    copy_out(response->headers, headers, header_capacity);
    *body_length = static_cast<int>(response->body.size());
    std::memcpy(
        body, response->body.data(),
        std::min<std::size_t>(response->body.size(), static_cast<std::size_t>(body_capacity)));
    return 1;
}

void standin_post_message(const wchar_t* from, const wchar_t* json) {
    // Raises WebMessageReceived at once with the given source and text, unchecked, even if it is
    // not JSON.
    auto* message = new Message{{&message_table}, from, json};
    named(message, L"message-args");
    on_message.raise(&view, &message->iface);
}

int standin_navigation(const wchar_t* uri) {
    // A navigation made by the user; it answers 1 when the backend cancelled it.
    return start_navigation(uri, true) ? 1 : 0;
}

int standin_frame_navigation(const wchar_t* uri) {
    return start_frame_navigation(uri) ? 1 : 0;
}

int standin_accelerator_key(int kind, unsigned key) {
    // The kind is passed through a plain cast. The answer is 1 when some handler marked the press
    // handled.
    auto* press = new KeyPress{{&key_table}, static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind), key};
    named(press, L"key-args");
    on_accelerator_key.raise(reinterpret_cast<ICoreWebView2Controller*>(&controller),
                             &press->iface);
    return press->handled ? 1 : 0;
}

int standin_in_handler() {
    // 1 while any completion or event handler is running on the stack.
    return handler_depth.load() > 0 ? 1 : 0;
}

int standin_new_window(const wchar_t* uri) {
    // Answers 1 and journals "handled" when a handler set Handled; otherwise it journals "popup"
    // and answers 0, and no window is opened.
    auto* request = new NewWindow{{&new_window_table}, uri, FALSE};
    named(request, L"new-window-args");
    on_new_window.raise(&view, &request->iface);
    note(L"new-window " + std::wstring(uri) + (request->handled ? L" handled" : L" popup"));
    return request->handled ? 1 : 0;
}

void standin_process_failed(int kind) {
    // Raises ProcessFailed at once with the kind cast as given.
    fail_process(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind));
}

int standin_references(wchar_t* out, int capacity) {
    // Lists each object the backend still holds as "name=count " pairs, in address order, and
    // answers their sum. Objects at zero are left out, so an empty text and 0 mean every reference
    // handed out was given back.
    std::lock_guard lock(mutex);
    long total = 0;
    std::wstring held;
    for (const auto& [object, count] : counts) {
        if (count.held == 0) continue;
        total += count.held;
        held += count.name + L"=" + std::to_wstring(count.held) + L" ";
    }
    copy_out(held, out, capacity);
    return static_cast<int>(total);
}
}
