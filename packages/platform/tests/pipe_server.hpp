#pragma once
// Windows only: the server end of a named pipe that never writes, for tests of readers that must
// not wait on one.

#include <windows.h>

#include <random>
#include <string>

#include "platform/wide.hpp"

namespace tovarine::testing {

// A pipe \\.\pipe\tovarine-test-<random><suffix>, which a client opens at once (an instance waits
// for it from the start) and then reads nothing from until the server lets it go.
class PipeServer {
  public:
    explicit PipeServer(const std::string& suffix = "") {
        std::random_device random;
        name_ = "\\\\.\\pipe\\tovarine-test-" + std::to_string(random()) + suffix;
        handle_ = ::CreateNamedPipeW(platform::to_wide(name_).c_str(), PIPE_ACCESS_DUPLEX,
                                     PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                     0, nullptr);
    }
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }

    bool made() const { return handle_ != INVALID_HANDLE_VALUE; }
    const std::string& name() const { return name_; }
    // Ends a client's connection: a read that waits on it fails.
    void let_go() { ::DisconnectNamedPipe(handle_); }

  private:
    std::string name_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace tovarine::testing
