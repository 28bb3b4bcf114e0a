// The drive list over a given disk list, and the install-folder check on this host.

#include "engine/folders.hpp"
#include "platform/files.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

using platform::VolumeMount;

// 2^30 bytes, which is 1073741824.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(Drives, OneRecordPerMountPointSortedByName) {
    // Fixed C: and D:, a USB stick E: that is also mounted as C:\Mount\E\, a card reader without
    // a card (size 0), and C:\ listed twice.
    const std::vector<VolumeMount> mounts = {
        {"E:\\", 16 * GiB, 8 * GiB, true},           {"D:\\", 500 * GiB, 100 * GiB, false},
        {"C:\\Mount\\E\\", 16 * GiB, 8 * GiB, true}, {"F:\\", 0, 0, true},
        {"C:\\", 250 * GiB, 50 * GiB, false},        {"C:\\", 1, 1, false},
    };
    const std::vector<DriveRecord> expected = {
        {"C:", "C:\\", 250 * GiB, 50 * GiB, false},
        {"C:\\Mount\\E", "C:\\Mount\\E\\", 16 * GiB, 8 * GiB, true},
        {"D:", "D:\\", 500 * GiB, 100 * GiB, false},
        {"E:", "E:\\", 16 * GiB, 8 * GiB, true},
    };
    EXPECT_EQ(drives_from_mounts(mounts), expected);
}

// Every trailing separator is dropped, so "/" gives the empty name and "/mnt/z//" gives "/mnt/z".
// Names sort by raw bytes, so "/mnt/Z" comes before "/mnt/z", and the names with high bytes come
// last.
TEST(Drives, NamesDropEveryFinalSeparatorAndSortByBytes) {
    const std::vector<VolumeMount> mounts = {
        {"/mnt/\xC3\xA9/", 1, 0, false}, {"/mnt/z//", 1, 0, false}, {"/", 1, 0, false},
        {"/mnt/Z", 1, 0, false},         {"/mnt/z", 2, 0, false},   {"/mnt/\xFF", 1, 0, false},
        {"/mnt", 1, 0, false},
    };
    std::vector<std::string> names;
    std::vector<std::uint64_t> totals;
    for (const DriveRecord& d : drives_from_mounts(mounts)) {
        names.push_back(d.name);
        totals.push_back(d.total);
    }
#ifdef _WIN32
    // On Windows the two z spellings are separate mount points, so both stay and there are seven
    // names.
    const std::vector<std::string> expected = {
        "", "/mnt", "/mnt/Z", "/mnt/z", "/mnt/z", "/mnt/\xC3\xA9", "/mnt/\xEF\xBF\xBD"};
#else
    // "/mnt/z//" and "/mnt/z" are one mount point here: the first listed is kept.
    const std::vector<std::string> expected = {"",       "/mnt",          "/mnt/Z",
                                               "/mnt/z", "/mnt/\xC3\xA9", "/mnt/\xEF\xBF\xBD"};
#endif
    EXPECT_EQ(names, expected);
    // Index 3 is "/mnt/z" on both platforms, and its total of 1 comes from the first-listed
    // spelling, "/mnt/z//". The later "/mnt/z" has total 2.
    EXPECT_EQ(totals[3], 1u);
}

TEST(Drives, NothingSuitableGivesAnEmptyList) {
    EXPECT_TRUE(drives_from_mounts({}).empty());
    // A list whose only disk has total 0 gives the same empty result as an empty list.
    EXPECT_TRUE(drives_from_mounts({{"C:\\", 0, 0, false}}).empty());
}

TEST(Drives, TheHostsListHasSizes) {
    // This runs against the real host, so it checks only rules that hold for any drive: the total
    // is nonzero and free is not above it.
    for (const DriveRecord& d : list_drives()) {
        EXPECT_GT(d.total, 0u) << d.mount;
        EXPECT_LE(d.free, d.total) << d.mount;
    }
}

class CheckFolder : public testing::SandboxTest {};

TEST_F(CheckFolder, RelativeFoldersAreRefusedAndNothingIsCreated) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The relative folders are checked from inside the sandbox folder, so any folder made by
    // mistake would land where the count at the end sees it.
    ASSERT_EQ(chdir(temp.path().c_str()), 0);
    std::vector<Result<void>> results;
    // D: has a drive but no root, and \Tovarine has a root but no drive. On this host even
    // D:\Tovarine lacks a leading slash. Every one of these gets the same message.
    for (const char* folder : {"", "Tovarine", "D:", "D:\\Tovarine", "\\Tovarine", "./x"}) {
        results.push_back(check_install_folder(folder));
    }
    // The working folder is restored before the assertions, because a failing ASSERT returns early
    // and would leave it changed for later tests.
    ASSERT_EQ(chdir(cwd), 0);
    for (const auto& result : results) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Pick a full folder path, like D:\\Tovarine.");
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);  // home only
}

TEST_F(CheckFolder, WritableFolderPassesAndKeepsNoProbe) {
    const std::string folder = temp / "Tovarine";
    ASSERT_TRUE(platform::create_folders(folder));
    // A probe file left over from an earlier run must not make the check fail, and afterwards no
    // file remains under the probe's name.
    write(folder + "/.tovarine-write-test", "left from before");
    EXPECT_TRUE(check_install_folder(folder));
    EXPECT_FALSE(platform::is_file(folder + "/.tovarine-write-test"));
}

TEST_F(CheckFolder, MissingParentsAreCreated) {
    // Tools does not exist yet, so the check has to create both levels.
    const std::string folder = temp / "Tools/Tovarine";
    EXPECT_TRUE(check_install_folder(folder));
    EXPECT_TRUE(platform::is_folder(folder));
    EXPECT_FALSE(platform::is_file(folder + "/.tovarine-write-test"));
}

TEST_F(CheckFolder, FolderThatCannotBeCreated) {
    // The target is an existing file. Creating it fails with EEXIST (17), and creating a folder
    // below it fails with ENOTDIR (20). The message carries the OS text and the number.
    write(temp / "file", "x");
    const auto exists = check_install_folder(temp / "file");
    ASSERT_FALSE(exists);
    EXPECT_EQ(exists.error(),
              "Could not create " + (temp / "file") + ": File exists (os error 17)");
    const auto inside = check_install_folder(temp / "file/Tovarine");
    ASSERT_FALSE(inside);
    EXPECT_EQ(inside.error(),
              "Could not create " + (temp / "file/Tovarine") + ": Not a directory (os error 20)");
}

// A NUL ends the path for the system: the folder before it would be made and checked instead.
TEST_F(CheckFolder, FolderWithANulIsRefusedBeforeAnythingIsMade) {
    // temp / "a" is joined first, and then the NUL and "b" are appended as plain string text. The
    // string therefore holds an embedded NUL, and the system would see only the part up to "a".
    const std::string folder = temp / "a" + std::string(1, '\0') + "b";
    const auto result = check_install_folder(folder);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Could not create " + folder + ": Invalid argument (os error 22)");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), {}), 1);  // home only
}

TEST_F(CheckFolder, FolderThatRefusesWriting) {
    // /proc takes no new files, whoever asks; the folder is left as it was.
    const auto result = check_install_folder("/proc");
    ASSERT_FALSE(result);
    // Only the fixed start and the closing parenthesis of the os error are checked; the OS text
    // between them is left unchecked.
    EXPECT_TRUE(result.error().starts_with("Tovarine cannot write to /proc: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with(")"));
    EXPECT_FALSE(platform::is_file("/proc/.tovarine-write-test"));
}

}  // namespace
}  // namespace tovarine::engine
