// The compiled-in page store, filled by tools/embed-page from a small fixture page.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "asset_store.hpp"

namespace tovarine::setup {
AssetStore fixture_page_store();  // generated from tests/fixtures/page
}

using namespace tovarine::setup;

namespace {

std::string fixture_file(const std::string& relative) {
    // Read from fixtures/page beside this source file, which is found through __FILE__.
    const auto folder = std::filesystem::path(__FILE__).parent_path() / "fixtures" / "page";
    std::ifstream in(folder / relative, std::ios::binary);
    // A missing file is flagged, and an empty string is returned anyway.
    EXPECT_TRUE(in.good()) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

const AssetEntry& entry(const AssetStore& store, std::string_view key) {
    for (const auto& e : store.iterate())
        if (e.key == key) return e;
    // On a miss the test fails, but a static empty entry is returned, so callers still get a
    // reference that stays valid.
    ADD_FAILURE() << "no entry " << key;
    static const AssetEntry none{};
    return none;
}

// The window size a Brotli stream declares in its first bits (RFC 7932, section 9.1).
int declared_window_bits(std::span<const std::uint8_t> stream) {
    // Only bits 0 to 6 are tested below. For the byte 0x3b, bit 0 is 1 and bits 1 to 3 hold 5, so
    // the window is 17 + 5 = 22 bits.
    const unsigned bits = stream[0] | (stream.size() > 1 ? stream[1] << 8 : 0);
    // A clear bit 0 means a 16-bit window.
    if ((bits & 1) == 0) return 16;
    const unsigned n = (bits >> 1) & 7;
    if (n != 0) return 17 + static_cast<int>(n);
    const unsigned m = (bits >> 4) & 7;
    return m == 1 ? -1 /* large window */ : (m == 0 ? 17 : 8 + static_cast<int>(m));
}

}  // namespace

TEST(AssetStore, GetFindsExactKeysOnly) {
    const AssetStore store = fixture_page_store();
    EXPECT_EQ(text(store.get("/index.html")), fixture_file("index.html"));
    EXPECT_EQ(text(store.get("/_next/static/media/font.woff2")),
              fixture_file("_next/static/media/font.woff2"));
    // An empty file is a file, not a miss.
    ASSERT_TRUE(store.get("/empty.txt").has_value());
    EXPECT_TRUE(store.get("/empty.txt")->empty());
    // The misses cover changed case, a missing or doubled slash, a trailing slash, another
    // extension, the empty key, the root and a folder prefix of a real key.
    for (const char* miss :
         {"index.html", "/Index.html", "/INDEX.HTML", "/index.htm", "/index.html/", "//index.html",
          "", "/", "/404", "/_next/static/chunks"}) {
        EXPECT_FALSE(store.get(miss).has_value()) << miss;
    }
}

TEST(AssetStore, IdenticalContentsAreStoredOnceAndServedUnderEachKey) {
    const AssetStore store = fixture_page_store();
    EXPECT_EQ(text(store.get("/404.html")), text(store.get("/404/index.html")));
    // Equal data pointers show that both keys share one stored stream; "/index.html", whose
    // content differs, has a stream of its own.
    EXPECT_EQ(entry(store, "/404.html").stored.data(),
              entry(store, "/404/index.html").stored.data());
    EXPECT_NE(entry(store, "/404.html").stored.data(), entry(store, "/index.html").stored.data());
}

TEST(AssetStore, IterateYieldsEveryKeyOnceWithItsStoredStream) {
    const AssetStore store = fixture_page_store();
    const auto entries = store.iterate();
    // The fixture page yields nine entries.
    ASSERT_EQ(entries.size(), 9u);
    std::set<std::string_view> keys;
    std::string_view previous;
    for (const auto& e : entries) {
        SCOPED_TRACE(std::string(e.key));
        EXPECT_TRUE(keys.insert(e.key).second);
        EXPECT_TRUE(e.key.starts_with("/"));
        EXPECT_LT(previous, e.key);  // byte order, which the lookup relies on
        previous = e.key;
        // Stored compressed, every stream with a 22-bit window, decoding to the file itself.
        ASSERT_FALSE(e.stored.empty());
        EXPECT_EQ(declared_window_bits(e.stored), 22);
        const auto decoded = brotli_decode(e.stored);
        ASSERT_TRUE(decoded.has_value());
        // Each key, less its leading slash, is the relative path of a fixture file.
        EXPECT_EQ(text(decoded), fixture_file(std::string(e.key.substr(1))));
    }
    // Incompressible content is stored compressed too, a few bytes longer than itself.
    const auto& font = entry(store, "/_next/static/media/font.woff2");
    EXPECT_GT(font.stored.size(), 3000u);
    EXPECT_LT(font.stored.size(), 3100u);
}

TEST(AssetStore, ScriptHashesAreTheSortedHashesOfTheScripts) {
    const AssetStore store = fixture_page_store();
    const std::vector<ScriptHash> expected = {
        {ScriptHashKind::script,
         "'sha256-9uA1weo4HwP0t+RKLZLT1KKK5J55hebgtogw0GefUoU='"},  // main.js
        {ScriptHashKind::script,
         "'sha256-n32ghj2gHA3yU6xkYCYFVls7pQ+tyIMU9IcS3BMAiUQ='"},  // other.js
    };
    // Every page gets the same list, including the empty key and a page that does not exist.
    for (const char* page : {"/index.html", "/404.html", "", "/nothing"}) {
        EXPECT_EQ(store.script_hashes(page), expected) << page;
    }
    // Each hash is 53 characters: the two quotes and the "sha256-" prefix around a 44-character
    // base64 digest.
    for (const auto& hash : expected) EXPECT_EQ(hash.text.size(), 53u);
}

TEST(AssetStore, PageHashesFollowTheCommonOnesForThatPageOnly) {
    static constexpr std::uint8_t stream[] = {0x3b};  // empty stream, 22-bit window
    static constexpr AssetEntry files[] = {{"/a.html", stream}};
    static constexpr ScriptHash common[] = {{ScriptHashKind::script, "'sha256-common'"}};
    static constexpr ScriptHash own[] = {{ScriptHashKind::style, "'sha256-own'"}};
    static constexpr PageScriptHashes pages[] = {{"/a.html", own}};
    const AssetStore store(files, common, pages);
    // A page's own hashes come after the common ones. A page with no entry of its own, like
    // "/b.html", gets only the common list.
    EXPECT_EQ(store.script_hashes("/a.html"), (std::vector<ScriptHash>{common[0], own[0]}));
    EXPECT_EQ(store.script_hashes("/b.html"), (std::vector<ScriptHash>{common[0]}));
    // The one-byte stream decodes to an empty file.
    EXPECT_EQ(text(store.get("/a.html")), "");
}

TEST(AssetStore, CutShortStreamGivesNothing) {
    const AssetStore fixture = fixture_page_store();
    const auto whole = entry(fixture, "/index.html").stored;
    ASSERT_TRUE(brotli_decode(whole).has_value());
    // Every proper prefix of the stream ends before the stream does.
    for (std::size_t n = 0; n < whole.size(); ++n) {
        EXPECT_FALSE(brotli_decode(whole.first(n)).has_value()) << n << " of " << whole.size();
    }
    // Through get, as the shell sees it.
    const AssetEntry cut[] = {{"/index.html", whole.first(whole.size() / 2)}};
    // get gives none, not part of a page, when the stored stream is cut short.
    EXPECT_FALSE(AssetStore(cut, {}, {}).get("/index.html").has_value());
}

TEST(AssetStore, ProgramPageStoreHoldsThePageAndAHashPerScript) {
    const AssetStore store = compiled_page_store();
    ASSERT_TRUE(store.get("/index.html").has_value());
    std::size_t scripts = 0;
    std::string_view previous;
    for (const auto& e : store.iterate()) {
        // Keys of the program's own store must be strictly ascending as well.
        EXPECT_LT(previous, e.key);
        previous = e.key;
        EXPECT_EQ(declared_window_bits(e.stored), 22) << e.key;
        if (e.key.ends_with(".js")) ++scripts;
    }
    const auto hashes = store.script_hashes("/index.html");
    // There must be one hash for each .js entry counted in the loop above.
    EXPECT_EQ(hashes.size(), scripts);
    // The hashes must be ordered by text, the order the fixture's expected hashes are listed in.
    EXPECT_TRUE(
        std::is_sorted(hashes.begin(), hashes.end(),
                       [](const ScriptHash& a, const ScriptHash& b) { return a.text < b.text; }));
    for (const auto& hash : hashes) {
        EXPECT_EQ(hash.text.size(), 53u);
        EXPECT_TRUE(hash.text.starts_with("'sha256-")) << hash.text;
        EXPECT_EQ(hash.kind, ScriptHashKind::script);
    }
}
