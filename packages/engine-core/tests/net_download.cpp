// The installer download against the scripted local server: the reports it sends, the file and
// folder it leaves behind after each outcome, and its failure texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "engine/download.hpp"
#include "engine/guard.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "support/guard_access.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

namespace tovarine::engine {
namespace {

using test::exists;
using test::respond;

// Runs download_installer end to end against ScriptedServer routes and checks three things for
// each outcome: the InstallStage reports a StageLog collects, what is left on disk under a
// per-test cache folder, and the exact error text. The Download fixture points XDG_CACHE_HOME at a
// fresh temporary folder, so each test starts with no download folder. Its helpers run
// download_installer synchronously through block_on with the suite's signing key. The key and the
// signature of kInstaller are made once and shared by all tests, while options_ may be changed in
// a test before its first download call.
const std::string kInstaller = [] {
    std::string bytes;
    // Fills 200,000 bytes from a fixed formula of the index, so the payload is the same on every
    // run and varies from byte to byte; flipping any one byte then changes what the signature
    // covers.
    for (int i = 0; i < 200'000; ++i) bytes += static_cast<char>((i * 7919) >> 3);
    return bytes;
}();

// Members are built in declaration order, and cache_home_ reads temp_.path() when it is built, so
// temp_ must stay declared above cache_home_.
class Download : public ::testing::Test {
  protected:
    // Makes the suite's key and the signature of kInstaller once; tests that need another body,
    // such as the large-body test, sign it themselves with key_.
    static void SetUpTestSuite() {
        key_ = new test::MinisignKey;
        signature_ = new std::string(key_->sign(kInstaller));
    }
    static void TearDownTestSuite() {
        delete key_;
        delete signature_;
    }

    // Clears any host policy a test set through set_allow_policy, so that a refusing policy does
    // not carry over into the next test.
    void TearDown() override { test::set_allow_policy(nullptr); }

    // The default version is the one file() assumes, so a download made with the default lands at
    // file(); a test passing another version must pass the same version to file().
    Result<std::string> download(const std::string& url, const std::string& version = "1.4.0") {
        return download_with(ReleaseInfo{version, url, *signature_});
    }
    // A failed download passes its error text on through fail; a successful one yields only the
    // path of the saved program, so tests compare plain strings.
    Result<std::string> download_with(ReleaseInfo release) {
        auto held = block_on(download_installer(
            std::move(release), "brell", key_->public_key_text(), log_.reporter(), options_));
        if (!held) return fail(std::move(held.error()));
        return held->program.path();
    }
    // All downloads made through the fixture share log_, so this returns every report of the test
    // so far, not just the last download's.
    std::vector<InstallStage> stages() const { return log_.stages(); }
    // The program's cache folder, which holds the download folder.
    std::string program_folder() const { return temp_ / "tovarine-setup"; }
    // The download folder nests inside program_folder(), so both must exist before a test can
    // plant anything in it.
    std::string folder() const { return program_folder() + "/downloads"; }
    // Makes the program folder, ignoring a failure because it may already exist, then the download
    // folder, returning that second mkdir's result so tests can assert the folder was newly made.
    int make_folder() const {
        (void)::mkdir(program_folder().c_str(), 0700);
        return ::mkdir(folder().c_str(), 0700);
    }
    // Example: version 1.4.0 gives <download folder>/brell-1.4.0-setup.exe, the path tests compare
    // results and leftovers against.
    std::string file(const std::string& version = "1.4.0") const {
        return folder() + "/brell-" + version + "-setup.exe";
    }

    static test::MinisignKey* key_;
    static std::string* signature_;
    test::NoProxyEnvironment no_proxy_;
    test::TempFolder temp_;
    // The download folder is the user's own: in the cache folder, not the shared temporary one.
    test::ScopedEnv cache_home_{"XDG_CACHE_HOME", temp_.path()};
    test::StageLog log_;
    // Options from trusting_test_ca(), used for every download; a test may change a field such as
    // download_stall_limit before calling download().
    ReleaseOptions options_ = test::trusting_test_ca();
};

// Null until SetUpTestSuite runs; tests reach them only after that.
test::MinisignKey* Download::key_ = nullptr;
std::string* Download::signature_ = nullptr;

// The 200,000-byte length of kInstaller, the total that Downloading reports must carry when the
// server announces the length.
const std::uint64_t kSize = kInstaller.size();

// A body that arrives within one report interval yields only the opening 0-of-total report, the
// closing total-of-total report and Verifying, and every report must come from a worker thread.
TEST_F(Download, AFastDownloadSendsExactlyThreeReports) {
    test::ScriptedServer server(test::Tls::trusted);
    server.on("/brell.exe", respond(200, kInstaller));
    const auto path = download(server.url("/brell.exe"));
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, file());
    EXPECT_EQ(test::read_file_bytes(*path), kInstaller);
    const std::vector<InstallStage> expected{Downloading{0, kSize}, Downloading{kSize, kSize},
                                             Verifying{}};
    EXPECT_EQ(stages(), expected) << test::describe(stages());
    EXPECT_TRUE(log_.all_on_worker_threads());
}

TEST_F(Download, ASlowDownloadSendsThrottledReports) {
    test::ScriptedServer server;
    // Sent in 4 parts with 300 ms pauses, so 3 parts arrive late. That gives at least 1 opening +
    // 3 throttled + 1 closing + 1 Verifying = 6 reports.
    server.on("/slow.exe", test::respond_slowly(kInstaller, 4, std::chrono::milliseconds(300)));
    const auto path = download(server.url("/slow.exe"));
    ASSERT_TRUE(path.has_value()) << path.error();
    const auto seen = stages();
    SCOPED_TRACE(test::describe(seen));
    // 0 of total, at least one throttled report for each late piece, total of total, Verifying.
    ASSERT_GE(seen.size(), 6u);
    EXPECT_EQ(seen.front(), InstallStage(Downloading{0, kSize}));
    std::uint64_t last = 0;
    // Walks the reports between the first one and the last two. Each must be a Downloading report
    // with the announced total and strictly more bytes than the one before, so a repeated count
    // fails the test.
    for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
        const auto* d = std::get_if<Downloading>(&seen[i]);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->total, kSize);
        EXPECT_GT(d->received, last);
        last = d->received;
    }
    EXPECT_EQ(seen[seen.size() - 2], InstallStage(Downloading{kSize, kSize}));
    EXPECT_EQ(seen.back(), InstallStage(Verifying{}));
    EXPECT_TRUE(log_.all_on_worker_threads());
}

TEST_F(Download, ABodyOfUnknownLengthReportsNoTotalUntilTheEnd) {
    // Every report before the last two carries no total. How many throttled reports come between
    // depends on how fast the bytes arrive, which a slow build (sanitizers) or machine changes.
    const auto expect_no_total_until_the_end = [](const std::vector<InstallStage>& seen,
                                                  std::size_t at_least) {
        SCOPED_TRACE(test::describe(seen));
        ASSERT_GE(seen.size(), at_least);
        EXPECT_EQ(seen.front(), InstallStage(Downloading{0, std::nullopt}));
        for (std::size_t i = 1; i + 2 < seen.size(); ++i) {
            const auto* throttled = std::get_if<Downloading>(&seen[i]);
            ASSERT_NE(throttled, nullptr);
            EXPECT_EQ(throttled->total, std::nullopt);
        }
        EXPECT_EQ(seen[seen.size() - 2], InstallStage(Downloading{kSize, kSize}));
        EXPECT_EQ(seen.back(), InstallStage(Verifying{}));
    };
    // The chunked route sends 1000 bytes and then 199,000 with no length announced, so the first
    // report's total is empty until the closing report gives 200,000 of 200,000.
    test::ScriptedServer server;
    server.on("/chunked.exe",
              test::respond_chunked(200, {kInstaller.substr(0, 1000), kInstaller.substr(1000)}));
    // The final false keeps the length unannounced, as the no-total checks below require; 2 parts
    // give one late part and so at least one throttled report.
    server.on("/slow.exe",
              test::respond_slowly(kInstaller, 2, std::chrono::milliseconds(300), false));
    ASSERT_TRUE(download(server.url("/chunked.exe")).has_value());
    expect_no_total_until_the_end(stages(), 3);

    // Pauses longer than the report interval: throttled reports come between.
    test::StageLog slow_log;
    // A separate StageLog keeps the slow run's reports apart from the chunked run's, which are
    // already in log_.
    const auto slow = block_on(
        download_installer(ReleaseInfo{"1.4.0", server.url("/slow.exe"), *signature_}, "brell",
                           key_->public_key_text(), slow_log.reporter(), options_));
    ASSERT_TRUE(slow.has_value()) << slow.error();
    expect_no_total_until_the_end(slow_log.stages(), 4);
}

TEST_F(Download, AnEmptyBodyFailsTheCheckAndLeavesTheFolder) {
    test::ScriptedServer server;
    server.on("/empty.exe", respond(200));
    const auto result = download(server.url("/empty.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The download does not match its signature. It was not installed.");
    // A zero-length body still gets an opening and a closing report, both 0 of 0, and reaches
    // verification. There the empty file fails the signature check and is removed, while the
    // folder stays.
    const std::vector<InstallStage> expected{Downloading{0, 0}, Downloading{0, 0}, Verifying{}};
    EXPECT_EQ(stages(), expected) << test::describe(stages());
    EXPECT_TRUE(exists(folder()));
    EXPECT_FALSE(exists(file()));
}

TEST_F(Download, AChangedInstallerIsRemoved) {
    test::ScriptedServer server;
    std::string changed = kInstaller;
    // Flipping the low bit of one byte keeps the length at 200,000, so the transfer completes with
    // three reports and only the signature check catches the change.
    changed[1234] ^= 1;
    server.on("/changed.exe", respond(200, changed));
    const auto result = download(server.url("/changed.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "The download does not match its signature. It was not installed.");
    EXPECT_EQ(stages().size(), 3u);
    EXPECT_TRUE(exists(folder()));
    EXPECT_FALSE(exists(file()));
}

// Bodies of several of the steps in which the file is written and the hash follows the copy: for
// both signature forms, with and without an announced length, the download's verdict is the whole
// check's, and a fault of the texts is answered only after the body, the file then removed.
TEST_F(Download, LargeBodiesGetTheVerdictOfTheWholeCheck) {
    // A body of several mebibytes, filled with index-derived bytes, so that writing and hashing
    // run over more than one step.
    std::string big(5 * 1024 * 1024 + 12345, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string changed = big;
    // The change sits 10 bytes from the end, so only a check that covers the whole body can catch
    // it.
    changed[big.size() - 10] ^= 1;
    // The chunked routes split at 3 MiB, so the change in chunked-changed falls in the second
    // chunk.
    const std::size_t half = 3 * 1024 * 1024;
    test::ScriptedServer server;
    server.on("/big.exe", respond(200, big));
    server.on("/changed.exe", respond(200, changed));
    // One byte shorter than the body that was signed, so the transfer itself succeeds and the
    // signature check must reject it.
    server.on("/short.exe", respond(200, big.substr(0, big.size() - 1)));
    server.on("/chunked.exe", test::respond_chunked(200, {big.substr(0, half), big.substr(half)}));
    server.on("/chunked-changed.exe",
              test::respond_chunked(200, {changed.substr(0, half), changed.substr(half)}));
    const std::string no_match = "The download does not match its signature. It was not installed.";

    // Each route is checked with both signature forms that sign() makes; the trace names them
    // legacy and prehashed.
    for (bool legacy : {false, true}) {
        const std::string signature = key_->sign(big, legacy);
        struct Case {
            const char* path;
            std::string signature;
            std::optional<std::string> error;
        };
        const Case cases[] = {
            {"/big.exe", signature, std::nullopt},
            {"/chunked.exe", signature, std::nullopt},
            {"/changed.exe", signature, no_match},
            {"/short.exe", signature, no_match},
            {"/chunked-changed.exe", signature, no_match},
            {"/big.exe", "??", "The key or signature is not valid base64."},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.path) + (legacy ? " legacy" : " prehashed"));
            test::StageLog log;
            const auto result = block_on(
                download_installer(ReleaseInfo{"1.4.0", server.url(c.path), c.signature}, "brell",
                                   key_->public_key_text(), log.reporter(), options_));
            // Every case, passing or failing, ends its reports with Verifying, so the verdict is
            // given only after the whole body arrived.
            ASSERT_FALSE(log.stages().empty());
            EXPECT_EQ(log.stages().back(), InstallStage(Verifying{}));
            if (!c.error) {
                ASSERT_TRUE(result.has_value()) << result.error();
                // Compared with == inside EXPECT_TRUE, so a mismatch does not print both
                // multi-megabyte strings.
                EXPECT_TRUE(test::read_file_bytes(file()) == big);
            } else {
                ASSERT_FALSE(result.has_value());
                EXPECT_EQ(result.error(), *c.error);
                EXPECT_FALSE(exists(file()));
            }
        }
    }
}

TEST_F(Download, StatusesOutsideSuccessLeaveNothing) {
    test::ScriptedServer server;
    server.on("/404", respond(404, "gone"));
    server.on("/599", respond(599));
    server.on("/302-without-location", respond(302));
    // Each status gets its reason phrase in the text; 599 has none, so it shows <unknown status
    // code>, and a 302 without Location is not followed but fails like any other status.
    const std::pair<const char*, const char*> cases[] = {
        {"/404", "Download failed (404 Not Found)."},
        {"/599", "Download failed (599 <unknown status code>)."},
        {"/302-without-location", "Download failed (302 Found)."},
    };
    for (const auto& [path, text] : cases) {
        const auto result = download(server.url(path));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), text);
    }
    // None of the three status failures sent a report or made the download folder, even though all
    // three share log_.
    EXPECT_TRUE(stages().empty());
    EXPECT_FALSE(exists(folder()));
}

TEST_F(Download, AVersionThatLeadsElsewhereIsRefusedBeforeAnyRequest) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    // These versions would put a parent step with either separator, an absolute path, or an
    // embedded NUL into the file name; the length-5 constructor keeps the NUL and the x after it.
    for (const std::string& version :
         std::vector<std::string>{"2.0/../x", "2.0\\..\\x", "/abs", std::string("2.0\0x", 5)}) {
        const auto result = download(server.url("/brell.exe"), version);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(),
                  "The release feed names a version that cannot be part of a file name.");
    }
    // The refusal comes before any connection, report or folder: the server accepted nothing.
    EXPECT_EQ(server.connections_accepted(), 0u);
    EXPECT_TRUE(stages().empty());
    EXPECT_FALSE(exists(folder()));
}

// The leftover file is twice the installer's size, so a write that kept the old tail would leave a
// longer file and fail the comparison.
TEST_F(Download, APartialFileOfAnEarlierRunIsWrittenAfresh) {
    ASSERT_EQ(make_folder(), 0);
    test::write_file_bytes(file(), std::string(kInstaller.size() * 2, 'x'));
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    ASSERT_TRUE(download(server.url("/brell.exe")).has_value());
    EXPECT_EQ(test::read_file_bytes(file()), kInstaller);
}

// The server announces 200,000 bytes but closes after 5000. The failure comes before verification,
// so every report is a Downloading one and the 5000 bytes stay on disk.
TEST_F(Download, AConnectionThatBreaksMidBodyLeavesThePartialFile) {
    test::ScriptedServer server;
    server.on("/broken.exe", test::break_off(kSize, kInstaller.substr(0, 5000)));
    const auto result = download(server.url("/broken.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Download failed: error decoding response body");
    ASSERT_FALSE(stages().empty());
    EXPECT_EQ(stages().front(), InstallStage(Downloading{0, kSize}));
    for (const auto& stage : stages()) EXPECT_TRUE(std::holds_alternative<Downloading>(stage));
    EXPECT_EQ(test::read_file_bytes(file()), kInstaller.substr(0, 5000));
}

TEST_F(Download, AStalledBodyFailsAfterTheStallLimit) {
    // Lowered to 1 second before download() is called, since each call passes options_ as it then
    // stands.
    options_.download_stall_limit = std::chrono::seconds(1);
    test::ScriptedServer server;
    // Headers announce kSize and then no body bytes come, so only the opening report is sent; the
    // file, already created, is left in place.
    server.on("/stalled.exe", test::headers_then_stall(200, kSize));
    const auto result = download(server.url("/stalled.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Download failed: error decoding response body");
    EXPECT_EQ(stages(), (std::vector<InstallStage>{Downloading{0, kSize}}));
    EXPECT_TRUE(exists(file()));
}

TEST_F(Download, ASilentServerFailsAfterTheStallLimit) {
    options_.download_stall_limit = std::chrono::seconds(1);
    test::ScriptedServer server;
    // The server accepts the connection but never answers, so the failure is in sending the
    // request, before any headers. No report is made and no folder is created.
    server.accept_silently();
    const auto result = download(server.url("/silent.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "Download failed: error sending request for url (" + server.url("/silent.exe") + ")");
    EXPECT_TRUE(stages().empty());
    EXPECT_FALSE(exists(folder()));
}

TEST_F(Download, AnInstallerTooLargeToHoldIsRefusedBeforeAnythingIsWritten) {
    test::ScriptedServer server;
    // One byte more than kMaxInstallerBytes, announced only in the headers. The size is refused
    // right after the opening report, before the folder exists, so nothing is written; the text
    // carries the announced count.
    const std::uint64_t huge = kMaxInstallerBytes + 1;
    server.on("/huge.exe", test::headers_then_stall(200, huge));
    const auto result = download(server.url("/huge.exe"));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "The installer is too large to download: 4294967297 bytes do not fit in memory.");
    EXPECT_EQ(stages(), (std::vector<InstallStage>{Downloading{0, huge}}));
    EXPECT_FALSE(exists(folder()));
}

// Each address fails inside the HTTP client before any report: the client builds no ftp request,
// the second string is no URL, and sending to port 1 on loopback fails.
TEST_F(Download, AddressesTheClientCannotUse) {
    const std::pair<std::string, std::string> cases[] = {
        {"ftp://127.0.0.1/brell.exe",
         "Download failed: builder error for url (ftp://127.0.0.1/brell.exe)"},
        {"not an address", "Download failed: builder error"},
        {"https://127.0.0.1:1/brell.exe",
         "Download failed: error sending request for url (https://127.0.0.1:1/brell.exe)"},
    };
    for (const auto& [url, text] : cases) {
        const auto result = download(url);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), text);
    }
    EXPECT_TRUE(stages().empty());
}

// The download address itself is not guarded, but its redirects are.
TEST_F(Download, RedirectsPassTheGuardButTheAddressDoesNot) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    server.on("/latest", test::redirect(302, "http://0.0.0.0:" + std::to_string(server.port()) +
                                                 "/brell.exe"));
    server.on("/elsewhere", test::redirect(307, "https://cdn.blocked.example/brell.exe"));
    test::set_allow_policy([](std::string_view host) { return host != "cdn.blocked.example"; });

    const std::size_t before = test::connection_log().size();
    const auto direct = download("http://0.0.0.0:" + std::to_string(server.port()) + "/brell.exe");
    ASSERT_TRUE(direct.has_value()) << direct.error();
    EXPECT_EQ(test::connection_log().size(), before);

    const auto redirected = download(server.url("/latest"));
    ASSERT_TRUE(redirected.has_value()) << redirected.error();
    EXPECT_EQ(test::connection_log().back().host, "0.0.0.0");

    // The 307 target is the host the policy refuses, so the redirect is not followed and the error
    // names the address that redirected.
    const auto refused = download(server.url("/elsewhere"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Download failed: error following redirect for url (" +
                                   server.url("/elsewhere") + ")");
}

TEST_F(Download, FolderAndFileFailures) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));

    // The download folder's place is taken by a file.
    ASSERT_EQ(::mkdir(program_folder().c_str(), 0700), 0);
    // A regular file at the download folder's path fails the folder check after the opening
    // report, with the same text as a folder others may reach.
    test::write_file_bytes(folder(), "not a folder");
    const auto no_folder = download(server.url("/brell.exe"));
    ASSERT_FALSE(no_folder.has_value());
    EXPECT_EQ(no_folder.error(), "The folder " + folder() +
                                     " is not one that only this user can reach, so the program "
                                     "does not use it.");
    EXPECT_EQ(stages(), (std::vector<InstallStage>{Downloading{0, kSize}}));
    ASSERT_EQ(::unlink(folder().c_str()), 0);

    // The file's place is taken by a folder.
    ASSERT_EQ(make_folder(), 0);
    // A directory at the file's path makes opening it for writing fail with EISDIR.
    ASSERT_EQ(::mkdir(file().c_str(), 0700), 0);
    const auto no_file = download(server.url("/brell.exe"));
    ASSERT_FALSE(no_file.has_value());
    EXPECT_EQ(no_file.error(),
              "Could not save the download: " + platform::system_error_text(EISDIR));
    ASSERT_EQ(::rmdir(file().c_str()), 0);

    // Writes fail: files may not grow past a few bytes.
    auto old_signal = ::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ is ignored just above so that going past RLIMIT_FSIZE makes write fail with EFBIG
    // instead of killing the test process. Both are restored right after the download, before any
    // ASSERT can return early.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    rlimit small = old_limit;
    // 1000 bytes, far below the 200,000-byte installer, so a write fails partway through.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const auto full = download(server.url("/brell.exe"));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_signal);
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error(), "Could not save the download: " + platform::system_error_text(EFBIG));
}

// What another program leaves in the download's way is never written through or used.
TEST_F(Download, PlantedLinksAndForeignFoldersAreNotFollowed) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    const std::string victim = temp_ / "victim";
    test::write_file_bytes(victim, "the user's own file");

    // A link in the file's place.
    ASSERT_EQ(make_folder(), 0);
    // The file's name is a symlink to the user's file. Opening it fails with ELOOP instead of
    // writing through it, and the target keeps its content.
    ASSERT_EQ(::symlink(victim.c_str(), file().c_str()), 0);
    const auto linked_file = download(server.url("/brell.exe"));
    ASSERT_FALSE(linked_file.has_value());
    EXPECT_EQ(linked_file.error(),
              "Could not save the download: " + platform::system_error_text(ELOOP));
    EXPECT_EQ(test::read_file_bytes(victim), "the user's own file");
    ASSERT_EQ(::unlink(file().c_str()), 0);
    // The folder is emptied and removed so that the next case can put a symlink at its path.
    ASSERT_EQ(::rmdir(folder().c_str()), 0);

    // A link in the folder's place, and a folder others may enter.
    const std::string elsewhere = temp_ / "elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    // The download folder is a symlink to a 0700 folder the user owns; it is refused all the same.
    ASSERT_EQ(::symlink(elsewhere.c_str(), folder().c_str()), 0);
    const auto linked_folder = download(server.url("/brell.exe"));
    // Both folder cases are downloaded before either is checked, so the link is replaced by a real
    // folder here, between the two downloads.
    ASSERT_EQ(::unlink(folder().c_str()), 0);
    ASSERT_EQ(make_folder(), 0);
    // A real folder that others may enter, mode 0777, gets the same refusal text as the link.
    ASSERT_EQ(::chmod(folder().c_str(), 0777), 0);
    const auto open_folder = download(server.url("/brell.exe"));
    for (const auto& refused : {linked_folder, open_folder}) {
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "The folder " + folder() +
                                       " is not one that only this user can reach, so the "
                                       "program does not use it.");
    }
    // Nothing was written through the link into the folder it pointed at.
    EXPECT_FALSE(exists(elsewhere + "/brell-1.4.0-setup.exe"));
    EXPECT_FALSE(exists(file()));
}

// The download folder swapped, after the download, for a link to a folder of the user's own (as
// another user who may write a folder above it could): the download's removal is made through
// the folder the file was made in, and the user's file of the same name stays.
TEST_F(Download, TheRemovalFollowsNoLinkPutInTheFoldersPlace) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    // The install handle is kept so that remove_file can be called after the folder has been
    // swapped.
    auto installer =
        block_on(download_installer(ReleaseInfo{"1.4.0", server.url("/brell.exe"), *signature_},
                                    "brell", key_->public_key_text(), log_.reporter(), options_));
    ASSERT_TRUE(installer.has_value()) << installer.error();
    const std::string victim = temp_ / "victim", moved = temp_ / "moved";
    ASSERT_EQ(::mkdir(victim.c_str(), 0700), 0);
    test::write_file_bytes(victim + "/brell-1.4.0-setup.exe", "the user's own file");
    // The real download folder is moved aside and a link to the victim folder is put in its place.
    ASSERT_EQ(::rename(folder().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), folder().c_str()), 0);

    // remove_file succeeds and deletes the file in the moved folder, the one it was created in,
    // while the same-named file reached through the link stays.
    EXPECT_TRUE(installer->remove_file());
    EXPECT_EQ(test::read_file_bytes(victim + "/brell-1.4.0-setup.exe"), "the user's own file");
    EXPECT_FALSE(exists(moved + "/brell-1.4.0-setup.exe"));
}

// The folder is made for the user alone, on disk in the cache folder (else HOME's), never in the
// session's small in-memory runtime folder.
TEST_F(Download, TheFolderIsTheUsersOwn) {
    // Points at a path that does not exist; the last check shows the download never created it.
    test::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", temp_ / "run");
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    ASSERT_EQ(download(server.url("/brell.exe")), file());
    // Both folders the download made must belong to the effective user with mode exactly 0700;
    // lstat makes a link fail instead of reporting the folder it points at.
    for (const std::string& made : {program_folder(), folder()}) {
        struct stat st {};
        ASSERT_EQ(::lstat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
    }

    // With XDG_CACHE_HOME unset, the cache folder falls back to HOME/.cache, as the expected path
    // shows.
    test::ScopedEnv no_cache("XDG_CACHE_HOME", std::nullopt);
    test::ScopedEnv home("HOME", temp_ / "home");
    EXPECT_EQ(download(server.url("/brell.exe")),
              temp_ / "home/.cache/tovarine-setup/downloads/brell-1.4.0-setup.exe");
    EXPECT_FALSE(exists(temp_ / "run"));
}

// A FIFO at the download's name fails the download at once; it is neither waited on nor written.
TEST_F(Download, AFifoInTheFilesPlaceIsRefusedAtOnce) {
    test::ScriptedServer server;
    server.on("/brell.exe", respond(200, kInstaller));
    ASSERT_EQ(make_folder(), 0);
    // A FIFO opened for writing blocks until a reader appears, so the download must not wait on
    // it.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    auto outcome =
        std::async(std::launch::async, [&] { return download(server.url("/brell.exe")); });
    // After 20 seconds the download counts as stuck.
    if (outcome.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Something reads the FIFO to its end, so that the test fails rather than hangs.
        std::thread drain([&] {
            // Opening for reading releases a writer blocked on the FIFO, and reading to the end
            // lets the download finish so that its future can be collected.
            const int fd = ::open(file().c_str(), O_RDONLY);
            char buffer[65536];
            while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) {
            }
            if (fd >= 0) ::close(fd);
        });
        (void)outcome.get();
        drain.join();
        FAIL() << "the download waited for a reader of the FIFO";
    }
    const auto refused = outcome.get();
    ASSERT_FALSE(refused.has_value());
    // The text names a path that is there but is not a regular file, in place of a system error
    // text.
    EXPECT_EQ(refused.error(),
              "Could not save the download: " + std::string(platform::not_a_file_text));
}

}  // namespace
}  // namespace tovarine::engine
