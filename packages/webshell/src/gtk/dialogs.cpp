// The GTK backend's native dialogs: the file chooser and the message box.

#include <utility>

#include "backend.hpp"

namespace webshell::gtk {

void GtkBackend::file_dialog(const dialog::FileDialogRequest& request,
                             std::function<void(std::vector<std::filesystem::path>)> done) {
    using Mode = dialog::FileDialogRequest::Mode;
    // Both single and multiple file picks use the open action; only pick_files turns on multiple
    // selection below.
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* accept = "_Open";
    if (request.mode == Mode::pick_folder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    } else if (request.mode == Mode::save_file) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    }
    // The dialog is shown without blocking; its answer comes later through the "response" signal.
    GtkWidget* chooser = gtk_file_chooser_dialog_new(request.title.c_str(), owner_of(request.owner),
                                                     action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                                     GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_file_chooser_set_select_multiple(files, request.mode == Mode::pick_files);
    if (request.start_folder)
        gtk_file_chooser_set_current_folder(files, request.start_folder->c_str());
    // A suggested name is applied only when saving; for other modes it is ignored.
    if (request.suggested_name && request.mode == Mode::save_file) {
        gtk_file_chooser_set_current_name(files, request.suggested_name->c_str());
    }
    if (request.mode == Mode::save_file)
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    // Set only when the request says so; otherwise GTK's own default for the chooser stays.
    if (request.can_create_folders)
        gtk_file_chooser_set_create_folders(files, *request.can_create_folders);
    for (const auto& filter : request.filters) {
        GtkFileFilter* native = gtk_file_filter_new();
        gtk_file_filter_set_name(native, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // Each extension becomes a glob pattern: "png" gives "*.png", while "*" stays "*" and
            // matches every file.
            std::string pattern = extension == "*" ? "*" : "*." + extension;
            gtk_file_filter_add_pattern(native, pattern.c_str());
        }
        gtk_file_chooser_add_filter(files, native);
    }
    // Heap-allocated so that it outlives this call; the closure's destroy notifier frees it when
    // the signal handler goes away with the dialog.
    auto* callback = new std::function<void(std::vector<std::filesystem::path>)>(std::move(done));
    g_signal_connect_data(
        chooser, "response", G_CALLBACK(&GtkBackend::on_file_response), callback,
        [](gpointer data, GClosure*) {
            delete static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
        },
        GConnectFlags(0));
    gtk_widget_show(chooser);
}

void GtkBackend::message_dialog(const dialog::MessageRequest& request,
                                std::function<void(std::optional<dialog::MessageButton>)> done) {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == dialog::MessageKind::warning) type = GTK_MESSAGE_WARNING;
    if (request.kind == dialog::MessageKind::error) type = GTK_MESSAGE_ERROR;
    GtkButtonsType buttons = GTK_BUTTONS_OK;
    if (request.buttons == dialog::MessageButtons::ok_cancel) buttons = GTK_BUTTONS_OK_CANCEL;
    if (request.buttons == dialog::MessageButtons::yes_no) buttons = GTK_BUTTONS_YES_NO;
    // GTK has no Yes/No/Cancel button set, so the box starts with none and the three buttons are
    // added below.
    if (request.buttons == dialog::MessageButtons::yes_no_cancel) buttons = GTK_BUTTONS_NONE;
    GtkWidget* box = gtk_message_dialog_new(owner_of(request.owner), GTK_DIALOG_DESTROY_WITH_PARENT,
                                            type, buttons, "%s", request.message.c_str());
    if (request.buttons == dialog::MessageButtons::yes_no_cancel) {
        gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_No",
                               GTK_RESPONSE_NO, "_Yes", GTK_RESPONSE_YES, nullptr);
    }
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    using Done = std::function<void(std::optional<dialog::MessageButton>)>;
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* done = static_cast<Done*>(data);
            // Any response other than the four buttons, such as closing the box, leaves this
            // empty.
            std::optional<dialog::MessageButton> pressed;  // none: dismissed
            if (response == GTK_RESPONSE_OK) pressed = dialog::MessageButton::ok;
            if (response == GTK_RESPONSE_CANCEL) pressed = dialog::MessageButton::cancel;
            if (response == GTK_RESPONSE_YES) pressed = dialog::MessageButton::yes;
            if (response == GTK_RESPONSE_NO) pressed = dialog::MessageButton::no;
            // Emptied before it is called, so a second response signal can never answer twice.
            if (*done) std::exchange(*done, nullptr)(pressed);
            // The box is destroyed only after the answer is handed on.
            gtk_widget_destroy(GTK_WIDGET(dialog));
        }),
        new Done(std::move(done)),
        [](gpointer data, GClosure*) { delete static_cast<Done*>(data); }, GConnectFlags(0));
    gtk_widget_show(box);
}

void GtkBackend::on_file_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* done = static_cast<std::function<void(std::vector<std::filesystem::path>)>*>(data);
    std::vector<std::filesystem::path> paths;
    // Any other response, such as Cancel or closing the chooser, answers with an empty list.
    if (response == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = names; item; item = item->next) {
            // Each name is copied into a path before its GTK string is freed.
            paths.emplace_back(static_cast<const char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    // Like the message box, the callable is emptied before use so that it answers at most once.
    if (*done) std::exchange(*done, nullptr)(std::move(paths));
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace webshell::gtk
