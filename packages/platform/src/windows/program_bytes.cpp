#include "platform/program_bytes.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/process.hpp"

namespace tovarine::platform {

ProgramBytes::ProgramBytes(std::string name) : name_(std::move(name)) {}

ProgramBytes::~ProgramBytes() {
    std::free(data_);
}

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

void ProgramBytes::prepare(std::size_t, std::size_t) const {}

// The program starts from its file on disk, held: there is no memory file to fill.
void ProgramBytes::mirror(std::size_t) {}

bool ProgramBytes::grow_to(std::size_t capacity) {
    void* block = std::realloc(data_, capacity);
    if (!block) return false;
    data_ = static_cast<std::uint8_t*>(block);
    capacity_ = capacity;
    return true;
}

// The bytes are this program's own memory; holding them checks the file against them.
Result<void> ProgramBytes::seal() {
    sealed_ = true;
    return {};
}

Result<HeldProgram> HeldProgram::hold(std::string path, const ProgramBytes& bytes) {
    return hold(std::move(path), bytes.bytes());
}

}  // namespace tovarine::platform
