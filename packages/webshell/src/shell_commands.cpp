// The shell's own commands ("plugin:window|…", "plugin:event|…", "plugin:app|…") and the events
// it sends to the pages that listen.

#include <algorithm>

#include "core.hpp"

namespace webshell::detail {

namespace {

// What "plugin:app|toolkit_version" answers. Unlike the "version" command, it does not come from
// the program's config.
constexpr std::string_view shell_version = "1.0.0";

// Empty names are refused. Any other name passes only if every character is an ASCII letter, a
// digit, or one of "-", "/", ":" and "_". So "app:ready" passes and "app ready" fails on the
// space.
bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

}  // namespace

// The shell's own commands ---------------------------------------------------------------------

bool Core::dispatch_builtin(Invocation& call, std::string_view plugin, std::string_view command,
                            const std::shared_ptr<WebviewEntry>& caller,
                            const std::string& document) {
    // A true result means the call was answered, either resolved or rejected. A false result means
    // the plugin, or the helper's command, is not one of the shell's, and the call is left
    // unanswered.
    if (plugin == "window") return window_command(call, command, caller);
    if (plugin == "event") return event_command(call, command, caller, document);
    if (plugin == "app") return app_command(call, command);
    return false;
}

bool Core::window_command(Invocation& call, std::string_view command,
                          const std::shared_ptr<WebviewEntry>& caller) {
    // Maps each command name to its request. An unknown name returns false before any argument is
    // read.
    static constexpr std::pair<std::string_view, WindowRequest> requests[] = {
        {"show", WindowRequest::show},         {"hide", WindowRequest::hide},
        {"minimize", WindowRequest::minimize}, {"maximize", WindowRequest::maximize},
        {"close", WindowRequest::close},       {"start_dragging", WindowRequest::start_dragging},
    };
    auto found = std::find_if(std::begin(requests), std::end(requests),
                              [&](const auto& r) { return r.first == command; });
    if (found == std::end(requests)) return false;
    // The "label" argument is optional. An argument of the wrong type rejects the call, but it
    // still counts as handled.
    auto label = call.arg<std::optional<std::string>>("label");
    if (!label) {
        call.reject(label.error());
        return true;
    }
    // Without a label, the request goes to the window that holds the calling web view.
    std::shared_ptr<WindowEntry> target = caller->window;
    if (*label) {
        // The label is looked up and then its entry fetched by id. If either step misses, the call
        // is rejected with the same text.
        auto window = this->window(**label);
        if (!window) {
            call.reject("No window is labelled \"" + **label + "\".");
            return true;
        }
        target = window_by_id(window->id());
        if (!target) {
            call.reject("No window is labelled \"" + **label + "\".");
            return true;
        }
    }
    // The core's answer decides the reply: null on success, or else its error text. For a refused
    // minimise, that text is one of the shared request texts.
    auto done = window_request(target->id, found->second);
    if (done) {
        call.resolve(Json(nullptr));
    } else {
        call.reject(done.error());
    }
    return true;
}

bool Core::event_command(Invocation& call, std::string_view command,
                         const std::shared_ptr<WebviewEntry>& caller, const std::string& document) {
    // Any other event command returns false without reading arguments.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to")
        return false;
    auto event = call.arg<std::string>("event");
    if (!event) {
        call.reject(event.error());
        return true;
    }
    if (!valid_event_name(*event)) {
        call.reject("The event name \"" + *event +
                    "\" may hold only letters, digits, \"-\", \"/\", \":\" and \"_\".");
        return true;
    }
    if (command == "listen" || command == "unlisten") {
        // Both ids are the same number under different argument names: "handler" for listen and
        // "eventId" for unlisten.
        auto id = call.arg<std::uint64_t>(command == "listen" ? "handler" : "eventId");
        if (!id) {
            call.reject(id.error());
            return true;
        }
        {
            // A listener is the calling document's: the next document of the web view numbers
            // its own from 1 again. An earlier document is gone, and nothing would reach its
            // listener.
            std::lock_guard lock(mutex_);
            // The map entry is created on the web view's first listen or unlisten.
            auto& mine = listeners_[caller->id];
            auto range = mine.by_event.equal_range(*event);
            auto existing = std::find_if(range.first, range.second, [&](const auto& l) {
                return l.second.handler == *id && l.second.document == document;
            });
            // A listen is added only when two things hold. The same handler and document must not
            // already be listening to this event. The document must also not be one of the web
            // view's earlier ones. A repeated listen changes nothing but still resolves with the
            // id.
            if (command == "listen" && existing == range.second && !mine.earlier.contains(document))
                mine.by_event.emplace(*event, Listener{*id, document});
            if (command == "unlisten" && existing != range.second) mine.by_event.erase(existing);
        }
        // An unlisten of an id that was never added still resolves with null.
        call.resolve(command == "listen" ? Json(*id) : Json(nullptr));
        return true;
    }
    // A missing or null payload, or one that cannot be read, is sent as the text "null". Invalid
    // UTF-8 in the payload is replaced rather than making dump throw.
    auto payload = call.arg<std::optional<Json>>("payload");
    std::string payload_text =
        payload && *payload ? (*payload)->dump(-1, ' ', false, Json::error_handler_t::replace)
                            : "null";
    std::optional<std::string> target;
    // The target may be a label string or an object with a string "label". Anything else is
    // rejected. A plain emit leaves the target empty, which reaches every web view.
    if (command == "emit_to") {
        auto to = call.arg<Json>("target");
        if (!to) {
            call.reject(to.error());
            return true;
        }
        if (to->is_string()) {
            target = to->get<std::string>();
        } else if (to->is_object() && to->contains("label") && (*to)["label"].is_string()) {
            target = (*to)["label"].get<std::string>();
        } else {
            call.reject(argument_type_text(call.command(), "target", "a label", *to));
            return true;
        }
    }
    auto sent = emit_json_text(*event, std::move(payload_text), target);
    if (sent) {
        call.resolve(Json(nullptr));
    } else {
        call.reject(sent.error());
    }
    return true;
}

bool Core::app_command(Invocation& call, std::string_view command) {
    // Unknown app commands return false.
    if (command == "version") {
        call.resolve(Json(config_.version));
    } else if (command == "name") {
        call.resolve(Json(config_.product_name));
    } else if (command == "identifier") {
        call.resolve(Json(config_.identifier));
    } else if (command == "toolkit_version") {
        call.resolve(Json(std::string(shell_version)));
    } else {
        return false;
    }
    return true;
}

// Events ------------------------------------------------------------------------------------------

tovarine::Result<void> Core::emit_json_text(std::string_view event, std::string payload_json,
                                            std::optional<std::string> target_webview) {
    // The check is repeated here, so every caller of this method is held to the same rule as
    // event_command.
    if (!valid_event_name(event)) {
        return tovarine::fail("The event name \"" + std::string(event) +
                              "\" may hold only letters, digits, \"-\", \"/\", \":\" and \"_\".");
    }
    // The payload becomes part of a script: only JSON may pass.
    if (!Json::accept(payload_json)) {
        return tovarine::fail("The payload of event \"" + std::string(event) + "\" is not JSON.");
    }
    // Once for each document of a web view that listens, with that document's mark: the page
    // takes only what carries its own.
    std::vector<std::pair<WebviewId, std::string>> targets;
    {
        // The lock is held only while targets are collected; eval runs after it is released.
        std::lock_guard lock(mutex_);
        for (const auto& webview : webviews_) {
            // With a target, only web views with that label are considered. Web views without
            // listeners are skipped.
            if (target_webview && webview->label != *target_webview) continue;
            auto found = listeners_.find(webview->id);
            if (found == listeners_.end()) continue;
            auto range = found->second.by_event.equal_range(std::string(event));
            for (auto it = range.first; it != range.second; ++it) {
                std::pair<WebviewId, std::string> target{webview->id, it->second.document};
                // Two handlers of one document for the same event give a single delivery, not two.
                if (std::find(targets.begin(), targets.end(), target) == targets.end())
                    targets.push_back(std::move(target));
            }
        }
    }
    // With no listener, nothing is sent and the result is success.
    if (targets.empty()) return {};
    // The event name is JSON-encoded so its quotes are escaped. For event "a", payload {"x":1} and
    // document "d7", the script is
    // window.__webshell__&&window.__webshell__.__deliver("a",{"x":1},"d7"). An empty document
    // leaves out the third argument.
    std::string lead = "window.__webshell__&&window.__webshell__.__deliver(" +
                       Json(std::string(event)).dump() + "," + payload_json;
    // Starts as success. Only the first failed eval is kept, and later deliveries are still tried.
    tovarine::Result<void> outcome;
    for (const auto& [id, document] : targets) {
        std::string script = lead + (document.empty() ? "" : "," + Json(document).dump()) + ")";
        auto sent = eval(id, std::move(script));
        if (!sent && outcome) outcome = sent;
    }
    return outcome;
}

}  // namespace webshell::detail
