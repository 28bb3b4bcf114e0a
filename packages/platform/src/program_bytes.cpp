// What the program's bytes do the same on every system; how the block grows, and what becomes of
// the bytes once sealed, is in the system's own file.

#include "platform/program_bytes.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tovarine::platform {

bool ProgramBytes::reserve(std::uint64_t capacity) {
    if (capacity <= capacity_) return true;
    if (sealed_ || capacity > std::numeric_limits<std::size_t>::max() / 2) return false;
    return grow_to(static_cast<std::size_t>(capacity));
}

bool ProgramBytes::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (sealed_) return false;
    if (!fits(bytes.size())) {
        if (bytes.size() > std::numeric_limits<std::size_t>::max() / 2 - size_) return false;
        if (!grow_to(std::max(size_ + bytes.size(), capacity_ * 2))) return false;
    }
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

}  // namespace tovarine::platform
