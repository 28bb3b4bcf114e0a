#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "replace_file.hpp"

namespace tovarine::platform {
namespace {

std::unexpected<ErrorText> last_error() {
    return fail(system_error_text(errno));
}

// The folder that holds `path`: everything before its last named component, or empty when there
// is none ("/" and "name" have no parent to create).
std::string parent_of(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    if (slash == 0) return path.size() > 1 ? "/" : "";
    return std::string(path.substr(0, slash));
}

// One write(2): the number of bytes it took, trying again when a signal interrupted it.
Result<std::size_t> write_some(int fd, std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno != EINTR) return last_error();
    }
}

// Makes the folder and its missing parents with `mode`; an existing folder is fine.
Result<void> make_folders(std::string_view path, mode_t mode) {
    if (path.empty()) return {};
    const std::string p(path);
    if (::mkdir(p.c_str(), mode) == 0) return {};
    if (errno != ENOENT) {
        const int code = errno;
        if (is_folder(p)) return {};
        return fail(system_error_text(code));
    }
    const std::string parent = parent_of(p);
    if (parent.empty() || parent == p) return fail(system_error_text(ENOENT));
    if (auto made = make_folders(parent, mode); !made) return made;
    if (::mkdir(p.c_str(), mode) == 0) return {};
    const int code = errno;
    if (is_folder(p)) return {};
    return fail(system_error_text(code));
}

// Makes the folder `path` with mode 0700, or takes the one found there when only this user can
// reach it. A folder found in place must be one this program could have made: anything else may
// have been put there to lead the program's files elsewhere. One that is the user's own, not a
// link and that nobody else may write (another program of the user's made it with its own mode)
// is tightened to 0700 instead.
Result<void> make_private_folder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    auto refused = [&] {
        return fail("The folder " + display_text(path) +
                    " is not one that only this user can reach, so the program does not use it.");
    };
    // Opened without following a link, so that what is checked and tightened is the folder
    // itself, whatever takes its name meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return refused();
        return last_error();
    }
    struct stat st {};
    Result<void> outcome;
    if (::fstat(fd, &st) != 0) {
        outcome = last_error();
    } else if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
        outcome = refused();
    } else if ((st.st_mode & 077) != 0 && ::fchmod(fd, st.st_mode & 07700) != 0) {
        outcome = last_error();
    }
    ::close(fd);
    return outcome;
}

}  // namespace

bool is_file(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder(std::string_view path) {
    struct stat st {};
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> create_folders(std::string_view path) {
    // The system would take the path as ending at the NUL and make that folder instead.
    if (path.find('\0') != std::string_view::npos) return fail(system_error_text(EINVAL));
    return make_folders(path, 0777);
}

Result<std::string> read_file(std::string_view path, std::size_t limit) {
    if (path.find('\0') != std::string_view::npos) return fail(system_error_text(EINVAL));
    // Opened without waiting (a FIFO would hold the open until a writer came) and without
    // following a link (one to /dev/zero would never end).
    const int fd =
        ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return last_error();
    const auto failed = [fd](std::unexpected<ErrorText> error) {
        ::close(fd);
        return error;
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failed(last_error());
    if (S_ISDIR(st.st_mode)) return failed(fail(system_error_text(EISDIR)));
    if (!S_ISREG(st.st_mode)) return failed(fail(std::string(not_a_file_text)));
    // The size is only a hint: the system's own files (/proc, /sys) tell none.
    std::string out;
    if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
    char buffer[16384];
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a longer one.
        const std::size_t room = limit - std::min(limit, out.size()) + 1;
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(last_error());
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return failed(fail(std::string(file_too_large_text)));
    }
    ::close(fd);
    return out;
}

Result<void> rename_replace(std::string_view from, std::string_view to) {
    if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return last_error();
    return {};
}

Result<void> detail::rename_into_place(std::string_view from, std::string_view to) {
    return rename_replace(from, to);
}

Result<void> remove_file(std::string_view path) {
    if (::unlink(std::string(path).c_str()) != 0) return last_error();
    return {};
}

std::string temp_folder() {
    auto dir = env_var("TMPDIR");
    if (dir && !dir->empty()) return *dir;
    return "/tmp";
}

Result<std::string> private_folder(std::string_view name) {
    auto absolute = [](const std::optional<std::string>& value) {
        return value && value->starts_with('/');
    };
    std::string base;
    if (auto cache = env_var("XDG_CACHE_HOME"); absolute(cache)) {
        base = *cache;
    } else if (auto home = env_var("HOME"); absolute(home)) {
        base = posix_path::join(*home, ".cache");
    } else {
        return fail(
            "There is no folder of this user's own for the program's files: XDG_CACHE_HOME and "
            "HOME are both unset.");
    }
    // Folders made on the way are the user's alone, as the base directory rules ask.
    if (auto made = make_folders(base, 0700); !made) return fail(std::move(made.error()));
    // Each folder of the name is made or checked in turn: one that others could write would let
    // them put something else in the place of the next.
    std::string folder = base;
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        folder = posix_path::join(folder, part);
        if (auto made = make_private_folder(folder); !made) return fail(std::move(made.error()));
    }
    return folder;
}

Result<WriteFile> WriteFile::create(std::string_view path) {
    // Opened without blocking and without truncating: a FIFO in the file's place would otherwise
    // hold the open until some reader came, and a device would be written to. Only a file is
    // truncated and then written.
    const int fd = ::open(std::string(path).c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    // A FIFO that nobody reads refuses a writer that does not wait.
    if (fd < 0) return errno == ENXIO ? fail(std::string(not_a_file_text)) : last_error();
    WriteFile file(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return fail(std::string(not_a_file_text));
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    // Only a file that holds something is cut: ext4 takes a cut to nothing as a file being
    // replaced, and flushes the whole new content to disk when it is closed (auto_da_alloc), which
    // for a new download cost tens of milliseconds between the last byte and the verdict.
    if (st.st_size != 0 && ::ftruncate(fd, 0) != 0) return last_error();
    return file;
}

Result<std::pair<WriteFile, std::string>> WriteFile::create_beside(std::string_view path) {
    for (int attempt = 0;; ++attempt) {
        std::string name = detail::temporary_name_beside(path);
        // Created here or not at all: never an existing file, never through a link.
        const int fd =
            ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return std::pair{WriteFile(fd), std::move(name)};
        if (errno != EEXIST || attempt == detail::temporary_name_attempts) return last_error();
    }
}

WriteFile::WriteFile(WriteFile&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

WriteFile& WriteFile::operator=(WriteFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

WriteFile::~WriteFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<void> WriteFile::write(std::span<const std::uint8_t> bytes) {
    if (handle_ < 0) return fail(system_error_text(EBADF));
    const int fd = static_cast<int>(handle_);
    return write_all(bytes,
                     [fd](std::span<const std::uint8_t> part) { return write_some(fd, part); });
}

Result<void> WriteFile::sync() {
    if (handle_ < 0) return fail(system_error_text(EBADF));
    if (::fsync(static_cast<int>(handle_)) != 0) return last_error();
    return {};
}

Result<void> WriteFile::close() {
    if (handle_ < 0) return {};
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return last_error();
    return {};
}

}  // namespace tovarine::platform
