// The WebView2 backend's dialogs: the common item dialog for files and folders and the message
// box, each on a thread of its own so that the loop goes on.

#include "backend.hpp"
// After windows.h:
#include <shlobj.h>
#include <shobjidl.h>

#include <thread>

namespace webshell::webview2 {

// The owner is looked up on the calling thread, because windows_ belongs to the loop. The dialog
// then runs on a detached thread, and its result is posted back to the loop. If the loop no longer
// accepts tasks, done is never called.
void WebView2Backend::file_dialog(const dialog::FileDialogRequest& request,
                                  std::function<void(std::vector<std::filesystem::path>)> done) {
    HWND owner = owner_of(request.owner);
    // The request is copied into the thread, so the caller's copy may go away.
    std::thread([this, request, owner, done = std::move(done)]() mutable {
        auto paths = run_file_dialog(request, owner);
        (void)post([this, owner, done = std::move(done), paths = std::move(paths)]() mutable {
            // The keyboard goes back to the page the dialog covered.
            if (NativeWindow* window = owner ? native_of(owner) : nullptr)
                focus_webviews(window->id);
            done(std::move(paths));
        });
    }).detach();
}

void WebView2Backend::message_dialog(
    const dialog::MessageRequest& request,
    std::function<void(std::optional<dialog::MessageButton>)> done) {
    // As with the file dialog, the owner is resolved before the thread starts. An unknown owner
    // gives a box with no owner.
    HWND owner = owner_of(request.owner);
    std::thread([this, request, owner, done = std::move(done)]() mutable {
        // Any other button set keeps MB_OK. Any other kind adds no icon.
        UINT flags = MB_OK;
        if (request.buttons == dialog::MessageButtons::ok_cancel) flags = MB_OKCANCEL;
        if (request.buttons == dialog::MessageButtons::yes_no) flags = MB_YESNO;
        if (request.buttons == dialog::MessageButtons::yes_no_cancel) flags = MB_YESNOCANCEL;
        if (request.kind == dialog::MessageKind::info) flags |= MB_ICONINFORMATION;
        if (request.kind == dialog::MessageKind::warning) flags |= MB_ICONWARNING;
        if (request.kind == dialog::MessageKind::error) flags |= MB_ICONERROR;
        // MessageBoxW returns 0 when it fails, which matches none of the buttons below.
        int pressed = MessageBoxW(owner, wide(request.message).c_str(), wide(request.title).c_str(),
                                  flags | MB_SETFOREGROUND);
        std::optional<dialog::MessageButton> button;  // none: the box could not be shown
        // Closing the box with Escape or its close button gives IDCANCEL when the box has a Cancel
        // button, and IDOK for a lone OK.
        if (pressed == IDOK) button = dialog::MessageButton::ok;
        if (pressed == IDCANCEL) button = dialog::MessageButton::cancel;
        if (pressed == IDYES) button = dialog::MessageButton::yes;
        if (pressed == IDNO) button = dialog::MessageButton::no;
        (void)post([done = std::move(done), button]() mutable { done(button); });
    }).detach();
}

// A missing owner, or one whose window is gone, gives null, so the dialog has no owner.
HWND WebView2Backend::owner_of(const std::optional<Window>& owner) const {
    if (!owner) return nullptr;
    auto found = windows_.find(owner->id());
    return found == windows_.end() ? nullptr : found->second->hwnd;
}

// On a thread of its own, in a single-threaded apartment of its own.
std::vector<std::filesystem::path> WebView2Backend::run_file_dialog(
    const dialog::FileDialogRequest& request, HWND owner) {
    using Mode = dialog::FileDialogRequest::Mode;
    // If COM cannot start on this thread, the result is an empty list.
    std::vector<std::filesystem::path> paths;
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
        return paths;
    {
        // Only save_file uses the save dialog. Picking files, picking a folder and any other mode
        // use the open dialog.
        bool save = request.mode == Mode::save_file;
        Com<IFileDialog> dialog;
        HRESULT made = CoCreateInstance(save ? CLSID_FileSaveDialog : CLSID_FileOpenDialog, nullptr,
                                        CLSCTX_INPROC_SERVER, IID_IFileDialog,
                                        reinterpret_cast<void**>(dialog.put()));
        if (SUCCEEDED(made)) {
            FILEOPENDIALOGOPTIONS options = 0;
            // The dialog's default options are kept, and the mode's options are added to them.
            dialog->GetOptions(&options);
            if (request.mode == Mode::pick_folder) options |= FOS_PICKFOLDERS;
            if (request.mode == Mode::pick_files) options |= FOS_ALLOWMULTISELECT;
            if (save) options |= FOS_OVERWRITEPROMPT;
            dialog->SetOptions(options);
            if (!request.title.empty()) dialog->SetTitle(wide(request.title).c_str());
            // A start folder that cannot be parsed leaves the dialog at its own start folder.
            if (request.start_folder) {
                Com<IShellItem> folder;
                if (SUCCEEDED(SHCreateItemFromParsingName(request.start_folder->c_str(), nullptr,
                                                          IID_IShellItem,
                                                          reinterpret_cast<void**>(folder.put()))))
                    dialog->SetFolder(folder.get());
            }
            if (request.suggested_name) dialog->SetFileName(wide(*request.suggested_name).c_str());
            // COMDLG_FILTERSPEC holds only pointers, so the strings live in these vectors until
            // SetFileTypes. For example, a filter named Images with {"png","jpg"} gives the spec
            // *.png;*.jpg, and the extension "*" gives *.*.
            std::vector<std::wstring> names, specs;
            for (const auto& filter : request.filters) {
                names.push_back(wide(filter.name));
                std::wstring spec;
                for (const auto& extension : filter.extensions) {
                    if (!spec.empty()) spec += L";";
                    spec += extension == "*" ? L"*.*" : L"*." + wide(extension);
                }
                specs.push_back(spec);
            }
            std::vector<COMDLG_FILTERSPEC> filters;
            // The pointers are taken only after both vectors are full, so no later growth can move
            // the strings under them.
            for (std::size_t i = 0; i < names.size(); ++i)
                filters.push_back({names[i].c_str(), specs[i].c_str()});
            if (!filters.empty())
                dialog->SetFileTypes(static_cast<UINT>(filters.size()), filters.data());
            // Show returns S_OK only when the user accepts. Cancelling returns another code and
            // leaves the list empty.
            if (dialog->Show(owner) == S_OK) {
                auto add = [&](IShellItem* item) {
                    LPWSTR path = nullptr;
                    // An item without a file-system path gives nothing.
                    if (item && SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path) {
                        paths.emplace_back(std::wstring(path));
                        CoTaskMemFree(path);
                    }
                };
                // Several results are read only in pick_files mode through IFileOpenDialog. Every
                // other mode takes the single result.
                auto open = dialog.query<IFileOpenDialog>(IID_IFileOpenDialog);
                Com<IShellItemArray> items;
                if (open && request.mode == Mode::pick_files &&
                    SUCCEEDED(open->GetResults(items.put()))) {
                    DWORD count = 0;
                    items->GetCount(&count);
                    for (DWORD i = 0; i < count; ++i) {
                        Com<IShellItem> item;
                        if (SUCCEEDED(items->GetItemAt(i, item.put()))) add(item.get());
                    }
                } else {
                    Com<IShellItem> item;
                    if (SUCCEEDED(dialog->GetResult(item.put()))) add(item.get());
                }
            }
        }
    }
    // Every Com pointer was released when the block above ended, before COM is shut down on this
    // thread.
    CoUninitialize();
    return paths;
}

}  // namespace webshell::webview2
