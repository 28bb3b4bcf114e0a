// Files, folders, environment variables and the system error text on Linux.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sandbox.hpp"

namespace tovarine::platform {
namespace {

TEST(SystemErrorText, IsTheMessageAndTheCode) {
    EXPECT_EQ(system_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(system_error_text(EACCES), "Permission denied (os error 13)");
    errno = 0;
    EXPECT_FALSE(::access("/no/such/path", F_OK) == 0);
    EXPECT_EQ(last_os_error(), ENOENT);
}

TEST(EnvVar, TellsUnsetFromEmptyAndKeepsRawBytes) {
    testing::EnvGuard env;
    env.unset("TOVARINE_TEST_VAR");
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), std::nullopt);
    env.set("TOVARINE_TEST_VAR", "");
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), "");
    env.set("TOVARINE_TEST_VAR", "/home/zo\xEB");
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), "/home/zo\xEB");
    EXPECT_TRUE(unset_env_var("TOVARINE_TEST_VAR"));
    EXPECT_EQ(env_var("TOVARINE_TEST_VAR"), std::nullopt);
}

class Files : public testing::SandboxTest {};

TEST_F(Files, CreateFoldersMakesParentsAndAcceptsExistingFolders) {
    const std::string deep = temp / "a/b/c";
    ASSERT_TRUE(create_folders(deep));
    EXPECT_TRUE(is_folder(deep));
    EXPECT_TRUE(create_folders(deep));
    EXPECT_TRUE(create_folders(deep + "/"));
    EXPECT_TRUE(create_folders(temp / "x//y/"));
    EXPECT_TRUE(is_folder(temp / "x/y"));
}

TEST_F(Files, CreateFoldersReportsTheSystemsReason) {
    write(temp / "file", "x");
    EXPECT_EQ(create_folders(temp / "file").error(), "File exists (os error 17)");
    EXPECT_EQ(create_folders(temp / "file/sub/deeper").error(), "Not a directory (os error 20)");
}

TEST_F(Files, WriteReadRenameRemove) {
    const std::string a = temp / "a.txt", b = temp / "b.txt";
    ASSERT_TRUE(write_file(a, "first, longer"));
    ASSERT_TRUE(write_file(a, "second"));  // replaces, no leftover
    EXPECT_EQ(read_file(a), "second");
    ASSERT_TRUE(write_file(b, "old"));
    ASSERT_TRUE(rename_replace(a, b));
    EXPECT_EQ(read_file(b), "second");
    EXPECT_FALSE(is_file(a));
    ASSERT_TRUE(remove_file(b));
    EXPECT_EQ(remove_file(b).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(b).error(), "No such file or directory (os error 2)");
    EXPECT_EQ(read_file(temp.path()).error(), "Is a directory (os error 21)");
    EXPECT_EQ(write_file(temp / "none/x", "x").error(), "No such file or directory (os error 2)");
}

TEST_F(Files, IsFileFollowsLinks) {
    write(temp / "file", "x");
    ASSERT_TRUE(create_folders(temp / "dir"));
    ASSERT_EQ(::symlink((temp / "file").c_str(), (temp / "to-file").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "dir").c_str(), (temp / "to-dir").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "gone").c_str(), (temp / "broken").c_str()), 0);
    EXPECT_TRUE(is_file(temp / "file"));
    EXPECT_TRUE(is_file(temp / "to-file"));
    EXPECT_FALSE(is_file(temp / "dir"));
    EXPECT_FALSE(is_file(temp / "to-dir"));
    EXPECT_FALSE(is_file(temp / "broken"));
    EXPECT_FALSE(is_file(temp / "missing"));
    EXPECT_TRUE(is_folder(temp / "to-dir"));
    EXPECT_FALSE(is_folder(temp / "file"));
}

TEST_F(Files, WriteFileCanBeDeletedWhileOpenAndClosesOnce) {
    auto file = WriteFile::create(temp / "stream");
    ASSERT_TRUE(file);
    const std::uint8_t bytes[] = {'a', 'b', 'c'};
    ASSERT_TRUE(file->write(bytes));
    ASSERT_TRUE(file->sync());
    EXPECT_EQ(read_file(temp / "stream"), "abc");
    WriteFile moved = std::move(*file);
    ASSERT_TRUE(moved.write(bytes));
    EXPECT_TRUE(moved.close());
    EXPECT_TRUE(moved.close());
    EXPECT_FALSE(moved.write(bytes));
    EXPECT_EQ(read_file(temp / "stream"), "abcabc");
}

// The write loop over a writer that takes the given number of bytes on each call, in turn; a
// negative number is a failure of the system.
TEST(WriteAll, WritesEverythingAndStopsOnAWriteThatTakesNothing) {
    struct Case {
        std::vector<int> takes;
        std::string written;  // what reached the writer
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {{6}, "abcdef", std::nullopt},
        {{2, 1, 3}, "abcdef", std::nullopt},
        {{0}, "", "write zero"},
        {{4, 0}, "abcd", "write zero"},
        {{3, -1}, "abc", "No space left on device (os error 28)"},
    };
    const std::string text = "abcdef";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size());
    for (const auto& c : cases) {
        std::string written;
        std::size_t call = 0;
        auto result =
            write_all(bytes, [&](std::span<const std::uint8_t> part) -> Result<std::size_t> {
                // A writer that was never meant to be called again fails the case.
                if (call >= c.takes.size()) return fail("called again");
                const int take = c.takes[call++];
                if (take < 0) return fail(system_error_text(ENOSPC));
                written.append(reinterpret_cast<const char*>(part.data()),
                               static_cast<std::size_t>(take));
                return static_cast<std::size_t>(take);
            });
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(call, c.takes.size());
        if (c.error) {
            EXPECT_EQ(result, fail(*c.error));
        } else {
            EXPECT_TRUE(result) << result.error();
        }
    }
    // Nothing to write calls nothing.
    EXPECT_TRUE(write_all(
        {}, [](std::span<const std::uint8_t>) -> Result<std::size_t> { return fail("called"); }));
}

TEST_F(Files, PrivateFolderIsInTheRuntimeThenTheCacheFolderThenHomesCache) {
    struct Case {
        std::optional<std::string> runtime, cache;
        std::string expected;
    };
    const std::vector<Case> cases{
        {temp / "run", temp / "cache", temp / "run/tovarine-x"},
        {std::nullopt, temp / "cache", temp / "cache/tovarine-x"},
        // Relative values are not taken.
        {"run", "cache", home + "/.cache/tovarine-x"},
        {std::nullopt, std::nullopt, home + "/.cache/tovarine-x"},
    };
    for (const auto& c : cases) {
        c.runtime ? env.set("XDG_RUNTIME_DIR", *c.runtime) : env.unset("XDG_RUNTIME_DIR");
        c.cache ? env.set("XDG_CACHE_HOME", *c.cache) : env.unset("XDG_CACHE_HOME");
        EXPECT_EQ(private_folder("tovarine-x"), c.expected);
        struct stat st {};
        ASSERT_EQ(::lstat(c.expected.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
}

TEST(TempFolder, FollowsTmpdir) {
    testing::EnvGuard env;
    env.set("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_folder(), "/var/tmp/x");
    env.unset("TMPDIR");
    EXPECT_EQ(temp_folder(), "/tmp");
    env.set("TMPDIR", "");
    EXPECT_EQ(temp_folder(), "/tmp");
}

}  // namespace
}  // namespace tovarine::platform
