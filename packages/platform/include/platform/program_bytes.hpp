#pragma once
// Memory for the bytes of a program while they arrive (the downloaded installer), in one block that
// stays where it is as long as it has room.
//
// On Linux the bytes also go, as they arrive, into a file in memory: that file is what is checked
// (read back from it, see read_held), it is sealed against every write before the verdict, and the
// program starts from it (HeldProgram::hold) with nothing left to copy. No one else can open the
// file, for writing or at all, as long as the process is closed to the user's other processes: the
// program closes itself at its start (protect_process, process.hpp). The block itself
// stays plain memory, which the system may back with large pages: filling and reading a mapped
// memory file page by page costs several times more. Where the system cannot make such a file,
// holding the bytes copies them into a sealed file then and compares it with the block. On
// Windows there is only the block.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "platform/process.hpp"
#include "platform/result.hpp"

namespace tovarine::platform {

class ProgramBytes {
  public:
    // `name` names the memory file (the program's file name): the started program's own name
    // shows it.
    explicit ProgramBytes(std::string name);
    ProgramBytes(const ProgramBytes&) = delete;
    ProgramBytes& operator=(const ProgramBytes&) = delete;
    ~ProgramBytes();

    // Room for `capacity` bytes, so that appending up to that many never moves the block. False
    // when that much memory cannot be had.
    bool reserve(std::uint64_t capacity);
    // False when the bytes do not fit in memory. Not after seal().
    bool append(std::span<const std::uint8_t> bytes);
    // True when `count` more bytes fit without moving the block.
    bool fits(std::size_t count) const { return count <= capacity_ - size_; }

    // Has the system back bytes [from, to) of the block with memory now, from the calling thread,
    // so that the thread that fills them later does not stop to have each page cleared. Only a
    // hint: where the system cannot, the pages are made when they are first written.
    void prepare(std::size_t from, std::size_t to) const;

    // Copies the bytes below `upto` that are not there yet into the memory file (Linux; nothing
    // elsewhere). `upto` is at most the size the calling thread knows to be filled: the call may
    // come from another thread than the one that appends, one thread at a time, and reads nothing
    // else the appending thread changes. Where the file cannot take the bytes, it is given up and
    // holding copies them instead.
    void mirror(std::size_t upto);

    // Hands the bytes [from, to) to `take`, in order and in pieces of at most `buffer`'s size, as
    // the program will hold them: read back from the memory file (Linux) into `buffer`, or from
    // the block where there is no memory file. `to` is at most what mirror() has been called up
    // to, on whatever thread: this may run on another thread while mirror() goes on. False when
    // the memory file cannot be read.
    bool read_held(std::size_t from, std::size_t to, std::span<std::uint8_t> buffer,
                   const std::function<void(std::span<const std::uint8_t>)>& take) const;

    // Ends the filling. Linux: the rest of the bytes goes into the memory file, which is sealed
    // against every write: from here on nobody, this program included, can change it. Fails with
    // the system error text (a file that someone else maps for writing cannot be sealed). Once
    // mirror() is no longer called; read_held() may go on meanwhile on another thread.
    Result<void> seal();
    // True when the sealed memory file holds exactly the block's bytes, or there is none (Linux;
    // always true elsewhere). For bytes checked in the block rather than through read_held().
    bool held_as_block() const;
    bool sealed() const { return sealed_; }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    const std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // The sealed memory file's descriptor (Linux), or -1 when there is none.
    int sealed_file() const { return sealed_ && !file_failed_ ? file_ : -1; }

  private:
    bool grow_to(std::size_t capacity);

    std::string name_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    // Linux: the memory file, once made; it stays open until this object goes, even when given up,
    // so that a reader on another thread never meets a descriptor that was closed or reused.
    int file_ = -1;
    // The memory file could not be made or written: it is not used.
    std::atomic<bool> file_failed_ = false;
    std::atomic<std::size_t> mirrored_ = 0;  // the bytes below this are in the memory file
    bool sealed_ = false;
};

}  // namespace tovarine::platform
