/*
 * Decodes a PNG held in memory into 8-bit RGBA rows, answering none for any form it does not
 * accept. It walks the chunks after the signature, takes the size and format from IHDR, joins
 * every IDAT payload, and stops at IEND. zlib inflates the joined data in one call into exactly
 * height rows, each one filter byte plus width*4 bytes. Each row is then unfiltered into the
 * output using the row already decoded above it.
 */
#include "png_rgba.hpp"

#include <zlib.h>

#include <cstdlib>
#include <string_view>

namespace tovarine::setup {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Returns whichever of left, up and up-left lies closest to left+up−upleft, with ties going to
// left and then to up. For example, a=10, b=20, c=15 gives p=15 and distances 5, 5 and 0, so c
// wins.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

}  // namespace

std::optional<RgbaImage> decode_rgba_png(std::span<const std::uint8_t> png) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
    if (png.size() < 8 || !std::equal(std::begin(signature), std::end(signature), png.begin()))
        return std::nullopt;

    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> compressed;
    bool ended = false;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so at least 12
    // bytes must remain for a chunk to be read.
    for (std::size_t at = 8; at + 12 <= png.size() && !ended;) {
        const std::uint32_t length = be32(&png[at]);
        // The check is written as a subtraction so that a huge length cannot overflow at + 12 +
        // length.
        if (length > png.size() - at - 12) return std::nullopt;
        const std::string_view type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        const std::uint8_t* data = &png[at + 8];
        if (type == "IHDR") {
            if (length != 13) return std::nullopt;
            width = be32(data);
            height = be32(data + 4);
            // bit depth 8, colour type 6 (RGBA), compression 0, filter 0, no interlacing
            if (data[8] != 8 || data[9] != 6 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return std::nullopt;
        } else if (type == "IDAT") {
            compressed.insert(compressed.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        }
        at += 12 + std::size_t{length};
    }
    // The icon is small; anything this large is not one of ours.
    if (!ended || width == 0 || height == 0 || width > 4096 || height > 4096) return std::nullopt;

    const std::size_t stride = std::size_t{width} * 4;
    // The buffer is sized exactly and must be filled completely. A 2×2 image, for example, has a
    // stride of 8 and needs 2×(8+1)=18 bytes. The 4096 limits keep this allocation bounded.
    std::vector<std::uint8_t> raw((stride + 1) * height);
    uLongf raw_size = static_cast<uLongf>(raw.size());
    if (uncompress(raw.data(), &raw_size, compressed.data(),
                   static_cast<uLong>(compressed.size())) != Z_OK ||
        raw_size != raw.size())
        return std::nullopt;

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(stride * height);
    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t filter = raw[y * (stride + 1)];
        const std::uint8_t* in = &raw[y * (stride + 1) + 1];
        std::uint8_t* out = &image.rgba[y * stride];
        const std::uint8_t* up = y > 0 ? &image.rgba[(y - 1) * stride] : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // a is the same channel one pixel to the left, b the byte above, and c the byte
            // above-left. Any neighbour outside the image counts as 0.
            const int a = x >= 4 ? out[x - 4] : 0;
            const int b = up ? up[x] : 0;
            const int c = (up && x >= 4) ? up[x - 4] : 0;
            int value = in[x];
            switch (filter) {
                case 0:
                    break;
                case 1:
                    value += a;
                    break;
                case 2:
                    value += b;
                    break;
                case 3:
                    value += (a + b) / 2;
                    break;
                case 4:
                    value += paeth(a, b, c);
                    break;
                default:
                    return std::nullopt;
            }
            // The cast wraps the sum modulo 256, which is the arithmetic the PNG filters are
            // defined with.
            out[x] = static_cast<std::uint8_t>(value);
        }
    }
    return image;
}

}  // namespace tovarine::setup
