#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1, plain or TLS, for the network tests and the download
// benchmark. Each path gets a script that writes whatever bytes it likes to the connection, so a
// test can answer any status, redirect, stall, break off or lie about the body's length. A small
// forwarding proxy sits beside it.
//
// The TLS certificates come from a test CA made once per process with the openssl tool; the
// engine's client trusts it only when handed it (trusting_test_ca()).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/release.hpp"

namespace tovarine::test {

struct TestCertificates {
    std::string folder;
    std::string ca_file;           // the test CA, PEM
    std::string ca_pem;            // its text
    std::string server_cert_file;  // for 127.0.0.1 and localhost, signed by the test CA
    std::string server_key_file;
    std::string rogue_cert_file;  // the same names, self-signed: no root vouches for it
    std::string rogue_key_file;
};

// Made on first use in a folder of its own, removed when the process ends.
const TestCertificates& test_certificates();

// The engine's request options with the test CA as their extra root; the program's own otherwise.
engine::ReleaseOptions trusting_test_ca();

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;
    std::string version;
    Headers headers;  // in the order sent, names as sent

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

// One accepted connection, as a script sees it.
class Connection {
  public:
    virtual ~Connection() = default;
    // Sends every byte; false once the peer is gone or the server stops.
    virtual bool send(std::string_view bytes) = 0;
    // Waits, returning early when the server stops.
    virtual void pause(std::chrono::milliseconds time) = 0;
    // Waits until the server stops.
    virtual void stall() = 0;
};

// A script: answers one request. The connection is closed when it returns.
using Handler = std::function<void(Connection&, const Request&)>;

enum class Tls {
    none,       // plain HTTP
    trusted,    // a certificate of the test CA
    untrusted,  // a self-signed certificate
};

class ScriptedServer {
  public:
    explicit ScriptedServer(Tls tls = Tls::none);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Answers requests for exactly this path (the request target) with the script. Requests for
    // other paths get 404.
    void on(std::string path, Handler handler);
    // From now on connections are accepted and then neither read nor answered (no TLS handshake
    // either) until the server stops.
    void accept_silently();

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string origin() const;
    std::string url(std::string_view path) const { return origin() + std::string(path); }

    std::vector<Request> requests() const;
    std::size_t connections_accepted() const { return accepted_; }

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
    std::atomic<std::size_t> accepted_{0};
};

// A forwarding HTTP proxy on 127.0.0.1: CONNECT tunnels and absolute-form requests.
class TestProxy {
  public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    std::string url() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> request_lines() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Ready-made scripts. Every response they send closes the connection after it.

// The status line, the headers and the blank line.
std::string response_head(int status, const Headers& headers = {});
// A whole response with a Content-Length.
Handler respond(int status, std::string body = {}, Headers headers = {});
// A redirect to `location`, with an empty body.
Handler redirect(int status, std::string location);
// A chunked body of these chunks.
Handler respond_chunked(int status, std::vector<std::string> chunks);
// The headers (with the given Content-Length, or none), then nothing until the server stops.
Handler headers_then_stall(int status, std::optional<std::uint64_t> content_length);
// Announces `announced` bytes, sends `body` (shorter) and closes the connection.
Handler break_off(std::uint64_t announced, std::string body);
// Sends `body` in pieces with a pause before each piece but the first.
Handler respond_slowly(std::string body, std::size_t pieces, std::chrono::milliseconds pause,
                       bool announce_length = true);

}  // namespace tovarine::test
