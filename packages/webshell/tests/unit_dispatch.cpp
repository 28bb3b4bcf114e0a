// Calls from the page: the gate, the program's handler, the shell's own commands and texts,
// events, answers from other threads, and the dialog plugin.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/shell_fixture.hpp"
#include "webshell/dialog.hpp"

namespace webshell {
namespace {

using nlohmann::json;
using test::make_app;
using test::message;
using test::TestAppOptions;

constexpr const char* local_page = "app://localhost/index.html";

json answer(const std::optional<std::string>& envelope) {
    EXPECT_TRUE(envelope.has_value());
    return envelope ? json::parse(*envelope) : json();
}

json ok(json value) {
    return json{{"ok", true}, {"value", std::move(value)}};
}
json rejected(json value) {
    return json{{"ok", false}, {"value", std::move(value)}};
}

// A handler with a few commands in the program's manner.
bool program_handler(Invocation& call) {
    if (call.command() == "echo_url") {
        auto url = call.arg<std::string>("url");
        if (!url) {
            call.reject(url.error());
        } else {
            call.resolve(json(*url));
        }
        return true;
    }
    if (call.command() == "root_or_null") {
        auto root = call.arg<std::optional<std::string>>("root");
        if (!root) {
            call.reject(root.error());
        } else {
            call.resolve(*root ? json(**root) : json(nullptr));
        }
        return true;
    }
    if (call.command() == "ordered") {
        nlohmann::ordered_json reply;
        reply["z"] = 1;
        reply["a"] = "C:\\Users\\\x01";
        call.resolve(reply);
        return true;
    }
    if (call.command() == "later") {
        std::thread([responder = call.take_responder()]() mutable {
            responder.resolve(json("from a task"));
        }).detach();
        return true;
    }
    if (call.command() == "dropped") {
        (void)call.take_responder();
        return true;
    }
    if (call.command() == "fails") return call.reject("Tovarine Brell is not installed."), true;
    return false;
}

struct Dispatch : ::testing::Test {
    void SetUp() override {
        TestAppOptions options;
        options.handler = program_handler;
        options.plugins.push_back(dialog::plugin());
        made = make_app(std::move(options));
        ASSERT_TRUE(made.app);
        made.app->run_until_exit();
    }
    json call(std::string_view command, json args = json::object(), const char* page = local_page,
              const char* webview = "main") {
        return answer(made.fake->bridge_call(webview, message(command, args), page));
    }
    test::TestApp made;
};

TEST_F(Dispatch, ProgramCommandsAndTheShellsTexts) {
    EXPECT_EQ(call("echo_url", {{"url", "https://x"}}), ok("https://x"));
    EXPECT_EQ(call("fails"), rejected("Tovarine Brell is not installed."));
    // Names compare exactly; the shell answers for what nobody takes.
    EXPECT_EQ(call("Echo_url"), rejected("Command \"Echo_url\" was not found."));
    EXPECT_EQ(call("nothing_here"), rejected("Command \"nothing_here\" was not found."));
    // Argument errors name the argument and the command.
    EXPECT_EQ(call("echo_url"), rejected("Argument \"url\" of command \"echo_url\" is missing."));
    EXPECT_EQ(call("echo_url", {{"url", nullptr}}),
              rejected("Argument \"url\" of command \"echo_url\" is missing."));
    EXPECT_EQ(call("echo_url", {{"url", 5}}),
              rejected("Argument \"url\" of command \"echo_url\" must be a text, not a number."));
    EXPECT_EQ(call("root_or_null", {{"root", nullptr}}), ok(nullptr));
    EXPECT_EQ(call("root_or_null"), ok(nullptr));
    EXPECT_EQ(call("root_or_null", {{"root", {{"a", 1}}}}),
              rejected("Argument \"root\" of command \"root_or_null\" must be a text or null, not "
                       "an object."));
    // Raw bytes instead of JSON.
    auto raw = made.fake->bridge_call("main", json{{"cmd", "echo_url"}, {"raw", "AAEC"}}.dump(),
                                      local_page);
    EXPECT_EQ(answer(raw), rejected("Argument \"url\" of command \"echo_url\" cannot be read: the "
                                    "call carried raw bytes, not JSON."));
}

TEST_F(Dispatch, RepliesKeepTheirMembersInOrder) {
    auto envelope = made.fake->bridge_call("main", message("ordered"), local_page);
    ASSERT_TRUE(envelope);
    EXPECT_EQ(*envelope, R"({"ok":true,"value":{"z":1,"a":"C:\\Users\\\u0001"}})");
}

TEST_F(Dispatch, AnswersFromOtherThreadsAndDroppedCalls) {
    EXPECT_EQ(call("later"), ok("from a task"));
    EXPECT_EQ(call("dropped"), rejected("Command \"dropped\" ended without an answer."));
}

TEST_F(Dispatch, GateGuardsShellAndProgramCommands) {
    // Granted window commands run against the caller's window, or the one named.
    EXPECT_EQ(call("plugin:window|minimize"), ok(nullptr));
    EXPECT_EQ(call("plugin:window|start_dragging", {{"label", "main"}}), ok(nullptr));
    const std::vector<WindowRequest> requests{WindowRequest::minimize,
                                              WindowRequest::start_dragging};
    EXPECT_EQ(made.fake->window("main")->requests, requests);
    EXPECT_EQ(call("plugin:window|minimize", {{"label", "nowhere"}}),
              rejected("No window is labelled \"nowhere\"."));
    // Not granted: refused with the gate's text, whether or not the command exists.
    EXPECT_EQ(call("plugin:window|maximize"),
              rejected("Command plugin:window|maximize not allowed by ACL"));
    EXPECT_EQ(call("plugin:menu|new"), rejected("Command plugin:menu|new not allowed by ACL"));
    EXPECT_EQ(call("plugin:window|Minimize"),
              rejected("Command plugin:window|Minimize not allowed by ACL"));
    EXPECT_EQ(made.fake->window("main")->requests, requests);
    // A remote page reaches nothing.
    EXPECT_EQ(call("echo_url", {{"url", "x"}}, "https://example.com/"),
              rejected("Command echo_url not allowed by ACL"));
    EXPECT_EQ(call("plugin:window|minimize", json::object(), "https://example.com/"),
              rejected("Command plugin:window|minimize not allowed by ACL"));
    // A look-alike origin is remote too.
    EXPECT_EQ(call("echo_url", {{"url", "x"}}, "app://localhost.evil/"),
              rejected("Command echo_url not allowed by ACL"));
    // Granted, but the shell has no such command.
    EXPECT_EQ(call("plugin:app|version"), ok("2.3.4"));
}

TEST_F(Dispatch, UnreadableMessagesAreRefused) {
    auto garbage = made.fake->bridge_call("main", "{not json", local_page);
    EXPECT_EQ(answer(garbage), rejected("The shell could not read a message from the page."));
    auto no_command = made.fake->bridge_call("main", R"({"args":{}})", local_page);
    EXPECT_EQ(answer(no_command), rejected("The shell could not read a message from the page."));
}

// A web view's next document (after a reload) numbers its calls and listeners from 1 again: each
// answer, and each event for a listener, carries the mark of the document that called, so the page
// can tell its own from an earlier document's.
TEST_F(Dispatch, AnswersAndEventsCarryTheMarkOfTheDocumentThatCalled) {
    auto from = [](const char* document, std::string_view command, const json& args) {
        return json{{"cmd", command}, {"args", args}, {"doc", document}}.dump();
    };
    auto listen = [&](const char* document) {
        return answer(made.fake->bridge_call(
            "main",
            from(document, "plugin:event|listen", {{"event", "setup:stage"}, {"handler", 1}}),
            local_page));
    };
    json first = listen("c0ffee01");
    EXPECT_EQ(first, (json{{"ok", true}, {"value", 1}, {"doc", "c0ffee01"}}));
    // The answer of a task, from another thread, carries it too; so does a refusal.
    EXPECT_EQ(answer(made.fake->bridge_call("main", from("c0ffee01", "later", json::object()),
                                            local_page)),
              (json{{"ok", true}, {"value", "from a task"}, {"doc", "c0ffee01"}}));
    EXPECT_EQ(
        answer(
            made.fake->bridge_call("main", from("c0ffee01", "fails", json::object()), local_page)),
        (json{{"ok", false}, {"value", "Tovarine Brell is not installed."}, {"doc", "c0ffee01"}}));
    const auto& evaluated = made.fake->webview("main")->evaluated;
    std::size_t before = evaluated.size();
    ASSERT_TRUE(made.app->emit("setup:stage", json{{"n", 1}}));
    made.fake->drain();
    EXPECT_EQ(
        std::vector<std::string>(evaluated.begin() + static_cast<std::ptrdiff_t>(before),
                                 evaluated.end()),
        (std::vector<std::string>{
            R"(window.__webshell__&&window.__webshell__.__deliver("setup:stage",{"n":1},"c0ffee01"))"}));

    // A mark that is not one the bridge draws counts as none: it never reaches a script.
    for (const std::string& odd :
         {std::string("\")-alert(1)//"), std::string(65, 'a'), std::string()}) {
        SCOPED_TRACE(odd);
        auto reply = answer(made.fake->bridge_call(
            "main", json{{"cmd", "fails"}, {"doc", odd}}.dump(), local_page));
        EXPECT_FALSE(reply.contains("doc")) << reply.dump();
    }
}

// A document's listeners go with it: the first call of a web view's next document (a mark the web
// view has not seen) drops the listeners of the documents before it, so that each event is sent
// once, to the document that is there. A call without a mark says nothing of its document, and a
// late call of an earlier document does not bring that one back: neither drops anything.
TEST_F(Dispatch, ANewDocumentsFirstCallDropsTheListenersOfTheDocumentsBefore) {
    // `document` null: a call without a mark.
    auto from = [&](const char* document, std::string_view command, const json& args) {
        json message{{"cmd", command}, {"args", args}};
        if (document) message["doc"] = document;
        return answer(made.fake->bridge_call("main", message.dump(), local_page));
    };
    auto listen = [&](const char* document, int handler) {
        return from(document, "plugin:event|listen",
                    {{"event", "setup:stage"}, {"handler", handler}});
    };
    auto to = [](const char* document) {
        return std::string(
                   R"(window.__webshell__&&window.__webshell__.__deliver("setup:stage",1)") +
               (document ? std::string(",\"") + document + "\"" : "") + ")";
    };
    const auto& evaluated = made.fake->webview("main")->evaluated;
    auto sent = [&] {
        std::size_t before = evaluated.size();
        EXPECT_TRUE(made.app->emit("setup:stage", json(1)));
        made.fake->drain();
        return std::vector<std::string>(evaluated.begin() + static_cast<std::ptrdiff_t>(before),
                                        evaluated.end());
    };
    using Sent = std::vector<std::string>;

    listen("c0ffee01", 1);
    listen("c0ffee01", 2);
    EXPECT_EQ(sent(), Sent{to("c0ffee01")});
    // The next document's first call, whatever it asks, and the earlier one's listeners are gone.
    EXPECT_EQ(from("beef0002", "plugin:app|version", json::object()),
              (json{{"ok", true}, {"value", "2.3.4"}, {"doc", "beef0002"}}));
    EXPECT_EQ(sent(), Sent{});
    EXPECT_EQ(listen("beef0002", 1), (json{{"ok", true}, {"value", 1}, {"doc", "beef0002"}}));
    EXPECT_EQ(sent(), Sent{to("beef0002")});
    // A late call of the earlier document registers nothing and leaves the later one's alone.
    listen("c0ffee01", 3);
    EXPECT_EQ(sent(), Sent{to("beef0002")});
    // A call without a mark: its listener is kept beside the document's, as ever.
    EXPECT_EQ(listen(nullptr, 1), ok(1));
    EXPECT_EQ(sent(), (Sent{to("beef0002"), to(nullptr)}));
    // Unlistening is the calling document's own: its listener 1 goes, the unmarked 1 stays.
    EXPECT_EQ(from("beef0002", "plugin:event|unlisten", {{"event", "setup:stage"}, {"eventId", 1}}),
              (json{{"ok", true}, {"value", nullptr}, {"doc", "beef0002"}}));
    EXPECT_EQ(sent(), Sent{to(nullptr)});
    // Another document: every listener but its own goes, the unmarked ones too.
    listen("beef0002", 4);
    listen("d00d0003", 1);
    EXPECT_EQ(sent(), Sent{to("d00d0003")});
}

TEST_F(Dispatch, EventsReachListeningWebviews) {
    EXPECT_EQ(call("plugin:event|listen", {{"event", "setup:stage"}, {"handler", 3}}), ok(3));
    nlohmann::json payload{{"stage", "verifying"}};
    ASSERT_TRUE(made.app->emit("setup:stage", payload));
    ASSERT_TRUE(made.app->emit("other:event", payload));  // no listener: nothing sent
    made.fake->drain();
    const auto& evaluated = made.fake->webview("main")->evaluated;
    ASSERT_EQ(evaluated.size(), 1u);
    EXPECT_EQ(
        evaluated[0],
        R"(window.__webshell__&&window.__webshell__.__deliver("setup:stage",{"stage":"verifying"}))");

    // From a task thread the event travels through the loop.
    std::thread([handle = made.app->handle()] {
        (void)handle.emit_json_text("setup:stage", R"({"n":2})");
    }).join();
    made.fake->drain();
    EXPECT_EQ(made.fake->webview("main")->evaluated.size(), 2u);

    EXPECT_EQ(call("plugin:event|unlisten", {{"event", "setup:stage"}, {"eventId", 3}}),
              ok(nullptr));
    ASSERT_TRUE(made.app->emit("setup:stage", payload));
    EXPECT_EQ(made.fake->webview("main")->evaluated.size(), 2u);

    // Names and payloads that could not be delivered are refused.
    auto bad_name = made.app->emit("setup stage", payload);
    ASSERT_FALSE(bad_name);
    EXPECT_EQ(bad_name.error(),
              "The event name \"setup stage\" may hold only letters, digits, \"-\", \"/\", \":\" "
              "and \"_\".");
    auto bad_payload = made.app->emit_json_text("setup:stage", "1); alert(2");
    ASSERT_FALSE(bad_payload);
    EXPECT_EQ(call("plugin:event|listen", {{"event", "a b"}, {"handler", 1}}),
              rejected("The event name \"a b\" may hold only letters, digits, \"-\", \"/\", \":\" "
                       "and \"_\"."));
}

TEST_F(Dispatch, DialogMessageIsRefusedWithoutItsGrant) {
    EXPECT_EQ(call("plugin:dialog|message", {{"message", "hi"}, {"buttons", "OkCancel"}}),
              rejected("Command plugin:dialog|message not allowed by ACL"));
    EXPECT_EQ(made.fake->message_dialogs, 0);
    // The plugin's page script is in every page, after the bridge.
    const auto& scripts = made.fake->webview("main")->init_scripts;
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[1], dialog::dialog_page_script);
    EXPECT_EQ(dialog::dialog_page_script.size(), 354u);
}

TEST(DialogPlugin, AnswersWhenGrantedAndPicksFoldersOffTheLoop) {
    TestAppOptions options;
    options.granted = {"plugin:dialog|message", "plugin:dialog|open"};
    options.plugins.push_back(dialog::plugin());
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    made.app->run_until_exit();

    made.fake->message_answer = dialog::MessageButton::cancel;
    auto reply = made.fake->bridge_call(
        "main", message("plugin:dialog|message", {{"message", "sure?"}, {"buttons", "OkCancel"}}),
        local_page);
    EXPECT_EQ(answer(reply), ok("Cancel"));
    EXPECT_EQ(made.fake->message_dialogs, 1);

    made.fake->dialog_answer = {"/home/someone/folder"};
    auto folder = made.fake->bridge_call(
        "main", message("plugin:dialog|open", {{"directory", true}}), local_page);
    EXPECT_EQ(answer(folder), ok("/home/someone/folder"));

    // The program's service: the callback runs once, on a thread that is not the loop's.
    auto dialogs = dialog::service(*made.app);
    ASSERT_TRUE(dialogs);
    std::atomic<int> calls = 0;
    std::atomic<bool> on_loop = true;
    std::optional<std::filesystem::path> picked;
    made.fake->dialog_answer = {};
    dialog::FileDialogRequest request;
    request.title = "Where?";
    dialogs->pick_folder(
        request, [&, handle = made.app->handle()](std::optional<std::filesystem::path> path) {
            on_loop = handle.is_main_thread();
            picked = std::move(path);
            ++calls;
        });
    ASSERT_TRUE(made.fake->drain_until([&] { return calls.load() > 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(on_loop.load());
    EXPECT_FALSE(picked.has_value());
}

// A backend reports only what happened to a message box; the answer is the plugin's to give: the
// button pressed, or, for a box closed without one (dismissed, or gone without calling back, as a
// box destroyed with its window is), the answer its set of buttons means.
TEST(DialogPlugin, AMessageBoxAnswersItsButtonOrWhatItsDismissalMeans) {
    TestAppOptions options;
    options.granted = {"plugin:dialog|message"};
    options.plugins.push_back(dialog::plugin());
    auto made = make_app(std::move(options));
    ASSERT_TRUE(made.app);
    made.app->run_until_exit();

    using dialog::MessageButton;
    enum class Closed { pressed, dismissed, dropped };
    struct Case {
        const char* buttons;  // null: not given
        Closed closed;
        std::optional<MessageButton> pressed;
        const char* answer;
    };
    const Case cases[] = {
        {"Ok", Closed::pressed, MessageButton::ok, "Ok"},
        {"OkCancel", Closed::pressed, MessageButton::ok, "Ok"},
        {"OkCancel", Closed::pressed, MessageButton::cancel, "Cancel"},
        {"YesNo", Closed::pressed, MessageButton::yes, "Yes"},
        {"YesNo", Closed::pressed, MessageButton::no, "No"},
        {"YesNoCancel", Closed::pressed, MessageButton::yes, "Yes"},
        {"YesNoCancel", Closed::pressed, MessageButton::no, "No"},
        {"YesNoCancel", Closed::pressed, MessageButton::cancel, "Cancel"},
        {nullptr, Closed::dismissed, std::nullopt, "Ok"},
        {"Ok", Closed::dismissed, std::nullopt, "Ok"},
        {"OkCancel", Closed::dismissed, std::nullopt, "Cancel"},
        {"YesNo", Closed::dismissed, std::nullopt, "No"},
        {"YesNoCancel", Closed::dismissed, std::nullopt, "Cancel"},
        {"Ok", Closed::dropped, std::nullopt, "Ok"},
        {"OkCancel", Closed::dropped, std::nullopt, "Cancel"},
        {"YesNo", Closed::dropped, std::nullopt, "No"},
        {"YesNoCancel", Closed::dropped, std::nullopt, "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.buttons ? c.buttons : "(none)") + " " +
                     std::to_string(static_cast<int>(c.closed)) + " -> " + c.answer);
        made.fake->message_answer = c.pressed;
        made.fake->drop_message_dialogs = c.closed == Closed::dropped;
        json args{{"message", "Go on?"}};
        if (c.buttons) args["buttons"] = c.buttons;
        auto reply =
            made.fake->bridge_call("main", message("plugin:dialog|message", args), local_page);
        EXPECT_EQ(answer(reply), ok(c.answer));
    }
    EXPECT_EQ(made.fake->message_dialogs, static_cast<int>(std::size(cases)));
}

}  // namespace
}  // namespace webshell
