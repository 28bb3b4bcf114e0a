#pragma once
// The records an application is built from: its identity, its windows and its page settings.
// The program fills them from its own compiled-in constants; the shell reads them once, when the
// application is built, and never changes them.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.hpp"

namespace webshell {

// An 8-bit RGBA colour.
struct Color {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 0xFF;

    friend bool operator==(const Color&, const Color&) = default;
};

// A picture as rows of RGBA pixels (four 8-bit values per pixel, rows top to bottom, no padding).
struct Image {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// What a web view opens first: a page of the application (a path served from the page store under
// the shell's own scheme) or an outside address.
struct WebviewUrl {
    enum class Kind { app, external };
    Kind kind = Kind::app;
    std::string value = "index.html";

    static WebviewUrl app(std::string path) { return {Kind::app, std::move(path)}; }
    static WebviewUrl external(std::string address) { return {Kind::external, std::move(address)}; }
};

enum class Theme { light, dark };

struct LogicalSize {
    double width = 0;
    double height = 0;
};
struct LogicalPosition {
    double x = 0;
    double y = 0;
};

// The settings of one window and of the one web view the shell puts in it, which bears the same
// label. Every member starts at the shell's default; a program sets what it needs to differ.
struct WindowSpec {
    std::string label = "main";
    WebviewUrl url;  // the page
    std::string title = "webshell";
    double width = 800;  // inner size in logical pixels, scaled by the display's factor
    double height = 600;
    std::optional<LogicalPosition> position;  // none: the system places the window
    bool center = false;                      // centre the window on its screen when it is created
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;      // shown as soon as it is created
    bool decorations = true;  // the system's frame and title bar
    bool shadow = true;
    std::optional<Color> background_color;  // window and web view, behind the page
    bool create = true;                     // created when the event loop starts
    bool focus = true;                      // takes the focus when created
    bool focusable = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_top = false;
    bool always_on_bottom = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    bool content_protected = false;
    bool transparent = false;
    std::optional<LogicalSize> min_size;
    std::optional<LogicalSize> max_size;
    std::optional<std::string> parent;  // label of a parent window
    std::optional<std::string> window_classname;
    // The web view.
    std::optional<std::string> user_agent;  // none: the shell's own
    std::optional<std::string> additional_browser_args;
    std::optional<std::string> data_directory;  // none: the shell's default profile
    std::optional<std::string> proxy_url;
    bool incognito = false;
    std::optional<std::string> extensions_path;
    bool zoom_hotkeys_enabled = false;
    bool javascript_enabled = true;
    bool allow_link_preview = true;
    bool autofill = true;
    bool drag_drop_enabled = true;              // the shell's own file drag-and-drop handling
    bool use_https_scheme = false;              // serve pages over the plain form of the scheme
    std::optional<bool> devtools;               // none: the shell's default for the build
    std::optional<bool> background_throttling;  // none: the engine's default
    std::optional<Theme> theme;                 // none: follow the system
};

// The application's configuration.
struct ShellConfig {
    std::string product_name;
    std::string version;
    std::string identifier;           // reverse-domain identity, never opened
    std::vector<WindowSpec> windows;  // in creation order
    std::optional<std::string> csp;   // content-security policy for served HTML pages
    nlohmann::json plugins = nlohmann::json::object();  // settings for plugins, by plugin name
    // Build-time data: where a development build could take its page from, and the folder from
    // which the page store was filled. The shell serves pages from the store only.
    std::optional<tovarine::url::Url> dev_url;
    std::string frontend_dist;
    // Packaging data: relative paths of the application's icon images.
    std::vector<std::string> bundle_icons;
};

}  // namespace webshell
