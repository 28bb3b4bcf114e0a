#pragma once
// pick_folder: the system's folder dialog, titled "Where should Tovarine live?", answered with the
// chosen folder's text or null. It never rejects.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/runtime.hpp"
#include "webshell/handles.hpp"
#include "webshell/invoke.hpp"

namespace tovarine::setup {

inline constexpr std::string_view pick_folder_title = "Where should Tovarine live?";

// A one-shot hand-over of one optional text from the dialog's thread to the waiting task. The
// sender answers once; a sender dropped without answering answers nothing.
class FolderChannel;

class FolderSender {
  public:
    explicit FolderSender(std::shared_ptr<FolderChannel> channel);
    FolderSender(const FolderSender&) = delete;
    FolderSender& operator=(const FolderSender&) = delete;
    ~FolderSender();
    void send(std::optional<std::string> folder);

  private:
    std::shared_ptr<FolderChannel> channel_;
};

// A new channel: its sender, and the wait for what the sender answers.
struct FolderHandOver {
    std::shared_ptr<FolderSender> sender;
    std::shared_ptr<FolderChannel> channel;
};
FolderHandOver make_folder_channel();
// Resumes on a runtime worker once the sender has answered or was dropped; answers the folder text
// or none.
engine::Task<std::optional<std::string>> receive_folder(std::shared_ptr<FolderChannel> channel);

// The dialog's completion: the chosen path's display text (a path that is not valid Unicode has
// its broken parts replaced by U+FFFD), or none, through the sender.
void send_picked_folder(const std::shared_ptr<FolderSender>& sender,
                        std::optional<std::filesystem::path> picked);

// The command's task: shows the dialog through the shell's dialog service and answers the folder
// text or null.
engine::Task<void> pick_folder(webshell::AppHandle app, webshell::Responder responder);

// Starts pick_folder on the async runtime for the call.
void start_pick_folder(webshell::Invocation& call);

}  // namespace tovarine::setup
