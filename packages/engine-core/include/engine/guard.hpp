#pragma once
// The connection guard: every outbound address of the engine (the feed address, and each redirect
// of any request) is checked here. Hosts of the local machine always pass. Any other host is put to
// the process-wide allow policy, and the decision is kept in a bounded in-memory log.
//
// In this program the policy slot stays empty (every host is allowed) and nothing reads the log;
// both exist so that a policy can be set without touching the callers (the engine's tests fill
// the slot and read the log through the initialisers below).

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"
#include "url/url.hpp"

namespace tovarine::engine {

// One decision of the guard.
struct ConnectionRecord {
    std::string host;       // exactly as handed to the guard
    std::string purpose;    // the purpose label of the request
    std::uint64_t time_ms;  // wall clock, milliseconds since 1970 (0 before 1970)
    bool allowed;
    friend bool operator==(const ConnectionRecord&, const ConnectionRecord&) = default;
};

// The last decisions, oldest first, at most `capacity` of them.
struct ConnectionLog {
    static constexpr std::size_t capacity = 300;
    std::mutex mutex;
    std::deque<ConnectionRecord> records;
};

// Answers true when the (lower-cased) host may be reached. Called with no lock held, possibly on
// several threads at once.
using HostPolicy = std::function<bool(std::string_view host)>;

struct AllowPolicy {
    std::shared_mutex lock;
    std::shared_ptr<const HostPolicy> policy;  // empty: every host is allowed
};

// The two process-wide statics, created empty on first use.
AllowPolicy& init_allow_policy();
ConnectionLog& init_connection_log();

// True when the host names the local machine: ::1, localhost, *.localhost, or an IPv4 address in
// 127.0.0.0/8 as the URL parser reads the host (brackets and ASCII letter case ignored). A domain
// that merely begins with "127." is not the local machine.
bool is_loopback_host(std::string_view host);

// True when the host may be reached: a loopback host, an empty slot, or the policy's answer.
bool policy_allows(std::string_view host);

// Asks the policy about the host and logs the decision (loopback hosts pass unasked and unlogged).
// A refusal answers "This app does not connect to {host}. The connection was blocked."
Result<void> guard_connection(std::string_view host, std::string_view purpose);

// Parses the address (WHATWG URL, no base) and guards its host. A parse failure answers
// "Invalid address: {err}" and is not logged; an address without a host guards the empty host.
Result<void> check_address(std::string_view address, std::string_view purpose);

// What the HTTP client hands to its redirect policy before it follows a redirect.
struct RedirectAttempt {
    int status = 0;                      // the redirect's status (not used by the guard)
    const url::Url& next;                // where the redirect leads
    std::span<const url::Url> previous;  // every address requested so far, the first included
};

// Follow (success) or an error carrying the reason.
using RedirectPolicy = std::function<Result<void>(const RedirectAttempt&)>;

// The redirect policy for requests of one purpose: at most nine redirects ("Too many redirects."
// for the tenth, unlogged), each next host guarded. The label is kept by reference, so it must
// live as long as every client that holds the policy (a string literal does).
RedirectPolicy check_redirect(std::string_view purpose);

// Milliseconds since 1970 of a wall-clock reading in nanoseconds since 1970; 0 before 1970.
std::uint64_t unix_millis(std::int64_t unix_nanos);

}  // namespace tovarine::engine
