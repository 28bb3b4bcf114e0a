#pragma once
// The computer's disk volumes, one entry per mount point.

#include <cstdint>
#include <string>
#include <vector>

namespace tovarine::platform {

struct VolumeMount {
    std::string
        mount;  // the mount point as OS text, e.g. C:\ or C:\Mount\Data\ (Windows), / (Linux)
    std::uint64_t total = 0;  // total bytes; 0 when the size query failed
    std::uint64_t free = 0;   // total free bytes
    bool removable = false;
};

// Windows: fixed and removable volumes (FindFirstVolumeW/FindNextVolumeW, GetDriveTypeW,
// GetVolumeInformationW, GetVolumePathNamesForVolumeNameW, GetDiskFreeSpaceExW), one entry per
// mount point in the system's order; a volume without a medium or a mount point is left out.
// Linux: mounted block-device file systems from /proc/self/mountinfo with statvfs sizes and the
// removable flag from /sys/block.
std::vector<VolumeMount> list_volume_mounts();

}  // namespace tovarine::platform
