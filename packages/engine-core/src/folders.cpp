// The install-folder check and the drive list.

#include "engine/folders.hpp"

#include <algorithm>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace tovarine::engine {

// Builds the drive list from the volume mounts in their given order: a mount that equals, as
// native paths compare, one already taken is skipped, so only its first occurrence counts, and so
// is any volume whose total size is zero.
std::vector<DriveRecord> drives_from_mounts(const std::vector<platform::VolumeMount>& mounts) {
    std::vector<DriveRecord> drives;
    for (const platform::VolumeMount& volume : mounts) {
        const bool taken = std::any_of(drives.begin(), drives.end(), [&](const DriveRecord& d) {
            return platform::native_path::equal(d.mount, volume.mount);
        });
        if (taken || volume.total == 0) continue;
        // The name drops every trailing slash and backslash of the mount's display text, so "D:\"
        // shows as "D:"; the record still keeps the mount itself.
        std::string name = platform::display_text(volume.mount);
        while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.pop_back();
        drives.push_back(
            {std::move(name), volume.mount, volume.total, volume.free, volume.removable});
    }
    // std::string compares its bytes as unsigned values: the order of the UTF-8 bytes.
    std::stable_sort(drives.begin(), drives.end(),
                     [](const DriveRecord& a, const DriveRecord& b) { return a.name < b.name; });
    // The sort is stable, so drives with equal names keep the order of the mounts.
    return drives;
}

std::vector<DriveRecord> list_drives() {
    return drives_from_mounts(platform::list_volume_mounts());
}

// The check goes in order: an absolute path, then the folders created, then a small probe file
// written inside, so a folder that exists but refuses writes fails with the write's error text.
Result<void> check_install_folder(std::string_view folder) {
    if (!platform::native_path::is_absolute(folder)) {
        return fail("Pick a full folder path, like D:\\Tovarine.");
    }
    const std::string shown = platform::display_text(folder);
    if (auto made = platform::create_folders(folder); !made) {
        return fail("Could not create " + shown + ": " + made.error());
    }
    const std::string probe = platform::native_path::join(folder, write_probe_name);
    if (auto written = platform::write_file(probe, "ok"); !written) {
        return fail("Tovarine cannot write to " + shown + ": " + written.error());
    }
    (void)platform::remove_file(probe);
    // The probe's removal is not checked: a probe left behind does not fail the check.
    return {};
}

}  // namespace tovarine::engine
