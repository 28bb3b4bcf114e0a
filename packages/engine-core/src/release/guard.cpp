/*
 * Decides whether the app may connect to a host and keeps a bounded log of those decisions.
 * Loopback names and addresses always pass and are never logged. Other hosts go to a shared
 * HostPolicy, read under a shared lock; when none is set, every host is allowed. check_address
 * applies the guard to a URL, and check_redirect applies it to each redirect target.
 */
#include "engine/guard.hpp"

#include "platform/clock.hpp"
#include "platform/text.hpp"

namespace tovarine::engine {
namespace {

std::string host_of(const url::Url& address) {
    return address.host() ? address.host()->serialize() : std::string();
}

}  // namespace

AllowPolicy& init_allow_policy() {
    // The object is never deleted, so it stays usable while other statics are being destroyed.
    static AllowPolicy* slot = new AllowPolicy;
    return *slot;
}

ConnectionLog& init_connection_log() {
    static ConnectionLog* log = new ConnectionLog;
    return *log;
}

bool is_loopback_host(std::string_view host) {
    while (!host.empty() && host.front() == '[') host.remove_prefix(1);
    while (!host.empty() && host.back() == ']') host.remove_suffix(1);
    if (host.empty()) return false;
    const std::string lower = platform::ascii_lowercase(host);
    if (lower == "::1" || lower == "localhost" || lower.ends_with(".localhost")) return true;
    // Only an address counts, not a name that looks like one ("127.attacker.example").
    auto parsed = url::parse_host(lower);
    return parsed && parsed->kind == url::Host::Kind::ipv4 && (parsed->ipv4.address >> 24) == 127;
}

bool policy_allows(std::string_view host) {
    if (is_loopback_host(host)) return true;
    std::shared_ptr<const HostPolicy> policy;
    {
        AllowPolicy& slot = init_allow_policy();
        std::shared_lock lock(slot.lock);
        policy = slot.policy;
    }
    // With no policy installed, or an empty function, every host is allowed.
    if (!policy || !*policy) return true;
    return (*policy)(platform::ascii_lowercase(host));
}

std::uint64_t unix_millis(std::int64_t unix_nanos) {
    // Times before the epoch clamp to 0; 1,500,000 ns gives 1 ms.
    if (unix_nanos < 0) return 0;
    return static_cast<std::uint64_t>(unix_nanos) / 1'000'000;
}

Result<void> guard_connection(std::string_view host, std::string_view purpose) {
    // Loopback returns before the log, so loopback connections never appear in it.
    if (is_loopback_host(host)) return {};
    const bool allowed = policy_allows(host);
    {
        ConnectionLog& log = init_connection_log();
        std::lock_guard lock(log.mutex);
        // The clock is read under the lock, so the records stand in the order of their times.
        const std::uint64_t time_ms = unix_millis(platform::wall_clock_unix_nanos());
        log.records.push_back(
            ConnectionRecord{std::string(host), std::string(purpose), time_ms, allowed});
        while (log.records.size() > ConnectionLog::capacity) log.records.pop_front();
    }
    if (allowed) return {};
    return fail("This app does not connect to " + std::string(host) +
                ". The connection was blocked.");
}

Result<void> check_address(std::string_view address, std::string_view purpose) {
    auto parsed = url::parse(address);
    if (!parsed) return fail("Invalid address: " + parsed.error());
    return guard_connection(host_of(*parsed), purpose);
}

RedirectPolicy check_redirect(std::string_view purpose) {
    // purpose is held as a string_view, so the text it refers to must outlive the returned policy.
    return [purpose](const RedirectAttempt& attempt) -> Result<void> {
        // previous holds every address already requested, so the hop after ten requests is
        // refused.
        if (attempt.previous.size() >= 10) return fail("Too many redirects.");
        return guard_connection(host_of(attempt.next), purpose);
    };
}

}  // namespace tovarine::engine
