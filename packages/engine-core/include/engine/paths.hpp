#pragma once
// The data folder, the location record and the install root.
//
// The engine keeps one piece of state across runs: the install root, the folder under which the
// maker's apps go. It lives in <data folder>/location.json and is read once per process, then
// served from a process-wide cache.

#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace tovarine::engine {

// The install root as the process knows it: not read yet, read and absent, or a root.
class RootCache {
  public:
    // The cached answer once loaded: the root or none. Outer none while not loaded.
    std::optional<std::optional<std::string>> get() const;
    // Stores the answer, replacing whatever was cached.
    void set(std::optional<std::string> root);
    // Stores the answer only while nothing is cached yet; answers what the cache then holds.
    std::optional<std::string> set_if_unloaded(std::optional<std::string> root);

    // The one cache of the process.
    static RootCache& process();

  private:
    mutable std::shared_mutex lock_;
    bool loaded_ = false;
    std::optional<std::string> root_;
};

// "<USERPROFILE, else HOME, else .>" joined with ".tovarine"; computed afresh on every call. A
// variable set to the empty text counts as set.
std::string data_folder();

// <data folder>/location.json.
std::string location_file();

// The saved install root, or none; read from the file on the first call of the process (per
// cache), then from the cache. Never fails: every problem reads as none.
std::optional<std::string> saved_root(RootCache& cache);
std::optional<std::string> saved_root();

// The install root read from a location record's bytes: an object with a string member "root"
// whose trimmed text is an absolute path. None otherwise.
std::optional<std::string> parse_location_record(std::string_view bytes);

// The record's text for a root: pretty-printed JSON with the one member "root".
std::string location_record_text(std::string_view root);

// With a root: saves it (the data folder is created when missing) and caches it. Without: deletes
// the record, ignoring every failure, and caches "no root".
Result<void> save_location(RootCache& cache, std::optional<std::string_view> root);
Result<void> save_location(std::optional<std::string_view> root);

// The folder for the product's installer: the existing folder when given, else
// <root>/Apps/<display name> under the saved root, else none.
std::optional<std::string> app_folder(RootCache& cache, std::string_view display_name,
                                      std::optional<std::string_view> existing);
std::optional<std::string> app_folder(std::string_view display_name,
                                      std::optional<std::string_view> existing);

}  // namespace tovarine::engine
