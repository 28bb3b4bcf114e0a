#pragma once
// The lines of /proc/self/mountinfo that the volume list needs.

#include <string>
#include <string_view>
#include <vector>

namespace tovarine::platform::linux_mounts {

struct MountLine {
    unsigned major = 0;
    unsigned minor = 0;
    std::string mount_point;  // with the kernel's octal escapes (\040 etc.) undone
    std::string fs_type;
    std::string source;
};

// Parses the table; lines that do not have the documented shape are skipped.
std::vector<MountLine> parse_mountinfo(std::string_view text);

// The block-device file systems among them: those whose source is a device under /dev/.
bool is_block_device_mount(const MountLine& line);

}  // namespace tovarine::platform::linux_mounts
