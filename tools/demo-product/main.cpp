// The demo product, installed by the demo installer as tovarine-brell.exe. It records that it was
// started, with its command line, and ends with exit code 0:
//
//   TOVARINE_DEMO_PRODUCT_MARKER   the file to write; without it, tovarine-brell-started.txt
//                                  beside the program itself

#include <string>

#include "platform/env.hpp"
#include "platform/files.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/wide.hpp"
#else
#include <unistd.h>
#endif

namespace {

using namespace tovarine::platform;

constexpr const char* marker_name = "tovarine-brell-started.txt";

#ifdef _WIN32
std::string command_line() {
    return from_wide(::GetCommandLineW());
}

std::string default_marker() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    self.resize(self.find_last_of(L"\\/") + 1);
    return from_wide(self) + marker_name;
}
#else
std::string command_line_of(int argc, char** argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) line += std::string(i ? " " : "") + argv[i];
    return line;
}

std::string default_marker() {
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
    self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    self.resize(self.find_last_of('/') + 1);
    return self + marker_name;
}
#endif

int run(const std::string& line) {
    const std::string marker = env_var("TOVARINE_DEMO_PRODUCT_MARKER").value_or(default_marker());
    return write_file(marker, "Tovarine Brell (demo) started: " + line + "\n") ? 0 : 1;
}

}  // namespace

#ifdef _WIN32
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return run(command_line());
}
#else
int main(int argc, char** argv) {
    return run(command_line_of(argc, argv));
}
#endif
