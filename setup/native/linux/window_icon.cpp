#include "window_icon.hpp"

#include "png_rgba.hpp"
#include "window_icon_png.hpp"

namespace tovarine::setup {

// The same picture as the Windows icon resource, at the large icon size Windows uses by default.
std::optional<RgbaImage> load_default_window_icon() {
    return decode_rgba_png(window_icon_png());
}

}  // namespace tovarine::setup
