#include "platform/files.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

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

// A descriptor closed when it goes.
class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(-1); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Whether the folder's group is its owner's own: the owner's primary group, of the owner's name,
// with no member but the owner. Where each user has a group of their own (and a umask of 002), a
// user's folders are group-writable, and still no one else's to change.
bool owners_own_group(const struct stat& st) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    long group_size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(std::max({size, group_size, 16384L})));
    struct passwd user {};
    struct passwd* found_user = nullptr;
    if (::getpwuid_r(st.st_uid, &user, buffer.data(), buffer.size(), &found_user) != 0 ||
        !found_user || user.pw_gid != st.st_gid)
        return false;
    const std::string owner = user.pw_name;
    struct group group {};
    struct group* found_group = nullptr;
    if (::getgrgid_r(st.st_gid, &group, buffer.data(), buffer.size(), &found_group) != 0 ||
        !found_group || owner != group.gr_name)
        return false;
    for (char** member = group.gr_mem; member && *member; ++member)
        if (owner != *member) return false;
    return true;
}

// Whether a user other than this one may change what the folder holds: it is someone else's
// (the system's, root's, is fine), or everyone may write it, or a group other than its owner's own
// may, and it is not sticky (in a sticky folder such as /tmp no one may rename or remove what
// another user made).
bool others_may_change(const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return true;
    if ((st.st_mode & S_ISVTX) != 0) return false;
    if ((st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_mode & S_IWGRP) != 0 && !owners_own_group(st);
}

std::unexpected<ErrorText> changed_by_others(const std::string& path) {
    return fail("The folder " + display_text(path) +
                " may be changed by other users, so the program keeps none of its files in it.");
}

// Opens the base folder of the private folders, made beforehand, level by level from "/" along
// the path the system finds it at, never following a link; every level must be one that no other
// user may change. Answers the base's descriptor (O_PATH: a folder to work in, not to read) and
// that path.
Result<std::pair<int, std::string>> open_base(const std::string& base) {
    char* real = ::realpath(base.c_str(), nullptr);
    if (!real) return last_error();
    const std::string path(real);
    std::free(real);
    Descriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) return last_error();
    std::string walked = "/";
    std::string_view rest = path;
    for (;;) {
        struct stat st {};
        if (::fstat(folder.get(), &st) != 0) return last_error();
        if (others_may_change(st)) return changed_by_others(walked);
        while (rest.starts_with('/')) rest.remove_prefix(1);
        if (rest.empty()) break;
        const std::string part(rest.substr(0, rest.find('/')));
        rest.remove_prefix(part.size());
        // The path has no link in it: a link found now was put there since.
        folder.reset(
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.get() < 0) return last_error();
        walked = posix_path::join(walked, part);
    }
    return std::pair{folder.release(), path};
}

// Makes the folder `name` in the folder `parent` with mode 0700, or takes the one found there
// when only this user can reach it, and answers its descriptor; `path` is its path, for the
// text. A folder found in place must be one this program could have made: anything else may
// have been put there to lead the program's files elsewhere. One that is the user's own, not a
// link and that nobody else may write (another program of the user's made it with its own mode)
// is tightened to 0700 instead.
Result<int> make_private_folder(int parent, const std::string& name, const std::string& path) {
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST) return last_error();
    auto refused = [&] {
        return fail("The folder " + display_text(path) +
                    " is not one that only this user can reach, so the program does not use it.");
    };
    // Opened without following a link, so that what is checked and tightened is the folder
    // itself, whatever takes its name meanwhile.
    Descriptor fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOTDIR || errno == ELOOP) return refused();
        return last_error();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
        return refused();
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 07700) != 0) return last_error();
    return fd.release();
}

// One name, no folder: a file of the folder itself, never of one below it.
bool is_single_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// Creates or truncates the file `name` of the folder `folder` (AT_FDCWD: a path), as
// WriteFile::create tells.
Result<int> create_file_at(int folder, const std::string& name) {
    // Opened without blocking and without truncating: a FIFO in the file's place would otherwise
    // hold the open until some reader came, and a device would be written to. Only a file is
    // truncated and then written.
    Descriptor fd(::openat(folder, name.c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666));
    // A FIFO that nobody reads refuses a writer that does not wait.
    if (fd.get() < 0) return errno == ENXIO ? fail(std::string(not_a_file_text)) : last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (!S_ISREG(st.st_mode)) return fail(std::string(not_a_file_text));
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
    // Only a file that holds something is cut: ext4 takes a cut to nothing as a file being
    // replaced, and flushes the whole new content to disk when it is closed (auto_da_alloc), which
    // for a new download cost tens of milliseconds between the last byte and the verdict.
    if (st.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) return last_error();
    return fd.release();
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
    const Descriptor fd(
        ::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return fail(system_error_text(EISDIR));
    if (!S_ISREG(st.st_mode)) return fail(std::string(not_a_file_text));
    // The size is only a hint: the system's own files (/proc, /sys) tell none.
    std::string out;
    if (st.st_size > 0) out.reserve(std::min(static_cast<std::size_t>(st.st_size), limit) + 1);
    char buffer[16384];
    for (;;) {
        // One byte past the limit tells a file of exactly the limit from a longer one.
        const std::size_t room = limit - std::min(limit, out.size()) + 1;
        const ssize_t n = ::read(fd.get(), buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            if (errno == EINTR) continue;
            return last_error();
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
        if (out.size() > limit) return fail(std::string(file_too_large_text));
    }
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

Result<PrivateFolder> PrivateFolder::open(std::string_view name) {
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
    return open_in(base, name);
}

Result<PrivateFolder> PrivateFolder::open_in(std::string_view base_path, std::string_view name) {
    // A relative one would be found from whatever the current folder is.
    if (!base_path.starts_with('/'))
        return fail("The folder " + display_text(base_path) +
                    " is not a full path, so the program keeps none of its files in it.");
    const std::string base(base_path);
    // Folders made on the way are the user's alone, as the base directory rules ask.
    if (auto made = make_folders(base, 0700); !made) return fail(std::move(made.error()));
    // A folder above that others could write would let them put another folder in the place of
    // one below it, between the checks and the work.
    auto opened = open_base(base);
    if (!opened) return fail(std::move(opened.error()));
    Descriptor folder(opened->first);
    std::string path = std::move(opened->second);
    // Each folder of the name is made or checked in turn, through the one above it: one that
    // others could write would let them put something else in the place of the next.
    std::string_view rest = name;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string part(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty()) continue;
        path = posix_path::join(path, part);
        auto made = make_private_folder(folder.get(), part, path);
        if (!made) return fail(std::move(made.error()));
        folder.reset(*made);
    }
    return PrivateFolder(std::move(path), folder.release());
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, -1)) {}

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        path_ = std::move(other.path_);
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

PrivateFolder::~PrivateFolder() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::string PrivateFolder::file_path(std::string_view name) const {
    return posix_path::join(path_, name);
}

Result<WriteFile> PrivateFolder::create_file(std::string_view name) const {
    if (!is_single_name(name)) return fail(system_error_text(EINVAL));
    auto fd = create_file_at(static_cast<int>(handle_), std::string(name));
    if (!fd) return fail(std::move(fd.error()));
    return WriteFile(*fd);
}

Result<void> PrivateFolder::remove_file(std::string_view name) const {
    if (!is_single_name(name)) return fail(system_error_text(EINVAL));
    if (::unlinkat(static_cast<int>(handle_), std::string(name).c_str(), 0) != 0)
        return last_error();
    return {};
}

Result<std::string> private_folder(std::string_view name) {
    auto folder = PrivateFolder::open(name);
    if (!folder) return fail(std::move(folder.error()));
    return folder->path();
}

Result<WriteFile> WriteFile::create(std::string_view path) {
    auto fd = create_file_at(AT_FDCWD, std::string(path));
    if (!fd) return fail(std::move(fd.error()));
    return WriteFile(*fd);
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
