// File operations that each system's WriteFile serves alike.

#include "platform/files.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <utility>

#include "replace_file.hpp"

namespace tovarine::platform {

Result<void> write_all(
    std::span<const std::uint8_t> bytes,
    const std::function<Result<std::size_t>(std::span<const std::uint8_t>)>& write_some) {
    while (!bytes.empty()) {
        auto taken = write_some(bytes);
        if (!taken) return fail(std::move(taken.error()));
        if (*taken == 0) return fail(std::string(write_zero_text));
        bytes = bytes.subspan(std::min(*taken, bytes.size()));
    }
    return {};
}

namespace {

// Writes every byte into the file just made, and closes it.
Result<void> write_into(Result<WriteFile> file, std::string_view bytes) {
    if (!file) return fail(file.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (auto written = file->write({data, bytes.size()}); !written) return written;
    return file->close();
}

}  // namespace

Result<void> write_file(std::string_view path, std::string_view bytes) {
    return write_into(WriteFile::create(path), bytes);
}

Result<void> PrivateFolder::write_file(std::string_view name, std::string_view bytes) const {
    return write_into(create_file(name), bytes);
}

namespace detail {

std::string temporary_name_beside(std::string_view path) {
    // Random where the system gives randomness; the counter and the clock keep the names of one
    // process apart even where it does not. A name that another process holds is tried again.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = counter.fetch_add(1, std::memory_order_relaxed);
    bits ^=
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
        0x9E3779B97F4A7C15u;
    try {
        std::random_device random;
        bits ^= (std::uint64_t{random()} << 32) | random();
    } catch (...) {
        // No randomness to be had: the counter and the clock stand.
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string name(path);
    name += '.';
    for (int shift = 60; shift >= 0; shift -= 4) name += hex[(bits >> shift) & 0xF];
    name += ".tmp";
    return name;
}

}  // namespace detail

Result<void> replace_file(std::string_view path, std::string_view bytes) {
    auto created = WriteFile::create_beside(path);
    if (!created) return fail(std::move(created.error()));
    auto& [file, temp] = *created;
    auto write = [&]() -> Result<void> {
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        if (auto written = file.write({data, bytes.size()}); !written) return written;
        // On the disk before it takes the old file's place: after a crash the name holds the
        // old file or the new one, whole.
        if (auto synced = file.sync(); !synced) return synced;
        if (auto closed = file.close(); !closed) return closed;
        return detail::rename_into_place(temp, path);
    };
    auto result = write();
    if (!result) {
        (void)file.close();
        (void)remove_file(temp);
    }
    return result;
}

}  // namespace tovarine::platform
