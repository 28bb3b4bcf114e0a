#pragma once
// The one install the user runs at a time, whichever of the program's processes runs it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/result.hpp"

namespace tovarine::platform {

// The lock's file, in a private folder of the user's that does not move with TEMP or
// XDG_CACHE_HOME, so that every window of the user finds the same one. Windows: the folder
// `install_lock_folder` of the user's local application data known folder (FOLDERID_LocalAppData),
// held as PrivateFolder holds its folders. Linux: the uninstall store's folder
// (uninstall_store_folder, the state an install changes), under the private-folder rule from the
// config folder down.
#ifdef _WIN32
inline constexpr std::string_view install_lock_folder = "tovarine-setup";
#else
inline constexpr std::string_view install_lock_folder = uninstall_store_name;
#endif
inline constexpr std::string_view install_lock_file = "install.lock";

// A lock that every process of the user sees, held from try_take until this object goes, or until
// the process ends, however it ends. Linux: flock on the lock file, opened through its folder
// without following a link. Windows: the lock file opened with no sharing at all. It belongs to
// no thread: one thread may take it and another give it up. Programs this process starts never
// inherit it.
//
// An installer the holder started outlives the holder's process when that ends first (a window
// closed or killed during an install). So the holder writes the installer's identity into the
// lock file as soon as it has started, and the lock counts as held, whoever has the file, for as
// long as that process runs.
class InstallLock {
  public:
    // The lock, or none while another holder has it, in this process or another, or while the
    // installer its file names still runs. Fails with the private folder's text or the system
    // error text.
    static Result<std::optional<InstallLock>> try_take();
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    // Lets the lock go. The recorded installer is cleared from the file first, unless it still
    // runs (its wait failed), in which case the record goes on holding the lock.
    ~InstallLock();

    // Writes the installer's identity into the lock file, in place of whatever it held. A file cut
    // short by an end in the middle names no installer.
    Result<void> record_installer(const ProcessIdentity& installer);

  private:
    explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
    void let_go();
    std::intptr_t handle_;
    std::optional<ProcessIdentity> installer_;
};

}  // namespace tovarine::platform
