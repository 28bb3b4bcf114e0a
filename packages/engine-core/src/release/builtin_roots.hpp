#pragma once
// The root certificates compiled into the program (generated at build time, see
// cmake/EmbedCerts.cmake): the Mozilla set as Debian's ca-certificates ships it, followed by the
// build's extra root when one is configured. PEM text.

#include <string_view>

namespace tovarine::engine::detail {

std::string_view builtin_roots_pem();

}  // namespace tovarine::engine::detail
