#pragma once
// The default window icon: the program's own icon as RGBA rows.

#include <cstdint>
#include <optional>
#include <vector>

namespace tovarine::setup {

struct RgbaImage {
    std::vector<std::uint8_t>
        rgba;  // rows top to bottom, four bytes per pixel: red, green, blue, alpha
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Windows: icon 32512 of the program's module at the system's large icon size. Elsewhere: the
// same picture from the PNG compiled into the program. None when it cannot be loaded.
std::optional<RgbaImage> load_default_window_icon();

}  // namespace tovarine::setup
