#include "platform/install_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/registry.hpp"

namespace tovarine::platform {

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
    return std::optional<InstallLock>(std::move(lock));
}

InstallLock::InstallLock(InstallLock&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)) {}

InstallLock& InstallLock::operator=(InstallLock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

InstallLock::~InstallLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace tovarine::platform
