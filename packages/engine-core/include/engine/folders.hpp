#pragma once
// The install-folder check and the drive list.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.hpp"
#include "platform/volumes.hpp"

namespace tovarine::engine {

struct DriveRecord {
    std::string name;   // the mount point without its final separators, e.g. "C:"
    std::string mount;  // the mount point as listed, e.g. "C:\"
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    bool removable = false;

    bool operator==(const DriveRecord&) const = default;
};

// The drive records of a disk list: one per distinct mount point with a size, sorted by name.
std::vector<DriveRecord> drives_from_mounts(const std::vector<platform::VolumeMount>& mounts);

// The computer's drives, read afresh on every call; never fails (an unreadable volume is left
// out).
std::vector<DriveRecord> list_drives();

// The write probe's file name.
inline constexpr std::string_view write_probe_name = ".tovarine-write-test";

// Checks a newly chosen install root: absolute, created with its parents, writable (a probe
// file is written and removed).
Result<void> check_install_folder(std::string_view folder);

}  // namespace tovarine::engine
