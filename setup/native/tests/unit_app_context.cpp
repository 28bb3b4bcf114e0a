// The compiled-in configuration: window, identity, package facts, icon, page store and grant.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app_context.hpp"
#include "png_rgba.hpp"
#include "window_icon.hpp"

namespace tovarine::setup {
// Used below as the page store passed to build_app_context, so the page checks can compare against
// the fixture store's own entries.
AssetStore fixture_page_store();
}

using namespace tovarine::setup;

namespace {

// A packaging icon of setup/icons.
std::vector<std::uint8_t> icon_file(const std::string& name) {
    // Found from this source file's own path, two folders up and then icons, so the lookup works
    // from any working folder.
    const auto folder = std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "icons";
    std::ifstream in(folder / name, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    // A missing or unreadable file reads as no bytes; this flags it but still returns the empty
    // vector.
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows are packed top to bottom at four bytes per pixel. In a 32-wide image, (16, 16) starts
    // at (16 * 32 + 16) * 4 = 2112.
    const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]};
}

}  // namespace

TEST(AppContext, BuildsTheConfiguredApplication) {
    auto built = build_app_context(fixture_page_store());
    ASSERT_TRUE(built.has_value()) << built.error().message;
    const AppContext& context = *built;

    const ShellConfig& config = context.config;
    EXPECT_EQ(config.product_name, "Tovarine Setup");
    EXPECT_EQ(config.version, "1.0.0");
    EXPECT_EQ(config.identifier, "com.tovarine.setup");
    EXPECT_FALSE(config.csp.has_value());
    // plugins must be a JSON object with no members, not null or an array.
    EXPECT_TRUE(config.plugins.is_object() && config.plugins.empty());
    ASSERT_TRUE(config.dev_url.has_value());
    EXPECT_EQ(config.dev_url->scheme(), "http");
    EXPECT_EQ(config.dev_url->port(), 48489);
    EXPECT_EQ(config.dev_url->pathname(), "/");
    EXPECT_EQ(config.frontend_dist, "../out");
    EXPECT_EQ(config.bundle_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                        "icons/128x128@2x.png", "icons/icon.ico"}));
    ASSERT_EQ(config.windows.size(), 1u);

    const PackageRecord& package = context.package;
    EXPECT_EQ(package.name, "Tovarine Setup");
    EXPECT_EQ(package.version, (SemanticVersion{1, 0, 0, {}, {}}));
    EXPECT_EQ(package.version.to_string(), "1.0.0");
    EXPECT_EQ(package.authors, "");
    EXPECT_EQ(package.description, "Tovarine Setup: installs Tovarine Brell");
    EXPECT_EQ(package.package_name, "tovarine-setup");

    // The page store reached through the shell's interface.
    ASSERT_NE(context.page_store, nullptr);
    // Keys carry a leading slash: "/index.html" is found and "index.html" is not.
    EXPECT_TRUE(context.page_store->get("/index.html").has_value());
    EXPECT_FALSE(context.page_store->get("index.html").has_value());
    // Equal entry counts tie the context's store to the fixture store it was built from.
    EXPECT_EQ(context.page_store->iterate().size(), fixture_page_store().iterate().size());
    const auto hashes = context.page_store->script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].kind, webshell::ScriptHash::Kind::script);
    // The same text as main.js's hash in the asset store's
    // ScriptHashesAreTheSortedHashesOfTheScripts test.
    EXPECT_EQ(hashes[0].text, "'sha256-9uA1weo4HwP0t+RKLZLT1KKK5J55hebgtogw0GefUoU='");

    // The grant the page lives under.
    const auto& gate = context.authority;
    const auto local = webshell::CallOrigin::local();
    for (const char* granted :
         {"plugin:window|close", "plugin:window|minimize", "plugin:window|start_dragging",
          "plugin:event|listen", "plugin:event|unlisten"}) {
        // Each command is checked with the labels "main" and "main" and a local origin.
        EXPECT_TRUE(gate.check(granted, "main", "main", local).has_value()) << granted;
    }
    const auto refused = gate.check("plugin:window|maximize", "main", "main", local);
    ASSERT_FALSE(refused.has_value());
    // maximize is not in the grant, and the refusal text is compared word for word.
    EXPECT_EQ(refused.error(), "Command plugin:window|maximize not allowed by ACL");
}

TEST(AppContext, MainWindowIsHiddenBorderlessCentredAndFixedInSize) {
    const WindowSpec window = main_window_spec();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.url.kind, webshell::WebviewUrl::Kind::app);
    EXPECT_EQ(window.url.value, "index.html");
    EXPECT_EQ(window.title, "Tovarine Setup");
    EXPECT_EQ(window.width, 900.0);
    EXPECT_EQ(window.height, 580.0);
    EXPECT_FALSE(window.position.has_value());
    EXPECT_TRUE(window.center);
    EXPECT_FALSE(window.resizable);
    EXPECT_FALSE(window.maximizable);
    EXPECT_TRUE(window.minimizable);
    EXPECT_TRUE(window.closable);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.shadow);
    EXPECT_EQ(window.background_color, (webshell::Color{0x0b, 0x0c, 0x10, 0xff}));
    // The rest stays at the shell's defaults.
    const webshell::WindowSpec defaults;
    EXPECT_EQ(window.create, defaults.create);
    EXPECT_EQ(window.focus, defaults.focus);
    EXPECT_EQ(window.fullscreen, defaults.fullscreen);
    EXPECT_EQ(window.always_on_top, defaults.always_on_top);
    EXPECT_EQ(window.skip_taskbar, defaults.skip_taskbar);
    EXPECT_EQ(window.transparent, defaults.transparent);
    EXPECT_EQ(window.zoom_hotkeys_enabled, defaults.zoom_hotkeys_enabled);
    EXPECT_EQ(window.use_https_scheme, defaults.use_https_scheme);
    EXPECT_EQ(window.data_directory, defaults.data_directory);
    EXPECT_EQ(window.theme, defaults.theme);
}

TEST(AppContext, DevelopmentAddressThatDoesNotParseCarriesTheParserError) {
    // The space in the host keeps the address from parsing.
    const auto bad = parse_dev_address("http://local host:48489/");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with(
        "The development address \"http://local host:48489/\" is not valid: "))
        << bad.error();
    // The message must be longer than the prefix alone, so the parser's own reason follows it.
    EXPECT_GT(
        bad.error().size(),
        std::string("The development address \"http://local host:48489/\" is not valid: ").size());
}

TEST(PackageVersion, ParsesSemanticVersions) {
    struct Case {
        const char* text;
        SemanticVersion expected;
    };
    const Case good[] = {
        {"1.0.0", {1, 0, 0, {}, {}}},
        {"0.12.3", {0, 12, 3, {}, {}}},
        {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1, {}, {}}},
        {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        {"1.0.0+001.sha-5114f85", {1, 0, 0, {}, {"001", "sha-5114f85"}}},
        {"1.0.0-rc-1+build.7", {1, 0, 0, {"rc-1"}, {"build", "7"}}},
    };
    for (const auto& c : good) {
        const auto parsed = parse_semantic_version(c.text);
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
        EXPECT_EQ(*parsed, c.expected) << c.text;
        // Printing the parsed value must give back the input text exactly.
        EXPECT_EQ(parsed->to_string(), c.text);
    }
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.x", "1..0",
                            "-1.0.0", " 1.0.0", "1.0.0 ", "1.0.0-", "1.0.0+", "1.0.0-01",
                            "1.0.0-a..b", "1.0.0+a_b", "18446744073709551616.0.0", "v1.0.0"}) {
        const auto parsed = parse_semantic_version(bad);
        EXPECT_FALSE(parsed.has_value()) << '"' << bad << '"';
        // error() is read only when parsing failed.
        if (!parsed) {
            EXPECT_FALSE(parsed.error().empty());
        }
    }
}

TEST(WindowIcon, IsTheProgramIconAsRgbaRows) {
    const auto icon = load_default_window_icon();
    ASSERT_TRUE(icon.has_value());
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);  // the tile's soft corner
    const auto tile = pixel(*icon, 16, 16);
    EXPECT_EQ(tile, (std::array<std::uint8_t, 4>{0x14, 0x14, 0x13, 0xff}));
    const auto pink = pixel(*icon, 8, 7);  // top left disc, rows top to bottom
    EXPECT_GT(pink[0], 0xc0);
    EXPECT_LT(pink[1], 0x90);
}

TEST(WindowIcon, PackagingIconsAreEightBitRgbaPngsOfTheirSize) {
    const struct {
        const char* file;
        std::uint32_t size;
    } icons[] = {{"32x32.png", 32}, {"128x128.png", 128}, {"128x128@2x.png", 256}};
    for (const auto& icon : icons) {
        const auto image = decode_rgba_png(icon_file(icon.file));
        ASSERT_TRUE(image.has_value()) << icon.file;
        EXPECT_EQ(image->width, icon.size);
        EXPECT_EQ(image->height, icon.size);
    }
}

TEST(WindowIcon, OtherOrBrokenPngsAreRefused) {
    auto png = icon_file("32x32.png");
    ASSERT_GT(png.size(), 64u);
    // The first half of a valid file is refused.
    EXPECT_FALSE(decode_rgba_png(std::span(png).first(png.size() / 2)).has_value());
    auto rgb = png;
    // A PNG starts with 8 signature bytes, then the IHDR chunk's 4 length and 4 type bytes, then
    // width and height of 4 bytes each and a 1-byte bit depth. Byte 25 is therefore the colour
    // type.
    rgb[8 + 8 + 9] = 2;  // colour type: RGB without alpha
    EXPECT_FALSE(decode_rgba_png(rgb).has_value());
    auto not_png = png;
    // A changed second signature byte makes the data no PNG at all.
    not_png[1] = 'Q';
    EXPECT_FALSE(decode_rgba_png(not_png).has_value());
    // Empty input is refused as well.
    EXPECT_FALSE(decode_rgba_png({}).has_value());
}
