#pragma once
// Memory for the bytes of a program while they arrive (the downloaded installer), in one block that
// stays where it is as long as it has room.
//
// On Linux the bytes also go, as they arrive, into a file in memory: once they are checked that
// file is sealed, and the program starts from it (HeldProgram::hold) with nothing left to copy.
// The block itself stays plain memory, which the system may back with large pages: filling and
// reading a mapped memory file page by page costs several times more. Where the system cannot
// make such a file, holding the bytes copies them into a sealed file then. On Windows there is
// only the block.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

    // Ends the filling. Linux: the rest of the bytes goes into the memory file, which is sealed:
    // from here on nobody, this program included, can change it. Fails with the system error
    // text.
    Result<void> seal();
    bool sealed() const { return sealed_; }

    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    const std::uint8_t* data() const { return data_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

    // The sealed memory file's descriptor (Linux), or -1 when there is none.
    int sealed_file() const { return sealed_ ? file_ : -1; }

  private:
    bool grow_to(std::size_t capacity);

    std::string name_;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    int file_ = -1;             // Linux: the memory file, once made and while it takes the bytes
    bool file_failed_ = false;  // the memory file could not be made or written: none is kept
    std::size_t mirrored_ = 0;  // the bytes below this are in the memory file
    bool sealed_ = false;
};

}  // namespace tovarine::platform
