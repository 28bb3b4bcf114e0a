#pragma once
// The dialog plugin "dialog": native message, file and folder dialogs. Its page script routes the
// page's alert and confirm to "plugin:dialog|message"; its set-up step makes the dialog service
// available to the program's own commands through the application handle.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.hpp"

namespace webshell::dialog {

inline constexpr std::string_view plugin_name = "dialog";

// Replaces window.alert (fire and forget) and window.confirm (true exactly when the answer is "Ok")
// with calls of "plugin:dialog|message".
extern const std::string_view dialog_page_script;

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct FileDialogRequest {
    enum class Mode { pick_file, pick_files, pick_folder, save_file };
    Mode mode = Mode::pick_file;
    std::string title;
    std::optional<Window> owner;                        // none: not owned by any window
    std::optional<std::filesystem::path> start_folder;  // none: the system's choice
    std::optional<std::string> suggested_name;
    std::vector<FileFilter> filters;
    std::optional<bool> can_create_folders;  // none: the system's default
};

enum class MessageButtons { ok, ok_cancel, yes_no, yes_no_cancel };
enum class MessageKind { info, warning, error };
// The button a message box was closed with.
enum class MessageButton { ok, cancel, yes, no };

struct MessageRequest {
    std::string title;
    std::string message;
    MessageKind kind = MessageKind::info;
    MessageButtons buttons = MessageButtons::ok;
    std::optional<Window> owner;
};

// Called exactly once, on a thread of the service that is neither the event-loop thread nor a
// runtime worker: the chosen paths (empty when cancelled or when the dialog failed). A request
// that never reached the event loop is dropped with its callback, uncalled.
using FilesPicked = std::function<void(std::vector<std::filesystem::path>)>;
// One path, or none.
using PathPicked = std::function<void(std::optional<std::filesystem::path>)>;
// The pressed button's text ("Ok", "Cancel", "Yes", "No"); see message_answer.
using MessageAnswered = std::function<void(std::string)>;

// The answer of a message box with `buttons`: the text of the button pressed, or, when none was
// (the box was dismissed with Escape or its close control, could not be shown, or went away
// unanswered), "Ok" for a box with only OK, "No" for Yes/No and "Cancel" for the others.
std::string message_answer(MessageButtons buttons, std::optional<MessageButton> pressed);

class DialogService {
  public:
    explicit DialogService(AppHandle app);
    // Returns at once; the dialog runs on the event loop's thread.
    void pick_folder(FileDialogRequest request, PathPicked done) const;
    void pick_files(FileDialogRequest request, FilesPicked done) const;
    void message(MessageRequest request, MessageAnswered done) const;

  private:
    std::weak_ptr<detail::Core> core_;
};

// The plugin's command handler: "open", "save" and "message".
bool handle_command(Invocation& call);
// The plugin's set-up step: registers the DialogService with the application.
tovarine::Result<void> setup(Application& app);
// The plugin made of the four pieces above.
Plugin plugin();

// The service the set-up step registered, or null when the plugin was not added.
std::shared_ptr<DialogService> service(const AppHandle& app);

}  // namespace webshell::dialog
