/*
 * Sets up the sandbox each command test runs in and the helpers that call the program's commands
 * the way its page does. CommandTest::SetUp moves HOME, XDG_CONFIG_HOME, TMPDIR and PATH into a
 * TempFolder through an EnvGuard, which puts back every variable it touched when the fixture goes.
 * It then builds a webshell application on a DialogRecordingBackend whose command handler is
 * handle_command. Tests send commands through call, or through start_call and answer_of, and read
 * "setup:stage" events back from the scripts the fake webview evaluated. ReleaseService forks the
 * Python release service with the PATH captured before any test changed it, and learns its port
 * from the first line the service prints.
 */
#include "support/command_shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <thread>

#include "commands.hpp"
#include "engine/paths.hpp"
#include "engine/product.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/registry.hpp"

extern char** environ;

namespace tovarine::setup::test {

using nlohmann::json;
namespace fs = std::filesystem;

// Each remembered variable gets back the value it had before its first change, or is removed if it
// was absent then. Failures are ignored because a destructor cannot report them.
EnvGuard::~EnvGuard() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            (void)platform::set_env_var(name, *value);
        } else {
            (void)platform::unset_env_var(name);
        }
    }
}

void EnvGuard::remember(const std::string& name) {
    // Only the first call for a name stores anything. After set("HOME", a) and then set("HOME",
    // b), the destructor restores what HOME held before a, not a.
    if (!saved_.contains(name)) saved_[name] = platform::env_var(name);
}

void EnvGuard::set(const std::string& name, const std::string& value) {
    remember(name);
    // The old value is saved before the change, so even a failed set is undone later. ASSERT_TRUE
    // only leaves this function, marking the test as failed.
    ASSERT_TRUE(platform::set_env_var(name, value));
}

void EnvGuard::unset(const std::string& name) {
    remember(name);
    ASSERT_TRUE(platform::unset_env_var(name));
}

TempFolder::TempFolder() {
    // Each try uses a fresh random number in the name. A name that is already a folder, or whose
    // creation fails, is skipped and another number is drawn.
    std::random_device random;
    for (;;) {
        path_ = platform::native_path::join(platform::temp_folder(),
                                            "tovarine-commands-" + std::to_string(random()));
        if (!platform::is_folder(path_) && platform::create_folders(path_)) break;
    }
}

TempFolder::~TempFolder() {
    // The error_code overloads report failures through ignored instead of throwing. A file that
    // cannot be changed or removed is left behind.
    std::error_code ignored;
    // Folders a test made unwritable must be writable again before they can go.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // perm_options::add keeps the existing bits and adds the owner's read, write and search
        // rights.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

std::string TempFolder::operator/(std::string_view name) const {
    // Only builds the path of name inside the folder; nothing is created on disk.
    return platform::native_path::join(path_, name);
}

void DialogRecordingBackend::file_dialog(
    const webshell::dialog::FileDialogRequest& request,
    std::function<void(std::vector<std::filesystem::path>)> done) {
    // The request is recorded before it is passed on, so tests can inspect it whatever the fake
    // backend then does with done.
    dialog_requests.push_back(request);
    FakeBackend::file_dialog(request, std::move(done));
}

namespace {

std::string source_dir() {
    // Falls back to the working folder when TOVARINE_SOURCE_DIR is unset. ReleaseService finds its
    // script relative to this folder.
    return platform::env_var("TOVARINE_SOURCE_DIR").value_or(".");
}

// PATH as the test program found it, before any test replaced it.
const std::string& original_path() {
    // The value is read at the first call and kept. CommandTest::SetUp makes that first call
    // before it sets PATH to bin. With PATH unset, the value is "/usr/bin:/bin".
    static const std::string path = platform::env_var("PATH").value_or("/usr/bin:/bin");
    return path;
}

std::string find_on_original_path(std::string_view name) {
    // Debian's own interpreter first: a version manager's launcher would start it as a grandchild.
    const std::string debian = "/usr/bin/" + std::string(name);
    if (::access(debian.c_str(), X_OK) == 0) return debian;
    std::string_view rest = original_path();
    // The entries are walked left to right. For "/opt/a::/usr/bin" the loop yields "/opt/a", then
    // an empty entry that is skipped, then "/usr/bin". At that point find gives npos, which
    // empties rest and ends the loop.
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon + 1);
        const std::string candidate = platform::native_path::join(dir, name);
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    // If no entry holds an executable of that name, the bare name is returned unchanged.
    return std::string(name);
}

webshell::Authority page_authority() {
    // Only event listen and unlisten are granted, each to windows matching "main".
    // listen_to_stages needs nothing more from the page.
    webshell::ResolvedAccess access;
    for (const char* key : {"plugin:event|listen", "plugin:event|unlisten"}) {
        webshell::CommandGrant grant;
        grant.windows.push_back(*webshell::Pattern::compile("main"));
        access.allowed[key] = {grant};
    }
    return webshell::Authority({}, std::move(access));
}

// A page store with one page: enough for a window whose page calls commands.
class OnePage : public webshell::AssetSource {
  public:
    void setup(webshell::Application&) override {}
    // Only the exact key "/index.html" is served; "index.html" and every other key miss.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        if (key != "/index.html") return std::nullopt;
        return std::vector<std::uint8_t>(page.begin(), page.end());
    }
    std::vector<webshell::AssetEntry> iterate() const override {
        // The span points into a string literal, which lives as long as the program, so it stays
        // valid after iterate returns.
        return {{"/index.html", {reinterpret_cast<const std::uint8_t*>(page.data()), page.size()}}};
    }
    // None are needed, because the page holds no script.
    std::vector<webshell::ScriptHash> script_hashes(std::string_view) const override { return {}; }

  private:
    std::string_view page = "<!doctype html><title>setup</title>";
};

// The origin each bridged call claims: the one page OnePage serves.
constexpr const char* page_url = "app://localhost/index.html";

}  // namespace

std::string dev_release_folder() {
    return platform::native_path::join(testing::build_folder(), "dev-release");
}

void install_product(const std::string& folder, std::optional<std::string> version,
                     const std::string& program) {
    const std::string entry(engine::product_display_name);
    // Any entry left by an earlier test is removed first. Otherwise a DisplayVersion written then
    // would survive into a call made without a version.
    ASSERT_TRUE(platform::remove_uninstall_entry(entry));
    ASSERT_TRUE(
        platform::write_uninstall_value(entry, "InstallLocation", platform::reg_sz(folder)));
    if (version) {
        ASSERT_TRUE(
            platform::write_uninstall_value(entry, "DisplayVersion", platform::reg_sz(*version)));
    }
    ASSERT_TRUE(platform::create_folders(folder));
    const std::string program_file =
        platform::native_path::join(folder, engine::product_program_name);
    // With no program given, the file still exists, but empty.
    if (program.empty()) {
        ASSERT_TRUE(platform::write_file(program_file, ""));
    } else {
        copy_program(program, program_file);
    }
}

void CommandTest::SetUp() {
    (void)original_path();
    home = temp / "home";
    bin = temp / "bin";
    ASSERT_TRUE(platform::create_folders(home));
    ASSERT_TRUE(platform::create_folders(bin));
    ASSERT_TRUE(platform::create_folders(temp / "tmp"));
    env.set("HOME", home);
    env.unset("USERPROFILE");
    env.set("XDG_CONFIG_HOME", temp / "config");
    env.set("TMPDIR", temp / "tmp");
    // As on a machine without a login session: the program's files go to HOME's cache folder.
    env.unset("XDG_RUNTIME_DIR");
    env.unset("XDG_CACHE_HOME");
    env.unset("LOCALAPPDATA");
    // PATH holds only bin, so programs looked up by name are found there or not at all. The
    // xdg-open in bin is the recorder.
    env.set("PATH", bin);
    for (const char* knob :
         {"TOVARINE_RECORD_EXIT", "TOVARINE_RECORD_SIGNAL", "TOVARINE_DEMO_RECORD",
          "TOVARINE_DEMO_SLEEP_MS", "TOVARINE_DEMO_EXIT_CODE", "TOVARINE_DEMO_SKIP_ENTRY",
          "TOVARINE_DEMO_VERSION", "TOVARINE_DEMO_PRODUCT_MARKER", "TOVARINE_DEMO_WAIT_FOR",
          "XDG_DATA_HOME"}) {
        // Cleared so that values from the environment the tests were started in cannot reach a
        // test. EnvGuard restores each one afterwards.
        env.unset(knob);
    }
    env.set("TOVARINE_RECORD_FILE", temp / "record");
    copy_program(tool_program("recorder", "tovarine-recorder"), bin + "/xdg-open");
    // The process keeps the install root it has read; this test starts with none saved.
    ASSERT_TRUE(engine::save_location(std::nullopt));

    auto backend = std::make_unique<DialogRecordingBackend>();
    // The pointer is taken before ownership moves into the builder; the call helpers reach the
    // backend through it.
    fake = backend.get();
    webshell::Context context;
    context.config.product_name = "Tovarine Setup";
    context.config.version = "1.0.0";
    context.config.identifier = "com.tovarine.setup";
    webshell::WindowSpec window;
    window.label = "main";
    window.visible = false;
    context.config.windows.push_back(window);
    context.authority = page_authority();
    context.assets = std::make_unique<OnePage>();

    webshell::Builder builder;
    builder.set_backend(std::move(backend));
    // with_dialogs is read here, so a derived fixture must set it before SetUp runs, for example
    // in its constructor.
    if (with_dialogs) builder.add_plugin(webshell::dialog::plugin());
    builder.set_command_handler([this](webshell::Invocation& call) {
        // The lambda reads source on every command. A test that points source at a ReleaseService
        // after SetUp therefore reaches that service.
        return handle_command(call, [this] { return source; });
    });
    auto built = builder.build(std::move(context));
    // On failure the builder's error is printed and SetUp stops, leaving app empty.
    ASSERT_TRUE(built.has_value()) << built.error();
    app.emplace(std::move(*built));
    app->run_until_exit();
}

// The saved install root is cleared again so that a root saved by this test does not carry into
// the next one.
void CommandTest::TearDown() {
    (void)engine::save_location(std::nullopt);
}

std::string CommandTest::call_text(std::string_view command, const json& args,
                                   std::chrono::milliseconds wait) {
    // The message has the page's shape, for example {"cmd":"x","args":{}} for a call with no
    // arguments.
    const std::string message = json{{"cmd", command}, {"args", args}}.dump();
    auto envelope = fake->bridge_call("main", message, page_url, wait);
    // A missing answer fails the test without stopping it. "null" is returned, and call parses
    // that into a null json.
    EXPECT_TRUE(envelope.has_value()) << command << " was not answered";
    return envelope.value_or("null");
}

json CommandTest::call(std::string_view command, const json& args, std::chrono::milliseconds wait) {
    return json::parse(call_text(command, args, wait));
}

CommandTest::PendingCall CommandTest::start_call(std::string_view command, const json& args) {
    // Returns at once. The shared optional is filled when the reply arrives, and answer_of waits
    // for that.
    return fake->bridge_send("main", json{{"cmd", command}, {"args", args}}.dump(), page_url);
}

json CommandTest::answer_of(const PendingCall& pending, std::chrono::milliseconds wait) {
    // Runs the backend's pending work until the reply is there or wait has passed.
    fake->drain_until([&] { return pending->has_value(); }, wait);
    EXPECT_TRUE(pending->has_value()) << "the call was not answered";
    return json::parse(pending->value_or("null"));
}

void CommandTest::listen_to_stages() {
    // The page registers handler id 1, and the call must answer ok with that same id.
    ASSERT_EQ(call("plugin:event|listen", {{"event", "setup:stage"}, {"handler", 1}}), ok(1));
}

std::vector<std::string> CommandTest::stage_payloads() const {
    const std::string lead = R"(window.__webshell__&&window.__webshell__.__deliver("setup:stage",)";
    std::vector<std::string> payloads;
    for (const auto& script : fake->webview("main")->evaluated) {
        if (script.starts_with(lead) && script.ends_with(")")) {
            // The lead and the closing parenthesis are cut off, so a script ending in
            // ("setup:stage",{"s":1}) gives {"s":1}.
            payloads.push_back(script.substr(lead.size(), script.size() - lead.size() - 1));
        }
    }
    return payloads;
}

std::optional<std::string> CommandTest::location_record() const {
    auto bytes = platform::read_file(engine::location_file());
    return bytes ? std::optional<std::string>(*bytes) : std::nullopt;
}

json ok(json value) {
    // The envelope of an accepted call; rejected below builds the same envelope with ok false.
    return json{{"ok", true}, {"value", std::move(value)}};
}
json rejected(json value) {
    return json{{"ok", false}, {"value", std::move(value)}};
}

ReleaseService::ReleaseService(std::string state_folder) : state_(std::move(state_folder)) {
    const std::string dev = dev_release_folder();
    // python3 is looked up on the test program's own PATH, because the test's PATH holds only bin.
    const std::string python = find_on_original_path("python3");
    const std::string script =
        platform::native_path::join(source_dir(), "tools/release-service/serve.py");
    // Port 0 lets the service choose a free port, which it reports on its first line of output.
    std::vector<std::string> args{python,
                                  script,
                                  "--port",
                                  "0",
                                  "--cert",
                                  dev + "/server.pem",
                                  "--key",
                                  dev + "/server.key",
                                  "--installer",
                                  dev + "/brell-setup.exe",
                                  "--signature",
                                  dev + "/brell-setup.exe.minisig",
                                  "--bad-signature",
                                  dev + "/bad.minisig",
                                  "--state",
                                  state_};
    std::vector<char*> argv;
    // The array holds pointers into args, which outlives the exec. It ends with nullptr, as execve
    // requires.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The service runs with the PATH the test started with, not the test's own.
    std::vector<std::string> env_texts;
    for (char** e = environ; *e; ++e) {
        if (!std::string_view(*e).starts_with("PATH=")) env_texts.emplace_back(*e);
    }
    env_texts.push_back("PATH=" + original_path());
    std::vector<char*> envp;
    for (auto& e : env_texts) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    // With O_CLOEXEC, both pipe ends close in the service when it execs; only the dup2 copy on
    // standard output stays open there. If the pipe cannot be made, no service starts and port_
    // stays 0.
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    // In the child, setpgid(0, 0) makes it leader of a new group whose id is its pid, and the
    // destructor's kill(-pid_) relies on that. _exit(127) is reached only if execve fails.
    if (pid == 0) {
        // The service goes with the test, however the test ends, in a process group of its own.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::execve(python.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent's write end was just closed, so the read below ends if the service exits without
    // printing a line. A failed fork leaves port_ at 0.
    if (pid < 0) {
        ::close(out[0]);
        return;
    }
    pid_ = pid;
    // "listening on <port>" once it accepts connections.
    std::string line;
    // Bytes are read one at a time, up to the first newline or end of file.
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // 13 is the length of "listening on ", so "listening on 8443" gives port_ 8443. Any other line
    // leaves port_ at 0 and started() false.
    if (line.starts_with("listening on ")) port_ = std::stoi(line.substr(13));
}

ReleaseService::~ReleaseService() {
    // The group-wide kill also reaches anything the service started. The service itself is then
    // signalled directly and reaped by waitpid, so no zombie remains.
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::string ReleaseService::feed_address() const {
    // Uses the port read at start, which is 0 if the service never started.
    return "https://127.0.0.1:" + std::to_string(port_) + "/apps/brell/stable/latest.json";
}

void ReleaseService::set_mode(std::string_view mode) const {
    // Replaced whole: the service reads the file on every request, and a file cut to nothing
    // before its new text reads as the normal mode (a held request would go on as that).
    ASSERT_TRUE(platform::replace_file(platform::native_path::join(state_, "mode"), mode));
}

}  // namespace tovarine::setup::test
