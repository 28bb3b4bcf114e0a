// A stand-in for the programs the engine starts (the installer, Notepad, rundll32, xdg-open), for
// tests: it records how it was started and ends as its environment tells it.
//
//   TOVARINE_RECORD_FILE    where to record. Windows: the command line exactly as GetCommandLineW
//                           gives it, UTF-8. Linux: every argument, argv[0] included, each ended
//                           by a NUL. The record is written beside the file and renamed into place,
//                           so a reader never sees half of it.
//   TOVARINE_RECORD_EXIT    the exit code, decimal or 0x-hexadecimal (default 0)
//   TOVARINE_RECORD_SIGNAL  Linux: end by this signal instead

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

namespace {

void write_record(const char* path, const std::string& bytes) {
    const std::string temp = std::string(path) + ".partial";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
#ifdef _WIN32
    ::MoveFileExA(temp.c_str(), path, MOVEFILE_REPLACE_EXISTING);
#else
    std::rename(temp.c_str(), path);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("TOVARINE_RECORD_FILE")) {
        std::string bytes;
#ifdef _WIN32
        (void)argc;
        (void)argv;
        const wchar_t* line = ::GetCommandLineW();
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
        if (n > 0) {
            bytes.resize(static_cast<std::size_t>(n));
            ::WideCharToMultiByte(CP_UTF8, 0, line, -1, bytes.data(), n, nullptr, nullptr);
            bytes.resize(static_cast<std::size_t>(n) - 1);
        }
#else
        for (int i = 0; i < argc; ++i) {
            bytes += argv[i];
            bytes += '\0';
        }
#endif
        write_record(record, bytes);
    }
#ifndef _WIN32
    if (const char* sig = std::getenv("TOVARINE_RECORD_SIGNAL")) {
        // No handler of its own, and no unblocking: the signal's fate is what the starter gave.
        ::raise(std::atoi(sig));
    }
#endif
    std::uint32_t code = 0;
    if (const char* exit = std::getenv("TOVARINE_RECORD_EXIT")) {
        code = static_cast<std::uint32_t>(std::strtoul(exit, nullptr, 0));
    }
#ifdef _WIN32
    ::ExitProcess(code);
#else
    return static_cast<int>(code);
#endif
}
