// The notices file of open_notices on Windows (under Wine): written into the temporary folder the
// system names, whole, with the bytes made at build time (line feeds only, UTF-8).

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "notices_file.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tovarine::setup {
namespace {

// The build's text file, named by its Linux path, which Wine shows on drive Z:.
std::string build_notices_file() {
    std::string path = TOVARINE_NOTICES_TEXT_FILE;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return "Z:" + path;
}

class NoticesFile : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_tmp = platform::env_var("TMP");
        std::random_device random;
        // A folder name beyond ASCII, with a blank: the path goes through the wide-character calls.
        folder = platform::native_path::join(platform::temp_folder(),
                                             "Tovarine Tëmp " + std::to_string(random()));
        ASSERT_TRUE(platform::create_folders(folder));
        // The temporary folder follows TMP first (GetTempPath2W and GetTempPathW alike).
        ASSERT_TRUE(platform::set_env_var("TMP", folder));
    }
    void TearDown() override {
        (void)platform::remove_file(folder + "\\Tovarine Setup THIRD_PARTY_NOTICES.txt");
        if (saved_tmp) {
            (void)platform::set_env_var("TMP", *saved_tmp);
        } else {
            (void)platform::unset_env_var("TMP");
        }
    }
    std::optional<std::string> saved_tmp;
    std::string folder;
};

TEST_F(NoticesFile, WrittenWholeIntoTheTemporaryFolder) {
    const std::string expected = folder + "\\Tovarine Setup THIRD_PARTY_NOTICES.txt";
    EXPECT_EQ(notices_file_path(), expected);

    // A longer file from before is replaced whole.
    ASSERT_TRUE(platform::write_file(expected, std::string(notices_text().size() + 4096, 'x')));
    for (int round = 0; round < 2; ++round) {
        auto written = write_notices_file();
        ASSERT_TRUE(written.has_value()) << written.error();
        EXPECT_EQ(*written, expected);
        auto bytes = platform::read_file(expected);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, notices_text());
    }

    // The bytes are the build's text as it was made: line feeds without carriage returns.
    auto made = platform::read_file(build_notices_file());
    ASSERT_TRUE(made.has_value()) << build_notices_file() << ": " << made.error();
    EXPECT_EQ(notices_text(), *made);
    EXPECT_EQ(made->find('\r'), std::string::npos);
    EXPECT_TRUE(made->starts_with("Tovarine Setup: third-party notices\n\n"));
    EXPECT_TRUE(made->ends_with("\n"));
}

TEST_F(NoticesFile, AWriteThatFailsAnswersTheSystemText) {
    // The temporary folder is a file: nothing can be written below it.
    const std::string file = folder + "\\not-a-folder";
    ASSERT_TRUE(platform::write_file(file, ""));
    ASSERT_TRUE(platform::set_env_var("TMP", file));
    auto written = write_notices_file();
    ASSERT_FALSE(written.has_value());
    EXPECT_TRUE(written.error().ends_with(")"));
    EXPECT_NE(written.error().find(" (os error "), std::string::npos) << written.error();
}

TEST_F(NoticesFile, ATemporaryFolderLongerThanMaxPathIsUsedWhole) {
    std::string longer = folder;
    while (longer.size() <= 300) longer += "\\a folder with a rather long name";
    ASSERT_TRUE(platform::create_folders(longer));
    ASSERT_TRUE(platform::set_env_var("TMP", longer));
    const std::string expected = longer + "\\Tovarine Setup THIRD_PARTY_NOTICES.txt";
    auto written = write_notices_file();
    if (written) {
        // Windows names the whole folder, and the file goes there.
        EXPECT_EQ(*written, expected);
        EXPECT_EQ(platform::read_file(expected).value_or(""), notices_text());
        EXPECT_TRUE(platform::remove_file(expected));
    } else {
        // Wine 8 names no temporary folder longer than MAX_PATH: the call fails, it does not
        // write elsewhere.
        EXPECT_EQ(written.error(), "The system did not name its temporary folder.");
        EXPECT_FALSE(platform::is_file(expected));
    }
    // Nothing landed in the current folder.
    EXPECT_FALSE(platform::is_file("Tovarine Setup THIRD_PARTY_NOTICES.txt"));
}

}  // namespace
}  // namespace tovarine::setup
