// The data folder, the location record and the install root on Windows' path rules.

#include "engine/paths.hpp"
#include "pipe_server.hpp"
#include "platform/files.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using testing::SandboxTest;

TEST(DataFolder, JoinsByTheWindowsRules) {
    struct Case {
        std::optional<std::string> userprofile, home;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Users\\zoe", "C:\\h", "C:\\Users\\zoe\\.tovarine"},
        {"C:\\Users\\zoe\\", std::nullopt, "C:\\Users\\zoe\\.tovarine"},
        {"C:/Users/zoe/", std::nullopt, "C:/Users/zoe/.tovarine"},
        {"C:", std::nullopt, "C:.tovarine"},
        {"", "C:\\h", ".tovarine"},
        {std::nullopt, "C:\\h", "C:\\h\\.tovarine"},
        {std::nullopt, std::nullopt, ".\\.tovarine"},
    };
    for (const Case& c : cases) {
        testing::EnvGuard env;
        c.userprofile ? env.set("USERPROFILE", *c.userprofile) : env.unset("USERPROFILE");
        c.home ? env.set("HOME", *c.home) : env.unset("HOME");
        EXPECT_EQ(data_folder(), c.expected) << c.userprofile.value_or("(unset)");
    }
}

TEST(LocationRecord, RootMustBeAbsoluteInTheWindowsSense) {
    struct Case {
        std::string root;
        std::optional<std::string> read;
    };
    const Case cases[] = {
        {"D:\\\\Tovarine", "D:\\Tovarine"},
        {"D:/Tovarine", "D:/Tovarine"},
        {"D:\\\\", "D:\\"},
        {"\\\\\\\\server\\\\share\\\\x", "\\\\server\\share\\x"},
        {"\\\\\\\\?\\\\C:\\\\x", "\\\\?\\C:\\x"},
        {"\\\\\\\\.\\\\D:\\\\x", "\\\\.\\D:\\x"},
        {"  D:\\\\Tovarine\\u00a0", "D:\\Tovarine"},
        {"D:", std::nullopt},
        {"D:Tovarine", std::nullopt},
        {"\\\\Tovarine", std::nullopt},
        {"Apps", std::nullopt},
        {"\\\\\\\\server", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_location_record("{\"root\": \"" + c.root + "\"}"), c.read) << c.root;
    }
}

class SavedRoot : public SandboxTest {
  protected:
    std::string record() const { return home + "\\.tovarine\\location.json"; }
};

TEST_F(SavedRoot, SavedRecordIsExactAndReadsBack) {
    RootCache cache;
    EXPECT_EQ(saved_root(cache), std::nullopt);
    ASSERT_TRUE(save_location(cache, "D:\\Tovarine"));
    EXPECT_EQ(platform::read_file(record()), "{\n  \"root\": \"D:\\\\Tovarine\"\n}");
    RootCache next_process;
    EXPECT_EQ(saved_root(next_process), "D:\\Tovarine");
    EXPECT_EQ(app_folder(next_process, "Tovarine Brell", std::nullopt),
              "D:\\Tovarine\\Apps\\Tovarine Brell");
    ASSERT_TRUE(save_location(cache, "D:\\"));
    EXPECT_EQ(app_folder(cache, "Tovarine Brell", std::nullopt), "D:\\Apps\\Tovarine Brell");
    ASSERT_TRUE(save_location(cache, "D:\\Newer"));  // replaces the existing record
    RootCache third_process;
    EXPECT_EQ(saved_root(third_process), "D:\\Newer");
}

// Two programs saving at once each write through a file of their own: the record is one of the
// two roots, whole, and neither save fails.
TEST_F(SavedRoot, TwoSavesAtOnceLeaveOneWholeRecord) {
    const std::array<std::string, 2> roots{"D:\\s", "D:\\s" + std::string(200, 'L')};
    std::array<RootCache, 2> caches;
    testing::expect_two_writers_leave_one_whole(
        record(), [&](int i) { return save_location(caches[i], roots[i]); });
    EXPECT_EQ(testing::names_in(home + "\\.tovarine"), std::vector<std::string>{"location.json"});
}

// A record that is no file on a disk, or longer than any the program writes, is none, at once:
// the loop thread asks for the saved root and must not wait on a pipe's server. (A pipe's name
// may hold backslashes, so the whole record's path can be one.)
TEST_F(SavedRoot, ARecordThatIsAPipeAFolderOrTooLongIsNone) {
    const std::string in_profile = "\\.tovarine\\location.json";
    testing::PipeServer pipe(in_profile);
    ASSERT_TRUE(pipe.made());
    env.set("USERPROFILE", pipe.name().substr(0, pipe.name().size() - in_profile.size()));
    ASSERT_EQ(location_file(), pipe.name());
    std::optional<std::string> root = "(not read)";
    RootCache piped;
    EXPECT_TRUE(
        testing::returns_on_its_own([&] { root = saved_root(piped); }, [&] { pipe.let_go(); }))
        << "the read waited for the pipe's server";
    EXPECT_EQ(root, std::nullopt);

    env.set("USERPROFILE", home);
    ASSERT_TRUE(platform::create_folders(record()));  // a folder in the record's place
    RootCache folder;
    EXPECT_EQ(saved_root(folder), std::nullopt);
    ASSERT_TRUE(std::filesystem::remove(std::filesystem::path(platform::to_wide(record()))));

    const std::string padded = R"({"root": "D:\\Tovarine"})";
    write(record(), padded + std::string(platform::read_file_limit - padded.size(), ' '));
    RootCache at_the_bound;
    EXPECT_EQ(saved_root(at_the_bound), "D:\\Tovarine");
    write(record(), padded + std::string(platform::read_file_limit - padded.size() + 1, ' '));
    RootCache over_the_bound;
    EXPECT_EQ(saved_root(over_the_bound), std::nullopt);
}

TEST_F(SavedRoot, FailuresLeaveFileAndCacheAlone) {
    RootCache cache;
    ASSERT_TRUE(save_location(cache, "D:\\Old"));
    ASSERT_TRUE(platform::remove_file(record()));
    ASSERT_TRUE(platform::create_folders(record() + "\\inside"));  // a folder in the record's place
    const auto saved = save_location(cache, "D:\\New");
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with("Could not save the Tovarine folder: ")) << saved.error();
    EXPECT_TRUE(testing::has_os_error_form(saved.error()));
    EXPECT_EQ(testing::names_in(home + "\\.tovarine"), std::vector<std::string>{"location.json"});
    EXPECT_EQ(saved_root(cache), "D:\\Old");

    write(temp / "file", "x");
    env.set("USERPROFILE", temp / "file");
    const auto no_folder = save_location(cache, "D:\\New");
    ASSERT_FALSE(no_folder);
    EXPECT_FALSE(no_folder.error().starts_with("Could not save"));  // the system's text alone
    EXPECT_TRUE(testing::has_os_error_form(no_folder.error())) << no_folder.error();
    EXPECT_EQ(saved_root(cache), "D:\\Old");
}

}  // namespace
}  // namespace tovarine::engine
