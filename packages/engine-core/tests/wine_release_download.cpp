// The installer download under Wine against the scripted HTTPS server on Linux: the file in the
// temporary folder, the progress reports in order, and a body that stops arriving.

#include "engine/download.hpp"
#include "sandbox.hpp"
#include "support/windows/servers.hpp"

namespace tovarine::engine {
namespace {

using testing::servers;

// TMP and TEMP point at the test's own folder so the installer lands at file, and the proxy
// variables are unset so requests go straight to the scripted server.
class WineDownload : public ::testing::Test {
  protected:
    void SetUp() override {
        env.set("TMP", temp.path());
        env.set("TEMP", temp.path());
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
            env.unset(name);
        }
    }
    // The release points at a path on the scripted server, with its prehashed signature, and
    // block_on waits for the download; the answer is the written program's path or the download's
    // error.
    Result<std::string> download(const std::string& path) {
        ReleaseInfo release{"1.2.3", servers().scripted(path), servers().prehashed_signature};
        auto held = block_on(download_installer(std::move(release), "brell", servers().public_key,
                                                record.reporter(), options));
        if (!held) return fail(std::move(held.error()));
        return held->program.path();
    }

    ReleaseOptions options;
    testing::TempFolder temp;
    testing::EnvGuard env;
    testing::StageRecord record;
    // The folder name and the file name come from the "brell" product and the "1.2.3" release.
    const std::string file = temp / "tovarine-setup\\brell-1.2.3-setup.exe";
};

TEST_F(WineDownload, WritesTheFileAndReportsProgress) {
    auto path = download("/installer/slow");
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, file);
    const auto payload = platform::read_file(servers().payload_file);
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(platform::read_file(file).value(), *payload);

    // 0 of total first, then reports as the pieces arrive 300 ms apart, total of total, Verifying.
    const std::uint64_t total = payload->size();
    const auto stages = record.stages();
    const std::string seen = testing::describe(stages);
    ASSERT_GE(stages.size(), 4u) << seen;
    EXPECT_EQ(stages.front(), InstallStage(Downloading{0, total})) << seen;
    EXPECT_EQ(stages[stages.size() - 2], InstallStage(Downloading{total, total})) << seen;
    EXPECT_EQ(stages.back(), InstallStage(Verifying{})) << seen;
    // Only the middle reports are checked, from the second up to the one before total of total:
    // with 6 stages, i runs 1 to 3, and each must rise above the one before it while staying below
    // total.
    std::uint64_t last = 0;
    for (std::size_t i = 1; i + 2 < stages.size(); ++i) {
        const auto* d = std::get_if<Downloading>(&stages[i]);
        ASSERT_NE(d, nullptr) << seen;
        EXPECT_GT(d->received, last) << seen;
        EXPECT_LT(d->received, total) << seen;
        EXPECT_EQ(d->total, total) << seen;
        last = d->received;
    }
    // Last stays 0 only when there was no middle report.
    EXPECT_GT(last, 0u) << "no report while the body arrived: " << seen;
}

TEST_F(WineDownload, ABodyThatStopsArrivingFailsAndLeavesThePartialFile) {
    // Two seconds without new bytes ends the download, so the stalled body fails quickly.
    options.download_stall_limit = std::chrono::seconds(2);
    auto path = download("/installer/stall");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), "Download failed: error decoding response body");
    EXPECT_TRUE(platform::is_file(file));
    const auto stages = record.stages();
    ASSERT_FALSE(stages.empty());
    // The first report still gives 0 of the full payload size, as the server announced.
    EXPECT_EQ(stages.front(), InstallStage(Downloading{
                                  0, platform::read_file(servers().payload_file).value().size()}));
}

}  // namespace
}  // namespace tovarine::engine
