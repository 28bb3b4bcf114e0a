// The data folder, the location record and the install root.

#include "engine/paths.hpp"

#include <mutex>
#include <nlohmann/json.hpp>

#include "json_text.hpp"
#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace tovarine::engine {

namespace native_path = platform::native_path;

// A shared lock lets readers run together; the outer none lasts until set or set_if_unloaded has
// run once, after which the inner value, possibly none, is answered.
std::optional<std::optional<std::string>> RootCache::get() const {
    std::shared_lock guard(lock_);
    if (!loaded_) return std::nullopt;
    return root_;
}

// Overwrites even a loaded answer, so a save or a delete always replaces what a first read stored.
void RootCache::set(std::optional<std::string> root) {
    std::unique_lock guard(lock_);
    loaded_ = true;
    root_ = std::move(root);
}

// Answers root_ after the test, so a caller that loses the race gets the answer already stored,
// not its own argument.
std::optional<std::string> RootCache::set_if_unloaded(std::optional<std::string> root) {
    std::unique_lock guard(lock_);
    if (!loaded_) {
        loaded_ = true;
        root_ = std::move(root);
    }
    return root_;
}

RootCache& RootCache::process() {
    // A function-local static: built on the first call, with initialisation that the language
    // makes thread-safe.
    static RootCache cache;
    return cache;
}

// USERPROFILE is looked at before HOME; with USERPROFILE unset and HOME "/home/a", the answer is
// "/home/a" joined with ".tovarine".
std::string data_folder() {
    std::optional<std::string> base = platform::env_var("USERPROFILE");
    if (!base) base = platform::env_var("HOME");
    if (!base) base = ".";
    return native_path::join(*base, ".tovarine");
}

std::string location_file() {
    return native_path::join(data_folder(), "location.json");
}

// Both JSON exceptions and a discarded value read as none; the "root" text is trimmed before the
// absolute-path test, and the trimmed text is what is answered.
std::optional<std::string> parse_location_record(std::string_view bytes) {
    nlohmann::json doc;
    try {
        doc = detail::parse_json_text(bytes);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
    const auto member = doc.find("root");
    if (member == doc.end() || !member->is_string()) return std::nullopt;
    const std::string_view root =
        platform::trim_unicode_white_space(member->get_ref<const std::string&>());
    if (!native_path::is_absolute(root)) return std::nullopt;
    return std::string(root);
}

std::string location_record_text(std::string_view root) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string text = "{\n  \"root\": \"";
    for (const char c : root) {
        switch (c) {
            case '"':
                text += "\\\"";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '\b':
                text += "\\b";
                break;
            case '\f':
                text += "\\f";
                break;
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    text += "\\u00";
                    text.push_back(hex[(c >> 4) & 0xF]);
                    text.push_back(hex[c & 0xF]);
                } else {
                    text.push_back(c);
                }
        }
    }
    text += "\"\n}";
    return text;
}

std::optional<std::string> saved_root(RootCache& cache) {
    // A cached answer, a cached none included, is served without touching the file, so a missing
    // or unreadable record stays none until a save in this process.
    if (auto cached = cache.get()) return *cached;
    // The file is read without holding the lock. Should a save complete meanwhile, its root wins
    // over what was read here.
    std::optional<std::string> root;
    if (auto bytes = platform::read_file(location_file())) root = parse_location_record(*bytes);
    return cache.set_if_unloaded(std::move(root));
}

std::optional<std::string> saved_root() {
    return saved_root(RootCache::process());
}

Result<void> save_location(RootCache& cache, std::optional<std::string_view> root) {
    // The removal's result is ignored and none is cached even when the file is still there, so
    // saved_root then answers none in this process.
    if (!root) {
        (void)platform::remove_file(location_file());
        cache.set(std::nullopt);
        return {};
    }
    // The data folder is made before the name is tested, so a refused name can still leave the
    // folder created.
    if (auto made = platform::create_folders(data_folder()); !made) return made;
    if (!platform::is_unicode(*root)) {
        // The record is JSON text; a name that is not Unicode cannot be written into it unchanged.
        return fail("Could not save the Tovarine folder: the folder name is not valid Unicode.");
    }
    // Written beside the record and renamed over it: a save that fails half-way leaves the
    // previous record whole, and two saves at once leave one of the two.
    if (auto written = platform::replace_file(location_file(), location_record_text(*root));
        !written) {
        return fail("Could not save the Tovarine folder: " + written.error());
    }
    // The cache changes only once the file is replaced; a failed write leaves the cached answer as
    // it was.
    cache.set(std::string(*root));
    return {};
}

Result<void> save_location(std::optional<std::string_view> root) {
    return save_location(RootCache::process(), root);
}

std::optional<std::string> app_folder(RootCache& cache, std::string_view display_name,
                                      std::optional<std::string_view> existing) {
    // An existing folder is answered as given, without reading or filling the cache.
    if (existing) return std::string(*existing);
    auto root = saved_root(cache);
    if (!root) return std::nullopt;
    // With root "D:\Tovarine" and display name "Tovarine Brell", the answer is
    // "D:\Tovarine\Apps\Tovarine Brell", joined with native separators.
    return native_path::join(native_path::join(*root, "Apps"), display_name);
}

std::optional<std::string> app_folder(std::string_view display_name,
                                      std::optional<std::string_view> existing) {
    return app_folder(RootCache::process(), display_name, existing);
}

}  // namespace tovarine::engine
