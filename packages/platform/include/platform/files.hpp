#pragma once
// The file system, as the engine needs it. Paths are OS text (text.hpp). Every failure answers the
// system error text of the failed call (errors.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::platform {

// True when the path names a file, following symbolic links (and junctions on Windows). A folder,
// a missing path or a link whose target cannot be reached answers false.
bool is_file(std::string_view path);

// True when the path names a folder, following links.
bool is_folder(std::string_view path);

// Creates the folder and any missing parents; an existing folder is fine.
Result<void> create_folders(std::string_view path);

// Reads the whole file.
Result<std::string> read_file(std::string_view path);

// The failure of a write that took no bytes at all: a loop that tried again would never end.
inline constexpr std::string_view write_zero_text = "write zero";

// Writes every byte through `write_some`, which writes a first part of what it is given and
// answers how many bytes it took. A call that takes none fails with write_zero_text. Each system's
// write loop is this one; tests hand it a writer of their own.
Result<void> write_all(
    std::span<const std::uint8_t> bytes,
    const std::function<Result<std::size_t>(std::span<const std::uint8_t>)>& write_some);

// Creates the file or truncates an existing one, and writes the bytes.
Result<void> write_file(std::string_view path, std::string_view bytes);

// Replaces `to` with `from` in one step (MoveFileExW with MOVEFILE_REPLACE_EXISTING / rename).
Result<void> rename_replace(std::string_view from, std::string_view to);

// Deletes a file.
Result<void> remove_file(std::string_view path);

// The system's temporary folder (GetTempPath2W where the system has it, else GetTempPathW, at any
// length; TMPDIR else /tmp on Linux), as OS text. Empty only when the system cannot tell it.
std::string temp_folder();

// A folder for the program's temporary files that no other user can reach, made when missing, as
// OS text. Windows: the temporary folder (each user's own) joined with `name`, made with its
// missing parents. Linux, where the temporary folder is shared: $XDG_RUNTIME_DIR when it is an
// absolute path, else $XDG_CACHE_HOME when absolute, else $HOME/.cache, joined with `name`; the
// folder is made with mode 0700 and must then be a folder (not a link) owned by this user that no
// one else may enter. Fails with the system error text, or a text of its own naming the folder.
Result<std::string> private_folder(std::string_view name);

// A file open for writing, created or truncated, which other processes may read, write and delete
// while it is open (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE on Windows). On Linux a
// link in the file's place is never followed: the creation fails (O_NOFOLLOW).
class WriteFile {
  public:
    static Result<WriteFile> create(std::string_view path);
    WriteFile(WriteFile&&) noexcept;
    WriteFile& operator=(WriteFile&&) noexcept;
    ~WriteFile();

    // Writes every byte or fails; a write that takes no bytes fails with write_zero_text.
    Result<void> write(std::span<const std::uint8_t> bytes);
    // Asks the system to put the written bytes on the disk (fsync / FlushFileBuffers), so that a
    // file renamed into place afterwards is whole even after a crash.
    Result<void> sync();
    // Flushes to the system and closes; later calls do nothing.
    Result<void> close();

  private:
    explicit WriteFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace tovarine::platform
