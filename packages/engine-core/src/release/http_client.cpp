#include "engine/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <exception>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "platform/env.hpp"
#include "platform/text.hpp"
#include "release/builtin_roots.hpp"

namespace tovarine::engine {
namespace {

using Clock = std::chrono::steady_clock;

std::string trusted_roots_pem(std::string_view extra_root) {
    std::string pem(detail::builtin_roots_pem());
    if (!extra_root.empty()) {
        pem += '\n';
        pem += extra_root;
        pem += '\n';
    }
    return pem;
}

bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// A proxy variable: the upper-case name first, then the lower-case one; an empty value counts as
// unset.
std::optional<std::string> proxy_variable(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (auto value = platform::env_var(name); value && !value->empty()) return value;
    }
    return std::nullopt;
}

// The proxies of the environment, read once when a client is built. libcurl would read most of
// these itself, but it ignores the upper-case HTTP_PROXY, so the client sets its proxy explicitly.
struct ProxySettings {
    std::optional<std::string> http;
    std::optional<std::string> https;
    std::optional<std::string> no_proxy;

    static ProxySettings from_environment() {
        ProxySettings s;
        const auto all = proxy_variable("ALL_PROXY", "all_proxy");
        s.http = proxy_variable("HTTP_PROXY", "http_proxy");
        if (!s.http) s.http = all;
        s.https = proxy_variable("HTTPS_PROXY", "https_proxy");
        if (!s.https) s.https = all;
        s.no_proxy = proxy_variable("NO_PROXY", "no_proxy");
        return s;
    }
};

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool is_redirect_status(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_web_scheme(const url::Url& address) {
    return address.scheme() == "http" || address.scheme() == "https";
}

// True once the socket has a peer: its connection is made (a TLS handshake may still follow).
bool has_peer(curl_socket_t socket) {
    sockaddr_storage peer{};
#ifdef _WIN32
    int length = sizeof peer;
#else
    socklen_t length = sizeof peer;
#endif
    return ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

int close_socket(curl_socket_t socket) {
#ifdef _WIN32
    return ::closesocket(socket);
#else
    return ::close(socket);
#endif
}

// Fewer than one byte a second over the whole stall limit, the limit counted from when the watch
// starts. It keeps readings of the count of bytes received, each taken when bytes arrive and at
// least a quarter of a second after the one before it (a reading still that young is brought up
// to date instead). The latest reading at or before the window's start stands for the count
// there, so a stream is never failed early, and a stalled one is failed once the limit has passed
// since its last byte.
class StallWatch {
  public:
    StallWatch(std::chrono::seconds limit, Clock::time_point now, std::uint64_t received)
        : limit_(limit) {
        readings_.push_back({now, now, received});
    }

    void note(Clock::time_point now, std::uint64_t received) {
        Reading& last = readings_.back();
        if (now - last.taken < kSpacing) {
            last.time = now;
            last.received = received;
        } else {
            readings_.push_back({now, now, received});
        }
    }

    bool stalled(Clock::time_point now, std::uint64_t received) {
        const Clock::time_point window_start = now - limit_;
        while (readings_.size() > 1 && readings_[1].time <= window_start) readings_.pop_front();
        if (readings_.front().time > window_start) return false;        // not watched that long yet
        const auto least = static_cast<std::uint64_t>(limit_.count());  // one byte a second
        return received - readings_.front().received < least;
    }

  private:
    static constexpr auto kSpacing = std::chrono::milliseconds(250);
    struct Reading {
        Clock::time_point taken;  // when the reading was first taken
        Clock::time_point time;   // when it was last brought up to date
        std::uint64_t received;
    };
    std::chrono::seconds limit_;
    std::deque<Reading> readings_;
};

// The sockets the transfer library opened for the request under way, to tell when its connection
// is made.
struct OpenSockets {
    std::vector<curl_socket_t> sockets;

    bool any_connected() const { return std::ranges::any_of(sockets, has_peer); }

    static int on_open(void* user, curl_socket_t socket, curlsocktype purpose) {
        if (purpose == CURLSOCKTYPE_IPCXN)
            static_cast<OpenSockets*>(user)->sockets.push_back(socket);
        return CURL_SOCKOPT_OK;
    }

    static int on_close(void* user, curl_socket_t socket) {
        auto& open = static_cast<OpenSockets*>(user)->sockets;
        std::erase(open, socket);
        return close_socket(socket);
    }
};

// What one request of a redirect chain saw.
struct Hop {
    CURL* easy = nullptr;
    const url::Url* address = nullptr;
    const ResponseHandler* handler = nullptr;

    // Headers of the response being read (a new status line starts over).
    std::optional<std::string> location;
    std::optional<std::uint64_t> content_length;
    bool length_invalid = false;
    bool transfer_encoded = false;

    // Time limits: the connection (name resolution and TCP) within connect_limit of the start;
    // once it is made, the stall watch (when the request has one) over everything that arrives,
    // the TLS handshake and the wait for the answer included.
    const OpenSockets* sockets = nullptr;
    Clock::time_point started;
    std::chrono::milliseconds connect_limit{0};
    std::optional<std::chrono::seconds> stall_limit;
    bool connected = false;
    std::optional<StallWatch> stall_watch;
    std::uint64_t received = 0;  // bytes of every response of this request, headers included

    bool head_done = false;               // the final response's headers went to on_head
    std::optional<url::Url> redirect_to;  // a redirect to follow
    long redirect_status = 0;
    bool stopped = false;
    bool aborted = false;
    std::exception_ptr failure;  // a handler threw; rethrown after the transfer

    void start_response() {
        location.reset();
        content_length.reset();
        length_invalid = false;
        transfer_encoded = false;
    }

    void header_line(std::string_view line) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim_ows(line.substr(colon + 1));
        if (platform::equal_ignoring_ascii_case(name, "location")) {
            if (!location) location = std::string(value);
        } else if (platform::equal_ignoring_ascii_case(name, "content-length")) {
            std::uint64_t n = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size() || value.empty() ||
                (content_length && *content_length != n)) {
                length_invalid = true;
            } else {
                content_length = n;
            }
        } else if (platform::equal_ignoring_ascii_case(name, "transfer-encoding")) {
            transfer_encoded = true;
        }
    }

    // Answers false to end the transfer.
    bool end_of_headers() {
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200)
            return true;  // an interim response; the real one follows
        if (is_redirect_status(status) && location) {
            if (auto next = url::parse(*location, address)) {
                redirect_to = std::move(*next);
                redirect_status = status;
                return false;
            }
            // A Location that is not an address leaves the redirect response as the answer.
        }
        head_done = true;
        std::optional<std::uint64_t> length;
        if (!transfer_encoded && !length_invalid) length = content_length;
        if (!handler->on_head(static_cast<int>(status), length)) {
            stopped = true;
            return false;
        }
        return true;
    }

    // Answers false to end the transfer: the connection took too long, or the stream stalled.
    bool within_limits() {
        const auto now = Clock::now();
        if (!connected) {
            // A connection kept from an earlier request opens no socket; it is ready once the
            // request is about to be sent.
            curl_off_t pretransfer = 0;
            curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            connected = received > 0 || pretransfer > 0 || sockets->any_connected();
            if (!connected) return now - started < connect_limit;
            if (stall_limit) stall_watch.emplace(*stall_limit, now, received);
        }
        return !stall_watch || !stall_watch->stalled(now, received);
    }

    static int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        return static_cast<Hop*>(user)->within_limits() ? 0 : 1;
    }

    void arrived(std::size_t n) {
        received += n;
        if (stall_watch) stall_watch->note(Clock::now(), received);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        const std::size_t n = size * count;
        hop.arrived(n);
        if (hop.head_done) return n;  // trailers
        const std::string_view line(data, n);
        try {
            if (line.starts_with("HTTP/")) {
                hop.start_response();
            } else if (line == "\r\n" || line == "\n") {
                if (!hop.end_of_headers()) return 0;
            } else {
                hop.header_line(line);
            }
        } catch (...) {
            hop.failure = std::current_exception();
            return 0;
        }
        return n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto& hop = *static_cast<Hop*>(user);
        const std::size_t n = size * count;
        hop.arrived(n);
        if (!hop.head_done) return n;  // the body of an interim response
        try {
            if (!hop.handler->on_data({reinterpret_cast<const std::uint8_t*>(data), n})) {
                hop.aborted = true;
                return 0;
            }
        } catch (...) {
            hop.failure = std::current_exception();
            return 0;
        }
        return n;
    }
};

constexpr std::pair<int, const char*> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_text(int status) {
    std::string text = std::to_string(status);
    for (const auto& [code, reason] : kReasons) {
        if (code == status) return text + " " + reason;
    }
    return text + " <unknown status code>";
}

std::string HttpFailure::text() const {
    std::string out;
    switch (kind) {
        case Kind::builder:
            out = "builder error";
            break;
        case Kind::request:
            out = "error sending request";
            break;
        case Kind::redirect:
            out = "error following redirect";
            break;
        case Kind::body:
            return "error decoding response body";
    }
    if (url) out += " for url (" + *url + ")";
    return out;
}

struct HttpClient::State {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    RedirectPolicy redirects;
    ProxySettings proxies;
    std::chrono::milliseconds connect_timeout{0};
    OpenSockets sockets;  // outlives the handle: the handle closes its sockets through it

    ~State() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::build(RedirectPolicy redirects,
                                     std::chrono::milliseconds connect_timeout,
                                     std::string_view extra_root) {
    static constexpr const char* kBuilderError = "builder error";
    if (!curl_ready()) return fail(kBuilderError);
    auto state = std::make_unique<State>();
    state->easy = curl_easy_init();
    state->headers = curl_slist_append(nullptr, "Accept: */*");
    if (!state->easy || !state->headers) return fail(kBuilderError);
    state->redirects = std::move(redirects);
    state->proxies = ProxySettings::from_environment();

    CURL* easy = state->easy;
    std::string roots = trusted_roots_pem(extra_root);
    curl_blob blob{roots.data(), roots.size(), CURL_BLOB_COPY};
    // TLS 1.2 and whatever newer version the TLS library has: OpenSSL on Linux offers 1.3, and so
    // does Schannel on Windows 11; Schannel refuses an explicit maximum of 1.3 on older Windows.
    const long tls =
        static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT);
    // Revocation is checked where a certificate names a service for it; a root without one (the
    // dev profile's CA) does not fail the check. Only Schannel checks revocation; OpenSSL ignores
    // it.
    const long ssl_options = CURLSSLOPT_REVOKE_BEST_EFFORT;
    bool ok = true;
    auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };
    // A CA folder exists only with some TLS libraries (not with Schannel); where there is none,
    // there is nothing to turn off.
    auto set_ca_folder_off = [&](CURLoption option) {
        const CURLcode rc = curl_easy_setopt(easy, option, nullptr);
        ok = ok && (rc == CURLE_OK || rc == CURLE_NOT_BUILT_IN);
    };
    set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
    set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
    set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state->headers));
    set(curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L));  // the address is normalised already
    // The transfer library's connect time-out would also cover the TLS handshake (and a proxy's
    // tunnel); the connect limit covers the connection alone, so the client keeps it itself, in
    // the progress callback, and leaves the library its default.
    state->connect_timeout = connect_timeout;
    set(curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &OpenSockets::on_open));
    set(curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state->sockets));
    set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &OpenSockets::on_close));
    set(curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, &state->sockets));
    set(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    set(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Hop::on_progress));
    set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    set(curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024));
    // Only the built-in roots: no CA file or folder of the system.
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(easy, CURLOPT_SSLVERSION, tls));
    set(curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS, ssl_options));
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr));
    set_ca_folder_off(CURLOPT_CAPATH);
    set(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_SSLVERSION, tls));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_SSL_OPTIONS, ssl_options));
    set(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, nullptr));
    set_ca_folder_off(CURLOPT_PROXY_CAPATH);
    set(curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO_BLOB, &blob));
    set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Hop::on_header));
    set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Hop::on_body));
    if (!ok) return fail(kBuilderError);
    return HttpClient(std::move(state));
}

std::expected<Completion, HttpFailure> HttpClient::get(std::string_view address,
                                                       const RequestOptions& options,
                                                       const ResponseHandler& handler) {
    using Kind = HttpFailure::Kind;
    auto first = url::parse(address);
    if (!first) return std::unexpected(HttpFailure{Kind::builder, std::nullopt});
    if (!is_web_scheme(*first)) return std::unexpected(HttpFailure{Kind::builder, first->href()});

    std::optional<Clock::time_point> deadline;
    if (options.timeout) deadline = Clock::now() + *options.timeout;

    CURL* easy = state_->easy;
    std::vector<url::Url> chain;
    chain.push_back(std::move(*first));
    for (;;) {
        const url::Url& current = chain.back();
        const std::string href = current.href();
        auto send_failure = [&] { return std::unexpected(HttpFailure{Kind::request, href}); };

        long timeout_ms = 0;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
            if (left.count() <= 0) return send_failure();
            timeout_ms = static_cast<long>(left.count());
        }
        const auto& proxy =
            current.scheme() == "https" ? state_->proxies.https : state_->proxies.http;
        const std::string target = current.href(/*exclude_fragment=*/true);

        Hop hop;
        hop.easy = easy;
        hop.address = &current;
        hop.handler = &handler;
        hop.sockets = &state_->sockets;
        hop.started = Clock::now();
        hop.connect_limit = state_->connect_timeout;
        hop.stall_limit = options.stall_limit;
        state_->sockets.sockets.clear();
        bool ok = curl_easy_setopt(easy, CURLOPT_URL, target.c_str()) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_PROXY, proxy ? proxy->c_str() : "") == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_NOPROXY,
                                    state_->proxies.no_proxy ? state_->proxies.no_proxy->c_str()
                                                             : "") == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop) == CURLE_OK;
        ok = ok && curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
        if (!ok) return std::unexpected(HttpFailure{Kind::builder, href});

        const CURLcode rc = curl_easy_perform(easy);
        if (hop.failure) std::rethrow_exception(hop.failure);
        if (hop.stopped) return Completion::stopped;
        if (hop.aborted) return Completion::aborted;
        if (hop.redirect_to) {
            const RedirectAttempt attempt{static_cast<int>(hop.redirect_status), *hop.redirect_to,
                                          chain};
            if (state_->redirects && !state_->redirects(attempt)) {
                return std::unexpected(HttpFailure{Kind::redirect, href});
            }
            if (!is_web_scheme(*hop.redirect_to)) {
                return std::unexpected(HttpFailure{Kind::builder, hop.redirect_to->href()});
            }
            chain.push_back(std::move(*hop.redirect_to));
            continue;
        }
        if (rc == CURLE_OK && hop.head_done) return Completion::complete;
        if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
            return std::unexpected(HttpFailure{Kind::builder, href});
        }
        if (hop.head_done) return std::unexpected(HttpFailure{Kind::body, std::nullopt});
        return send_failure();
    }
}

}  // namespace tovarine::engine
