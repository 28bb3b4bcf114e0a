/*
 * Reads an icon resource of the running module into RGBA rows. load_default_window_icon sizes it
 * from the system's large-icon metrics. load_icon_resource loads the icon, splits it into colour
 * and mask bitmaps, and copies each one out through read_bits and a screen device context.
 * IconParts and ScreenDc free the icon, both bitmaps and the context on every return, so each
 * failure can simply answer none.
 */
#include <windows.h>

#include "windows/icon_resource.hpp"

namespace tovarine::setup {
namespace windows {
namespace {

// Owns the icon and the two bitmaps GetIconInfo hands out.
struct IconParts {
    HICON icon = nullptr;
    ICONINFO info{};
    ~IconParts() {
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        if (icon) DestroyIcon(icon);
    }
};

struct ScreenDc {
    HDC dc = GetDC(nullptr);
    ~ScreenDc() {
        if (dc) ReleaseDC(nullptr, dc);
    }
};

// Top-down 32-bit rows of a bitmap: blue, green, red, alpha per pixel.
bool read_bits(HDC dc, HBITMAP bitmap, int width, int height, std::vector<std::uint8_t>& out) {
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    // A negative height asks GetDIBits for top-down rows, so row 0 of out is the image's top row.
    bmi.bmiHeader.biHeight = -height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    out.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, 0);
    // GetDIBits answers the number of rows it copied, so anything fewer than height counts as a
    // failure.
    return GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), out.data(), &bmi, DIB_RGB_COLORS) ==
           height;
}

}  // namespace

IconSize large_icon_size(int cx_metric, int cy_metric) {
    return {cx_metric < 1 ? 32 : cx_metric, cy_metric < 1 ? 32 : cy_metric};
}

std::optional<RgbaImage> load_icon_resource(int id, int width, int height) {
    IconParts parts;
    parts.icon = static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                               IMAGE_ICON, width, height, LR_DEFAULTCOLOR));
    if (!parts.icon || !GetIconInfo(parts.icon, &parts.info) || !parts.info.hbmColor)
        return std::nullopt;

    BITMAP colour{};
    if (!GetObjectW(parts.info.hbmColor, sizeof colour, &colour) || colour.bmWidth <= 0 ||
        colour.bmHeight <= 0)
        return std::nullopt;
    // The output takes the colour bitmap's own dimensions, not the requested ones, so its size
    // always matches what read_bits copies.
    const int w = colour.bmWidth;
    const int h = colour.bmHeight;

    ScreenDc screen;
    if (!screen.dc) return std::nullopt;
    std::vector<std::uint8_t> bgra;
    if (!read_bits(screen.dc, parts.info.hbmColor, w, h, bgra)) return std::nullopt;

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(w);
    image.height = static_cast<std::uint32_t>(h);
    image.rgba.resize(bgra.size());
    bool has_alpha = false;
    // Swaps bytes 0 and 2 of each pixel: BGRA (10, 20, 30, 255) becomes RGBA (30, 20, 10, 255).
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        image.rgba[i] = bgra[i + 2];
        image.rgba[i + 1] = bgra[i + 1];
        image.rgba[i + 2] = bgra[i];
        image.rgba[i + 3] = bgra[i + 3];
        has_alpha = has_alpha || bgra[i + 3] != 0;
    }
    // An icon without an alpha channel takes its transparency from the mask: a set mask bit is a
    // transparent pixel.
    if (!has_alpha) {
        std::vector<std::uint8_t> mask;
        if (!parts.info.hbmMask || !read_bits(screen.dc, parts.info.hbmMask, w, h, mask))
            return std::nullopt;
        // Only the first byte of each 32-bit mask pixel is tested: nonzero gives alpha 0, and zero
        // gives 0xff.
        for (std::size_t i = 0; i < mask.size(); i += 4) image.rgba[i + 3] = mask[i] ? 0 : 0xff;
    }
    return image;
}

}  // namespace windows

std::optional<RgbaImage> load_default_window_icon() {
    const auto size =
        windows::large_icon_size(GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON));
    return windows::load_icon_resource(windows::default_icon_id, size.width, size.height);
}

}  // namespace tovarine::setup
