#pragma once
// The tests' hold on the connection guard's process-wide slot and log: the program itself never
// fills the one nor reads the other.

#include <vector>

#include "engine/guard.hpp"

namespace tovarine::test {

// Puts a policy into the slot; nullptr empties it again (every host allowed).
void set_allow_policy(engine::HostPolicy policy);

// A copy of the log, oldest decision first.
std::vector<engine::ConnectionRecord> connection_log();

}  // namespace tovarine::test
