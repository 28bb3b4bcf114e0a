// The volume list through the Win32 volume calls.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/volumes.hpp"

namespace tovarine::platform {
namespace {

TEST(VolumeMounts, ListTheFixedDrivesWithSizes) {
    const auto mounts = list_volume_mounts();
    // C: and Z: must each be listed as fixed drives with a nonzero size and free space no larger
    // than it.
    for (const char* drive : {"C:\\", "Z:\\"}) {
        const auto it = std::find_if(mounts.begin(), mounts.end(),
                                     [&](const VolumeMount& v) { return v.mount == drive; });
        ASSERT_NE(it, mounts.end()) << drive;
        EXPECT_GT(it->total, 0u) << drive;
        EXPECT_LE(it->free, it->total) << drive;
        EXPECT_FALSE(it->removable) << drive;
    }
    // Every mount, not only these two, ends in a backslash.
    for (const VolumeMount& v : mounts) EXPECT_EQ(v.mount.back(), '\\') << v.mount;
}

}  // namespace
}  // namespace tovarine::platform
