#include "platform/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "installer_record.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

namespace tovarine::platform {
namespace {

// The installer the lock file names, read from its start: at most the record's limit and one
// byte more (a longer file names none). The file is a file (checked once opened), so the read
// never waits.
std::optional<ProcessIdentity> recorded_installer(int fd) {
    std::string bytes;
    char buffer[detail::installer_record_limit + 1];
    while (bytes.size() < sizeof buffer) {
        const ssize_t n =
            ::pread(fd, buffer, sizeof buffer - bytes.size(), static_cast<off_t>(bytes.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return detail::read_installer_record(bytes);
}

Result<void> clear(int fd) {
    if (::ftruncate(fd, 0) != 0) return fail(system_error_text(errno));
    return {};
}

}  // namespace

Result<std::optional<InstallLock>> InstallLock::try_take() {
    // Beside the uninstall store, the state an install changes: every window of the user that
    // shares that store shares the lock, wherever its cache folder is.
    auto folder = PrivateFolder::open_in(config_folder(), install_lock_folder);
    if (!folder) return fail(std::move(folder.error()));
    // Without blocking: a FIFO in the file's place is not waited on. Close-on-exec, and closed in
    // every program this one starts anyway (see run_and_wait): the installer never holds it.
    const int fd =
        ::openat(static_cast<int>(folder->handle_), std::string(install_lock_file).c_str(),
                 O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0)
        return fail(errno == ENXIO ? std::string(not_a_file_text) : system_error_text(errno));
    InstallLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(std::string(not_a_file_text));
    // The lock belongs to the open file, not to a thread; it goes when the descriptor closes.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return std::optional<InstallLock>();
        return fail(system_error_text(errno));
    }
    // The holder before ended, but the installer it started may run on. Whatever else the file
    // holds names no installer that runs, and goes.
    if (const auto installer = recorded_installer(fd); installer && is_running(*installer))
        return std::optional<InstallLock>();
    if (auto cleared = clear(fd); !cleared) return fail(std::move(cleared.error()));
    return std::optional<InstallLock>(std::move(lock));
}

Result<void> InstallLock::record_installer(const ProcessIdentity& installer) {
    if (handle_ < 0) return fail(system_error_text(EBADF));
    const int fd = static_cast<int>(handle_);
    installer_ = installer;
    // Cut to nothing first: a write that ends halfway leaves a line without its end, which names
    // no installer.
    if (auto cleared = clear(fd); !cleared) return cleared;
    const std::string record = detail::installer_record(installer);
    off_t at = 0;
    return write_all({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()},
                     [&](std::span<const std::uint8_t> part) -> Result<std::size_t> {
                         for (;;) {
                             const ssize_t n = ::pwrite(fd, part.data(), part.size(), at);
                             if (n >= 0) {
                                 at += n;
                                 return static_cast<std::size_t>(n);
                             }
                             if (errno != EINTR) return fail(system_error_text(errno));
                         }
                     });
}

void InstallLock::let_go() {
    if (handle_ < 0) return;
    const int fd = static_cast<int>(std::exchange(handle_, -1));
    // The next holder need not look the installer up: it has ended. One that still runs (its wait
    // failed) stays recorded, and goes on holding the lock.
    if (installer_ && !is_running(*installer_)) (void)clear(fd);
    installer_.reset();
    ::close(fd);
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), installer_(std::move(other.installer_)) {
    other.installer_.reset();
}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        let_go();
        handle_ = std::exchange(other.handle_, -1);
        installer_ = std::move(other.installer_);
        other.installer_.reset();
    }
    return *this;
}

InstallLock::~InstallLock() {
    let_go();
}

}  // namespace tovarine::platform
