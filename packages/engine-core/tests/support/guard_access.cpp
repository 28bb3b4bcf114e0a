/*
 * Lets tests fill the guard's shared allow-policy slot and take a locked copy of its connection
 * log.
 */
#include "support/guard_access.hpp"

namespace tovarine::test {

void set_allow_policy(engine::HostPolicy policy) {
    engine::AllowPolicy& slot = engine::init_allow_policy();
    std::unique_lock lock(slot.lock);
    // A policy testing false is stored as nullptr, not as a shared empty one.
    slot.policy = policy ? std::make_shared<const engine::HostPolicy>(std::move(policy)) : nullptr;
}

std::vector<engine::ConnectionRecord> connection_log() {
    engine::ConnectionLog& log = engine::init_connection_log();
    std::lock_guard lock(log.mutex);
    return {log.records.begin(), log.records.end()};
}

}  // namespace tovarine::test
