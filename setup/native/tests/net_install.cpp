// A real install through the commands: the local release service serves the feed and the signed
// demo installer over HTTPS; install_brell downloads, verifies and runs it, and the page hears
// every stage as a "setup:stage" event. Then the product is there for brell_state, places and
// open_brell.

#include <gtest/gtest.h>

#include "engine/paths.hpp"
#include "install_command.hpp"
#include "platform/files.hpp"
#include "release_source.hpp"
#include "support/command_shell.hpp"

namespace tovarine::setup {
namespace {

using nlohmann::json;
using test::ok;
using test::rejected;

class RealInstall : public test::CommandTest {
  protected:
    void SetUp() override {
        test::CommandTest::SetUp();
        ASSERT_TRUE(platform::create_folders(temp / "service"));
        service.emplace(temp / "service");
        ASSERT_TRUE(service->started()) << "the local release service did not start";
        // The feed of this test's service, signed with the key this program was built with.
        source = {service->feed_address(), built_in_release_source().public_key};
        env.set("XDG_DATA_HOME", temp / "data");
        installer_size = platform::read_file(test::dev_release_folder() + "/brell-setup.exe",
                                             testing::whole_program)
                             .value_or("")
                             .size();
        ASSERT_GT(installer_size, 0u);
    }

    json install(const json& args) { return call("install_brell", args, std::chrono::minutes(3)); }

    // The payloads of one install that went through the signature check: downloading events from
    // 0 to the whole size, then verifying; the installing event follows when the signature held.
    void expect_download_then_verify(const std::vector<std::string>& payloads, std::size_t tail) {
        ASSERT_GE(payloads.size(), 2 + tail);
        const std::string total = std::to_string(installer_size);
        EXPECT_EQ(payloads.front(),
                  R"({"received":0,"stage":"downloading","total":)" + total + "}");
        const std::size_t last = payloads.size() - 1 - tail;
        EXPECT_EQ(payloads[last - 1],
                  R"({"received":)" + total + R"(,"stage":"downloading","total":)" + total + "}");
        EXPECT_EQ(payloads[last], R"({"stage":"verifying"})");
        std::uint64_t before = 0;
        for (std::size_t i = 0; i + 1 < last; ++i) {
            const json event = json::parse(payloads[i]);
            EXPECT_EQ(event["stage"], "downloading");
            EXPECT_EQ(event["total"], installer_size);
            EXPECT_GE(event["received"].get<std::uint64_t>(), before);
            before = event["received"].get<std::uint64_t>();
        }
    }

    std::optional<test::ReleaseService> service;
    std::size_t installer_size = 0;
};

TEST_F(RealInstall, FirstInstallUnderANewRootThenOpen) {
    listen_to_stages();
    const std::string root = temp / "Tovarine Root";
    EXPECT_EQ(install({{"root", root}}), ok("1.0.0"));

    const auto payloads = stage_payloads();
    expect_download_then_verify(payloads, 1);
    EXPECT_EQ(payloads.back(), R"({"stage":"installing"})");

    const std::string folder = root + "/Apps/Tovarine Brell";
    EXPECT_TRUE(platform::is_file(folder + "/tovarine-brell.exe"));
    EXPECT_EQ(engine::saved_root(), root);
    // The download is gone.
    EXPECT_FALSE(
        platform::is_file(home + "/.cache/tovarine-setup/downloads/brell-1.0.0-setup.exe"));

    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":true,"version":"1.0.0"}})");
    const json places = call("places");
    EXPECT_EQ(places["value"]["root"], root);
    EXPECT_EQ(places["value"]["brellDir"], folder);

    env.set("TOVARINE_DEMO_PRODUCT_MARKER", temp / "started");
    EXPECT_EQ(call("open_brell"), ok(nullptr));
    EXPECT_EQ(fake->quit_code(), 0);
    auto started = test::wait_for_file(temp / "started");
    ASSERT_TRUE(started.has_value()) << "the demo product never started";
}

TEST_F(RealInstall, RepairKeepsTheProductWhereItIs) {
    const std::string first = temp / "First";
    ASSERT_EQ(install({{"root", first}}), ok("1.0.0"));
    // A repair with another root: the product is installed, so the root is ignored.
    env.set("TOVARINE_DEMO_RECORD", temp / "installer-args");
    listen_to_stages();
    EXPECT_EQ(install({{"root", temp / "Second"}}), ok("1.0.0"));
    EXPECT_EQ(engine::saved_root(), first);
    auto args = test::wait_for_file(temp / "installer-args");
    ASSERT_TRUE(args.has_value());
    EXPECT_NE(args->find("/D=" + first + "/Apps/Tovarine Brell"), std::string::npos) << *args;
    EXPECT_FALSE(platform::is_folder(temp / "Second"));
    EXPECT_EQ(stage_payloads().back(), R"({"stage":"installing"})");
}

TEST_F(RealInstall, ASecondInstallWhileOneRunsIsRefused) {
    // The first install's installer takes its time; meanwhile the page asks again.
    env.set("TOVARINE_DEMO_SLEEP_MS", "2000");
    const std::string root = temp / "Root";
    const auto first = start_call("install_brell", {{"root", root}});
    const json refused = rejected(std::string(install_running_text));
    EXPECT_EQ(install({{"root", temp / "Other"}}), refused);
    EXPECT_EQ(install({{"root", nullptr}}), refused);
    EXPECT_FALSE(platform::is_folder(temp / "Other"));

    EXPECT_EQ(answer_of(first, std::chrono::minutes(3)), ok("1.0.0"));
    EXPECT_EQ(engine::saved_root(), root);
    // Once the first has answered, the next install runs.
    env.unset("TOVARINE_DEMO_SLEEP_MS");
    EXPECT_EQ(install({{"root", nullptr}}), ok("1.0.0"));
}

TEST_F(RealInstall, FailuresReachThePageUnchanged) {
    listen_to_stages();
    service->set_mode("no-release");
    EXPECT_EQ(install({{"root", nullptr}}), rejected("Tovarine Brell has no release yet."));
    EXPECT_TRUE(stage_payloads().empty());

    service->set_mode("status:503");
    EXPECT_EQ(install({{"root", nullptr}}),
              rejected("The release feed answered 503 Service Unavailable."));
    EXPECT_TRUE(stage_payloads().empty());

    service->set_mode("bad-signature");
    EXPECT_EQ(install({{"root", nullptr}}),
              rejected("The download does not match its signature. It was not installed."));
    expect_download_then_verify(stage_payloads(), 0);
    EXPECT_EQ(call_text("brell_state"),
              R"({"ok":true,"value":{"installed":false,"version":null}})");

    // Fixed service, second try: installed where the installer chooses (no root saved).
    service->set_mode("normal");
    const std::size_t before = stage_payloads().size();
    EXPECT_EQ(install({{"root", nullptr}}), ok("1.0.0"));
    EXPECT_GT(stage_payloads().size(), before + 3);
    EXPECT_TRUE(platform::is_file(temp / "data/Tovarine Brell/tovarine-brell.exe"));

    // The installer's own failure.
    env.set("TOVARINE_DEMO_EXIT_CODE", "2");
    EXPECT_EQ(install({{"root", nullptr}}), rejected("The installer stopped with code 2."));
}

}  // namespace
}  // namespace tovarine::setup
