#pragma once
// The stand-in WebView2 runtime, for the backend's tests under Wine (where the real runtime cannot
// run). The DLL exports the loader's entry function; the environment, controller and web view it
// hands back write what the backend asks of them into a journal, and the functions below let a
// test play the page's and the runtime's side. Everything runs on the backend's event-loop thread:
// completions arrive later through that thread's messages, as the real runtime's do.
//
// WEBVIEW2_STANDIN_FAIL makes one step fail as the real runtime can: "environment", "controller",
// "script" (the first of the scripts added) or an event's registration ("add_WebMessageReceived",
// "add_AcceleratorKeyPressed", ...), each optionally "=<hex HRESULT>" (E_FAIL otherwise); or, as
// "renderer", every page's process ends as its document starts (as where other software kills
// each new one), raising ProcessFailed for a render process that exited, later, through the
// thread's messages.
// WEBVIEW2_STANDIN_REFUSE names, separated by commas, the newer interfaces this runtime lacks, as
// an older one does: "ICoreWebView2Settings2" to "ICoreWebView2Settings6",
// "ICoreWebView2Controller2" to "ICoreWebView2Controller4".

#include <windows.h>

extern "C" {

// Journal entries, oldest first: "environment <user data folder> background-variable <value>",
// "environment failed <code>", "controller <hwnd> background-variable <value>",
// "bounds <l> <t> <r> <b>", "background <a> <r> <g> <b>", "background refused <a> <r> <g> <b>",
// "external-drop <0|1>", "focus <reason>", "setting <name> <value>", "filter <uri> <context>",
// "script <text>", "navigate <uri>", "navigation <uri> started|cancelled",
// "frame-navigation <uri> started|cancelled", "reload" (a navigation to the same address follows),
// "document <n> <uri>" (a navigation went ahead: document n, in which the added scripts run again,
// each noted "run-script <i>", first to last), "execute <script>", "post <json>",
// "invalid-json <text>", "new-window <uri> handled|popup", "process-failed <kind>",
// "visible <0|1>", "add <event> <token>", "add <event> failed", "remove <event> <token>",
// "close", and the backend's faults: "wrong-thread <method>", "not-sta <method>" (a call from a
// thread that is not a single-threaded apartment), "remove-unknown <event> <token>",
// "over-release <object>". Answers the entry's length, or -1 past the end; copies at most
// `capacity` characters with a terminating NUL.
__declspec(dllexport) int standin_entry(int index, wchar_t* out, int capacity);
// The window the backend gave the controller.
__declspec(dllexport) HWND standin_parent_window();

// A request of the page: raises WebResourceRequested and answers its number.
__declspec(dllexport) int standin_page_request(const wchar_t* uri);
// The request's answer: 0 while it is pending, 1 with the response, 2 when it was completed
// without one. `headers` gets the header text, `body` up to `body_capacity` bytes.
__declspec(dllexport) int standin_page_response(int request, int* status, wchar_t* headers,
                                                int header_capacity, unsigned char* body,
                                                int body_capacity, int* body_length);
// The page posts a web message (JSON text) from a document at `source`.
__declspec(dllexport) void standin_post_message(const wchar_t* source, const wchar_t* json);
// A navigation starts (as when a file is dropped on the page): 1 when the backend cancelled it.
__declspec(dllexport) int standin_navigation(const wchar_t* uri);
// The page asks for a new window (a link with a target, window.open): 1 when the backend handled
// it, 0 when the runtime would open a popup of its own.
__declspec(dllexport) int standin_new_window(const wchar_t* uri);
// A frame of the page starts a navigation: 1 when the backend cancelled it.
__declspec(dllexport) int standin_frame_navigation(const wchar_t* uri);
// A key the runtime takes for an accelerator (COREWEBVIEW2_KEY_EVENT_KIND, virtual key) while the
// web view has the keyboard: 1 when the backend handled it (the runtime then does nothing with
// it). The modifiers are the calling thread's key state.
__declspec(dllexport) int standin_accelerator_key(int kind, unsigned key);
// 1 while the UI thread is inside one of the backend's handlers (a completion or an event).
__declspec(dllexport) int standin_in_handler();
// A process of the runtime fails (COREWEBVIEW2_PROCESS_FAILED_KIND).
__declspec(dllexport) void standin_process_failed(int kind);
// The references the backend still holds on the runtime's objects; `out` gets "name=count …".
__declspec(dllexport) int standin_references(wchar_t* out, int capacity);
}
