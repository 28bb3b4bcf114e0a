// The whole install flow against the scripted local server and the real demo installer: the
// folder the installer is given, its exit code, the final lookup, the reports in order and what
// stays on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "engine/install_flow.hpp"
#include "engine/paths.hpp"
#include "engine/product.hpp"
#include "platform/registry.hpp"
#include "support/linux/net_support.hpp"
#include "support/linux/test_server.hpp"

namespace tovarine::engine {
namespace {

using test::exists;

const char* const kFeedPath = "/apps/brell/stable/latest.json";
const char* const kInstallerPath = "/downloads/brell-setup.exe";

std::string demo_installer() {
    const char* dir = std::getenv("TOVARINE_BINARY_DIR");
    return std::string(dir ? dir : ".") + "/tools/demo-installer/tovarine-demo-installer";
}

class InstallFlow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        key_ = new test::MinisignKey;
        installer_ = new std::string(test::read_file_bytes(demo_installer()));
        signature_ = new std::string(key_->sign(*installer_));
        // Made once per process under the temporary folder: before the tests point TMPDIR into
        // folders of their own that end with each test.
        (void)test::test_certificates();
    }
    static void TearDownTestSuite() {
        delete key_;
        delete installer_;
        delete signature_;
    }

    void SetUp() override {
        ASSERT_FALSE(installer_->empty())
            << "the demo installer is not built: " << demo_installer();
        serve_release(*signature_);
        server_.on(kInstallerPath, test::respond(200, *installer_));
        // Nothing saved and nothing installed unless a test says so.
        ASSERT_TRUE(save_location(std::nullopt));
    }

    void serve_release(const std::string& signature) {
        nlohmann::json feed = {
            {"version", "v1.0.0"},
            {"platforms",
             {{"windows-x86_64-nsis",
               {{"url", server_.url(kInstallerPath)}, {"signature", signature}}}}}};
        server_.on(kFeedPath,
                   test::respond(200, feed.dump(), {{"Content-Type", "application/json"}}));
    }

    Result<std::string> install() { return install_with(log_.reporter()); }
    Result<std::string> install_with(StageReporter reporter) {
        ReleaseSource source{server_.url(kFeedPath), key_->public_key_text(),
                             test::trusting_test_ca()};
        return block_on(install_latest(std::move(source), std::move(reporter)));
    }

    // What the demo installer was called with, one argument per line; empty when it never ran.
    std::string installer_arguments() const {
        return exists(record_file()) ? test::read_file_bytes(record_file()) : std::string();
    }
    std::string record_file() const { return temp_ / "installer-arguments"; }
    std::string download_file() const {
        return temp_ / "home/.cache/tovarine-setup/downloads/brell-1.0.0-setup.exe";
    }
    std::string default_folder() const { return temp_ / "data/Tovarine Brell"; }

    static test::MinisignKey* key_;
    static std::string* installer_;
    static std::string* signature_;

    test::NoProxyEnvironment no_proxy_;
    test::TempFolder temp_;
    // TMPDIR must name a folder that exists: the test's own helpers make their folders there too.
    bool tmp_made_ = std::filesystem::create_directories(temp_ / "tmp");
    test::ScopedEnv home_{"HOME", temp_ / "home"};
    test::ScopedEnv profile_{"USERPROFILE", std::nullopt};
    test::ScopedEnv config_{"XDG_CONFIG_HOME", temp_ / "config"};
    test::ScopedEnv data_{"XDG_DATA_HOME", temp_ / "data"};
    test::ScopedEnv tmpdir_{"TMPDIR", temp_ / "tmp"};
    // As on a machine without a login session: the download goes to HOME's cache folder.
    test::ScopedEnv runtime_dir_{"XDG_RUNTIME_DIR", std::nullopt};
    test::ScopedEnv cache_home_{"XDG_CACHE_HOME", std::nullopt};
    test::ScopedEnv record_{"TOVARINE_DEMO_RECORD", record_file()};
    test::ScopedEnv exit_code_{"TOVARINE_DEMO_EXIT_CODE", std::nullopt};
    test::ScopedEnv skip_entry_{"TOVARINE_DEMO_SKIP_ENTRY", std::nullopt};
    test::ScopedEnv version_{"TOVARINE_DEMO_VERSION", std::nullopt};
    test::ScopedEnv no_version_{"TOVARINE_DEMO_NO_VERSION", std::nullopt};
    test::ScriptedServer server_{test::Tls::trusted};
    test::StageLog log_;
};

test::MinisignKey* InstallFlow::key_ = nullptr;
std::string* InstallFlow::installer_ = nullptr;
std::string* InstallFlow::signature_ = nullptr;

TEST_F(InstallFlow, AFirstInstallWithoutARootLetsTheInstallerChoose) {
    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "1.0.0");
    EXPECT_EQ(installer_arguments(), "/S\n");

    auto product = find_installed(product_display_name, product_program_name);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->folder, default_folder());
    EXPECT_FALSE(exists(download_file()));

    // Downloading 0 of n first, the last download report n of n, then Verifying and Installing.
    auto stages = log_.stages();
    ASSERT_GE(stages.size(), 4u) << test::describe(stages);
    const auto size = static_cast<std::uint64_t>(installer_->size());
    EXPECT_EQ(stages.front(), InstallStage(Downloading{0, size}));
    EXPECT_EQ(stages[stages.size() - 3], InstallStage(Downloading{size, size}));
    EXPECT_EQ(stages[stages.size() - 2], InstallStage(Verifying{}));
    EXPECT_EQ(stages.back(), InstallStage(Installing{}));
    EXPECT_TRUE(log_.all_on_worker_threads());
}

TEST_F(InstallFlow, TheSavedRootGivesTheProductsFolder) {
    const std::string root = temp_ / "Tovarine";
    ASSERT_TRUE(save_location(std::string_view(root)));

    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(installer_arguments(), "/S\n/D=" + root + "/Apps/Tovarine Brell\n");
    auto product = find_installed(product_display_name, product_program_name);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->folder, root + "/Apps/Tovarine Brell");
}

TEST_F(InstallFlow, ARepairReinstallsInPlaceWhateverRootIsSaved) {
    ASSERT_TRUE(install());
    ASSERT_TRUE(save_location(std::string_view(temp_ / "Elsewhere")));

    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(installer_arguments(), "/S\n/D=" + default_folder() + "\n");
}

TEST_F(InstallFlow, TheAnswerIsTheVersionTheEntryNames) {
    test::ScopedEnv version("TOVARINE_DEMO_VERSION", "1.0.0.1");
    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "1.0.0.1");
}

TEST_F(InstallFlow, AnEntryWithoutVersionAnswersTheEmptyText) {
    test::ScopedEnv no_version("TOVARINE_DEMO_NO_VERSION", "1");
    auto answer = install();
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "");
}

TEST_F(InstallFlow, InstallerOutcomes) {
    struct Case {
        const char* exit_code;
        const char* skip_entry;
        const char* text;
    };
    const Case cases[] = {
        {"2", nullptr, "The installer stopped with code 2."},
        {"0", "1", "Setup finished, but Tovarine Brell was not found."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        test::ScopedEnv exit_code(
            "TOVARINE_DEMO_EXIT_CODE",
            c.skip_entry ? std::nullopt : std::optional<std::string>(c.exit_code));
        test::ScopedEnv skip(
            "TOVARINE_DEMO_SKIP_ENTRY",
            c.skip_entry ? std::optional<std::string>(c.skip_entry) : std::nullopt);
        auto answer = install();
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.text);
        EXPECT_EQ(installer_arguments(), "/S\n");
        // The download is removed whatever the installer answered.
        EXPECT_FALSE(exists(download_file()));
        EXPECT_FALSE(find_installed(product_display_name, product_program_name));
    }
}

TEST_F(InstallFlow, ABadSignatureRemovesTheDownloadAndRunsNothing) {
    serve_release(key_->sign("other bytes"));
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "The download does not match its signature. It was not installed.");
    EXPECT_FALSE(exists(download_file()));
    EXPECT_FALSE(exists(record_file()));
    auto stages = log_.stages();
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.back(), InstallStage(Verifying{}));
}

TEST_F(InstallFlow, AFileSwappedAfterTheCheckIsNotWhatRuns) {
    // Once the check has passed (the flow reports Installing), another program puts a program of
    // its own in the download's place: what runs is still the checked installer.
    const std::string swapped = temp_ / "swapped-ran";
    auto reporter = [&](InstallStage stage) {
        if (!std::holds_alternative<Installing>(stage)) return;
        const std::string other = "#!/bin/sh\necho ran > '" + swapped + "'\n";
        test::write_file_bytes(download_file(), other);
        ASSERT_EQ(::chmod(download_file().c_str(), 0700), 0);
    };
    auto answer = install_with(reporter);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "1.0.0");
    EXPECT_EQ(installer_arguments(), "/S\n");
    EXPECT_FALSE(exists(swapped));
}

TEST_F(InstallFlow, NoReleaseYetSendsNoReport) {
    server_.on(kFeedPath, test::respond(404));
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Tovarine Brell has no release yet.");
    EXPECT_TRUE(log_.stages().empty());
    EXPECT_FALSE(exists(record_file()));
}

TEST_F(InstallFlow, AnInstallerThatCannotStartIsReported) {
    // A release whose "installer" is a text file: it downloads and verifies, but cannot be run.
    const std::string not_a_program = "this is not a program\n";
    server_.on(kInstallerPath, test::respond(200, not_a_program));
    serve_release(key_->sign(not_a_program));
    auto answer = install();
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with("Could not run the installer: ")) << answer.error();
    // The download stays on disk when the installer could not run.
    EXPECT_TRUE(exists(download_file()));
}

}  // namespace
}  // namespace tovarine::engine
