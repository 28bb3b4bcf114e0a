// The page store's answers to requests of the page scheme. The input is the request's address,
// then after a NUL byte the configured content-security policy. The store is a small page embedded
// by the real tool. A request answers a file of the store or the not-found text; the decoded path
// is Unicode; a path the store holds is found under it.

#include <cstdint>
#include <string>

#include "asset_store.hpp"
#include "fuzz_support.hpp"
#include "platform/text.hpp"
#include "webshell/assets.hpp"

namespace tovarine::setup {
AssetStore fuzz_page_store();
}

namespace setup = tovarine::setup;
using tovarine::fuzz::check;

namespace {

constexpr std::string_view origin = "app://localhost";

class Source final : public webshell::AssetSource {
  public:
    explicit Source(setup::AssetStore store) : store_(store) {}
    void setup(webshell::Application&) override {}
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        return store_.get(key);
    }
    std::vector<webshell::AssetEntry> iterate() const override { return {}; }
    std::vector<webshell::ScriptHash> script_hashes(std::string_view path) const override {
        std::vector<webshell::ScriptHash> out;
        for (const auto& hash : store_.script_hashes(path)) {
            out.push_back({hash.kind == setup::ScriptHashKind::style
                               ? webshell::ScriptHash::Kind::style
                               : webshell::ScriptHash::Kind::script,
                           std::string(hash.text)});
        }
        return out;
    }

  private:
    setup::AssetStore store_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const setup::AssetStore store = setup::fuzz_page_store();
    static const Source source(store);

    const auto parts = tovarine::fuzz::split_parts(tovarine::fuzz::text_of(data, size), 2);
    const std::string_view url = parts[0];
    const std::optional<std::string> csp =
        parts.size() > 1 ? std::optional<std::string>(parts[1]) : std::nullopt;

    const std::string path = webshell::page_path_for_request(url, origin);
    check(tovarine::platform::is_unicode(path), "the decoded page path is Unicode", path);

    const auto response = webshell::serve_page_request(url, origin, source, csp);
    check(response.status == 200 || response.status == 500, "a request answers 200 or 500");
    if (store.get("/" + path)) {
        check(response.status == 200, "a path the store holds is found", path);
        check(response.body == *store.get("/" + path), "a path answers its own file", path);
    }
    // The store's lookup on its own, with any key.
    (void)store.get(url);
    (void)store.script_hashes(url);
    return 0;
}
