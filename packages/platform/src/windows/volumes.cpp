#include "platform/volumes.hpp"

#include <windows.h>

#include "platform/wide.hpp"

namespace tovarine::platform {
namespace {

// Every mount point of a volume (a drive letter's root, mount folders), each ending in a backslash.
std::vector<std::wstring> mount_points(const wchar_t* volume) {
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    for (;;) {
        DWORD needed = 0;
        if (::GetVolumePathNamesForVolumeNameW(volume, buffer.data(),
                                               static_cast<DWORD>(buffer.size()), &needed)) {
            break;
        }
        if (::GetLastError() != ERROR_MORE_DATA) return {};
        buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
    }
    std::vector<std::wstring> out;
    for (const wchar_t* p = buffer.data(); *p != L'\0'; p += wcslen(p) + 1) out.emplace_back(p);
    return out;
}

}  // namespace

std::vector<VolumeMount> list_volume_mounts() {
    std::vector<VolumeMount> out;
    wchar_t volume[MAX_PATH + 1];
    HANDLE find = ::FindFirstVolumeW(volume, MAX_PATH + 1);
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        const std::vector<std::wstring> mounts = mount_points(volume);
        UINT type = ::GetDriveTypeW(volume);
        if ((type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) && !mounts.empty()) {
            // Some systems (Wine among them) know the type only by a mount point, not by the
            // volume's own name.
            type = ::GetDriveTypeW(mounts.front().c_str());
        }
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
        // Fails for a removable drive without its medium: such a volume is left out.
        if (!::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) {
            continue;
        }
        for (const std::wstring& mount : mounts) {
            VolumeMount entry;
            entry.mount = from_wide(mount);
            ULARGE_INTEGER total{}, free{};
            if (::GetDiskFreeSpaceExW(mount.c_str(), nullptr, &total, &free)) {
                entry.total = total.QuadPart;
                entry.free = free.QuadPart;
            }
            entry.removable = type == DRIVE_REMOVABLE;
            out.push_back(std::move(entry));
        }
    } while (::FindNextVolumeW(find, volume, MAX_PATH + 1));
    ::FindVolumeClose(find);
    return out;
}

}  // namespace tovarine::platform
