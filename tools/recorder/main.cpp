// A stand-in for the programs the engine starts (the installer, Notepad, rundll32, xdg-open), for
// tests: it records how it was started and ends as its environment tells it.
//
//   TOVARINE_RECORD_FILE    where to record. Windows: the command line exactly as GetCommandLineW
//                           gives it, UTF-8. Linux: every argument, argv[0] included, each ended
//                           by a NUL. The record is written beside the file and renamed into place,
//                           so a reader never sees half of it.
//   TOVARINE_RECORD_EXIT    the exit code, decimal or 0x-hexadecimal (default 0)
//   TOVARINE_RECORD_SIGNAL  Linux: end by this signal instead
//   TOVARINE_RECORD_HANDLES where to record what it inherited, a line each: "cwd <current folder>",
//                           then on Linux "fd <n>" for each open descriptor, and on Windows
//                           "file <path>" for each value of TOVARINE_RECORD_PROBE (decimal handle
//                           values separated by commas) that is a file's handle in this process

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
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

// What this process inherited, before it opens anything of its own but the listing itself.
std::string inherited() {
    std::string lines = "cwd ";
#ifdef _WIN32
    wchar_t folder[32768];
    const DWORD n = ::GetCurrentDirectoryW(32768, folder);
    char utf8[4 * 32768];
    const int m = ::WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(n), utf8, sizeof utf8,
                                        nullptr, nullptr);
    lines.append(utf8, m > 0 ? static_cast<std::size_t>(m) : 0);
    lines += '\n';
    if (const char* probe = std::getenv("TOVARINE_RECORD_PROBE")) {
        for (const char* p = probe; *p;) {
            char* end = nullptr;
            const unsigned long long value = std::strtoull(p, &end, 10);
            if (end == p) break;
            // A handle value may name one of this process's own objects: only a file counts, by
            // its path.
            const HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
            wchar_t path[32768];
            const DWORD length = ::GetFinalPathNameByHandleW(h, path, 32768, 0);
            if (length > 0 && length < 32768) {
                char text[4 * 32768];
                const int m = ::WideCharToMultiByte(CP_UTF8, 0, path, static_cast<int>(length),
                                                    text, sizeof text, nullptr, nullptr);
                lines += "file ";
                lines.append(text, m > 0 ? static_cast<std::size_t>(m) : 0);
                lines += '\n';
            }
            p = *end == ',' ? end + 1 : end;
        }
    }
#else
    char folder[4096];
    if (::getcwd(folder, sizeof folder)) lines += folder;
    lines += '\n';
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            if (std::atoi(entry->d_name) == ::dirfd(dir)) continue;
            lines += "fd " + std::string(entry->d_name) + "\n";
        }
        ::closedir(dir);
    }
#endif
    return lines;
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* record = std::getenv("TOVARINE_RECORD_HANDLES")) {
        write_record(record, inherited());
    }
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
