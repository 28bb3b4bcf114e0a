// Verifies a file against a minisign public-key file and signature file the way the program does:
// the whole download already in memory, both texts as base64 of the files, one call of
// verify_download. Prints the milliseconds of that call on standard output and exits 0 when the
// signature verifies. bench/signature.sh times it against `minisign -V`.
//
//   bench_verify_download <file> <public key file> <signature file>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/signature.hpp"

namespace {

bool read_all(const char* path, std::vector<std::uint8_t>& out) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    out.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = read(fd, out.data() + done, out.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    out.resize(done);
    return true;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63],
                alphabet[v & 63]};
    }
    if (bytes.size() - i == 1) {
        unsigned v = bytes[i] << 16;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
        out += {alphabet[v >> 18], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63], '='};
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <file> <public key file> <signature file>\n", argv[0]);
        return 2;
    }
    std::vector<std::uint8_t> file, key, sig;
    if (!read_all(argv[1], file) || !read_all(argv[2], key) || !read_all(argv[3], sig)) {
        std::perror("read");
        return 2;
    }
    const std::string key_text = base64(key);
    const std::string sig_text = base64(sig);
    auto start = std::chrono::steady_clock::now();
    auto result = tovarine::engine::verify_download(file, key_text, sig_text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(elapsed).count());
    if (!result) {
        std::fprintf(stderr, "%s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
