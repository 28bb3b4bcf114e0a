#pragma once
// Where installs come from: the release feed's address and the public key of the installers'
// signatures, both settings of the build.

#include "engine/release.hpp"

namespace tovarine::setup {

// The feed address and public key text this program was built with, as new texts on every call.
engine::ReleaseSource built_in_release_source();

}  // namespace tovarine::setup
