#include "notices_file.hpp"

#include <utility>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tovarine::setup {

std::string notices_file_path() { return platform::native_path::join(platform::temp_folder(), notices_file_name); }

Result<std::string> write_notices_file() {
    std::string path = notices_file_path();
    if (auto written = platform::write_file(path, notices_text()); !written) return fail(std::move(written.error()));
    return path;
}

}  // namespace tovarine::setup
