/*
 * Builds the pieces the shell's tests share: an asset source served from in-memory strings, an
 * authority that grants a list of command keys to window "main", and make_app, which wires both
 * with a FakeBackend into a built Application. make_app keeps raw pointers to the backend and the
 * asset store before handing ownership of them to the builder and the context. It also points the
 * store's setup log at the backend's order list, so a test sees asset setup in the same sequence
 * as window and web view creation.
 */
#include "support/shell_fixture.hpp"

namespace webshell::test {

void MemoryAssets::setup(Application&) {
    ++setups;
    if (order) order->push_back("assets:setup");
}

std::optional<std::vector<std::uint8_t>> MemoryAssets::get(std::string_view key) const {
    auto found = files.find(std::string(key));
    if (found == files.end()) return std::nullopt;
    // A missing key answers nothing rather than an empty page.
    return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
}

std::vector<AssetEntry> MemoryAssets::iterate() const {
    std::vector<AssetEntry> entries;
    for (const auto& [key, value] : files) {
        entries.push_back(
            {key, {reinterpret_cast<const std::uint8_t*>(value.data()), value.size()}});
    }
    return entries;
}

// The path is ignored: every page gets the same list.
std::vector<ScriptHash> MemoryAssets::script_hashes(std::string_view) const {
    return hashes;
}

Authority main_window_authority(const std::vector<std::string>& keys) {
    ResolvedAccess access;
    for (const auto& key : keys) {
        CommandGrant grant;
        grant.windows.push_back(*Pattern::compile("main"));
        // Each key gets a single grant, whose window pattern is "main".
        access.allowed[key] = {grant};
    }
    return Authority({}, std::move(access));
}

std::vector<std::string> usual_keys() {
    return {"plugin:window|minimize", "plugin:window|close", "plugin:window|start_dragging",
            "plugin:window|show",     "plugin:event|listen", "plugin:event|unlisten",
            "plugin:event|emit",      "plugin:app|version"};
}

WindowSpec hidden_window(std::string label) {
    WindowSpec spec;
    spec.label = std::move(label);
    spec.visible = false;
    return spec;
}

TestApp make_app(TestAppOptions options) {
    auto fake = std::make_unique<testing::FakeBackend>();
    auto assets = std::make_unique<MemoryAssets>();
    // The one page every fixture app can serve.
    assets->files["/index.html"] = "<!doctype html><title>fixture</title>";
    TestApp made;
    made.fake = fake.get();
    made.assets = assets.get();
    // Taken from the raw pointer before the backend is moved into the builder.
    assets->order = &made.fake->order;

    Context context;
    context.config.product_name = "Fixture";
    context.config.version = "2.3.4";
    context.config.identifier = "com.example.fixture";
    context.config.windows = std::move(options.windows);
    context.authority = main_window_authority(options.granted);
    context.assets = std::move(assets);

    Builder builder;
    builder.set_backend(std::move(fake));
    if (options.hook) builder.set_setup_hook(std::move(options.hook));
    if (options.handler) builder.set_command_handler(std::move(options.handler));
    for (auto& plugin : options.plugins) builder.add_plugin(std::move(plugin));
    auto app = builder.build(std::move(context));
    // A failed build leaves app empty while fake and assets are still set.
    if (app) made.app.emplace(std::move(*app));
    return made;
}

std::string message(std::string_view command, const nlohmann::json& args) {
    // nlohmann's default object sorts keys, so message("plugin:app|version") gives
    // {"args":{},"cmd":"plugin:app|version"}.
    return nlohmann::json{{"cmd", command}, {"args", args}}.dump();
}

}  // namespace webshell::test
