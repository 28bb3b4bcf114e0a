// Turns the page's exported folder into a C++ source file holding the compiled-in page store:
// every file Brotli-compressed (22-bit window) under its page path, identical contents stored
// once, and the SHA-256 hashes of the script files sorted by their text.
//
//   tovarine-embed-page --dist <folder> --out <file.cpp> --function <name>
//
// The output defines `tovarine::setup::AssetStore <name>()`. It is rewritten only when the
// inputs changed, so an unchanged page does not rebuild the program.

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Bumped whenever the output's form changes, so old outputs are not kept as up to date.
constexpr std::string_view output_format = "embed-page 2";
constexpr int window_bits = 22;

struct PageFile {
    std::string key;       // "/" + path relative to the page folder, "/" between folders
    std::string content;   // the file's bytes
    std::size_t blob = 0;  // index of its stored stream
};

[[noreturn]] void die(const std::string& message) {
    std::cerr << "embed-page: " << message << '\n';
    std::exit(1);
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) die("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256(std::string_view bytes) {
    std::string digest(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(digest.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return digest;
}

std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string compress(const std::string& content) {
    // The encoder writes an empty input as a one-byte stream with a 16-bit window; every stream
    // of the store declares 22 bits, so write that one by hand: WBITS 22, ISLAST, ISLASTEMPTY.
    if (content.empty()) return std::string(1, '\x3b');
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    if (size == 0) size = content.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, window_bits, BROTLI_MODE_GENERIC, content.size(),
                               reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        die("Brotli compression failed");
    out.resize(size);

    // Check the round trip here rather than finding out from a blank window.
    std::string back(content.size(), '\0');
    std::size_t back_size = back.size();
    if (BrotliDecoderDecompress(out.size(), reinterpret_cast<const std::uint8_t*>(out.data()),
                                &back_size, reinterpret_cast<std::uint8_t*>(back.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        back_size != content.size() || back != content)
        die("Brotli round trip failed");
    return out;
}

// A C++ string literal of the bytes, broken into lines. Octal escapes are always three digits so
// a following digit can never join them; '?' is escaped so no trigraph-like sequence appears.
void write_literal(std::ostream& out, std::string_view bytes) {
    static constexpr std::size_t line_width = 120;
    std::string line = "    \"";
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"' && c != '?') {
            line += static_cast<char>(c);
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            line += esc;
        }
        if (line.size() >= line_width) {
            out << line << "\"\n";
            line = "    \"";
        }
    }
    out << line << "\"";
}

std::string cpp_literal(std::string_view text) {
    std::ostringstream out;
    write_literal(out, text);
    std::string s = out.str();
    return s.substr(4);  // drop the indentation
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dist, output;
    std::string function;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view flag = argv[i];
        if (flag == "--dist")
            dist = argv[i + 1];
        else if (flag == "--out")
            output = argv[i + 1];
        else if (flag == "--function")
            function = argv[i + 1];
        else
            die("unknown option " + std::string(flag));
    }
    if (dist.empty() || output.empty() || function.empty() || argc % 2 == 0)
        die("usage: tovarine-embed-page --dist <folder> --out <file.cpp> --function <name>");
    if (sodium_init() < 0) die("libsodium did not start");
    if (!fs::is_directory(dist)) die("no page folder at " + dist.string());

    std::vector<PageFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        PageFile file;
        file.key = "/" + fs::relative(entry.path(), dist).generic_string();
        file.content = read_all(entry.path());
        files.push_back(std::move(file));
    }
    if (files.empty()) die("the page folder " + dist.string() + " is empty");
    // Byte order of the keys: the store finds a key by binary search over this order.
    std::sort(files.begin(), files.end(),
              [](const PageFile& a, const PageFile& b) { return a.key < b.key; });

    // Skip the work when the inputs are those the existing output was made from.
    std::string fingerprint_input(output_format);
    fingerprint_input += '\n' + function + '\n';
    for (const auto& file : files) fingerprint_input += file.key + '\n' + sha256(file.content);
    const std::string stamp = "// inputs " + hex(sha256(fingerprint_input));
    {
        std::ifstream existing(output);
        std::string first, second;
        if (existing && std::getline(existing, first) && std::getline(existing, second) &&
            second == stamp)
            return 0;
    }

    // Identical contents share one stored stream.
    std::map<std::string, std::size_t> blob_of_content;
    std::vector<std::string> blobs;
    std::size_t raw_total = 0, stream_total = 0;
    for (auto& file : files) {
        raw_total += file.content.size();
        auto [it, added] = blob_of_content.try_emplace(file.content, blobs.size());
        if (added) blobs.push_back(compress(file.content));
        file.blob = it->second;
        stream_total += blobs[file.blob].size();
    }
    std::size_t stored_total = 0;
    for (const auto& blob : blobs) stored_total += blob.size();

    std::vector<std::string> hashes;
    for (const auto& file : files) {
        if (file.key.ends_with(".js"))
            hashes.push_back("'sha256-" + base64(sha256(file.content)) + "'");
    }
    std::sort(hashes.begin(), hashes.end());

    std::ostringstream out;
    out << "// Generated by tools/embed-page from the page's export. Do not edit.\n"
        << stamp << "\n";
    out << "// " << files.size() << " files, " << raw_total << " bytes; streams " << stream_total
        << " bytes, " << stored_total << " bytes stored (" << blobs.size()
        << " distinct contents)\n\n";
    out << "#include \"asset_store.hpp\"\n\nnamespace tovarine::setup {\nnamespace {\n\n";
    for (std::size_t i = 0; i < blobs.size(); ++i) {
        out << "const unsigned char blob_" << i << "[] =\n";
        write_literal(out, blobs[i]);
        out << ";\n\n";
    }
    out << "constexpr AssetEntry files[] = {\n";
    for (const auto& file : files) {
        out << "    {" << cpp_literal(file.key) << ", {blob_" << file.blob << ", sizeof blob_"
            << file.blob << " - 1}},\n";
    }
    out << "};\n\n";
    if (!hashes.empty()) {
        out << "constexpr ScriptHash script_hashes[] = {\n";
        for (const auto& h : hashes)
            out << "    {ScriptHashKind::script, " << cpp_literal(h) << "},\n";
        out << "};\n\n";
    }
    out << "}  // namespace\n\nAssetStore " << function << "() {\n    return AssetStore(files, "
        << (hashes.empty() ? "{}" : "script_hashes")
        << ", {});\n}\n\n}  // namespace tovarine::setup\n";

    fs::create_directories(output.parent_path().empty() ? fs::path(".") : output.parent_path());
    const fs::path temp = output.string() + ".tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file << out.str();
        if (!file.flush()) die("cannot write " + temp.string());
    }
    fs::rename(temp, output);
    std::cout << "embed-page: " << files.size() << " files, " << raw_total << " bytes -> "
              << stored_total << " bytes stored\n";
    return 0;
}
