#pragma once
// The one install the user runs at a time, whichever of the program's processes runs it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::platform {

// The lock's file: in the program's private folder (private_folder) of that name.
inline constexpr std::string_view install_lock_folder = "tovarine-setup";
inline constexpr std::string_view install_lock_file = "install.lock";

// A lock that every process of the user sees, held from try_take until this object goes, or until
// the process ends, however it ends. Linux: flock on the lock file, opened through its folder
// without following a link. Windows: the lock file opened with no sharing at all. It belongs to
// no thread: one thread may take it and another give it up.
class InstallLock {
  public:
    // The lock, or none while another holder has it, in this process or another. Fails with the
    // private folder's text or the system error text.
    static Result<std::optional<InstallLock>> try_take();
    InstallLock(InstallLock&& other) noexcept;
    InstallLock& operator=(InstallLock&& other) noexcept;
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    ~InstallLock();

  private:
    explicit InstallLock(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_;
};

}  // namespace tovarine::platform
