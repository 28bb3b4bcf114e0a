// The Linux volume list: the mount table and what is taken from it.

#include <gtest/gtest.h>

#include "linux/mountinfo.hpp"
#include "platform/volumes.hpp"

namespace tovarine::platform {
namespace {

using linux_mounts::parse_mountinfo;

TEST(MountInfo, ReadsDevicePointTypeAndSource) {
    const std::string table =
        "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
        "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
        "40 27 8:17 / /media/zoe/USB\\040STICK rw,nosuid shared:5 master:1 - vfat /dev/sdb1 rw\n"
        "41 27 8:2 /sub /mnt/a\\134b rw - ext4 /dev/sda2 rw\n"
        "broken line\n"
        "42 27 x:y / /bad rw - ext4 /dev/sda3 rw\n"
        "43 27 8:3 / /no-dash rw ext4 /dev/sda3 rw";
    const auto lines = parse_mountinfo(table);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].mount_point, "/");
    EXPECT_EQ(lines[0].major, 254u);
    EXPECT_EQ(lines[0].source, "/dev/vda");
    EXPECT_TRUE(is_block_device_mount(lines[0]));
    EXPECT_EQ(lines[1].fs_type, "proc");
    EXPECT_FALSE(is_block_device_mount(lines[1]));
    EXPECT_EQ(lines[2].mount_point, "/media/zoe/USB STICK");  // optional fields skipped
    EXPECT_EQ(lines[2].fs_type, "vfat");
    EXPECT_EQ(lines[2].minor, 17u);
    EXPECT_EQ(lines[3].mount_point, "/mnt/a\\b");
}

TEST(VolumeMounts, AreAbsoluteMountPointsOfDevices) {
    // Whatever this machine mounts: every entry is a real mount point with sizes that agree.
    for (const VolumeMount& v : list_volume_mounts()) {
        EXPECT_TRUE(v.mount.starts_with("/")) << v.mount;
        EXPECT_LE(v.free, v.total) << v.mount;
    }
}

}  // namespace
}  // namespace tovarine::platform
