#include "notices_file.hpp"

#include <utility>

#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace tovarine::setup {

Result<std::string> notices_file_path() {
#ifdef _WIN32
    // Windows gives each user a temporary folder of their own, at any length.
    const std::string temp = platform::temp_folder();
    // Never the bare name, which would put the file in the current folder.
    if (temp.empty()) return fail("The system did not name its temporary folder.");
    return platform::native_path::join(temp, notices_file_name);
#else
    // The temporary folder is shared by every user on Linux: the file goes in a folder of the
    // user's own, where no one else can put a link in its place.
    auto folder = platform::private_folder(platform::program_files_folder);
    if (!folder) return fail(std::move(folder.error()));
    return platform::native_path::join(*folder, notices_file_name);
#endif
}

Result<std::string> write_notices_file() {
#ifdef _WIN32
    auto path = notices_file_path();
    if (!path) return path;
    if (auto written = platform::write_file(*path, notices_text()); !written)
        return fail(std::move(written.error()));
    return path;
#else
    // Made through the folder held open, as the download is.
    auto folder = platform::PrivateFolder::open(platform::program_files_folder);
    if (!folder) return fail(std::move(folder.error()));
    if (auto written = folder->write_file(notices_file_name, notices_text()); !written)
        return fail(std::move(written.error()));
    return folder->file_path(notices_file_name);
#endif
}

}  // namespace tovarine::setup
