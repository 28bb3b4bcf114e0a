#pragma once
// Reads the program's own PNG pictures: 8-bit RGBA, not interlaced (as setup/icons/make-icons.mjs
// writes them). Other PNG forms are refused rather than guessed at.

#include <cstdint>
#include <optional>
#include <span>

#include "window_icon.hpp"

namespace tovarine::setup {

std::optional<RgbaImage> decode_rgba_png(std::span<const std::uint8_t> png);

}  // namespace tovarine::setup
