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

// The block is what holding compares the file with: it is what is checked.
bool ProgramBytes::read_held(std::size_t from, std::size_t to, std::span<std::uint8_t>,
                             const std::function<void(std::span<const std::uint8_t>)>& take) const {
    if (from < to) take({data_ + from, to - from});
    return true;
}

bool ProgramBytes::held_as_block() const {
    return true;
}

// The bytes are this program's own memory; holding them checks the file against them.
Result<void> ProgramBytes::seal() {
    sealed_ = true;
    return {};
}

std::expected<HeldProgram, HoldFailure> HeldProgram::hold(std::string path,
                                                          const ProgramBytes& bytes) {
    return hold(std::move(path), bytes.bytes());
}

}  // namespace tovarine::platform
