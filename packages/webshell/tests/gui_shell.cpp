// The shell for real: the fixture program under Xvfb with WebKitGTK, and a WebDriver session
// (WebKitWebDriver) spoken to over HTTP.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A child process in a process group of its own, its standard output on a pipe.
class Child {
  public:
    explicit Child(const std::vector<std::string>& argv) {
        int fds[2];
        if (pipe(fds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);

        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            if (std::string_view(*e).starts_with("GSETTINGS_BACKEND=")) continue;
            environment.emplace_back(*e);
        }
        environment.emplace_back("GSETTINGS_BACKEND=memory");
        std::vector<char*> env_pointers;
        for (auto& e : environment) env_pointers.push_back(e.data());
        env_pointers.push_back(nullptr);
        std::vector<char*> arg_pointers;
        std::vector<std::string> args = argv;
        for (auto& a : args) arg_pointers.push_back(a.data());
        arg_pointers.push_back(nullptr);

        if (posix_spawnp(&pid_, arg_pointers[0], &actions, &attributes, arg_pointers.data(),
                         env_pointers.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(fds[1]);
        out_ = fds[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }

    ~Child() {
        if (pid_ > 0 && !status_) {
            kill(-pid_, SIGTERM);
            wait_exit(std::chrono::seconds(10));
            if (!status_) {
                kill(-pid_, SIGKILL);
                wait_exit(std::chrono::seconds(10));
            }
        }
        if (out_ >= 0) close(out_);
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Reads what is there (waiting up to `wait`); answers false at the end of the output.
    bool read_some(std::chrono::milliseconds wait) {
        pollfd p{out_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return true;
        char buffer[4096];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n > 0) {
            output_.append(buffer, static_cast<std::size_t>(n));
            return true;
        }
        return n < 0 && errno == EAGAIN;
    }

    // Reads until the output ends or `limit` has passed.
    void read_to_end(std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline && read_some(std::chrono::milliseconds(200))) {
        }
    }

    bool output_has(const std::string& text, std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (output_.find(text) == std::string::npos && Clock::now() < deadline) {
            if (!read_some(std::chrono::milliseconds(200))) break;
        }
        return output_.find(text) != std::string::npos;
    }

    // The exit code, once the process has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        auto deadline = Clock::now() + limit;
        while (!status_ && Clock::now() < deadline) {
            int status = 0;
            pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return status_;
    }

    const std::string& output() const { return output_; }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string output_;
    std::optional<int> status_;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

TEST(Shell, FixtureProgramRunsItsPageAndEndsWhenItsWindowCloses) {
    Child app({"xvfb-run", "-a", WEBSHELL_FIXTURE_APP});
    ASSERT_TRUE(app.started());
    app.read_to_end(std::chrono::seconds(120));
    auto code = app.wait_exit(std::chrono::seconds(30));

    const std::vector<std::string> expected{
        // Created hidden, shown by the start-up hook.
        "hook: visible before=0 after=1",
        // Served from the page store under the shell's scheme; the bridge is there before the page.
        "page: first-script origin=app://localhost bridge=object",
        "page: visible=true",
        // Granted, and not.
        "page: minimize=ok",
        "page: drag=No button is held down in the window to drag it by.",
        "page: maximize=Command plugin:window|maximize not allowed by ACL",
        "page: unknown=Command \"no_such_command\" was not found.",
        // The dialog plugin's script replaced alert and confirm; without a grant neither shows
        // anything.
        "page: alert=undefined native=false",
        "page: confirm=Command plugin:dialog|message not allowed by ACL",
        // An event from a task thread reaches the page's listener.
        "page: event={\"n\":1}",
        "page: closing",
    };
    EXPECT_EQ(lines_of(app.output()), expected);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
}

TEST(Shell, AFileDroppedOnTheWindowNeverReplacesThePage) {
    Child app({"xvfb-run", "-a", WEBSHELL_FIXTURE_APP, "--drop", WEBSHELL_XDND_DROP});
    ASSERT_TRUE(app.started());
    app.read_to_end(std::chrono::seconds(120));
    auto code = app.wait_exit(std::chrono::seconds(30));

    const std::vector<std::string> expected{
        "hook: visible before=0 after=1",
        // The window declines the drag of a file and refuses its drop; the page sees neither.
        "source: status accept=0",
        "source: finished",
        "drop: source exit=0",
        "drop: url=app://localhost/drop.html",
    };
    EXPECT_EQ(lines_of(app.output()), expected);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
}

// A web view's next document never gets what was meant for the one before: after a reload, the
// answer to the first document's pending call, and an event for the first document's listener,
// stay out of it (fixture page reload.html).
TEST(Shell, NothingMeantForAnEarlierDocumentReachesTheNextOne) {
    Child app({"xvfb-run", "-a", WEBSHELL_FIXTURE_APP, "--page", "reload.html"});
    ASSERT_TRUE(app.started());
    app.read_to_end(std::chrono::seconds(120));
    auto code = app.wait_exit(std::chrono::seconds(30));

    const std::vector<std::string> expected{
        "hook: visible before=0 after=1",
        "page: reloading",
        // Both calls were answered, the first document's first: the second document's call got
        // its own answer.
        "page: held=for the second document",
        // The event sent before the second document's listener was registered (1) did not
        // reach its handler, though the first document had listened for it; the one sent after
        // (2) reached it once.
        "page: events=[2]",
    };
    EXPECT_EQ(lines_of(app.output()), expected);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 0);
}

// The web processes (WebKitWebProcess) among the descendants of process `root`, found through
// each process's parent in /proc.
std::set<pid_t> web_processes_under(pid_t root) {
    std::multimap<pid_t, pid_t> children;  // parent, child
    std::map<pid_t, std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;  // gone meanwhile
        // "<pid> (<name>) <state> <parent> ...": the name may hold spaces and parentheses.
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        const pid_t pid = std::stoi(name);
        children.emplace(parent, pid);
        names[pid] = stat.substr(open + 1, close - open - 1);
    }
    std::set<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        pid_t parent = todo.back();
        todo.pop_back();
        for (auto [it, end] = children.equal_range(parent); it != end; ++it) {
            todo.push_back(it->second);
            // The kernel keeps the first 15 characters of a program's name.
            if (names[it->second] == std::string("WebKitWebProcess").substr(0, 15))
                found.insert(it->second);
        }
    }
    return found;
}

// Ends the program's page processes as a crash would; answers how many there were.
std::size_t kill_web_processes(const Child& app) {
    auto found = web_processes_under(app.pid());
    for (pid_t pid : found) kill(pid, SIGKILL);
    return found.size();
}

// When the process that runs the page ends, the page is loaded again and answers calls as before;
// when it ends again right after that, the program says so in a message box and ends with the web
// view's failure code (fixture page restart.html: each document reports its round).
TEST(Shell, APageWhoseProcessEndsIsLoadedAgainOnceAndTheProgramEndsWhenItEndsAgain) {
    Child app(
        {"xvfb-run", "-a", WEBSHELL_FIXTURE_APP, "--page", "restart.html", "--answer-dialogs"});
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.output_has("page: round=1\n", std::chrono::seconds(120))) << app.output();
    ASSERT_GE(kill_web_processes(app), 1u);
    ASSERT_TRUE(app.output_has("page: round=2\n", std::chrono::seconds(60))) << app.output();
    ASSERT_GE(kill_web_processes(app), 1u);
    app.read_to_end(std::chrono::seconds(60));
    auto code = app.wait_exit(std::chrono::seconds(30));

    const std::vector<std::string> expected{
        "hook: visible before=0 after=1",
        "page: round=1",
        "page: round=2",
        "dialog: Fixture: Fixture has to close: its window stopped working because its page ended "
        "unexpectedly again right after it was loaded anew.\\n\\nStart Fixture again. (window "
        "visible=0)",
    };
    EXPECT_EQ(lines_of(app.output()), expected);
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 1);
}

int free_port();

// The page's frames load nothing, so none can call the program with the page's rights (fixture
// page frames.html: a data: frame, a srcdoc frame and one of the page's own origin, each calling
// through the engine's message handler), and the page cannot leave the shell's origin.
TEST(Shell, FramesLoadNothingAndThePageNeverLeavesItsOrigin) {
    const std::string targets[] = {
        "about:blank",
        "http://127.0.0.1:" + std::to_string(free_port()) + "/",
        // Begins with the page's origin, as text.
        "app://localhost.example/frames.html",
    };
    for (const auto& target : targets) {
        SCOPED_TRACE(target);
        Child app(
            {"xvfb-run", "-a", WEBSHELL_FIXTURE_APP, "--page", "frames.html", "--leave", target});
        ASSERT_TRUE(app.started());
        app.read_to_end(std::chrono::seconds(120));
        auto code = app.wait_exit(std::chrono::seconds(30));

        const std::vector<std::string> expected{
            "hook: visible before=0 after=1",
            "page: leaving for " + target,
            "url=app://localhost/frames.html",
        };
        EXPECT_EQ(lines_of(app.output()), expected);
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 0);
    }
}

// HTTP/1.1 to the WebDriver service on the loopback interface.
struct HttpAnswer {
    int status = 0;
    json body;
};

std::optional<HttpAnswer> http(int port, const std::string& method, const std::string& path,
                               const json* body = nullptr) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(sock);
        return std::nullopt;
    }
    std::string payload = body ? body->dump() : "";
    std::string request = method + " " + path +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nConnection: close\r\nAccept: application/json\r\n";
    if (body) request += "Content-Type: application/json; charset=utf-8\r\n";
    request += "Content-Length: " + std::to_string(payload.size()) + "\r\n\r\n" + payload;
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = send(sock, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    std::string raw;
    char buffer[4096];
    for (;;) {
        ssize_t n = recv(sock, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    close(sock);

    auto head_end = raw.find("\r\n\r\n");
    if (head_end == std::string::npos || raw.size() < 12) return std::nullopt;
    HttpAnswer answer;
    answer.status = std::stoi(raw.substr(9, 3));
    std::string head = raw.substr(0, head_end);
    std::string content = raw.substr(head_end + 4);
    for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        std::string joined;
        std::size_t at = 0;
        for (;;) {
            auto line_end = content.find("\r\n", at);
            if (line_end == std::string::npos) break;
            std::size_t size = std::stoul(content.substr(at, line_end - at), nullptr, 16);
            if (size == 0) break;
            joined += content.substr(line_end + 2, size);
            at = line_end + 2 + size + 2;
        }
        content = joined;
    }
    answer.body = json::parse(content, nullptr, false);
    return answer;
}

int free_port() {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    close(sock);
    return ntohs(address.sin_port);
}

std::string element_id(const json& value) {
    // The W3C web element identifier.
    return value.value("element-6066-11e4-a52e-4f735466cecf", "");
}

TEST(Shell, WebDriverSessionClicksAndReadsText) {
    int port = free_port();
    Child driver({"xvfb-run", "-a", "WebKitWebDriver", "--port=" + std::to_string(port)});
    ASSERT_TRUE(driver.started());
    // The service is up once it answers its status.
    std::optional<HttpAnswer> status;
    for (auto deadline = Clock::now() + std::chrono::seconds(60);
         !status && Clock::now() < deadline;) {
        status = http(port, "GET", "/status");
        if (!status) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(status) << "WebKitWebDriver did not start";

    json capabilities{{"capabilities",
                       {{"alwaysMatch",
                         {{"webkitgtk:browserOptions",
                           {{"binary", WEBSHELL_FIXTURE_APP}, {"args", {"--automation"}}}}}}}}};
    auto session = http(port, "POST", "/session", &capabilities);
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200) << session->body.dump();
    std::string id = session->body["value"]["sessionId"].get<std::string>();
    std::string base = "/session/" + id;

    // The session drives the application's own web view.
    auto url = http(port, "GET", base + "/url");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->body["value"], "app://localhost/driver.html");

    json by_button{{"using", "css selector"}, {"value", "#press"}};
    auto button = http(port, "POST", base + "/element", &by_button);
    ASSERT_TRUE(button);
    ASSERT_EQ(button->status, 200) << button->body.dump();
    json nothing = json::object();
    auto click = http(port, "POST",
                      base + "/element/" + element_id(button->body["value"]) + "/click", &nothing);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->status, 200) << click->body.dump();

    json by_status{{"using", "css selector"}, {"value", "#status"}};
    auto text_element = http(port, "POST", base + "/element", &by_status);
    ASSERT_TRUE(text_element);
    auto text =
        http(port, "GET", base + "/element/" + element_id(text_element->body["value"]) + "/text");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->body["value"], "Pressed");
    // The click reached the native side through the page bridge.
    EXPECT_TRUE(driver.output_has("page: clicked", std::chrono::seconds(30))) << driver.output();

    auto ended = http(port, "DELETE", base);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->status, 200);
}

}  // namespace
