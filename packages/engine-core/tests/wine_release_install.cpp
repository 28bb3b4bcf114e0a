// install_latest end to end under Wine: the local release service on Linux serves the feed and the
// Windows demo installer signed with the dev key; the installer runs silently, writes the real
// registry of this Wine prefix, and the product is found again with its version.

#include "engine/install_flow.hpp"
#include "engine/paths.hpp"
#include "engine/product.hpp"
#include "platform/registry.hpp"
#include "sandbox.hpp"
#include "support/windows/servers.hpp"

namespace tovarine::engine {
namespace {

using testing::servers;

// USERPROFILE and TMP/TEMP point inside temp, so both the saved location and the download stay
// there; the demo variables are unset and the uninstall entry is removed before and after, because
// the installer writes the prefix's real registry.
class WineInstall : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("USERPROFILE", temp / "home");
        env.set("TMP", temp / "tmp");
        env.set("TEMP", temp / "tmp");
        ASSERT_TRUE(platform::create_folders(temp / "home"));
        ASSERT_TRUE(platform::create_folders(temp / "tmp"));
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy", "TOVARINE_DEMO_RECORD",
              "TOVARINE_DEMO_SLEEP_MS", "TOVARINE_DEMO_EXIT_CODE", "TOVARINE_DEMO_SKIP_ENTRY",
              "TOVARINE_DEMO_VERSION", "TOVARINE_DEMO_NO_VERSION"}) {
            env.unset(name);
        }
        (void)platform::remove_uninstall_entry(product_display_name);
        // The root is saved before installing, so the product lands under root\Apps\Tovarine
        // Brell.
        ASSERT_TRUE(save_location(std::string_view(root)));
        // The mode file is read by the release service; it is set back to "normal" in both setup
        // and teardown so a test that fails cannot leave another mode for the next one.
        set_mode("normal");
    }
    void TearDown() override {
        set_mode("normal");
        (void)platform::remove_uninstall_entry(product_display_name);
    }
    static void set_mode(std::string_view mode) {
        ASSERT_TRUE(platform::write_file(servers().release_mode_file, mode));
    }
    // The answer is the installed version or the flow's error text.
    Result<std::string> install() {
        ReleaseSource source{servers().release_feed(), servers().public_key};
        return block_on(install_latest(std::move(source), record.reporter()));
    }

    testing::TempFolder temp;
    testing::EnvGuard env;
    testing::StageRecord record;
    const std::string root = temp / "Tovarine";
    const std::string download = temp / "tmp\\tovarine-setup\\brell-1.0.0-setup.exe";
};

TEST_F(WineInstall, InstallsTheDemoProductAndAnswersItsVersion) {
    auto version = install();
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, "1.0.0");

    auto product = find_installed(product_display_name, product_program_name);
    ASSERT_TRUE(product);
    EXPECT_EQ(product->folder, root + "\\Apps\\Tovarine Brell");
    EXPECT_TRUE(platform::is_file(product->program_file));
    // After a good install the downloaded installer is gone.
    EXPECT_FALSE(platform::is_file(download));

    const auto stages = record.stages();
    const std::string seen = testing::describe(stages);
    ASSERT_GE(stages.size(), 4u) << seen;
    // Verifying and then Installing close the reports.
    EXPECT_EQ(stages[stages.size() - 2], InstallStage(Verifying{})) << seen;
    EXPECT_EQ(stages.back(), InstallStage(Installing{})) << seen;
}

// With a bad signature nothing is installed, the download is removed, and Verifying is the last
// report, with no Installing.
TEST_F(WineInstall, ABadSignatureInstallsNothing) {
    set_mode("bad-signature");
    auto version = install();
    ASSERT_FALSE(version.has_value());
    EXPECT_EQ(version.error(), "The download does not match its signature. It was not installed.");
    EXPECT_FALSE(find_installed(product_display_name, product_program_name));
    EXPECT_FALSE(platform::is_file(download));
    ASSERT_FALSE(record.stages().empty());
    EXPECT_EQ(record.stages().back(), InstallStage(Verifying{}));
}

}  // namespace
}  // namespace tovarine::engine
