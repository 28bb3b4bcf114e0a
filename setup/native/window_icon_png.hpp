#pragma once
// setup/icons/32x32.png, compiled into the program at build time.

#include <cstdint>
#include <span>

namespace tovarine::setup {

std::span<const std::uint8_t> window_icon_png();

}  // namespace tovarine::setup
