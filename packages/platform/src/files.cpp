// File operations that each system's WriteFile serves alike.

#include "platform/files.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tovarine::platform {

Result<void> write_all(
    std::span<const std::uint8_t> bytes,
    const std::function<Result<std::size_t>(std::span<const std::uint8_t>)>& write_some) {
    while (!bytes.empty()) {
        auto taken = write_some(bytes);
        if (!taken) return fail(std::move(taken.error()));
        if (*taken == 0) return fail(std::string(write_zero_text));
        bytes = bytes.subspan(std::min(*taken, bytes.size()));
    }
    return {};
}

Result<void> write_file(std::string_view path, std::string_view bytes) {
    auto file = WriteFile::create(path);
    if (!file) return fail(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto written = file->write({data, bytes.size()}); !written) return written;
    return file->close();
}

}  // namespace tovarine::platform
