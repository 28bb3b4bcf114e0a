/*
 * Builds the application's configuration and hands it to the shell. build_app_context fills a
 * ShellConfig from the compiled-in constants, wraps the AssetStore in a PageSource adapter, and
 * loads the default window icon. It then builds the package record and the page authority. Each
 * fallible step returns at once as a ConfigFailure carrying the step's message and its source
 * location. into_shell_context can only be called on an rvalue AppContext; it moves the config,
 * icon, authority and page store into the shell's Context and leaves the package record behind.
 */
#include "app_context.hpp"

#include "permissions.hpp"
#include "window_icon.hpp"

namespace tovarine::setup {
namespace {

// Adapts AssetStore to the shell's AssetSource interface. get decodes through the store, iterate
// hands out the still-compressed entries, script_hashes maps each hash to the shell's kinds, and
// setup needs no work.
class PageSource final : public webshell::AssetSource {
  public:
    explicit PageSource(AssetStore store) : store_(store) {}

    void setup(webshell::Application&) override {}

    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        return store_.get(key);
    }

    std::vector<webshell::AssetEntry> iterate() const override {
        std::vector<webshell::AssetEntry> out;
        // store_.iterate() only returns a span over the constant table, so calling it once for the
        // size and again for the loop costs nothing.
        out.reserve(store_.iterate().size());
        for (const auto& entry : store_.iterate()) out.push_back({entry.key, entry.stored});
        return out;
    }

    std::vector<webshell::ScriptHash> script_hashes(std::string_view path) const override {
        std::vector<webshell::ScriptHash> out;
        for (const auto& hash : store_.script_hashes(path)) {
            // The store's style kind maps to the shell's style kind and every other kind to
            // script. The text is copied out of the string_view into a std::string owned by the
            // shell's hash.
            out.push_back({hash.kind == ScriptHashKind::style ? webshell::ScriptHash::Kind::style
                                                              : webshell::ScriptHash::Kind::script,
                           std::string(hash.text)});
        }
        return out;
    }

  private:
    AssetStore store_;
};

// An absent icon stays absent and is not an error; otherwise the RGBA bytes are moved into the
// shell image with their width and height.
std::optional<webshell::Image> to_shell_image(std::optional<RgbaImage> icon) {
    if (!icon) return std::nullopt;
    return webshell::Image{std::move(icon->rgba), icon->width, icon->height};
}

}  // namespace

// The method is rvalue-qualified, so it is called as std::move(context).into_shell_context(). The
// AppContext should not be used afterwards, because its config, icon, authority and page store
// have been moved out.
webshell::Context AppContext::into_shell_context() && {
    webshell::Context context;
    context.config = std::move(config);
    context.default_window_icon = std::move(default_window_icon);
    context.authority = std::move(authority);
    context.assets = std::move(page_store);
    return context;
}

// The window is fixed at 900 by 580, centred, and cannot be resized or maximized, but it can be
// minimized and closed.
WindowSpec main_window_spec() {
    WindowSpec window;
    window.label = std::string(main_window_label);
    window.url = webshell::WebviewUrl::app("index.html");
    window.title = std::string(product_name);
    window.width = 900.0;
    window.height = 580.0;
    window.position = std::nullopt;
    window.center = true;
    window.resizable = false;
    window.maximizable = false;
    window.minimizable = true;
    window.closable = true;
    // Created hidden; the start-up hook shows it once the shell has made it.
    window.visible = false;
    // The page draws its own title bar, drag area and buttons.
    window.decorations = false;
    window.shadow = true;
    window.background_color = webshell::Color{0x0b, 0x0c, 0x10, 0xff};
    return window;
}

// The parser's message is wrapped with the address quoted. For example, an address x that fails to
// parse gives: The development address "x" is not valid: followed by the parser's text.
Result<url::Url> parse_dev_address(std::string_view address) {
    auto parsed = url::parse(address);
    if (!parsed)
        return fail("The development address \"" + std::string(address) +
                    "\" is not valid: " + parsed.error());
    return std::move(*parsed);
}

Result<PackageRecord> make_package_record(std::string_view version) {
    auto parsed = parse_semantic_version(version);
    // A version that does not parse passes its error through unchanged.
    if (!parsed) return std::unexpected(parsed.error());
    PackageRecord record;
    record.name = std::string(product_name);
    record.version = std::move(*parsed);
    record.authors = "";
    record.description = "Tovarine Setup: installs Tovarine Brell";
    record.package_name = "tovarine-setup";
    return record;
}

std::unique_ptr<webshell::AssetSource> make_page_source(AssetStore store) {
    return std::make_unique<PageSource>(store);
}

// Steps run in this order: config, development URL, page source, icon, package record, authority.
// The first failure stops the build, so a bad version is reported before the authority is built.
std::expected<AppContext, ConfigFailure> build_app_context(AssetStore store) {
    ShellConfig config;
    config.product_name = std::string(product_name);
    config.version = std::string(version_text);
    config.identifier = std::string(app_identifier);
    config.windows.push_back(main_window_spec());
    config.csp = std::nullopt;  // no policy: the page store's hashes are never sent

    auto dev_url = parse_dev_address(dev_address);
    if (!dev_url)
        return std::unexpected(ConfigFailure{dev_url.error(), std::source_location::current()});
    config.dev_url = std::move(*dev_url);
    config.frontend_dist = std::string(page_folder);
    config.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                           "icons/icon.ico"};
    config.plugins = nlohmann::json::object();

    // The store is passed by value. AssetStore holds only spans over the constant tables, so the
    // adapter refers to the same data.
    auto page_store = make_page_source(store);
    auto icon = to_shell_image(load_default_window_icon());

    auto package = make_package_record(version_text);
    if (!package)
        return std::unexpected(ConfigFailure{package.error(), std::source_location::current()});

    auto authority = build_page_authority();
    if (!authority)
        return std::unexpected(ConfigFailure{authority.error(), std::source_location::current()});

    AppContext context;
    context.config = std::move(config);
    context.package = std::move(*package);
    context.default_window_icon = std::move(icon);
    context.authority = std::move(*authority);
    context.page_store = std::move(page_store);
    return context;
}

}  // namespace tovarine::setup
