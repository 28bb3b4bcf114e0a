#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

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
    return make_folders(path, 0777);
}

Result<std::string> read_file(std::string_view path) {
    const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_error();
    std::string out;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            return fail(system_error_text(code));
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

Result<void> rename_replace(std::string_view from, std::string_view to) {
    if (::rename(std::string(from).c_str(), std::string(to).c_str()) != 0) return last_error();
    return {};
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
    if (auto runtime = env_var("XDG_RUNTIME_DIR"); absolute(runtime)) {
        base = *runtime;
    } else if (auto cache = env_var("XDG_CACHE_HOME"); absolute(cache)) {
        base = *cache;
    } else if (auto home = env_var("HOME"); absolute(home)) {
        base = posix_path::join(*home, ".cache");
    } else {
        return fail(
            "There is no folder of this user's own for temporary files: XDG_RUNTIME_DIR, "
            "XDG_CACHE_HOME and HOME are all unset.");
    }
    // Folders made on the way are the user's alone, as the base directory rules ask.
    if (auto made = make_folders(base, 0700); !made) return fail(std::move(made.error()));
    std::string folder = posix_path::join(base, name);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    // A folder found in place must be one this program could have made: anything else may have
    // been put there to lead the program's files elsewhere.
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        return fail("The folder " + display_text(folder) +
                    " is not one that only this user can reach, so the program does not use it.");
    }
    return folder;
}

Result<WriteFile> WriteFile::create(std::string_view path) {
    const int fd = ::open(std::string(path).c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return last_error();
    return WriteFile(fd);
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
