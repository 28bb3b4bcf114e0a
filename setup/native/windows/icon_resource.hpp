#pragma once
// Windows only: an icon resource of the program's own module as RGBA rows.

#include <cstdint>
#include <optional>

#include "window_icon.hpp"

namespace tovarine::setup::windows {

inline constexpr int default_icon_id = 32512;

// LoadImageW of the module's icon `id` at width × height, its colour and mask bitmaps read into
// RGBA rows; none on any failure. Frees the icon and the bitmaps on every path.
std::optional<RgbaImage> load_icon_resource(int id, int width, int height);

// The system's large icon size (SM_CXICON, SM_CYICON), each replaced by 32 when below 1.
struct IconSize {
    int width;
    int height;
};
IconSize large_icon_size(int cx_metric, int cy_metric);

}  // namespace tovarine::setup::windows
