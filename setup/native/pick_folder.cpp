/*
 * Runs the system folder dialog for a page command and answers with the chosen folder's text or
 * null. The dialog's completion callback holds the only FolderSender, and the command's task waits
 * on the matching FolderChannel through receive_folder. The channel's mutex makes the send and the
 * wait meet safely in either order and on any thread. Dropping the sender without sending answers
 * none, which the page receives as null.
 */
#include "pick_folder.hpp"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <mutex>
#include <utility>

#include "platform/text.hpp"
#include "webshell/dialog.hpp"

namespace tovarine::setup {

// done_ and waiter_ together record which side arrived first. The waiter is only ever called
// outside the lock, so a waiter that touches the channel again cannot block on this mutex.
class FolderChannel {
  public:
    // Called once by the sender: with the folder, or with none when it is dropped unanswered.
    void complete(std::optional<std::string> folder) {
        std::move_only_function<void(std::optional<std::string>)> waiter;
        {
            std::lock_guard lock(mutex_);
            // Only the first completion counts; any later one returns here without effect.
            if (done_) return;
            done_ = true;
            // No waiter is registered yet, so the value is parked for wait to take.
            if (!waiter_) {
                value_ = std::move(folder);
                return;
            }
            waiter = std::move(waiter_);
        }
        waiter(std::move(folder));
    }

    // Hands `waiter` the value, at once when it is already there, else when it comes.
    void wait(std::move_only_function<void(std::optional<std::string>)> waiter) {
        std::optional<std::string> value;
        {
            std::lock_guard lock(mutex_);
            if (!done_) {
                waiter_ = std::move(waiter);
                return;
            }
            // complete ran first and found no waiter, so the parked value is moved out and handed
            // over at once.
            value = std::move(value_);
        }
        waiter(std::move(value));
    }

  private:
    std::mutex mutex_;
    bool done_ = false;
    std::optional<std::string> value_;
    std::move_only_function<void(std::optional<std::string>)> waiter_;
};

FolderSender::FolderSender(std::shared_ptr<FolderChannel> channel) : channel_(std::move(channel)) {}

FolderSender::~FolderSender() {
    if (channel_) channel_->complete(std::nullopt);
}

void FolderSender::send(std::optional<std::string> folder) {
    // exchange empties channel_, so the destructor cannot complete the channel a second time with
    // none.
    if (auto channel = std::exchange(channel_, nullptr)) channel->complete(std::move(folder));
}

FolderHandOver make_folder_channel() {
    auto channel = std::make_shared<FolderChannel>();
    return {std::make_shared<FolderSender>(channel), channel};
}

engine::Task<std::optional<std::string>> receive_folder(std::shared_ptr<FolderChannel> channel) {
    // The handler from use_awaitable resumes the coroutine. Posting it to the handler's associated
    // executor keeps the resume off the thread that called complete, which may be the dialog's own
    // thread.
    auto initiate = [](auto handler, std::shared_ptr<FolderChannel> channel) {
        auto resume_on = asio::get_associated_executor(handler);
        channel->wait(
            [resume_on, handler = std::move(handler)](std::optional<std::string> folder) mutable {
                asio::post(resume_on,
                           [handler = std::move(handler), folder = std::move(folder)]() mutable {
                               std::move(handler)(std::move(folder));
                           });
            });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::optional<std::string>)>(
        initiate, asio::use_awaitable, std::move(channel));
}

void send_picked_folder(const std::shared_ptr<FolderSender>& sender,
                        std::optional<std::filesystem::path> picked) {
    std::optional<std::string> folder;
    // An empty path is treated the same as a cancelled dialog and answers none.
    if (picked && !picked->empty()) {
#ifdef _WIN32
        // On Windows the native path is wide UTF-16 text, and wchar_t and char16_t have the same
        // size there. The buffer is therefore viewed as char16_t and passed through WTF-8 before
        // display_text.
        const std::wstring& wide = picked->native();
        folder = platform::display_text(platform::utf16_to_wtf8(
            std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size())));
#else
        folder = platform::display_text(picked->native());
#endif
    }
    sender->send(std::move(folder));
}

engine::Task<void> pick_folder(webshell::AppHandle app, webshell::Responder responder) {
    auto [sender, channel] = make_folder_channel();

    webshell::dialog::FileDialogRequest request;
    request.mode = webshell::dialog::FileDialogRequest::Mode::pick_folder;
    request.title = std::string(pick_folder_title);
    // No owner: the setup window stays usable while the dialog is open.

    if (auto dialogs = webshell::dialog::service(app)) {
        dialogs->pick_folder(std::move(request), [sender = std::move(sender)](
                                                     std::optional<std::filesystem::path> picked) {
            send_picked_folder(sender, std::move(picked));
        });
    } else {
        sender.reset();  // no dialog service: nothing will answer, so the answer is null
    }

    // This runs even without a dialog service: the reset sender was the channel's only sender and
    // has already completed it with none, so the wait answers immediately.
    auto answer = receive_folder(std::move(channel));
    std::optional<std::string> folder = co_await std::move(answer);
    if (folder) {
        responder.resolve(nlohmann::json(std::move(*folder)));
    } else {
        responder.resolve(nullptr);
    }
}

// The spawned task's handle is discarded; the responder moved into the task is what eventually
// answers the page.
void start_pick_folder(webshell::Invocation& call) {
    (void)engine::spawn(pick_folder(call.app(), call.take_responder()));
}

}  // namespace tovarine::setup
