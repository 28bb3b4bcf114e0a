#pragma once
// The installer download: fetches the release's installer into the download folder, keeps every
// byte in memory as it writes the file, reports progress, has the in-memory copy checked against
// the release's signature, and holds the checked bytes for the run.

#include <cstdint>
#include <string>

#include "engine/install_stage.hpp"
#include "engine/release.hpp"
#include "engine/runtime.hpp"
#include "engine/signature.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// The largest installer the download takes: the whole installer is held in memory.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{4} << 30;  // 4 GiB

// The folder downloads go to, made when missing and held open: platform::program_files_folder in a
// folder of the user's own (the temporary folder on Windows; on Linux, where that folder is
// shared, the user's cache folder; see platform::private_folder).
Result<platform::PrivateFolder> download_folder();

// A download whose signature checked out: the installer, held for its run, and its file, which
// stays in the download folder until remove_file().
struct DownloadedInstaller {
    platform::HeldProgram program;
    platform::PrivateFolder folder;  // held open since the file was made in it
    std::string file_name;

    // Removes the file through the folder held open: whatever has taken the folder's path since,
    // nothing but the download is removed.
    Result<void> remove_file() const { return folder.remove_file(file_name); }
};

// Downloads `release.url` to <download folder>/<app id>-<version>-setup.exe, reporting Downloading
// stages and Verifying, and answers the installer held for its run (its path is the file's) once
// its signature checks out with the key: what runs is what was checked, whatever happens to the
// file meanwhile. The file is made, and removed after a failed check, through the download folder
// held open. The download fails once it has gone `options.download_stall_limit` without a byte.
Task<Result<DownloadedInstaller>> download_installer(ReleaseInfo release, std::string app_id,
                                                     std::string public_key, StageReporter reporter,
                                                     ReleaseOptions options = {});

}  // namespace tovarine::engine
