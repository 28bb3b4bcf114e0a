// The wizard's commands through the shell's core (screenless backend) with the real engine: names,
// replies with their member order and escaping, rejections, argument errors, the folder picker,
// and install_brell's handling of the install root before the install flow runs.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "commands.hpp"
#include "engine/paths.hpp"
#include "install_command.hpp"
#include "pick_folder.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"
#include "support/command_shell.hpp"

namespace tovarine::setup {
namespace {

using nlohmann::json;
using test::ok;
using test::rejected;

// Builds the expected text with the shell's own formatter, so these tests follow whatever wording
// the shell uses for a missing argument and do not keep a copy of it.
std::string missing(std::string_view command, std::string_view argument) {
    return webshell::missing_argument_text(command, argument);
}

// Adds nothing of its own; call, call_text, temp, env, home, fake and app all come from
// test::CommandTest.
class Commands : public test::CommandTest {};

// Names are matched exactly: a different letter case, a leading or trailing space, a hyphen in
// place of the underscore, a shorter name ("install") or a longer one ("open_brell2") each gets
// the shell's not-found text for that same name. The last check shows the lowercase name is
// registered.
TEST_F(Commands, NamesMatchExactly) {
    for (const char* name :
         {"Places", "places ", " places", "BRELL_STATE", "pick-folder", "install", "open_brell2"}) {
        EXPECT_EQ(call(name), rejected(webshell::not_found_text(name))) << name;
    }
    EXPECT_EQ(call("brell_state")["ok"], true);
}

TEST_F(Commands, PlacesWithNothingSavedOrInstalled) {
    // No location is saved and no product is installed, so all three optional members must come
    // out as null.
    const std::string envelope = call_text("places");
    // The members in their order; the drives are this machine's own.
    static const std::regex form(
        R"(\{"ok":true,"value":\{"drives":\[(\{"name":"[^"]*","mount":"[^"]*","total":[0-9]+,"free":[0-9]+,"removable":false\},?)*\],"defaultDir":null,"root":null,"brellDir":null\}\})");
    // regex_match must cover the whole envelope, so an extra member, added whitespace or a
    // removable drive fails the test. Because the drive group repeats zero or more times, a
    // machine with no fixed drives still passes.
    EXPECT_TRUE(std::regex_match(envelope, form)) << envelope;
}

TEST_F(Commands, PlacesNamesTheDefaultFolderTheSavedRootAndTheProduct) {
    // The folder name holds a double quote, a non-ASCII letter, a backslash and the control byte
    // 0x01, so the raw text checked below covers each escaping rule.
    const std::string root = temp / "Tovarine \"ü\" \\ \x01";
    ASSERT_TRUE(engine::save_location(std::string_view(root)));
    const std::string folder = temp / "apps/Tovarine Brell";
    test::install_product(folder, "1.0.0");
    // The expectations below show that defaultDir is taken from the LOCALAPPDATA variable, even on
    // this platform.
    env.set("LOCALAPPDATA", "C:\\Users\\Åsa\\AppData\\Local");

    const json reply = call("places");
    ASSERT_EQ(reply["ok"], true) << reply;
    const json& value = reply["value"];
    EXPECT_EQ(value["defaultDir"], "C:\\Users\\Åsa\\AppData\\Local");
    EXPECT_EQ(value["root"], root);
    EXPECT_EQ(value["brellDir"], folder);
    // Written compactly: quotes and backslashes escaped, control characters as \u00xx, the rest
    // raw.
    const std::string text = call_text("places");
    EXPECT_NE(text.find(R"("defaultDir":"C:\\Users\\Åsa\\AppData\\Local","root":")" + temp.path() +
                        R"(/Tovarine \"ü\" \\ \u0001","brellDir":")" + folder + "\"}}"),
              std::string::npos)
        << text;

    // A value that is not valid Unicode is no default folder.
    env.set("LOCALAPPDATA", "/home/\xff");
    // 0xff can never occur in UTF-8. Such a value becomes null, not a string with replacement
    // characters as the paths in places_reply get.
    EXPECT_EQ(call("places")["value"]["defaultDir"], nullptr);
    // An empty variable still counts as set, so the reply is "" and not null.
    env.set("LOCALAPPDATA", "");
    EXPECT_EQ(call("places")["value"]["defaultDir"], "");
}

// Calls places_reply directly with chosen records. The removable D: is dropped, while C: and E:
// keep their input order. E: shows that 2^40 (1099511627776) and the largest 64-bit value
// (18446744073709551615) are written as exact integers.
TEST(PlacesReply, LeavesRemovableDrivesOutAndKeepsTheOrder) {
    const std::vector<engine::DriveRecord> drives{
        {"C:", "C:\\", 500, 100, false},
        {"D:", "D:\\", 64, 32, true},
        {"E:", "E:\\", 1ull << 40, 18446744073709551615ull, false},
    };
    EXPECT_EQ(
        places_reply(drives, std::nullopt, std::nullopt, std::nullopt),
        R"({"drives":[{"name":"C:","mount":"C:\\","total":500,"free":100,"removable":false},)"
        R"({"name":"E:","mount":"E:\\","total":1099511627776,"free":18446744073709551615,"removable":false}],)"
        R"("defaultDir":null,"root":null,"brellDir":null})");

    // Only removable drives: an empty list, the other members still there.
    const std::string none =
        places_reply({{"F:", "F:\\", 1, 1, true}}, std::string("C:\\L"), std::string("D:\\T"),
                     std::string("D:\\T\\Apps\\Tovarine Brell"));
    EXPECT_EQ(
        none,
        R"({"drives":[],"defaultDir":"C:\\L","root":"D:\\T","brellDir":"D:\\T\\Apps\\Tovarine Brell"})");
}

TEST(PlacesReply, EscapesAsThePageReadsIt) {
    EXPECT_EQ(
        places_reply({}, std::string("tab\there\nnew\x1f\x7f \"q\" é 😀"), std::nullopt,
                     std::nullopt),
        "{\"drives\":[],\"defaultDir\":\"tab\\there\\nnew\\u001f\x7f \\\"q\\\" é 😀\",\"root\":null,"
        "\"brellDir\":null}");
}

TEST(PlacesReply, PathsThatAreNotUnicodeAreShownWithReplacementCharacters) {
    // The saved root, the product's folder and each drive's name and mount point alike: one odd
    // mount point does not take the list away.
    const std::vector<engine::DriveRecord> drives{
        {"/", "/", 500, 100, false},
        {"/media/\xff-x", "/media/\xff-x/", 64, 32, false},
        {"/mnt/\xc3", "/mnt/\xc3", 64, 32, true},
    };
    // The third drive is removable, so its lone 0xc3 byte never shows up. The brellDir path ends
    // in the same lone lead byte, and it still gets one replacement character.
    const std::string reply =
        places_reply(drives, std::nullopt, std::string("/data/\xff-x"), std::string("/apps/\xc3"));
    // The UTF-8 bytes of U+FFFD. Each bad byte in these paths becomes exactly one of them.
    const std::string fffd = "\xef\xbf\xbd";
    EXPECT_EQ(reply,
              R"({"drives":[{"name":"/","mount":"/","total":500,"free":100,"removable":false},)"
              R"({"name":"/media/)" +
                  fffd + R"(-x","mount":"/media/)" + fffd +
                  R"(-x/","total":64,"free":32,"removable":false}],)"
                  R"("defaultDir":null,"root":"/data/)" +
                  fffd + R"(-x","brellDir":"/apps/)" + fffd + R"("})");
}

// Starts from nothing installed. open_brell refuses with the same fixed text whenever brell_state
// would report installed:false.
TEST_F(Commands, BrellStateAndOpenBrellFollowTheUninstallEntry) {
    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":false,"version":null}})");
    EXPECT_EQ(call("open_brell"), rejected("Tovarine Brell is not installed."));

    const std::string folder = temp / "Tovarine Brell";
    // This writes the uninstall entry and the program file; the entry's display version is what
    // brell_state reports.
    test::install_product(folder, "1.5.0.1");
    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":true,"version":"1.5.0.1"}})");
    // No display version: installed, with an empty version.
    test::install_product(folder, std::nullopt);
    EXPECT_EQ(call_text("brell_state"), R"({"ok":true,"value":{"installed":true,"version":""}})");
    // The entry is there but the program file is not: not installed.
    ASSERT_TRUE(platform::remove_file(folder + "/tovarine-brell.exe"));
    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":false,"version":null}})");
    EXPECT_EQ(call("open_brell"), rejected("Tovarine Brell is not installed."));
    // A refused open_brell must not end setup.
    EXPECT_FALSE(fake->quit_code().has_value());
}

TEST_F(Commands, OpenBrellStartsTheProductAndEndsSetup) {
    const std::string folder = temp / "My Apps/Tovarine Brell";
    // A folder name with a space checks that the path reaches the product as a single argument.
    // The program file here is the recorder tool, which leaves its arguments in temp/record.
    test::install_product(folder, "1.0.0", test::tool_program("recorder", "tovarine-recorder"));
    EXPECT_EQ(call("open_brell"), ok(nullptr));
    // Once the product has started, setup asks to quit with code 0.
    EXPECT_EQ(fake->quit_code(), 0);
    // The product runs on its own, so the test waits for its record file to appear.
    auto record = test::wait_for_file(temp / "record");
    ASSERT_TRUE(record.has_value()) << "the product never started";
    EXPECT_EQ(test::recorded_arguments(*record),
              std::vector<std::string>{folder + "/tovarine-brell.exe"});
}

TEST_F(Commands, OpenBrellThatCannotStart) {
    // A program file that is no program (not executable) cannot be started.
    test::install_product(temp / "Tovarine Brell", "1.0.0");
    const json reply = call("open_brell");
    // The reply is "Could not open Tovarine Brell: " followed by the system's error text with its
    // error number.
    EXPECT_EQ(reply, rejected("Could not open Tovarine Brell: Permission denied (os error 13)"));
    EXPECT_FALSE(fake->quit_code().has_value());
}

TEST_F(Commands, OpenUrlOpensOnlyHttpsLinks) {
    for (const char* link : {"http://tovarine.example/terms", "HTTPS://tovarine.example/",
                             " https://tovarine.example/", "https:/tovarine.example", "",
                             "file:///etc/passwd", "javascript:alert(1)"}) {
        EXPECT_EQ(call("open_url", {{"url", link}}), rejected("Only https links can be opened."))
            << link;
    }
    // None of the refused links started the opener.
    EXPECT_FALSE(platform::is_file(temp / "record"));

    EXPECT_EQ(call("open_url"), rejected(missing("open_url", "url")));
    // An explicit null counts as a missing argument. A number gets the type error that names the
    // expected kind "a text".
    EXPECT_EQ(call("open_url", {{"url", nullptr}}), rejected(missing("open_url", "url")));
    EXPECT_EQ(call("open_url", {{"url", 7}}),
              rejected(webshell::argument_type_text("open_url", "url", "a text", json(7))));

    // Nothing else of the link is looked at: "https://" alone goes to the browser.
    EXPECT_EQ(call("open_url", {{"url", "https://"}}), ok(nullptr));
    auto record = test::wait_for_file(temp / "record");
    ASSERT_TRUE(record.has_value());
    // The opener is xdg-open, with the link as its only argument.
    EXPECT_EQ(test::recorded_arguments(*record),
              (std::vector<std::string>{"xdg-open", "https://"}));

    // The opener's start error alone.
    env.set("PATH", temp / "nothing");
    EXPECT_EQ(call("open_url", {{"url", "https://tovarine.example/support"}}),
              rejected("program not found"));
}

TEST_F(Commands, OpenNoticesRewritesTheFileWholeAndOpensIt) {
    // In the program's folder of the user's own, not in the shared temporary folder.
    const std::string path =
        home + "/.cache/tovarine-setup/downloads/Tovarine Setup THIRD_PARTY_NOTICES.txt";
    // XDG_CACHE_HOME is not set here, so the path falls under home/.cache.
    EXPECT_EQ(notices_file_path(), path);
    // A longer file from before is replaced, not overwritten in part.
    ASSERT_TRUE(platform::write_file(path, std::string(notices_text().size() + 100, 'x')));
    // A second round shows that each call writes the file again and starts the viewer again.
    for (int round = 0; round < 2; ++round) {
        // In round 0 there is no record yet, so a failed removal is accepted then.
        ASSERT_TRUE(platform::remove_file(temp / "record") || round == 0);
        EXPECT_EQ(call("open_notices"), ok(nullptr));
        EXPECT_EQ(platform::read_file(path).value_or(""), notices_text());
        auto record = test::wait_for_file(temp / "record");
        ASSERT_TRUE(record.has_value()) << "the viewer never started";
        EXPECT_EQ(test::recorded_arguments(*record), (std::vector<std::string>{"xdg-open", path}));
    }
}

TEST_F(Commands, OpenNoticesThatCannotWrite) {
    // The folder's place is taken by a file: the system's text alone, nothing opens.
    ASSERT_TRUE(platform::write_file(temp / "not-a-folder", ""));
    // The cache base is a regular file, so the download folders under it cannot be made. The
    // system's EEXIST text comes back unprefixed.
    env.set("XDG_CACHE_HOME", temp / "not-a-folder");
    EXPECT_EQ(call("open_notices"), rejected("File exists (os error 17)"));
    EXPECT_FALSE(platform::is_file(temp / "record"));

    // A link in the file's place is not written through.
    env.set("XDG_CACHE_HOME", temp / "cache");
    const std::string path =
        temp / "cache/tovarine-setup/downloads/Tovarine Setup THIRD_PARTY_NOTICES.txt";
    ASSERT_TRUE(platform::create_folders(temp / "cache/tovarine-setup/downloads"));
    ASSERT_TRUE(platform::write_file(temp / "victim", "the user's own file"));
    // The notices path is a symbolic link that points at a file of the user's.
    ASSERT_EQ(::symlink((temp / "victim").c_str(), path.c_str()), 0);
    // The write fails with error 40 instead of following the link, and the victim file keeps its
    // content.
    EXPECT_EQ(call("open_notices"), rejected("Too many levels of symbolic links (os error 40)"));
    EXPECT_EQ(platform::read_file(temp / "victim").value_or(""), "the user's own file");
    EXPECT_FALSE(platform::is_file(temp / "record"));
    // The link is removed so that the last part writes a real file at that path.
    ASSERT_TRUE(platform::remove_file(path));

    // Written, but no viewer to start.
    env.set("PATH", temp / "nothing");
    EXPECT_EQ(call("open_notices"), rejected("program not found"));
    // The file is written before the viewer is started, so it holds the full text even though the
    // start failed.
    EXPECT_EQ(platform::read_file(path).value_or(""), notices_text());
}

// dialog_answer sets what the fake dialog returns. A chosen path comes back as a string, a path
// that is not UTF-8 gets U+FFFD in place of the bad byte, and an empty answer means cancelled,
// which gives null. Every case is ok and none is a rejection.
TEST_F(Commands, PickFolderAsksTheDialogServiceAndNeverRejects) {
    const std::pair<std::vector<std::filesystem::path>, json> cases[] = {
        {{"/home/someone/Tovarine ü"}, "/home/someone/Tovarine ü"},
        {{"/"}, "/"},
        {{"/media/\xff"
          "data"},
         "/media/\xef\xbf\xbd"
         "data"},
        {{}, nullptr},  // cancelled
    };
    for (const auto& [answer, expected] : cases) {
        fake->dialog_answer = answer;
        EXPECT_EQ(call("pick_folder"), ok(expected)) << expected;
    }
    // One dialog request per call.
    ASSERT_EQ(fake->dialog_requests.size(), std::size(cases));
    // Only the first request is inspected. It sets a title and leaves owner, start folder,
    // suggested name, filters and folder creation unset.
    const auto& request = fake->dialog_requests.front();
    EXPECT_EQ(request.mode, webshell::dialog::FileDialogRequest::Mode::pick_folder);
    EXPECT_EQ(request.title, "Where should Tovarine live?");
    EXPECT_FALSE(request.owner.has_value());
    EXPECT_FALSE(request.start_folder.has_value());
    EXPECT_FALSE(request.suggested_name.has_value());
    EXPECT_TRUE(request.filters.empty());
    EXPECT_FALSE(request.can_create_folders.has_value());
}

class WithoutDialogs : public test::CommandTest {
  public:
    // The flag is set in the constructor, which gtest runs before the fixture's SetUp.
    WithoutDialogs() { with_dialogs = false; }
};

TEST_F(WithoutDialogs, PickFolderAnswersNullWhenNoDialogCanBeShown) {
    // With no dialog available, the reply is ok(null), the same as a cancelled pick.
    EXPECT_EQ(call("pick_folder"), ok(nullptr));
}

TEST(FolderChannel, AnswersOnceAndNullWhenTheSenderIsDropped) {
    {
        auto [sender, channel] = make_folder_channel();
        send_picked_folder(sender, std::filesystem::path("/a"));
        // Only the first send is kept; receive_folder resolves with "/a".
        send_picked_folder(sender, std::filesystem::path("/b"));  // later answers are dropped
        EXPECT_EQ(engine::block_on(receive_folder(channel)), "/a");
    }
    {
        auto [sender, channel] = make_folder_channel();
        // The receive runs in the background, so the sender can be dropped while it waits.
        auto waiting = engine::spawn(receive_folder(channel));
        // Dropping the sender without an answer ends the wait with nullopt.
        sender.reset();
        EXPECT_EQ(waiting.get(), std::nullopt);
    }
    {
        // The receiver gone first: the answer is dropped quietly.
        auto [sender, channel] = make_folder_channel();
        channel.reset();
        // The receiver is already gone. The test only needs this send to return without failing.
        send_picked_folder(sender, std::filesystem::path("/c"));
    }
}

TEST(StageEvent, MembersSortedByNameAndCompact) {
    // nlohmann::json keeps object keys sorted, so "received" comes before "stage", which comes
    // before "total". dump() with no indent is compact.
    EXPECT_EQ(stage_event(engine::Downloading{0, 1234}).dump(),
              R"({"received":0,"stage":"downloading","total":1234})");
    // An unknown total is written as null, not left out.
    EXPECT_EQ(stage_event(engine::Downloading{77, std::nullopt}).dump(),
              R"({"received":77,"stage":"downloading","total":null})");
    // The largest 64-bit value survives in both fields as an exact integer.
    EXPECT_EQ(
        stage_event(engine::Downloading{18446744073709551615ull, 18446744073709551615ull}).dump(),
        R"({"received":18446744073709551615,"stage":"downloading","total":18446744073709551615})");
    EXPECT_EQ(stage_event(engine::Verifying{}).dump(), R"({"stage":"verifying"})");
    EXPECT_EQ(stage_event(engine::Installing{}).dump(), R"({"stage":"installing"})");
}

TEST_F(Commands, ReportStageReachesListeningPagesAndDropsFailures) {
    // This event is sent before anyone listens. It is not kept for later: the payloads below hold
    // only the two events sent after listening starts.
    report_stage(*app, engine::Verifying{});  // nobody listens yet: nothing happens
    listen_to_stages();
    report_stage(*app, engine::Downloading{5, std::nullopt});
    report_stage(*app, engine::Installing{});
    // Runs the fake's pending work so the emitted events are delivered before stage_payloads reads
    // them.
    fake->drain();
    EXPECT_EQ(stage_payloads(),
              (std::vector<std::string>{R"({"received":5,"stage":"downloading","total":null})",
                                        R"({"stage":"installing"})"}));
}

// install_brell before the install flow: what happens to the root. The feed here cannot be
// reached, so every call that gets as far as the flow ends with the feed's failure.
class InstallRoot : public test::CommandTest {
  protected:
    // The long timeout lets a call go through root handling and reach the flow's feed failure.
    json install(const json& args) { return call("install_brell", args, std::chrono::seconds(60)); }
    // A rejection that starts with the feed prefix means the root handling let the call through.
    static bool reached_the_flow(const json& reply) {
        return reply["ok"] == false &&
               reply["value"].get<std::string>().starts_with("Could not reach the release feed: ");
    }
    // A root that the folder check refuses: below a file.
    std::string refused_root() {
        // EXPECT is used because gtest's ASSERT macros can only appear in functions that return
        // void.
        EXPECT_TRUE(platform::write_file(temp / "file", ""));
        return temp / "file/Tovarine";
    }
};

TEST_F(InstallRoot, NoRootSavesNothing) {
    // A missing key, null, the empty string, and whitespace that includes U+3000 and a newline all
    // count as no root once trimmed.
    const json no_roots[] = {json::object(), json{{"root", nullptr}}, json{{"root", ""}},
                             json{{"root", " \t\u3000\n"}}};
    for (const auto& args : no_roots) {
        const json reply = install(args);
        EXPECT_TRUE(reached_the_flow(reply)) << args << reply;
        // Nothing is written to the location record for any of them.
        EXPECT_EQ(location_record(), std::nullopt) << args;
    }
    // Arguments that are JSON but no object count as no root.
    const std::string envelope =
        fake->bridge_call("main", R"({"cmd":"install_brell","args":[1,2]})",
                          "app://localhost/index.html", std::chrono::seconds(60))
            .value_or("");
    EXPECT_TRUE(reached_the_flow(json::parse(envelope))) << envelope;
    EXPECT_EQ(location_record(), std::nullopt);

    // A saved root stays in force.
    const std::string saved = temp / "Saved";
    ASSERT_TRUE(engine::save_location(std::string_view(saved)));
    // A null root leaves the saved root and its record exactly as they were.
    EXPECT_TRUE(reached_the_flow(install({{"root", nullptr}})));
    EXPECT_EQ(engine::saved_root(), saved);
    EXPECT_EQ(location_record(), engine::location_record_text(saved));
}

TEST_F(InstallRoot, NewRootIsTrimmedCheckedAndSaved) {
    const std::string root = temp / "D Drive/Tovarine";
    // Spaces, tabs and U+00A0 are trimmed from both ends; the saved root is the text in between.
    EXPECT_TRUE(reached_the_flow(install({{"root", " \t" + root + "\u00a0\t "}})));
    EXPECT_EQ(engine::saved_root(), root);
    // The record holds exactly the engine's text for that root.
    EXPECT_EQ(location_record(), engine::location_record_text(root));
    EXPECT_TRUE(platform::is_folder(root));  // the check created it
}

TEST_F(InstallRoot, SameRootAsAPathIsNeitherCheckedNorSavedAgain) {
    // The saved root would fail the check, so a check would show.
    const std::string saved = refused_root();
    ASSERT_TRUE(engine::save_location(std::string_view(saved)));
    // A trailing slash, a doubled slash and surrounding spaces name the same path as the saved
    // root. None of these calls fails, so none of them was checked.
    for (const std::string& same : {saved, saved + "/", saved + "//", "  " + saved + " "}) {
        EXPECT_TRUE(reached_the_flow(install({{"root", same}}))) << same;
    }
    // Another letter case of a folder name is another root: checked (and here refused).
    const std::string other = temp / "file/tovarine";
    const json reply = install({{"root", other}});
    // A refused root gives "Could not create <root>: " followed by the system error text, and the
    // call ends there.
    EXPECT_EQ(reply, rejected("Could not create " + other + ": Not a directory (os error 20)"));
    EXPECT_EQ(engine::saved_root(), saved);

    const std::string fine = temp / "Tovarine";
    // A root that passes the check replaces the saved one.
    EXPECT_TRUE(reached_the_flow(install({{"root", fine}})));
    EXPECT_EQ(engine::saved_root(), fine);
}

TEST_F(InstallRoot, RefusedRootEndsTheCallBeforeAnyEvent) {
    // Listening starts first, so any stage event sent before a refusal would show in
    // stage_payloads.
    listen_to_stages();
    const json relative = install({{"root", "Tovarine"}});
    // A relative path is refused with a fixed hint, before anything is created.
    EXPECT_EQ(relative, rejected("Pick a full folder path, like D:\\Tovarine."));
    const std::string refused = refused_root();
    EXPECT_EQ(install({{"root", refused}}),
              rejected("Could not create " + refused + ": Not a directory (os error 20)"));
    // A NUL would end the path for the system: nothing is made, not even the folder before it.
    const std::string nul = temp / "a" + std::string(1, '\0') + "b";
    EXPECT_EQ(install({{"root", nul}}),
              rejected("Could not create " + nul + ": Invalid argument (os error 22)"));
    // Not even the folder that comes before the NUL was made.
    EXPECT_FALSE(platform::is_folder(temp / "a"));
    EXPECT_EQ(location_record(), std::nullopt);
    EXPECT_EQ(engine::saved_root(), std::nullopt);
    // None of the three refusals sent a stage event.
    EXPECT_TRUE(stage_payloads().empty());
}

TEST_F(InstallRoot, RootIsIgnoredForAnInstalledProduct) {
    test::install_product(temp / "Installed/Tovarine Brell", "1.0.0");
    // With the product already installed, a relative, a refused and a fresh root all reach the
    // flow unchecked.
    for (const std::string& root : {std::string("relative"), refused_root(), temp / "Elsewhere"}) {
        EXPECT_TRUE(reached_the_flow(install({{"root", root}}))) << root;
    }
    EXPECT_EQ(location_record(), std::nullopt);
    // The fresh root was neither saved nor created.
    EXPECT_FALSE(platform::is_folder(temp / "Elsewhere"));
}

TEST_F(InstallRoot, RootOfAnotherTypeIsAnArgumentError) {
    EXPECT_EQ(install({{"root", 5}}), rejected(webshell::argument_type_text(
                                          "install_brell", "root", "a text or null", json(5))));
    // The expected text is built from an empty object or array. Equality holds only if the reply
    // does not carry the contents of the value that was passed.
    EXPECT_EQ(install({{"root", {{"path", "/x"}}}}),
              rejected(webshell::argument_type_text("install_brell", "root", "a text or null",
                                                    json::object())));
    EXPECT_EQ(install({{"root", json::array({"/x"})}}),
              rejected(webshell::argument_type_text("install_brell", "root", "a text or null",
                                                    json::array())));
    // A wrong type saves nothing.
    EXPECT_EQ(location_record(), std::nullopt);
    // Raw bytes instead of JSON arguments.
    const std::string envelope =
        fake->bridge_call("main", R"({"cmd":"install_brell","raw":"AAEC"})",
                          "app://localhost/index.html")
            .value_or("");
    // The reply is the raw-arguments error, which names both the command and its argument.
    EXPECT_EQ(json::parse(envelope),
              rejected(webshell::raw_arguments_text("install_brell", "root")));
}

}  // namespace
}  // namespace tovarine::setup
