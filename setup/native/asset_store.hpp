#pragma once
// The page compiled into the program: every file of the page's export Brotli-compressed under its
// page path, with the SHA-256 hashes of its scripts. The tables are constants of the program image
// (generated at build time by tools/embed-page); an AssetStore only refers to them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tovarine::setup {

enum class ScriptHashKind { script, style };

// One content-security-policy source: "'sha256-<base64 of the digest>'".
struct ScriptHash {
    ScriptHashKind kind;
    std::string_view text;

    friend bool operator==(const ScriptHash&, const ScriptHash&) = default;
};

// One file: its page path ("/index.html") and its stored Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stored;
};

// The hashes that belong to one page alone.
struct PageScriptHashes {
    std::string_view page;
    std::span<const ScriptHash> hashes;
};

class AssetStore {
  public:
    // `files` must be sorted by key in byte order (the generator writes them so); lookups are a
    // binary search over them. Nothing is copied.
    constexpr AssetStore(std::span<const AssetEntry> files,
                         std::span<const ScriptHash> script_hashes,
                         std::span<const PageScriptHashes> page_hashes) noexcept
        : files_(files), script_hashes_(script_hashes), page_hashes_(page_hashes) {}

    // The file's decompressed bytes, or none when the key is absent or its stream does not decode
    // to its end. Keys match exactly, byte for byte. Decodes afresh on every call.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

    // Every entry once, with its stored (compressed) bytes, in key order. Identical contents
    // appear under each of their keys.
    std::span<const AssetEntry> iterate() const noexcept { return files_; }

    // The script-hash list in its stored (text) order, then the hashes of that page alone.
    std::vector<ScriptHash> script_hashes(std::string_view page) const;

  private:
    std::span<const AssetEntry> files_;
    std::span<const ScriptHash> script_hashes_;
    std::span<const PageScriptHashes> page_hashes_;
};

// Decodes one complete Brotli stream; none when it is corrupt or ends early.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// The store of the program's page, generated from the page's export at build time.
AssetStore compiled_page_store();

}  // namespace tovarine::setup
