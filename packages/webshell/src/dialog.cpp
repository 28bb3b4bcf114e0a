// The dialog plugin: native message, file and folder dialogs for the program and the page.
//
// A dialog runs on the event loop's thread without blocking it; its answer goes over a one-shot
// channel to a thread of its own, which calls the requester's callback. So neither the loop nor a
// runtime worker ever waits for the user.

#include "webshell/dialog.hpp"

#include <future>
#include <thread>

#include "core.hpp"

namespace webshell::dialog {

// Replaces the page's window.alert and window.confirm with calls to this plugin's "message"
// command; alert does not wait for the answer and returns at once, while confirm returns a promise
// that is true only when the answer is "Ok", so a dismissed box counts as false.
const std::string_view dialog_page_script =
    R"js((function () {"use strict";async function invoke(cmd,args={},options){return window.__webshell__.invoke(cmd,args,options)}window.alert=function(message){invoke("plugin:dialog|message",{message:String(message)})};window.confirm=async function(message){return(await invoke("plugin:dialog|message",{message:String(message),buttons:"OkCancel"}))==="Ok"}})();)js";

namespace {

using Paths = std::vector<std::filesystem::path>;

// Starts a dialog on the loop's thread and hands its answer to `done` on a waiting thread. When the
// request cannot reach the loop, it is dropped with `done`, which is then never called.
template <class T>
void run_dialog(const std::weak_ptr<detail::Core>& weak,
                std::function<void(Backend&, std::function<void(T)>)> start,
                std::function<void(T)> done, T nothing) {
    // The first lock only decides whether the request can be posted; the result of run_on_loop is
    // ignored, so a refused post silently drops `done`.
    auto core = weak.lock();
    if (!core) return;
    (void)core->run_on_loop([weak, start = std::move(start), done = std::move(done),
                             nothing]() mutable {
        // Locked again on the loop's thread because the core may have ended between posting and
        // running.
        auto core = weak.lock();
        if (!core) return;
        // Shared so that the backend's answer callable, which may be copied, and this task refer
        // to one promise.
        auto channel = std::make_shared<std::promise<T>>();
        // The waiting thread takes the future before `start` runs, so an answer given
        // synchronously by the backend is still received.
        std::thread([answer = channel->get_future(), done = std::move(done), nothing]() mutable {
            T value = nothing;
            try {
                // Throws when the promise is destroyed without a value, for example when the
                // backend drops its answer callable; `value` then keeps `nothing`.
                value = answer.get();
            } catch (...) {
                // The dialog went away without an answer: nothing chosen, no button pressed.
            }
            // Runs on this detached thread, never on the loop's thread, so the callback may block
            // without stalling the loop.
            done(std::move(value));
        }).detach();
        start(core->backend(), [channel](T value) {
            try {
                // A second set_value throws, so only the first answer reaches `done`.
                channel->set_value(std::move(value));
            } catch (...) {
                // A second answer is ignored.
            }
        });
    });
}

// An absent argument gives an empty optional rather than false, letting callers tell "not given"
// from an explicit false; any present value that is not a JSON boolean fails.
tovarine::Result<std::optional<bool>> optional_bool(const Invocation& call, std::string_view name) {
    auto value = call.arg<std::optional<Json>>(name);
    if (!value) return tovarine::fail(value.error());
    if (!*value) return std::optional<bool>{};
    if (!(*value)->is_boolean())
        return tovarine::fail(argument_type_text(call.command(), name, "a boolean", **value));
    return std::optional<bool>((*value)->get<bool>());
}

// An absent "filters" argument yields an empty list; one malformed entry or extension fails the
// whole list.
tovarine::Result<std::vector<FileFilter>> filters_of(const Invocation& call) {
    auto value = call.arg<std::optional<Json>>("filters");
    if (!value) return tovarine::fail(value.error());
    std::vector<FileFilter> filters;
    if (!*value) return filters;
    auto bad = [&] {
        // The error text quotes the whole "filters" value, not the entry that was wrong.
        return tovarine::fail(argument_type_text(call.command(), "filters",
                                                 "a list of {name, extensions} objects", **value));
    };
    if (!(*value)->is_array()) return bad();
    for (const auto& item : **value) {
        if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
            !item.contains("extensions") || !item["extensions"].is_array()) {
            return bad();
        }
        // Extensions are copied as given; turning them into patterns is left to the backend.
        FileFilter filter{item["name"].get<std::string>(), {}};
        for (const auto& extension : item["extensions"]) {
            if (!extension.is_string()) return bad();
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// The settings "open" and "save" share; failures are argument error texts.
tovarine::Result<FileDialogRequest> file_request(const Invocation& call) {
    FileDialogRequest request;
    auto title = call.arg<std::optional<std::string>>("title");
    if (!title) return tovarine::fail(title.error());
    request.title = title->value_or("");
    auto start = call.arg<std::optional<std::string>>("defaultPath");
    if (!start) return tovarine::fail(start.error());
    if (*start) {
        std::filesystem::path path(**start);
        // For "save" a path with a file name splits into folder and name: "/home/docs/report.txt"
        // gives start folder "/home/docs" and name "report.txt", and a bare "report.txt" gives
        // only the name. "/home/docs/" has no file name, so it becomes the start folder, as every
        // path does for "open".
        if (call.plugin_command() == "save" && path.has_filename()) {
            request.suggested_name = path.filename().string();
            if (path.has_parent_path()) request.start_folder = path.parent_path();
        } else {
            request.start_folder = path;
        }
    }
    auto filters = filters_of(call);
    if (!filters) return tovarine::fail(filters.error());
    request.filters = std::move(*filters);
    auto create = optional_bool(call, "canCreateDirectories");
    if (!create) return tovarine::fail(create.error());
    // Stays empty when the argument is absent, so the backend keeps its own default.
    request.can_create_folders = *create;
    return request;
}

// Returns true on every path: the command is handled either by rejecting the call or by answering
// it later.
bool message_command(Invocation& call, const DialogService& service) {
    auto text = call.arg<std::string>("message");
    if (!text) {
        call.reject(text.error());
        return true;
    }
    MessageRequest request;
    request.message = *text;
    auto title = call.arg<std::optional<std::string>>("title");
    if (!title) {
        call.reject(title.error());
        return true;
    }
    request.title = title->value_or("");
    auto kind = call.arg<std::optional<std::string>>("kind");
    if (!kind) {
        call.reject(kind.error());
        return true;
    }
    // Any other or absent kind leaves the request's default kind.
    if (*kind == "warning") request.kind = MessageKind::warning;
    if (*kind == "error") request.kind = MessageKind::error;
    auto buttons = call.arg<std::optional<std::string>>("buttons");
    if (!buttons) {
        call.reject(buttons.error());
        return true;
    }
    if (*buttons) {
        static constexpr std::pair<std::string_view, MessageButtons> names[] = {
            {"Ok", MessageButtons::ok},
            {"OkCancel", MessageButtons::ok_cancel},
            {"YesNo", MessageButtons::yes_no},
            {"YesNoCancel", MessageButtons::yes_no_cancel},
        };
        auto found = std::find_if(std::begin(names), std::end(names),
                                  [&](const auto& n) { return n.first == **buttons; });
        // An unknown name is rejected rather than falling back to a default set of buttons.
        if (found == std::end(names)) {
            call.reject(argument_type_text(call.command(), "buttons",
                                           "\"Ok\", \"OkCancel\", \"YesNo\" or \"YesNoCancel\"",
                                           Json(**buttons)));
            return true;
        }
        request.buttons = found->second;
    }
    // The responder is taken out of the call and shared with the answer callback, which outlives
    // this function and runs on the waiting thread.
    auto responder = std::make_shared<Responder>(call.take_responder());
    service.message(std::move(request),
                    [responder](std::string answer) { responder->resolve(Json(answer)); });
    return true;
}

bool file_command(Invocation& call, const DialogService& service, bool save) {
    auto request = file_request(call);
    if (!request) {
        call.reject(request.error());
        return true;
    }
    bool multiple = false;
    if (save) {
        request->mode = FileDialogRequest::Mode::save_file;
    } else {
        // Both flags are read before either is checked, so when both are malformed the "directory"
        // error is the one reported.
        auto directory = optional_bool(call, "directory");
        auto many = optional_bool(call, "multiple");
        if (!directory || !many) {
            call.reject(!directory ? directory.error() : many.error());
            return true;
        }
        multiple = many->value_or(false);
        // "directory" wins over "multiple": a folder pick always answers with a single path.
        if (directory->value_or(false)) {
            request->mode = FileDialogRequest::Mode::pick_folder;
            multiple = false;
        } else {
            request->mode =
                multiple ? FileDialogRequest::Mode::pick_files : FileDialogRequest::Mode::pick_file;
        }
    }
    auto responder = std::make_shared<Responder>(call.take_responder());
    service.pick_files(std::move(*request), [responder, multiple](Paths paths) {
        if (multiple) {
            Json list = Json::array();
            for (const auto& path : paths) list.push_back(path.string());
            // When several were requested the answer is a JSON list of path strings, or null when
            // nothing was chosen, never an empty list.
            responder->resolve(paths.empty() ? Json(nullptr) : list);
        } else {
            responder->resolve(paths.empty() ? Json(nullptr) : Json(paths.front().string()));
        }
    });
    return true;
}

}  // namespace

DialogService::DialogService(AppHandle app) : core_(app.core()) {}

void DialogService::pick_files(FileDialogRequest request, FilesPicked done) const {
    run_dialog<Paths>(
        core_,
        [request = std::move(request)](Backend& backend, std::function<void(Paths)> answer) {
            backend.file_dialog(request, std::move(answer));
        },
        std::move(done), Paths{});
}

void DialogService::pick_folder(FileDialogRequest request, PathPicked done) const {
    request.mode = FileDialogRequest::Mode::pick_folder;
    // Forces folder mode whatever the request said, then keeps only the first path, or none when
    // the dialog was cancelled.
    pick_files(std::move(request), [done = std::move(done)](Paths paths) {
        done(paths.empty() ? std::nullopt : std::optional<std::filesystem::path>(paths.front()));
    });
}

std::string message_answer(MessageButtons buttons, std::optional<MessageButton> pressed) {
    if (pressed) {
        switch (*pressed) {
            case MessageButton::ok:
                return "Ok";
            case MessageButton::cancel:
                return "Cancel";
            case MessageButton::yes:
                return "Yes";
            case MessageButton::no:
                return "No";
        }
    }
    switch (buttons) {
        case MessageButtons::ok:
            return "Ok";
        case MessageButtons::yes_no:
            return "No";
        case MessageButtons::ok_cancel:
        case MessageButtons::yes_no_cancel:
            break;
    }
    return "Cancel";
}

void DialogService::message(MessageRequest request, MessageAnswered done) const {
    using Pressed = std::optional<MessageButton>;
    // Read before `request` is moved into the first callable, since the order in which call
    // arguments are evaluated is unspecified.
    const MessageButtons buttons = request.buttons;
    run_dialog<Pressed>(
        core_,
        [request = std::move(request)](Backend& backend, std::function<void(Pressed)> answer) {
            backend.message_dialog(request, std::move(answer));
        },
        [buttons, done = std::move(done)](Pressed pressed) {
            done(message_answer(buttons, pressed));
        },
        Pressed{});
}

bool handle_command(Invocation& call) {
    auto command = call.plugin_command();
    // Returns false for commands outside "message", "open" and "save" so that they are left
    // unhandled here.
    if (command != "message" && command != "open" && command != "save") return false;
    auto dialogs = service(call.app());
    // The service exists only after setup has registered it with the application.
    if (!dialogs) {
        call.reject("The dialog service has not been set up.");
        return true;
    }
    if (command == "message") return message_command(call, *dialogs);
    return file_command(call, *dialogs, command == "save");
}

tovarine::Result<void> setup(Application& app) {
    // Registers the service as application state, where service() finds it.
    app.manage(std::make_shared<DialogService>(app.handle()));
    return {};
}

Plugin plugin() {
    return Plugin{std::string(plugin_name), std::string(dialog_page_script), handle_command, setup};
}

std::shared_ptr<DialogService> service(const AppHandle& app) {
    return app.state<DialogService>();
}

}  // namespace webshell::dialog
