// The memory a downloaded program arrives in, and the sealed memory file it starts from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "platform/program_bytes.hpp"

namespace tovarine::platform {
namespace {

std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(ProgramBytes, TheSealedFileHoldsTheBytesNobodyChangesItAndItRuns) {
    // Longer than the first block, so that the block grows (and may move) as it fills.
    const std::string script =
        "#!/bin/sh\n#" + std::string(std::size_t{3} << 20, 'x') + "\nexit 7\n";
    ProgramBytes bytes("program-bytes-test");
    for (std::size_t at = 0; at < script.size(); at += 100000) {
        ASSERT_TRUE(bytes.append(as_bytes(std::string_view(script).substr(at, 100000))));
        // The memory file follows in steps of its own, and seal() takes the rest.
        if (at % 700000 == 0) bytes.mirror(at + 12345);
    }
    ASSERT_TRUE(bytes.seal());
    ASSERT_EQ(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), script);
    EXPECT_FALSE(bytes.append(as_bytes("more")));

    // Neither this program nor another that reaches the file can write, grow or shrink it.
    const int fd = bytes.sealed_file();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, "y", 1, 20), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(::ftruncate(fd, 10), 0);
    EXPECT_EQ(::write(fd, "y", 1), -1);

    // The file holds every byte, once and in order.
    std::string in_file(script.size() + 1, '\0');
    ASSERT_EQ(::pread(fd, in_file.data(), in_file.size(), 0), static_cast<ssize_t>(script.size()));
    in_file.resize(script.size());
    EXPECT_TRUE(in_file == script);

    auto held = HeldProgram::hold("/nowhere/program-bytes-test", bytes);
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_EQ(run_and_wait(Command("/nowhere/program-bytes-test"), *held).value(), 7u);
}

TEST(ProgramBytes, OthersReachingTheFileCannotOpenItForWriting) {
    // Another process of the same user reaches the file through this one's descriptors under
    // /proc, as this process does here. Run as an unprivileged user, whom nothing lets past the
    // file's mode (a privileged one may open anything).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(10);
        ProgramBytes bytes("reached");
        if (!bytes.append(as_bytes("#!/bin/sh\n"))) ::_exit(11);
        bytes.mirror(bytes.size());  // the file is there before the seal, too
        for (int fd = 3; fd < 64; ++fd) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            char target[64] = {};
            if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
                std::string_view(target).starts_with("/memfd:reached")) {
                if (::open(path.c_str(), O_RDWR) != -1 || errno != EACCES) ::_exit(12);
                if (::open(path.c_str(), O_WRONLY) != -1 || errno != EACCES) ::_exit(13);
                if (::open(path.c_str(), O_RDONLY) < 0) ::_exit(14);
                ::_exit(0);
            }
        }
        ::_exit(15);  // no memory file found
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The memory file of `bytes` as reached through this process's descriptors, or "".
std::string reached_file(std::string_view name) {
    for (int fd = 3; fd < 256; ++fd) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        char target[128] = {};
        if (::readlink(path.c_str(), target, sizeof target - 1) > 0 &&
            std::string_view(target).starts_with("/memfd:" + std::string(name))) {
            return path;
        }
    }
    return "";
}

TEST(ProgramBytes, AWriteToTheFileBeforeTheSealIsWhatTheCheckSees) {
    // This process writes to its own file as another one could if it reached it: made writable,
    // opened for writing, written over; or mapped for writing before the seal.
    const std::string script = "#!/bin/sh\n#" + std::string(std::size_t{1} << 20, 'x') + "\n";
    for (const bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "written");
        ProgramBytes bytes("changed");
        ASSERT_TRUE(bytes.append(as_bytes(script)));
        bytes.mirror(bytes.size());
        const std::string path = reached_file("changed");
        ASSERT_NE(path, "");
        ASSERT_EQ(::chmod(path.c_str(), 0700), 0);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (mapped) {
            void* view = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(view, MAP_FAILED);
            // While it is mapped for writing, the file cannot be sealed; let go, it can.
            EXPECT_FALSE(bytes.seal());
            static_cast<char*>(view)[2] = 'Z';
            ::munmap(view, 4096);
        } else {
            ASSERT_EQ(::pwrite(fd, "Z", 1, 2), 1);
        }
        ::close(fd);

        // What is read for the check is the file's byte, not the block's.
        std::string seen;
        std::vector<std::uint8_t> buffer(4096);
        ASSERT_TRUE(bytes.read_held(0, bytes.size(), buffer, [&](auto piece) {
            seen.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        }));
        EXPECT_EQ(seen.substr(0, 3), "#!Z");
        ASSERT_TRUE(bytes.seal());
        EXPECT_FALSE(bytes.held_as_block());
    }
}

// The program closes itself at its start, for good (protect_process); the bytes and their hold
// leave the mark as they find it, so that a test binary or a debugger started with one keeps its
// reach. The close is tried in a process of its own.
TEST(ProgramBytes, TheProcessIsClosedByItsStartNotByTheBytes) {
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    {
        ProgramBytes bytes("open");
        ASSERT_TRUE(bytes.append(as_bytes("#!/bin/sh\nexit 3\n")));
        ASSERT_TRUE(bytes.seal());
        auto held = HeldProgram::hold("/nowhere/open", bytes);
        ASSERT_TRUE(held) << held.error().text;
        EXPECT_EQ(run_and_wait(Command("/nowhere/open"), *held).value(), 3u);
    }
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE), 1);
    EXPECT_EXIT(
        {
            protect_process();
            std::_Exit(::prctl(PR_GET_DUMPABLE));
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(ProgramBytes, AnEmptyProgramIsSealedToo) {
    ProgramBytes bytes("empty");
    ASSERT_TRUE(bytes.seal());
    EXPECT_EQ(bytes.size(), 0u);
    EXPECT_GE(bytes.sealed_file(), 0);
    ASSERT_TRUE(HeldProgram::hold("/nowhere/empty", bytes));
}

TEST(ProgramBytes, ReservedRoomIsFilledWithoutMoving) {
    ProgramBytes bytes("reserved");
    ASSERT_TRUE(bytes.reserve(5 << 20));
    const std::uint8_t* block = bytes.data();
    bytes.prepare(0, 8 << 20);  // past the room: only what is there is made ready
    const std::string piece(1 << 20, 'z');
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(bytes.append(as_bytes(piece)));
    EXPECT_EQ(bytes.data(), block);
    EXPECT_EQ(bytes.size(), std::size_t{5} << 20);
    EXPECT_FALSE(bytes.fits(bytes.capacity() - bytes.size() + 1));
    ASSERT_TRUE(bytes.seal());
    EXPECT_EQ(bytes.bytes().back(), 'z');
}

}  // namespace
}  // namespace tovarine::platform
