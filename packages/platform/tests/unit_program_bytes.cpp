// The memory a downloaded program arrives in, and the sealed memory file it starts from.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
