// The signature check against files made by the real minisign tool: a key pair and signatures of
// both forms are made here, at test time.

#include <gtest/gtest.h>
#include <sodium.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/signature.hpp"

namespace tovarine::engine {
namespace {

namespace fs = std::filesystem;

// Compared exactly, so the engine's wording for a mismatch must stay the same.
const std::string no_match = "The download does not match its signature. It was not installed.";

std::string b64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);
    return out;
}

// Reads in binary mode, so signature files and the test program come back byte for byte.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path& p, std::string_view bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

// Output is thrown away, and standard input comes from /dev/null, so the tool cannot sit waiting
// for typed input. A nonzero exit status fails the assertion and shows the command.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1 </dev/null").c_str()), 0) << command;
}

class MinisignCli : public ::testing::Test {
  protected:
    // Each test gets a fresh folder with a 5,000-byte file and two key pairs made with -W, which
    // sets no password. It also gets signatures made with -l and without it, plus one from the
    // second key.
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tovarine-sig-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the name of the
        // folder that was created.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::string content;
        for (int i = 0; i < 5000; ++i) content += static_cast<char>((i * 7919) % 251);
        write(dir / "setup.exe", content);
        run("minisign -G -W -p " + path("main.pub") + " -s " + path("main.key"));
        run("minisign -G -W -p " + path("other.pub") + " -s " + path("other.key"));
        run("minisign -S -l -s " + path("main.key") + " -m " + path("setup.exe") + " -x " +
            path("legacy.minisig") + " -t 'legacy build'");
        run("minisign -S -s " + path("main.key") + " -m " + path("setup.exe") + " -x " +
            path("hashed.minisig") + " -t 'hashed build'");
        run("minisign -S -s " + path("other.key") + " -m " + path("setup.exe") + " -x " +
            path("other.minisig"));
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // Applies the outer base64 that verify_download takes for both the key and the signature.
    std::string text_of(const char* name) const { return b64(read(dir / name)); }

    fs::path dir;
};

TEST_F(MinisignCli, BothSignatureFormsVerify) {
    const std::string bytes = read(dir / "setup.exe");
    // The tool writes "Ed" with -l and "ED" otherwise; both must be what this test thinks.
    EXPECT_EQ(read(dir / "legacy.minisig").find("\nRW"), read(dir / "legacy.minisig").find('\n'));
    EXPECT_EQ(read(dir / "hashed.minisig").find("\nRU"), read(dir / "hashed.minisig").find('\n'));

    for (const char* sig : {"legacy.minisig", "hashed.minisig"}) {
        auto r = verify_download(bytes, text_of("main.pub"), text_of(sig));
        EXPECT_TRUE(r.has_value()) << sig << ": " << (r ? "" : r.error());
    }
}

TEST_F(MinisignCli, ChangedBytesAnotherKeyOrChangedCommentDoNotVerify) {
    const std::string bytes = read(dir / "setup.exe");
    std::string changed = bytes;
    // Changes bit 0x20 of byte 2,500.
    changed[changed.size() / 2] ^= 0x20;

    for (const char* sig : {"legacy.minisig", "hashed.minisig"}) {
        std::string edited = read(dir / sig);
        auto at = edited.find("\ntrusted comment: ") + std::string("\ntrusted comment: ").size();
        edited[at] = edited[at] == 'x' ? 'y' : 'x';

        struct Case {
            const char* what;
            std::string bytes, key, sig;
        };
        const Case cases[] = {
            {"one changed byte", changed, text_of("main.pub"), text_of(sig)},
            {"another key", bytes, text_of("other.pub"), text_of(sig)},
            {"another key's signature", bytes, text_of("main.pub"), text_of("other.minisig")},
            {"changed trusted comment", bytes, text_of("main.pub"), b64(edited)},
        };
        for (const auto& c : cases) {
            auto r = verify_download(c.bytes, c.key, c.sig);
            ASSERT_FALSE(r.has_value()) << sig << ", " << c.what;
            EXPECT_EQ(r.error(), no_match) << sig << ", " << c.what;
        }
    }
}

}  // namespace
}  // namespace tovarine::engine
