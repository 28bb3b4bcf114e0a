#include "platform/files.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// Whether `id`, the owner (`kind` "uid") or the group ("gid") stat shows, stands for one that this
// user namespace does not map. The kernel shows every such one as its overflow id (65534): under
// `unshare -U` or a sandbox that binds the host's folders, root's among them. Where /proc does not
// tell, the id is taken as mapped.
bool unmapped(unsigned long id, const std::string& kind) {
    const auto number = [](std::string_view& text) -> std::optional<unsigned long> {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\n'))
            text.remove_prefix(1);
        unsigned long value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (error != std::errc()) return std::nullopt;
        text.remove_prefix(static_cast<std::size_t>(end - text.data()));
        return value;
    };
    const auto overflow = read_file("/proc/sys/kernel/overflow" + kind, 64);
    if (!overflow) return false;
    std::string_view text = *overflow;
    if (number(text) != id) return false;
    // Lines of "first id inside, first id outside, count".
    const auto map = read_file("/proc/self/" + kind + "_map", 1 << 16);
    if (!map) return false;
    text = *map;
    for (;;) {
        const auto inside = number(text), outside = number(text), count = number(text);
        if (!inside || !outside || !count) return text.find_first_not_of(" \n") == text.npos;
        if (id >= *inside && id - *inside < *count) return false;
    }
}

// Whether the group `group_id` is the user `owner`'s own: the owner's primary group, of the owner's
// name, with no member but the owner. Where each user has a group of their own (and a umask of
// 002), a user's folders are group-writable, and still no one else's to change. An owner or a
// group that this user namespace does not map is no one in particular: its group is not its own.
bool owners_own_group(uid_t owner, gid_t group_id) {
    if (unmapped(owner, "uid") || unmapped(group_id, "gid")) return false;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    long group_size = ::sysconf(_SC_GETGR_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(std::max({size, group_size, 16384L})));
    struct passwd user {};
    struct passwd* found_user = nullptr;
    if (::getpwuid_r(owner, &user, buffer.data(), buffer.size(), &found_user) != 0 || !found_user ||
        user.pw_gid != group_id)
        return false;
    const std::string name = user.pw_name;
    struct group group {};
    struct group* found_group = nullptr;
    if (::getgrgid_r(group_id, &group, buffer.data(), buffer.size(), &found_group) != 0 ||
        !found_group || name != group.gr_name)
        return false;
    for (char** member = group.gr_mem; member && *member; ++member)
        if (name != *member) return false;
    return true;
}

struct AclFree {
    void operator()(void* object) const { ::acl_free(object); }
};

// Whether anyone but the folder's owner and the owner's own group may write it: everyone may, by
// its mode, or its group may and is not the owner's own, or its access ACL lets another user or
// group write it. `fd` holds the folder; it may be an O_PATH descriptor. An ACL that cannot be
// read counts as one that lets others write.
bool others_may_write(int fd, const struct stat& st) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    // Where the folder has an access ACL, the group bits show its mask, which bounds what every
    // entry but the owner's and everyone's grants: without write there, no one else may write.
    if ((st.st_mode & S_IWGRP) == 0) return false;
    // Read through the descriptor's entry in /proc, which leads to the folder it holds whatever has
    // taken the folder's name since (an O_PATH descriptor is read neither by acl_get_fd nor by
    // fgetxattr).
    const std::string held = "/proc/self/fd/" + std::to_string(fd);
    const std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree> acl(
        ::acl_get_file(held.c_str(), ACL_TYPE_ACCESS));
    if (!acl) {
        // A file system without ACLs: the group bits are the group's own.
        if (errno == EOPNOTSUPP) return !owners_own_group(st.st_uid, st.st_gid);
        return true;
    }
    const auto writes = [](acl_entry_t entry) {
        acl_permset_t permissions = nullptr;
        return ::acl_get_permset(entry, &permissions) == 0 &&
               ::acl_get_perm(permissions, ACL_WRITE) == 1;
    };
    // An entry that names the owner grants nothing the owner lacks; one of an owner that this
    // namespace does not map may name anyone.
    const auto is_others = [&](acl_tag_t tag, acl_entry_t entry) {
        if (tag == ACL_GROUP_OBJ) return !owners_own_group(st.st_uid, st.st_gid);
        if (tag != ACL_USER && tag != ACL_GROUP) return false;
        const std::unique_ptr<void, AclFree> id(::acl_get_qualifier(entry));
        if (!id) return true;
        if (tag == ACL_GROUP) return !owners_own_group(st.st_uid, *static_cast<gid_t*>(id.get()));
        return *static_cast<uid_t*>(id.get()) != st.st_uid || unmapped(st.st_uid, "uid");
    };
    // The mask bounds every entry but the owner's and everyone's; an ACL without one has no named
    // entries, and its group entry is the group bits.
    bool mask_writes = true, others_write = false;
    acl_entry_t entry = nullptr;
    int found = 0;
    for (int which = ACL_FIRST_ENTRY; (found = ::acl_get_entry(acl.get(), which, &entry)) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        if (::acl_get_tag_type(entry, &tag) != 0) return true;
        if (tag == ACL_MASK) {
            mask_writes = writes(entry);
        } else if (!others_write && writes(entry) && is_others(tag, entry)) {
            others_write = true;
        }
    }
    return found < 0 || (mask_writes && others_write);
}

// Whether a user other than this one may change what the folder held by `fd` holds: it is someone
// else's (the system's is fine: root's, or one this user namespace does not map, which shows as
// the overflow uid, as the host's root does there), or others may write it, and it is not sticky
// (in a sticky folder such as /tmp no one may rename or remove what another user made).
bool others_may_change(int fd, const struct stat& st) {
    if (st.st_uid != 0 && st.st_uid != ::geteuid() && !unmapped(st.st_uid, "uid")) return true;
    if ((st.st_mode & S_ISVTX) != 0) return false;
    return others_may_write(fd, st);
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
        if (others_may_change(folder.get(), st)) return changed_by_others(walked);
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
// link and that nobody else may write (another program of the user's made it with its own mode,
// group-writable where the user has a group of their own) is tightened to 0700 instead, which
// also leaves the entries of an access ACL with nothing (its mask follows the group bits). One
// that others may write, by its mode or its ACL, stays refused: what they may have put in it
// would outlast any tightening.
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
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || others_may_write(fd.get(), st))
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
