// The drive list and the install-folder check on Windows.

#include <algorithm>

#include "engine/folders.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sandbox.hpp"

namespace tovarine::engine {
namespace {

// Under Wine, both C: and Z: are required. Every record must have a nonzero total, a mount equal
// to its name plus a backslash, and the list must be sorted by name.
TEST(Drives, ListsWinesDrivesSortedByName) {
    const auto drives = list_drives();
    std::vector<std::string> names;
    for (const DriveRecord& d : drives) {
        names.push_back(d.name);
        EXPECT_GT(d.total, 0u) << d.mount;
        EXPECT_EQ(d.mount, d.name + "\\");
    }
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_NE(std::find(names.begin(), names.end(), "C:"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "Z:"), names.end());
}

TEST(Drives, SameMountPointWrittenDifferentlyIsOneRecord) {
    // Mount points that differ only in slash kind, trailing separators or the case of the drive
    // letter become one record. The first one is kept, so the total is 10, not 20.
    const auto drives = drives_from_mounts({{"C:\\", 10, 5, false},
                                            {"c:/", 20, 5, false},
                                            {"C:\\Mount\\E\\", 30, 5, true},
                                            {"C:/mount/E//", 30, 5, true}});
    ASSERT_EQ(drives.size(), 3u);  // names differ in case beyond the drive letter: two folders
    EXPECT_EQ(drives[0], (DriveRecord{"C:", "C:\\", 10, 5, false}));
    // Names keep the written form without trailing separators. They sort byte-wise, so '/' (0x2F)
    // comes before '\\' (0x5C).
    EXPECT_EQ(drives[1].name, "C:/mount/E");
    EXPECT_EQ(drives[2].name, "C:\\Mount\\E");
}

class CheckFolder : public testing::SandboxTest {};

TEST_F(CheckFolder, OnlyAbsoluteFoldersAreTaken) {
    // A drive with no folder, relative paths, paths rooted without a drive and drive-relative
    // paths are all refused with the same message.
    for (const char* folder : {"", "D:", "Tovarine", "\\Tovarine", "D:Tovarine", "/Tovarine"}) {
        const auto result = check_install_folder(folder);
        ASSERT_FALSE(result) << folder;
        EXPECT_EQ(result.error(), "Pick a full folder path, like D:\\Tovarine.");
    }
}

TEST_F(CheckFolder, CreatesMissingParentsAndLeavesNoProbe) {
    // The parent Tools does not exist yet, so the check has to create it as well.
    const std::string folder = temp / "Tools\\Tovarine";
    ASSERT_TRUE(check_install_folder(folder));
    EXPECT_TRUE(platform::is_folder(folder));
    EXPECT_FALSE(platform::is_file(folder + "\\.tovarine-write-test"));
    write(folder + "\\.tovarine-write-test", "stale");
    // The same folder written with forward slashes is accepted.
    ASSERT_TRUE(check_install_folder(temp.path() + "/Tools/Tovarine"));
    EXPECT_FALSE(platform::is_file(folder + "\\.tovarine-write-test"));
}

// A NUL ends the path for the system: the folder before it would be made and checked instead.
TEST_F(CheckFolder, FolderWithANulIsRefusedBeforeAnythingIsMade) {
    const std::string folder = temp / "a" + std::string(1, '\0') + "b";
    const auto result = check_install_folder(folder);
    ASSERT_FALSE(result);
    constexpr int invalid_name = 123;  // ERROR_INVALID_NAME
    EXPECT_EQ(result.error(),
              "Could not create " + folder + ": " + platform::system_error_text(invalid_name));
    // Confirms that nothing was created at the part of the path before the NUL.
    EXPECT_FALSE(platform::is_folder(temp / "a"));
}

TEST_F(CheckFolder, FolderThatCannotBeCreated) {
    write(temp / "file", "x");
    // An existing file, a folder under a file, and a drive letter that is expected not to exist.
    // Each must give the "Could not create" message ending in an OS error.
    for (const std::string& folder :
         {temp / "file", temp / "file\\Tovarine", std::string("Q:\\Tovarine")}) {
        const auto result = check_install_folder(folder);
        ASSERT_FALSE(result) << folder;
        EXPECT_TRUE(result.error().starts_with("Could not create " + folder + ": "))
            << result.error();
        EXPECT_TRUE(testing::has_os_error_form(result.error())) << result.error();
    }
}

}  // namespace
}  // namespace tovarine::engine
