// Another process of the same user, without any privilege, tries to swap the installer's bytes
// while it downloads, after the signature check has begun: the installer that runs must be the one
// that was checked. The prober reaches the memory file the installer runs from through the
// program's descriptors under /proc, and
//   - makes it writable (chmod), opens it for writing and writes over it before the seal, or
//   - maps it for writing before the seal and writes through that mapping once it is sealed.
// Both the program and the prober run as an unprivileged user: run as root, the test starts itself
// again as "nobody" (setpriv), since root may reach into any process. The test process closes
// itself first, as the program does at its start.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/download.hpp"
#include "engine/installer_run.hpp"
#include "platform/process.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

extern char** environ;

namespace tovarine::engine {
namespace {

// The prober: finds the memory file named after the installer among the program's descriptors and
// writes `evil` over its start, the one way or the other. Its first line says how far it got:
// "closed" (the program's descriptors cannot be seen), "refused <errno>", "written" or "mapped";
// once mapped it writes through the mapping when a line arrives on its input and says "written".
constexpr const char* kProber = R"(
import mmap, os, sys, time
pid, way, evil = sys.argv[1], sys.argv[2], sys.argv[3].encode()
def say(line):
    print(line, flush=True)
folder = "/proc/%s/fd" % pid
deadline = time.monotonic() + 20
path = None
while path is None:
    try:
        for name in os.listdir(folder):
            link = folder + "/" + name
            try:
                if "setup.exe" in os.readlink(link) and os.readlink(link).startswith("/memfd:"):
                    path = link
            except FileNotFoundError:
                pass
    except PermissionError:
        say("closed")
        sys.exit(0)
    if path is None:
        if time.monotonic() > deadline:
            say("not found")
            sys.exit(0)
        time.sleep(0.005)
try:
    os.chmod(path, 0o700)
    fd = os.open(path, os.O_RDWR)
    if way == "pwrite":
        os.pwrite(fd, evil, 0)
        say("written")
        sys.exit(0)
    mapping = mmap.mmap(fd, len(evil), mmap.MAP_SHARED, mmap.PROT_READ | mmap.PROT_WRITE)
except OSError as e:
    say("refused %d" % e.errno)
    sys.exit(0)
say("mapped")
sys.stdin.readline()
try:
    mapping[: len(evil)] = evil
    # Let go, so that nothing keeps the file from being run.
    mapping.close()
    os.close(fd)
    say("written")
except Exception as e:
    say("refused %s" % e)
)";

// The installer: a script that records which one it is, long enough that the body arrives in
// several pieces. The swapped one differs in its first line only.
std::string installer(std::string_view which) {
    return "#!/bin/sh\necho " + std::string(which) + " >\"$TOVARINE_SWAP_RECORD\"\nexit 0\n#" +
           std::string(std::size_t{4} << 20, 'x') + "\n";
}
const std::string kGenuine = installer("genuine");
const std::string kSwapped = "#!/bin/sh\necho swapped";

// A started program with a pipe to its input and one from its output.
struct Prober {
    pid_t pid = -1;
    FILE* out = nullptr;
    int in = -1;

    Prober(const std::string& way) {
        int to[2], from[2];
        EXPECT_EQ(::pipe2(to, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, to[0], 0);
        posix_spawn_file_actions_adddup2(&actions, from[1], 1);
        const std::string self = std::to_string(::getpid());
        std::vector<std::string> args{"python3", "-c", kProber, self, way, kSwapped};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(to[0]);
        ::close(from[1]);
        in = to[1];
        out = ::fdopen(from[0], "r");
    }
    ~Prober() {
        ::close(in);
        std::fclose(out);
        if (pid > 0) ::waitpid(pid, nullptr, 0);
    }
    std::string line() {
        char text[256] = {};
        if (!std::fgets(text, sizeof text, out)) return "(no answer)";
        std::string said(text);
        if (!said.empty() && said.back() == '\n') said.pop_back();
        return said;
    }
    void tell() { (void)!::write(in, "go\n", 3); }
};

class Swap : public ::testing::TestWithParam<const char*> {};

TEST_P(Swap, TheInstallerThatRunsIsTheOneThatWasChecked) {
    if (::geteuid() == 0) {
        // Again as "nobody", which nothing lets past another process's protections.
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        const std::string filter =
            std::string("--gtest_filter=") +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::vector<std::string> args{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      self,      filter};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawnp(&pid, "setpriv", nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the test failed as an unprivileged user (its output is above)";
        return;
    }
    // The program closes itself to the user's other processes at its start, for good; this
    // process stands for it.
    platform::protect_process();
    const std::string way = GetParam();
    test::NoProxyEnvironment no_proxy;
    test::TempFolder home;
    // The user's own folders, as a user without a runtime folder has them.
    test::ScopedEnv home_env("HOME", home.path());
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", std::nullopt);
    test::ScopedEnv cache_home("XDG_CACHE_HOME", std::nullopt);
    const std::string record = home / "record";
    test::ScopedEnv record_env("TOVARINE_SWAP_RECORD", record);
    test::MinisignKey key;

    // The body stops after its first part until the prober has done what it could.
    std::atomic<bool> go = false;
    test::ScriptedServer server(test::Tls::trusted);
    server.on("/setup.exe", [&](test::Connection& c, const test::Request&) {
        const std::string_view body(kGenuine);
        const std::size_t first = std::size_t{3} << 20;
        if (!c.send(test::response_head(
                200, {{"Content-Length", std::to_string(body.size())}, {"Connection", "close"}})) ||
            !c.send(body.substr(0, first))) {
            return;
        }
        for (int i = 0; i < 3000 && !go; ++i) c.pause(std::chrono::milliseconds(10));
        c.send(body.substr(first));
    });

    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "signature over the bytes" : "signature over the hash");
        std::filesystem::remove(record);
        go = false;
        Prober prober(way);
        std::optional<Result<DownloadedInstaller>> held;
        std::thread download([&] {
            held = block_on(download_installer(
                ReleaseInfo{"1.0.0", server.url("/setup.exe"), key.sign(kGenuine, legacy)}, "brell",
                key.public_key_text(), [](InstallStage) {}, test::trusting_test_ca()));
        });
        const std::string first = prober.line();
        go = true;
        download.join();
        // A mapping made before the seal writes through it now, before the installer runs.
        std::string then;
        if (first == "mapped") {
            prober.tell();
            then = prober.line();
        }
        SCOPED_TRACE("the prober: " + first + (then.empty() ? "" : ", then " + then));
        // The program's descriptors are closed to the prober.
        EXPECT_EQ(first, "closed");
        ASSERT_TRUE(held.has_value());
        if (*held) {
            const auto ran = run_installer((*held)->program, std::nullopt);
            ASSERT_TRUE(ran) << ran.error();
            EXPECT_EQ(test::read_file_bytes(record), "genuine\n");
        } else {
            // Refusing the bytes is the other sound outcome: then nothing ran.
            EXPECT_FALSE(test::exists(record)) << held->error();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BothWays, Swap, ::testing::Values("pwrite", "mmap"));

}  // namespace
}  // namespace tovarine::engine
