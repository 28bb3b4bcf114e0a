/*
 * Lists the mounted block-device volumes on Linux with their total size, free space and removable
 * flag. list_volume_mounts reads /proc/self/mountinfo, up to a 64 MiB cap, and hands the text to
 * parse_mountinfo. parse_mountinfo splits it into lines and blank-separated fields, decodes the
 * octal escapes in names and keeps the device numbers. Only entries whose source is under /dev/
 * are kept. For each of these, statvfs gives the sizes and is_removable reads the sysfs flag for
 * its device numbers. Lines that do not parse are skipped rather than reported.
 */
#include "platform/volumes.hpp"

#include <sys/statvfs.h>

#include <charconv>

#include "linux/mountinfo.hpp"
#include "platform/files.hpp"

namespace tovarine::platform {
namespace linux_mounts {
namespace {

// Runs of blanks count as one separator and empty pieces are never kept, so "  1 2  " gives {"1",
// "2"}.
std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// The kernel writes blank, tab, line feed and backslash in names as a backslash and three octal
// digits.
std::string unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            // A first digit of at most 3 keeps the value within a byte: "\040" is 0*64 + 4*8 + 0 =
            // 32. A backslash without three octal digits after it is copied as it stands.
            if (digits.size() == 3 && digits[0] >= '0' && digits[0] <= '3' && digits[1] >= '0' &&
                digits[1] <= '7' && digits[2] >= '0' && digits[2] <= '7') {
                out.push_back(static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                                (digits[2] - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool parse_unsigned(std::string_view text, unsigned& out) {
    // The whole text must be consumed and from_chars takes no sign or blanks, so "8a", "-1" and
    // the empty text all fail. A value too large for unsigned sets ec and fails too.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

std::vector<MountLine> parse_mountinfo(std::string_view text) {
    std::vector<MountLine> lines;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

        // id parent major:minor root mount-point options [optional fields...] - type source super
        const auto fields = split_fields(line);
        // Optional fields start at index 6, and any number of them may come before the lone "-"
        // separator, so the search starts there.
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        // A line with no "-", or without both a type and a source after it, is skipped.
        if (fields.size() < 6 || dash + 2 >= fields.size()) continue;
        // Field 2 is "major:minor": "8:1" gives major 8 and minor 1. A missing colon or a
        // non-digit part drops the line.
        const std::string_view device = fields[2];
        const std::size_t colon = device.find(':');
        MountLine entry;
        if (colon == std::string_view::npos ||
            !parse_unsigned(device.substr(0, colon), entry.major) ||
            !parse_unsigned(device.substr(colon + 1), entry.minor)) {
            continue;
        }
        entry.mount_point = unescape(fields[4]);
        entry.fs_type = unescape(fields[dash + 1]);
        entry.source = unescape(fields[dash + 2]);
        lines.push_back(std::move(entry));
    }
    return lines;
}

bool is_block_device_mount(const MountLine& line) {
    // Sources such as "proc" or "tmpfs" fail this test, so they are left out.
    return line.source.starts_with("/dev/");
}

}  // namespace linux_mounts

namespace {

// The most of the mount table that is read: some 200 000 lines.
constexpr std::size_t mount_table_limit = std::size_t{64} << 20;

// The removable flag lives with the whole disk: for a partition, one folder up.
bool is_removable(unsigned major, unsigned minor) {
    const std::string dev = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // For 8:1 the partition's own folder /sys/dev/block/8:1 is tried first, then its parent. The
    // first file that reads decides, and only a leading '1' means removable. When neither file
    // reads, the volume counts as not removable.
    for (const std::string& path : {dev + "/removable", dev + "/../removable"}) {
        if (auto flag = read_file(path)) return !flag->empty() && (*flag)[0] == '1';
    }
    return false;
}

}  // namespace

std::vector<VolumeMount> list_volume_mounts() {
    std::vector<VolumeMount> out;
    // A system with thousands of mounts (containers, snaps) has a table far above a record's size.
    auto table = read_file("/proc/self/mountinfo", mount_table_limit);
    if (!table) return out;
    for (const auto& line : linux_mounts::parse_mountinfo(*table)) {
        if (!linux_mounts::is_block_device_mount(line)) continue;
        VolumeMount volume;
        volume.mount = line.mount_point;
        struct statvfs st {};
        // When statvfs fails the volume is still listed, with total and free as VolumeMount leaves
        // them.
        if (::statvfs(line.mount_point.c_str(), &st) == 0) {
            // Block counts are widened to 64 bits before multiplying: 1 000 000 blocks of 4096
            // bytes give 4 096 000 000.
            volume.total = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
            volume.free = static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize;
        }
        volume.removable = is_removable(line.major, line.minor);
        out.push_back(std::move(volume));
    }
    return out;
}

}  // namespace tovarine::platform
