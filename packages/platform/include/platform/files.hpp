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
#include <utility>

#include "platform/result.hpp"

namespace tovarine::platform {

// True when the path names a file, following symbolic links (and junctions on Windows). A folder,
// a missing path or a link whose target cannot be reached answers false.
bool is_file(std::string_view path);

// True when the path names a folder, following links.
bool is_folder(std::string_view path);

// Creates the folder and any missing parents; an existing folder is fine. A path with a NUL in it
// names no file: it is refused before anything is made, with the system's text for an invalid
// name (EINVAL; ERROR_INVALID_NAME on Windows).
Result<void> create_folders(std::string_view path);

// The most read_file reads unless told otherwise: far more than any record the program keeps.
inline constexpr std::size_t read_file_limit = std::size_t{1} << 20;

// The failure of read_file for a file that holds more than its limit.
inline constexpr std::string_view file_too_large_text =
    "The file is larger than the program reads.";

// Reads the whole file, of at most `limit` bytes. Only a file is read, and the read never waits on
// anything but the disk: a link in the file's place is not followed (Linux, O_NOFOLLOW), and a
// FIFO, a device, a pipe or a folder there fails at once (a folder with the system's text for a
// folder, the others with not_a_file_text). A file that holds more than `limit` bytes fails with
// file_too_large_text, having read no more than that.
Result<std::string> read_file(std::string_view path, std::size_t limit = read_file_limit);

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

// Replaces the file at `path` with one holding `bytes`, in one step: the bytes go into a new file
// of a name of its own beside it (created exclusively, never through a link), are put on the disk
// and renamed over `path`. A reader finds the old file or the new one, whole; of two replacements
// at once, one wins whole. On failure the new file is removed and `path` is left as it was.
Result<void> replace_file(std::string_view path, std::string_view bytes);

// Replaces `to` with `from` in one step (MoveFileExW with MOVEFILE_REPLACE_EXISTING / rename).
Result<void> rename_replace(std::string_view from, std::string_view to);

// Deletes a file.
Result<void> remove_file(std::string_view path);

// The system's temporary folder (GetTempPath2W where the system has it, else GetTempPathW, at any
// length; TMPDIR else /tmp on Linux), as OS text. Empty only when the system cannot tell it.
std::string temp_folder();

// A folder for the program's own files that no other user can reach, made when missing, as OS
// text. Windows: the temporary folder (each user's own) joined with `name`, made with its missing
// parents. Linux, where the temporary folder is shared: $XDG_CACHE_HOME when it is an absolute
// path, else $HOME/.cache (on disk: the session's runtime folder is a small in-memory one), joined
// with `name`, which may be several folder names separated by "/". That base folder, made when
// missing, and every folder above it must be owned by this user or by the system (root), and
// none may be writable by anyone else unless it is sticky (as /tmp is): otherwise another user
// could put something else in the place of a folder below. The base is taken as the system finds
// it, without links (the answer starts with that path). Each folder of `name` is made with mode
// 0700; one found in place must be a folder (not a link) owned by this user that no one else may
// write, and is then tightened to 0700. Fails with the system error text, or a text of its own
// naming the folder.
Result<std::string> private_folder(std::string_view name);

class WriteFile;

// A private folder (private_folder), held open: the files it is given to make and remove are
// made and removed through the folder itself, never by a path looked up again, so that whatever
// takes the folder's name meanwhile (a link to a folder elsewhere) changes nothing of what is done.
// Linux: a descriptor of the folder, reached level by level from the base without following a
// link. Windows: a handle of the folder that lets no one rename or remove it while it is held.
class PrivateFolder {
  public:
    static Result<PrivateFolder> open(std::string_view name);
    // The same under `base` in place of the temporary (Windows) or cache (Linux) folder: an
    // absolute path, made when missing and checked as that folder is. A base that is not absolute
    // is refused with a text naming it.
    static Result<PrivateFolder> open_in(std::string_view base, std::string_view name);
    PrivateFolder() = default;  // none: every call on it fails
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    // The folder's path, for what needs one (a program that is handed the file by its name).
    const std::string& path() const { return path_; }
    // The path of the file `name` (one name, no folder) in this folder.
    std::string file_path(std::string_view name) const;
    // Creates the file `name` of this folder, or truncates it, as WriteFile::create does.
    Result<WriteFile> create_file(std::string_view name) const;
    // Creates or truncates the file `name` of this folder and writes the bytes, as write_file does.
    Result<void> write_file(std::string_view name, std::string_view bytes) const;
    // Removes the file `name` of this folder; a link there is removed itself, never followed.
    Result<void> remove_file(std::string_view name) const;

  private:
    friend class InstallLock;  // its file is opened through the folder
    PrivateFolder(std::string path, std::intptr_t handle)
        : path_(std::move(path)), handle_(handle) {}
    std::string path_;
    std::intptr_t handle_ = -1;
};

// The names the program gives private_folder. On Linux the program's cache folder "tovarine-setup"
// holds two folders that never share: "downloads" for the files the program writes (the installer,
// the notices file), and "web" for the web view's data and cache, which the web engine fills with
// folders of its own making.
#ifdef _WIN32
inline constexpr std::string_view program_files_folder = "tovarine-setup";
#else
inline constexpr std::string_view program_files_folder = "tovarine-setup/downloads";
#endif
inline constexpr std::string_view web_view_folder = "tovarine-setup/web";

// The failure of WriteFile::create where something other than a file (a FIFO, a device, a
// folder) has the file's name: it is neither waited on nor written to.
inline constexpr std::string_view not_a_file_text = "Something other than a file has its name.";

// A file open for writing, created or truncated, which other processes may read, write and delete
// while it is open (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE on Windows). On Linux a
// link in the file's place is never followed: the creation fails (O_NOFOLLOW); and anything else
// but a file there (a FIFO, a device) fails it with not_a_file_text, at once.
class WriteFile {
  public:
    static Result<WriteFile> create(std::string_view path);
    // A new file beside `path`, of a name no other file has ("<path>.<random>.tmp"), created here
    // or not at all (never an existing file, never through a link); answers the file and its name.
    static Result<std::pair<WriteFile, std::string>> create_beside(std::string_view path);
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
    friend class PrivateFolder;
    explicit WriteFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace tovarine::platform
