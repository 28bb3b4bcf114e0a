/*
 * Provides scoped test helpers: environment variables changed and later restored, a self-deleting
 * temporary folder, and whole-file byte I/O. MinisignKey keeps its keys, messages and signatures
 * in its own TempFolder, runs the minisign tool and returns base64 of each file it produces.
 * StageLog's reporter appends stages under a mutex and tracks whether every call ran on a runtime
 * worker thread.
 */
#include "support/linux/net_support.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "engine/runtime.hpp"

namespace tovarine::test {
namespace fs = std::filesystem;

// The old value is copied before setenv or unsetenv can change what getenv returned; if the
// variable was unset, previous_ stays empty and the destructor unsets it again.
ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (previous_)
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

NoProxyEnvironment::NoProxyEnvironment() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY",
                             "all_proxy", "NO_PROXY", "no_proxy"}) {
        // Held through unique_ptr because ScopedEnv can be neither copied nor moved; each one
        // restores its variable on destruction.
        saved_.push_back(std::make_unique<ScopedEnv>(name, std::nullopt));
    }
}

TempFolder::TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tovarine-net-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so on success the buffer names the created folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string read_file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file_bytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symlink counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // Example: the single byte 'M' (77) gives v = 77 << 16, whose top two 6-bit groups are 19 and
    // 16, so the output ends "TQ==".
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (bytes.size() - i == 2) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

namespace {
void run(const std::string& command) {
    // Output is discarded; any nonzero status, including a missing tool, throws.
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}
}  // namespace

MinisignKey::MinisignKey() {
    // -W leaves the secret key unencrypted and -f overwrites; folder_ is declared before
    // public_key_text_, so the folder exists when this body runs.
    run("minisign -G -W -f -p '" + folder_ / "key.pub" + "' -s '" + folder_ / "key.sec" + "'");
    public_key_text_ = base64(read_file_bytes(folder_ / "key.pub"));
}

std::string MinisignKey::sign_file(const std::string& path, bool legacy) const {
    // Every call writes this same path; only the returned base64 text outlives the next call.
    const std::string signature = folder_ / "signature.minisig";
    run(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + folder_ / "key.sec" +
        "' -m '" + path + "' -x '" + signature + "'");
    return base64(read_file_bytes(signature));
}

std::string MinisignKey::sign(std::string_view bytes, bool legacy) const {
    const std::string file = folder_ / "message";
    write_file_bytes(file, bytes);
    return sign_file(file, legacy);
}

engine::StageReporter StageLog::reporter() {
    // The lambda keeps `this`, so the StageLog must outlive every copy of the reporter.
    return [this](engine::InstallStage stage) {
        // Checked before locking; a single report from any other thread turns all_on_workers_
        // false for good.
        const bool on_worker =
            engine::runtime_detail::workers().get_executor().running_in_this_thread();
        std::lock_guard lock(mutex_);
        stages_.push_back(stage);
        all_on_workers_ = all_on_workers_ && on_worker;
    };
}

bool StageLog::all_on_worker_threads() const {
    std::lock_guard lock(mutex_);
    return all_on_workers_;
}

std::vector<engine::InstallStage> StageLog::stages() const {
    std::lock_guard lock(mutex_);
    return stages_;
}

std::string describe(const engine::InstallStage& stage) {
    if (const auto* d = std::get_if<engine::Downloading>(&stage)) {
        return "Downloading " + std::to_string(d->received) + " of " +
               (d->total ? std::to_string(*d->total) : std::string("unknown"));
    }
    if (std::holds_alternative<engine::Verifying>(stage)) return "Verifying";
    return "Installing";
}

std::string describe(const std::vector<engine::InstallStage>& stages) {
    std::string out;
    // The separator goes only between entries; an empty list gives an empty string.
    for (const auto& stage : stages) out += (out.empty() ? "" : ", ") + describe(stage);
    return out;
}

}  // namespace tovarine::test
