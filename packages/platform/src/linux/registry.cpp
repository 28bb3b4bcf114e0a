// Linux has no registry. The current user's uninstall key is stood in for by one JSON file per
// entry under the user's config folder, each value kept as its registry type number and its raw
// data bytes in hexadecimal, so the same decoding as on Windows applies (see the README).

#include "platform/registry.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/env.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace tovarine::platform {
namespace {

using nlohmann::json;

// Registry names ignore the case of letters; the stand-in compares ASCII letters without case.
bool same_name(std::string_view a, std::string_view b) {
    return equal_ignoring_ascii_case(a, b);
}

// The entry's file name: lower-case ASCII letters, digits, blank, '-', '_' and '.' (not leading)
// stand as they are; every other byte is written as %XX, so no name can leave the folder.
std::string entry_file(std::string_view entry) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < entry.size(); ++i) {
        const char c = ascii_lower(entry[i]);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                           c == '-' || c == '_' || (c == '.' && i > 0);
        if (plain) {
            name.push_back(c);
        } else {
            const auto b = static_cast<unsigned char>(c);
            name.push_back('%');
            name.push_back(hex[b >> 4]);
            name.push_back(hex[b & 0xF]);
        }
    }
    return posix_path::join(uninstall_store_folder(), name + ".json");
}

std::string to_hex(const std::vector<std::uint8_t>& data) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

// The entry's file parsed; none when it is missing or not a store file.
std::optional<json> load_entry(std::string_view entry) {
    auto bytes = read_file(entry_file(entry));
    if (!bytes) return std::nullopt;
    json doc = json::parse(*bytes, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    auto values = doc.find("values");
    if (values == doc.end() || !values->is_object()) return std::nullopt;
    return doc;
}

// The home folder of the account, for a process started without HOME.
std::optional<std::string> account_home() {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

// The store's lock, held by a writer from its read of an entry to the replacement of the entry's
// file: two writers at once, in one process or two, each keep their value, as in the registry.
// It is a file of its own in the store's folder, named as no entry's file can be (".lock": an
// entry's file name never starts with "."); readers need none, since a file is replaced whole.
class StoreLock {
  public:
    static Result<StoreLock> take() {
        const std::string path = posix_path::join(uninstall_store_folder(), ".lock");
        // Never waits in the open nor follows a link; only the lock itself is waited for.
        const int fd =
            ::open(path.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return fail(system_error_text(errno));
        StoreLock lock(fd);
        while (::flock(fd, LOCK_EX) != 0) {
            if (errno != EINTR) return fail(system_error_text(errno));
        }
        return lock;
    }
    StoreLock(StoreLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    StoreLock& operator=(StoreLock&&) = delete;
    // Closing the file lets the lock go.
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    explicit StoreLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace

std::string config_folder() {
    if (auto xdg = env_var("XDG_CONFIG_HOME"); xdg && posix_path::is_absolute(*xdg)) return *xdg;
    if (auto home = env_var("HOME"); home && !home->empty())
        return posix_path::join(*home, ".config");
    if (auto user_home = account_home()) return posix_path::join(*user_home, ".config");
    return ".config";
}

std::string uninstall_store_folder() {
    return posix_path::join(config_folder(), uninstall_store_name);
}

std::optional<UninstallKey> UninstallKey::open(std::string_view entry) {
    if (!load_entry(entry)) return std::nullopt;
    UninstallKey key;
    key.entry_ = std::string(entry);
    return key;
}

UninstallKey::UninstallKey(UninstallKey&& other) noexcept
    : handle_(other.handle_), entry_(std::move(other.entry_)) {}

UninstallKey& UninstallKey::operator=(UninstallKey&& other) noexcept {
    handle_ = other.handle_;
    entry_ = std::move(other.entry_);
    return *this;
}

UninstallKey::~UninstallKey() = default;

std::optional<RegValue> UninstallKey::value(std::string_view name) const {
    // Like a registry handle, the key answers what the store holds at the time of the question.
    auto doc = load_entry(entry_);
    if (!doc) return std::nullopt;
    for (const auto& [value_name, item] : (*doc)["values"].items()) {
        if (!same_name(value_name, name)) continue;
        if (!item.is_object()) return std::nullopt;
        auto type = item.find("type");
        auto data = item.find("data");
        if (type == item.end() || !type->is_number_unsigned() || data == item.end() ||
            !data->is_string()) {
            return std::nullopt;
        }
        const auto number = type->get<std::uint64_t>();
        if (number > 0xFFFFFFFFu) return std::nullopt;
        auto bytes = from_hex(data->get_ref<const std::string&>());
        if (!bytes) return std::nullopt;
        return RegValue{static_cast<RegType>(number), std::move(*bytes)};
    }
    return std::nullopt;
}

Result<void> write_uninstall_value(std::string_view entry, std::string_view name,
                                   const RegValue& value) {
    if (auto made = create_folders(uninstall_store_folder()); !made) return made;
    auto lock = StoreLock::take();
    if (!lock) return fail(std::move(lock.error()));
    json doc =
        load_entry(entry).value_or(json{{"entry", std::string(entry)}, {"values", json::object()}});
    json& values = doc["values"];
    // Every value whose name matches goes, not only the first: a file edited by hand may hold the
    // same name in two spellings, and the value written must be the one read back.
    for (auto it = values.begin(); it != values.end();) {
        if (same_name(it.key(), name))
            it = values.erase(it);
        else
            ++it;
    }
    values[std::string(name)] = {{"type", static_cast<std::uint32_t>(value.type)},
                                 {"data", to_hex(value.data)}};
    std::string text;
    try {
        text = doc.dump(2) + "\n";
    } catch (const json::exception&) {
        return fail("The entry or value name is not valid Unicode.");
    }
    // Written beside the entry's file and renamed over it, so a reader never sees half a file.
    return replace_file(entry_file(entry), text);
}

Result<void> remove_uninstall_entry(std::string_view entry) {
    // A writer at work finishes first, so that the entry it wrote is the one removed. (Without a
    // store there is no lock to take, and nothing to remove.)
    const auto lock = StoreLock::take();
    if (auto removed = remove_file(entry_file(entry)); !removed && is_file(entry_file(entry))) {
        return removed;
    }
    return {};
}

}  // namespace tovarine::platform
