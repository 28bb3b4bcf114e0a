#pragma once
// The engine's HTTP client: HTTP/1.1 GET over plain TCP or TLS 1.2/1.3, server certificates checked
// against the built-in roots only, redirects followed one by one through a redirect policy, proxies
// from the environment. It sends no header but Accept: */*.
//
// A request is blocking: run it on the blocking pool (runtime.hpp).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/guard.hpp"
#include "platform/result.hpp"

namespace tovarine::engine {

// Why a request failed, in the client's one-line form (text()).
struct HttpFailure {
    enum class Kind {
        builder,   // the address cannot be used: "builder error[ for url (…)]"
        request,   // no answer arrived: "error sending request for url (…)"
        redirect,  // the redirect policy refused: "error following redirect for url (…)"
        body,      // the body broke off: "error decoding response body"
    };
    Kind kind;
    std::optional<std::string> url;  // the address in its normalised form, where the text names one

    std::string text() const;
};

// "503 Service Unavailable"; "599 <unknown status code>" for a code without a standard phrase.
std::string status_text(int status);

struct RequestOptions {
    // Whole request, from the start of connecting to the end of the body, across every redirect.
    std::optional<std::chrono::milliseconds> timeout;
    // Fails the request when, once its connection is made, less than one byte a second has arrived
    // over this long (the TLS handshake, the wait for the answer and the body alike).
    std::optional<std::chrono::seconds> stall_limit;
};

struct ResponseHandler {
    // The final response's headers are in: its status and the announced body length (none when
    // the length is not announced, or the body is chunked). Answer false to read no body; the
    // request then ends as `stopped`.
    std::function<bool(int status, std::optional<std::uint64_t> length)> on_head;
    // One piece of the body, in order. Answer false to end the request as `aborted`.
    std::function<bool(std::span<const std::uint8_t> chunk)> on_data;
};

enum class Completion {
    complete,  // the whole body was read
    stopped,   // on_head answered false
    aborted,   // on_data answered false
};

class HttpClient {
  public:
    // A client with a redirect policy and a connect time-out for each request's connection (name
    // resolution and the TCP handshake; the TLS handshake is not part of it) that trusts the
    // built-in roots and `extra_root` (PEM; none when empty). Fails with "builder error" when the
    // transfer library cannot be set up.
    static Result<HttpClient> build(RedirectPolicy redirects,
                                    std::chrono::milliseconds connect_timeout,
                                    std::string_view extra_root = {});

    HttpClient(HttpClient&&) noexcept;
    HttpClient& operator=(HttpClient&&) noexcept;
    ~HttpClient();

    // GETs the address and hands the final response to `handler`. Blocks until the request ends.
    std::expected<Completion, HttpFailure> get(std::string_view address,
                                               const RequestOptions& options,
                                               const ResponseHandler& handler);

  private:
    struct State;
    explicit HttpClient(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace tovarine::engine
