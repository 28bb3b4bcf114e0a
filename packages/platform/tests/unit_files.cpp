// Files, folders, environment variables and the system error text on Linux.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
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

// On disk, never in the session's runtime folder: that one is small, in memory and shared with
// the session's sockets.
TEST_F(Files, PrivateFolderIsInTheCacheFolderElseHomesCache) {
    struct Case {
        std::optional<std::string> cache;
        std::string expected;
    };
    const std::vector<Case> cases{
        {temp / "cache", temp / "cache/tovarine-x/inner"},
        {"cache", home + "/.cache/tovarine-x/inner"},  // a relative value is not taken
        {std::nullopt, home + "/.cache/tovarine-x/inner"},
    };
    env.set("XDG_RUNTIME_DIR", temp / "run");
    for (const auto& c : cases) {
        c.cache ? env.set("XDG_CACHE_HOME", *c.cache) : env.unset("XDG_CACHE_HOME");
        EXPECT_EQ(private_folder("tovarine-x/inner"), c.expected);
        for (const std::string& folder :
             {c.expected, c.expected.substr(0, c.expected.rfind('/'))}) {
            struct stat st {};
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        }
    }
    EXPECT_FALSE(is_folder(temp / "run"));
}

// The user's own group; whether it is a group of the user's alone (of the user's name, with no
// other member), as where each user has a group of their own and a umask of 002; and a group of
// others that folders can be given (any for root; else one of the user's other groups), where
// there is one.
struct Groups {
    gid_t own = ::getegid();
    bool own_is_private = false;
    std::optional<gid_t> others;
};

Groups groups_here() {
    Groups groups;
    if (const passwd* user = ::getpwuid(::geteuid())) {
        const group* g = ::getgrgid(groups.own);
        groups.own_is_private =
            user->pw_gid == groups.own && g && std::string(g->gr_name) == user->pw_name &&
            (!g->gr_mem[0] || (std::string(g->gr_mem[0]) == user->pw_name && !g->gr_mem[1]));
    }
    if (::geteuid() == 0) {
        for (gid_t candidate : {gid_t{100}, gid_t{65534}, gid_t{4242}})
            if (candidate != groups.own) {
                groups.others = candidate;
                break;
            }
    } else {
        std::vector<gid_t> all(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
        all.resize(static_cast<std::size_t>(
            std::max(::getgroups(static_cast<int>(all.size()), all.data()), 0)));
        for (gid_t g : all)
            if (g != groups.own) groups.others = g;
    }
    return groups;
}

// Adds access ACL entries to a folder as `setfacl -m` does ("u:4242:rwx"; the mask is made to
// cover them unless they give one), so that its group bits show the mask. False where the file
// system keeps no ACLs.
bool add_acl_entries(const std::string& folder, const std::string& entries) {
    acl_t now = ::acl_get_file(folder.c_str(), ACL_TYPE_ACCESS);
    if (!now) {
        EXPECT_EQ(errno, EOPNOTSUPP) << folder;
        return false;
    }
    char* text = ::acl_to_text(now, nullptr);
    acl_t acl = ::acl_from_text((std::string(text) + entries).c_str());
    ::acl_free(text);
    ::acl_free(now);
    if (!acl) {
        ADD_FAILURE() << entries;
        return false;
    }
    if (entries.find("m:") == std::string::npos) ::acl_calc_mask(&acl);
    const int set = ::acl_set_file(folder.c_str(), ACL_TYPE_ACCESS, acl);
    const int error = errno;
    ::acl_free(acl);
    if (set != 0) {
        EXPECT_EQ(error, EOPNOTSUPP) << folder << ": " << entries;
    }
    return set == 0;
}

enum class Group { own, others };

// A private folder's path, or its refusal, as text that a failed check shows.
std::string shown(const Result<std::string>& folder) {
    return folder ? *folder : "refused: " + folder.error();
}

// A folder found in place that the user owns and nobody else may write (another program made it
// with its own mode: the web engine's cache once shared the program's name) is tightened, as is
// one that only the user's own group may write besides the user (a group of the user's name
// alone); one that others may write, by its mode or by its ACL, a link or a file is refused, at
// any level of the name.
TEST_F(Files, PrivateFolderTightensTheUsersOwnAndRefusesWhatOthersCouldChange) {
    env.set("XDG_CACHE_HOME", temp / "cache");
    const std::string outer = temp / "cache/tovarine-x", inner = outer + "/inner";
    const auto refused = [](const std::string& folder) {
        return fail("The folder " + folder +
                    " is not one that only this user can reach, so the program does not use it.");
    };
    const Groups groups = groups_here();
    const std::string owner = std::to_string(::geteuid());
    struct Case {
        mode_t outer_mode, inner_mode;
        Group group;            // of both folders
        std::string inner_acl;  // entries added to the inner folder's mode
        Result<std::string> expected;
    };
    const std::vector<Case> cases{
        {0755, 0700, Group::own, "", inner},
        {0750, 0711, Group::own, "", inner},
        {0700, 0755, Group::own, "", inner},
        {01700, 0700, Group::own, "", inner},
        {0775, 0770, Group::own, "",
         groups.own_is_private ? Result<std::string>(inner) : refused(outer)},
        {0775, 0700, Group::others, "", refused(outer)},
        {0757, 0700, Group::own, "", refused(outer)},
        {0700, 0770, Group::others, "", refused(inner)},
        {0700, 0702, Group::own, "", refused(inner)},
        // Listed as 0770 with a "+", as `setfacl -m u:4242:rwx` leaves it.
        {0700, 0700, Group::own, "u:4242:rwx", refused(inner)},
        {0700, 0700, Group::own, "u:4242:r-x", inner},
        {0700, 0700, Group::own, "u:" + owner + ":rwx", inner},
    };
    for (const auto& c : cases) {
        if (c.group == Group::others && !groups.others) continue;
        std::filesystem::remove_all(outer);
        ASSERT_TRUE(create_folders(inner));
        const gid_t gid = c.group == Group::own ? groups.own : *groups.others;
        ASSERT_EQ(::chown(outer.c_str(), static_cast<uid_t>(-1), gid), 0);
        ASSERT_EQ(::chown(inner.c_str(), static_cast<uid_t>(-1), gid), 0);
        ASSERT_EQ(::chmod(outer.c_str(), c.outer_mode), 0);
        ASSERT_EQ(::chmod(inner.c_str(), c.inner_mode), 0);
        if (!c.inner_acl.empty() && !add_acl_entries(inner, c.inner_acl)) continue;
        EXPECT_EQ(shown(private_folder("tovarine-x/inner")), shown(c.expected))
            << std::oct << c.outer_mode << " " << c.inner_mode << " " << c.inner_acl;
        if (c.expected) {
            // An ACL's entries are left with nothing: the group bits show its mask.
            struct stat st {};
            ASSERT_EQ(::stat(outer.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u | (c.outer_mode & 07000));
            ASSERT_EQ(::stat(inner.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0700u);
        }
    }
    std::filesystem::remove_all(outer);
    ASSERT_TRUE(create_folders(temp / "elsewhere"));
    ASSERT_EQ(::symlink((temp / "elsewhere").c_str(), outer.c_str()), 0);
    EXPECT_EQ(private_folder("tovarine-x"), refused(outer));
    ASSERT_TRUE(remove_file(outer));
    write(outer, "");
    EXPECT_EQ(private_folder("tovarine-x"), refused(outer));
}

Result<std::string> changed_by_others(const std::string& folder) {
    return fail("The folder " + folder +
                " may be changed by other users, so the program keeps none of its files in it.");
}

// A folder above the base (or the base itself) that another user may write would let that user
// put another folder, or a link, in the place of one below it between the checks and the work:
// refused, naming it, unless it is sticky as /tmp is. A folder that only its owner's own group
// may write besides the owner (a group of the owner's name, with no other member, as where each
// user has a group of their own and a umask of 002) is the owner's alone. An access ACL that lets
// another user or group write counts, through its mask (which the group bits then show). Nothing
// is made under a refused base.
TEST_F(Files, PrivateFolderRefusesABaseUnderAFolderOthersMayWrite) {
    const std::string shared = std::filesystem::canonical(temp.path()) / "shared";
    const std::string base = shared + "/cache";
    env.set("XDG_CACHE_HOME", base);
    const Groups groups = groups_here();
    const std::string owner = std::to_string(::geteuid()), own = std::to_string(groups.own);
    struct Case {
        mode_t shared_mode, base_mode;
        Group group;             // of both folders
        std::string shared_acl;  // entries added to the shared folder's mode
        Result<std::string> expected;
    };
    const std::vector<Case> cases{
        {0755, 0700, Group::others, "", base + "/tovarine-x"},
        {0711, 0755, Group::others, "", base + "/tovarine-x"},
        {01777, 0700, Group::others, "", base + "/tovarine-x"},
        {01770, 0700, Group::others, "", base + "/tovarine-x"},
        {0777, 0700, Group::others, "", changed_by_others(shared)},
        {0775, 0700, Group::others, "", changed_by_others(shared)},
        {0757, 0700, Group::others, "", changed_by_others(shared)},
        {0755, 0777, Group::others, "", changed_by_others(base)},
        {0755, 0770, Group::others, "", changed_by_others(base)},
        {0777, 0700, Group::own, "", changed_by_others(shared)},
        {0775, 0770, Group::own, "",
         groups.own_is_private ? Result<std::string>(base + "/tovarine-x")
                               : changed_by_others(shared)},
        // Listed as 0775 with a "+", as `setfacl -m u:4242:rwx` leaves it.
        {0755, 0700, Group::own, "u:4242:rwx", changed_by_others(shared)},
        {0755, 0700, Group::own, "u:4242:rwx,m::r-x", base + "/tovarine-x"},
        {0755, 0700, Group::others, "u:" + owner + ":rwx", base + "/tovarine-x"},
        {0755, 0700, Group::others, "g:" + own + ":rwx",
         groups.own_is_private ? Result<std::string>(base + "/tovarine-x")
                               : changed_by_others(shared)},
        {0775, 0700, Group::others, "g:" + own + ":rwx", changed_by_others(shared)},
    };
    for (const auto& c : cases) {
        // Where no group of others can be given here, the folders cannot show the rule.
        if (c.group == Group::others && !groups.others) continue;
        std::filesystem::remove_all(shared);
        ASSERT_TRUE(create_folders(base));
        const gid_t gid = c.group == Group::own ? groups.own : *groups.others;
        ASSERT_EQ(::chown(shared.c_str(), static_cast<uid_t>(-1), gid), 0);
        ASSERT_EQ(::chown(base.c_str(), static_cast<uid_t>(-1), gid), 0);
        ASSERT_EQ(::chmod(shared.c_str(), c.shared_mode), 0);
        ASSERT_EQ(::chmod(base.c_str(), c.base_mode), 0);
        if (!c.shared_acl.empty() && !add_acl_entries(shared, c.shared_acl)) continue;
        EXPECT_EQ(shown(private_folder("tovarine-x")), shown(c.expected))
            << std::oct << c.shared_mode << " " << c.base_mode << " " << c.shared_acl << " group "
            << std::dec << gid;
        EXPECT_EQ(is_folder(base + "/tovarine-x"), c.expected.has_value());
    }
    std::filesystem::remove_all(shared);
}

// The program run as `args` (found on PATH): its exit code, or -1 where it did not end by itself.
int exit_code_of(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Under a user namespace (`unshare -U`, or a sandbox that binds the host's folders) the folders of
// users it does not map, root's among them, show as the kernel's overflow user and group: they
// are the system's, as root's are; a group of theirs that may write them is anyone's. The test
// runs itself again in a new namespace, as a user of no name where it runs as root.
TEST_F(Files, PrivateFolderTakesFoldersOfUnmappedUsersAsTheSystems) {
    if (const auto given = env_var("TOVARINE_TEST_NAMESPACE_FOLDERS")) {
        // In the namespace, where "/" and the temporary folder show as the overflow user's.
        env.set("XDG_CACHE_HOME", *given + "/own/cache");
        EXPECT_EQ(shown(private_folder("tovarine-x")), *given + "/own/cache/tovarine-x");
        if (is_folder(*given + "/shared")) {
            env.set("XDG_CACHE_HOME", *given + "/shared/own/cache");
            EXPECT_EQ(shown(private_folder("tovarine-x")),
                      shown(changed_by_others(*given + "/shared")));
        }
        return;
    }
    const bool root = ::geteuid() == 0;
    std::vector<std::string> prefix;
    if (root) prefix = {"setpriv", "--reuid=4243", "--regid=4243", "--clear-groups"};
    for (const char* arg : {"unshare", "-U", "--map-current-user"}) prefix.emplace_back(arg);
    auto probe = prefix;
    probe.emplace_back("true");
    if (exit_code_of(probe) != 0) GTEST_SKIP() << "user namespaces are not available here";

    const std::string folders = std::filesystem::canonical(temp.path()) / "folders";
    const std::string own = folders + "/own", shared = folders + "/shared";
    ASSERT_TRUE(create_folders(own));
    ASSERT_EQ(::chmod(folders.c_str(), 0755), 0);
    if (root) {
        // Root's folder that root's own group may write: not root's alone once root is no one
        // in particular.
        ASSERT_TRUE(create_folders(shared + "/own"));
        ASSERT_EQ(::chmod(shared.c_str(), 0775), 0);
        for (const std::string& folder : {own, shared + "/own"})
            ASSERT_EQ(::chown(folder.c_str(), 4243, 4243), 0);
        // Reached by that user through the temporary folder.
        ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    }
    env.set("TOVARINE_TEST_NAMESPACE_FOLDERS", folders);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    prefix.push_back(std::filesystem::read_symlink("/proc/self/exe"));
    prefix.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    EXPECT_EQ(exit_code_of(prefix), 0) << "the test failed in the namespace (its output is above)";
}

// Files are made and removed through the folder held open: a link put in the folder's place
// meanwhile, to a folder of the user's own, leads nowhere.
TEST_F(Files, PrivateFolderWorksInTheFolderItOpened) {
    env.set("XDG_CACHE_HOME", temp / "cache");
    auto folder = PrivateFolder::open("tovarine-x/downloads");
    ASSERT_TRUE(folder) << folder.error();
    const std::string downloads = temp / "cache/tovarine-x/downloads";
    EXPECT_EQ(folder->path(), std::filesystem::canonical(downloads).string());
    EXPECT_EQ(folder->file_path("setup.exe"), folder->path() + "/setup.exe");
    auto file = folder->create_file("setup.exe");
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write({reinterpret_cast<const std::uint8_t*>("ours"), 4}));
    ASSERT_TRUE(file->close());

    const std::string victim = temp / "victim", moved = temp / "moved";
    ASSERT_TRUE(create_folders(victim));
    write(victim + "/setup.exe", "the user's own file");
    ASSERT_EQ(::rename(downloads.c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), downloads.c_str()), 0);

    EXPECT_TRUE(folder->remove_file("setup.exe"));
    EXPECT_EQ(read_file(victim + "/setup.exe"), "the user's own file");
    EXPECT_FALSE(is_file(moved + "/setup.exe"));
    ASSERT_TRUE(folder->create_file("notes.txt"));
    EXPECT_TRUE(is_file(moved + "/notes.txt"));
    EXPECT_FALSE(is_file(victim + "/notes.txt"));
    // One name of the folder, never a path through another.
    for (const char* name : {"", ".", "..", "../victim/setup.exe", "sub/file"}) {
        EXPECT_EQ(folder->remove_file(name), fail(system_error_text(EINVAL))) << name;
        EXPECT_FALSE(folder->create_file(name)) << name;
    }
    EXPECT_EQ(read_file(victim + "/setup.exe"), "the user's own file");
}

// A FIFO in a file's place is refused at once, whether something reads it or not: a blocking
// open would wait for a reader for good.
TEST_F(Files, WriteFileRefusesAFifoAtOnce) {
    const std::string fifo = temp / "download";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const bool reader : {false, true}) {
        const int read_end = reader ? ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        auto created = std::async(std::launch::async, [&] { return WriteFile::create(fifo); });
        if (created.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // A reader lets the open through, so that the test fails rather than hangs.
            const int unblock = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            (void)created.get();
            ::close(unblock);
            if (read_end >= 0) ::close(read_end);
            FAIL() << "the open waited for a reader";
        }
        auto file = created.get();
        if (read_end >= 0) ::close(read_end);
        ASSERT_FALSE(file.has_value()) << "reader: " << reader;
        EXPECT_EQ(file.error(), not_a_file_text) << "reader: " << reader;
    }
}

// Only a file is read, and the read never waits: a FIFO nobody writes, a device, a folder or a
// link in the file's place (one to /dev/zero would never end) fails at once.
TEST_F(Files, ReadFileReadsOnlyAFileAndNeverWaits) {
    std::optional<Result<std::string>> fifo;
    EXPECT_TRUE(testing::returns_from_a_fifo_at(temp / "fifo", [&] {
        fifo = read_file(temp / "fifo");
    })) << "the read waited for a writer";
    EXPECT_EQ(fifo, fail(std::string(not_a_file_text)));

    write(temp / "file", "x");
    ASSERT_EQ(::symlink("/dev/zero", (temp / "to-zero").c_str()), 0);
    ASSERT_EQ(::symlink((temp / "file").c_str(), (temp / "to-file").c_str()), 0);
    struct Case {
        std::string path;
        Result<std::string> expected;
    };
    const std::vector<Case> cases{
        {temp / "file", "x"},
        {"/dev/zero", fail(std::string(not_a_file_text))},
        {temp / "to-zero", fail("Too many levels of symbolic links (os error 40)")},
        {temp / "to-file", fail("Too many levels of symbolic links (os error 40)")},
        {temp.path(), fail("Is a directory (os error 21)")},
        {temp / "file" + std::string(1, '\0') + "more", fail("Invalid argument (os error 22)")},
    };
    for (const Case& c : cases) EXPECT_EQ(read_file(c.path), c.expected) << c.path;
}

// A file of the bound is read, one of a byte more fails; the system's own files (/proc) tell no
// size, and are read to their end under the same bound.
TEST_F(Files, ReadFileStopsAtItsBound) {
    const std::string bound(read_file_limit, 'b');
    write(temp / "at", bound);
    write(temp / "over", bound + "!");
    EXPECT_EQ(read_file(temp / "at"), bound);
    EXPECT_EQ(read_file(temp / "over"), fail(std::string(file_too_large_text)));
    EXPECT_EQ(read_file(temp / "over", read_file_limit + 1), bound + "!");
    EXPECT_EQ(read_file(temp / "over", 0), fail(std::string(file_too_large_text)));

    const auto status = read_file("/proc/self/status");
    ASSERT_TRUE(status) << status.error();
    EXPECT_TRUE(status->starts_with("Name:")) << *status;
    EXPECT_EQ(read_file("/proc/self/status", 10), fail(std::string(file_too_large_text)));
}

// A path holding a NUL names no file: the system would take it as ending there.
TEST_F(Files, CreateFoldersRefusesANulBeforeMakingAnything) {
    const std::string path = temp / "a" + std::string(1, '\0') + "b";
    EXPECT_EQ(create_folders(path), fail("Invalid argument (os error 22)"));
    EXPECT_EQ(create_folders(path + "/c"), fail("Invalid argument (os error 22)"));
    EXPECT_EQ(testing::names_in(temp.path()), std::vector<std::string>{"home"});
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
