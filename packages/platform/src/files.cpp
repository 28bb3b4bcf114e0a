// File operations that each system's WriteFile serves alike.

#include "platform/files.hpp"

#include <cstdint>

namespace tovarine::platform {

Result<void> write_file(std::string_view path, std::string_view bytes) {
    auto file = WriteFile::create(path);
    if (!file) return fail(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto written = file->write({data, bytes.size()}); !written) return written;
    return file->close();
}

}  // namespace tovarine::platform
