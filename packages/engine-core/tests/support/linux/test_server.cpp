#include "support/linux/test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "engine/http_client.hpp"
#include "platform/text.hpp"

namespace tovarine::test {
namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void run_openssl(const std::string& folder, const std::string& args) {
    // Runs inside the folder so the relative key, request and certificate names land there; output
    // is discarded and a nonzero status throws with the arguments.
    const std::string command = "cd '" + folder + "' && openssl " + args + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + args);
}

struct CertificateFolder {
    TestCertificates certs;

    CertificateFolder() {
        std::string pattern = (fs::temp_directory_path() / "tovarine-test-ca-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        const std::string& dir = pattern;
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // A self-signed CA marked CA:TRUE and allowed to sign certificates; its ca.pem is the root
        // the tests trust.
        run_openssl(dir, "req -x509 " + ec +
                             " -days 2 -subj '/CN=Tovarine test CA' -keyout ca.key -out ca.pem"
                             " -addext basicConstraints=critical,CA:TRUE -addext "
                             "keyUsage=critical,keyCertSign,cRLSign");
        std::ofstream(dir + "/server.ext")
            << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:"
               "FALSE\nextendedKeyUsage=serverAuth\n";
        run_openssl(dir, "req " + ec + " -subj /CN=127.0.0.1 -keyout server.key -out server.csr");
        run_openssl(dir,
                    "x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2"
                    " -extfile server.ext -out server.pem");
        // The rogue certificate carries the same names but is self-signed, so it does not chain to
        // ca.pem and a client trusting only that CA cannot verify it.
        run_openssl(dir, "req -x509 " + ec +
                             " -days 2 -subj /CN=127.0.0.1 -keyout rogue.key -out rogue.pem"
                             " -addext subjectAltName=IP:127.0.0.1,DNS:localhost");
        certs.folder = dir;
        certs.ca_file = dir + "/ca.pem";
        certs.ca_pem = read_text(certs.ca_file);
        certs.server_cert_file = dir + "/server.pem";
        certs.server_key_file = dir + "/server.key";
        certs.rogue_cert_file = dir + "/rogue.pem";
        certs.rogue_key_file = dir + "/rogue.key";
    }

    ~CertificateFolder() {
        std::error_code ignored;
        fs::remove_all(certs.folder, ignored);
    }
};

int listen_on_loopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // Zeroed, so sin_port is 0 and bind lets the kernel choose a free port, which getsockname
    // reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

int connect_to(const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    const std::string ip = host == "localhost" ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads up to the blank line that ends a request head. Bytes after it stay in `rest`.
template <class Read>
std::optional<std::string> read_head(Read read, std::string& rest) {
    std::string data;
    char buffer[4096];
    for (;;) {
        if (const auto end = data.find("\r\n\r\n"); end != std::string::npos) {
            rest = data.substr(end + 4);
            // The head keeps the last header's CRLF but not the blank line; for "GET / HTTP/1.1"
            // followed by CRLF CRLF and "abc", end is 14, the head is the first 16 bytes and rest
            // is "abc".
            return data.substr(0, end + 2);
        }
        // More than 64 KiB without a blank line, or a read returning zero or less, gives up with
        // nullopt.
        if (data.size() > 65536) return std::nullopt;
        const long n = read(buffer, sizeof buffer);
        if (n <= 0) return std::nullopt;
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<Request> parse_request(const std::string& head) {
    std::istringstream lines(head);
    std::string line;
    if (!std::getline(lines, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Request request;
    std::istringstream first(line);
    // Split on whitespace; missing parts stay empty strings rather than failing the parse.
    first >> request.method >> request.target >> request.version;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const auto colon = line.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    return request;
}

// What every connection of a server can wait on.
struct StopSignal {
    std::mutex mutex;
    std::condition_variable changed;
    // Once true it never goes back, so every later wait returns at once.
    bool stopping = false;
    std::set<int> open_fds;

    void wait_for(std::chrono::milliseconds time) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, time, [&] { return stopping; });
    }
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping; });
    }
    bool track(int fd) {
        std::lock_guard lock(mutex);
        // Refusing after stop closes the gap where a connection accepted during stop() would miss
        // the shutdown and leave its thread waiting.
        if (stopping) return false;
        open_fds.insert(fd);
        return true;
    }
    void untrack(int fd) {
        std::lock_guard lock(mutex);
        open_fds.erase(fd);
    }
    void stop() {
        std::lock_guard lock(mutex);
        stopping = true;
        // shutdown rather than close: blocked reads and sends return at once while the owning
        // thread still closes its own descriptor.
        for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
        changed.notify_all();
    }
};

// A listening socket on 127.0.0.1 and its accept loop: each connection is served on a thread of
// its own, then closed. stop() shuts every open connection (and whatever a serving thread tracks
// in `signal`), ends the loop and waits for every thread; the destructor stops too.
class LoopbackListener {
  public:
    StopSignal signal;

    LoopbackListener() {
        ::signal(SIGPIPE, SIG_IGN);
        listen_fd_ = listen_on_loopback(port_);
    }
    ~LoopbackListener() { stop(); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    std::uint16_t port() const { return port_; }

    void start(std::function<void(int fd)> serve) {
        acceptor_ = std::thread([this, serve = std::move(serve)] {
            for (;;) {
                const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) {
                    // Interrupted or aborted accepts are retried; any other error, such as the one
                    // after stop() shuts the listening socket, ends the loop.
                    if (errno == EINTR || errno == ECONNABORTED) continue;
                    return;
                }
                if (!signal.track(fd)) {
                    ::close(fd);
                    return;
                }
                std::lock_guard lock(mutex_);
                workers_.emplace_back([this, serve, fd] {
                    serve(fd);
                    // Untracked before closing, so stop() never shuts down a descriptor number the
                    // kernel has already reused.
                    signal.untrack(fd);
                    ::close(fd);
                });
            }
        });
    }

    void stop() {
        // listen_fd_ becomes -1 at the end, so a second stop, as from the destructor after an
        // explicit stop, does nothing.
        if (listen_fd_ < 0) return;
        // Connections and tracked sockets are shut first to wake serving threads, then the
        // listening socket to end accept.
        signal.stop();
        ::shutdown(listen_fd_, SHUT_RDWR);
        // The acceptor is joined before workers_ is swapped out, so no worker can be added after
        // the swap and escape the joins below.
        if (acceptor_.joinable()) acceptor_.join();
        ::close(listen_fd_);
        listen_fd_ = -1;
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(mutex_);
            workers.swap(workers_);
        }
        for (auto& worker : workers) worker.join();
    }

  private:
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;  // guards workers_
    std::vector<std::thread> workers_;
};

class SocketConnection : public Connection {
  public:
    // ssl is null for plain TCP; the connection owns neither handle: serve frees ssl and the
    // listener closes fd.
    SocketConnection(int fd, SSL* ssl, StopSignal& stop) : fd_(fd), ssl_(ssl), stop_(stop) {}

    bool send(std::string_view bytes) override {
        while (!bytes.empty()) {
            long n;
            if (ssl_) {
                n = SSL_write(ssl_, bytes.data(),
                              static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
            } else {
                n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            }
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // Both waits end once the server stops, so stop() wakes a pausing or stalled handler.
    void pause(std::chrono::milliseconds time) override { stop_.wait_for(time); }
    void stall() override { stop_.wait(); }

    long read(char* buffer, std::size_t size) {
        if (ssl_) return SSL_read(ssl_, buffer, static_cast<int>(size));
        return ::recv(fd_, buffer, size, 0);
    }

  private:
    int fd_;
    SSL* ssl_;
    StopSignal& stop_;
};

}  // namespace

const TestCertificates& test_certificates() {
    // Built once on first use under the language's thread-safe static initialisation; its
    // destructor removes the folder at normal program exit.
    static CertificateFolder folder;
    return folder.certs;
}

engine::ReleaseOptions trusting_test_ca() {
    return {.extra_root = test_certificates().ca_pem};
}

std::optional<std::string> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Returns the first header whose name matches regardless of ASCII case; later duplicates
        // are ignored.
        if (platform::equal_ignoring_ascii_case(key, name)) return value;
    }
    return std::nullopt;
}

struct ScriptedServer::Impl {
    Tls tls = Tls::none;
    SSL_CTX* ssl_context = nullptr;
    LoopbackListener listener;
    std::mutex mutex;  // guards what follows
    std::map<std::string, Handler> routes;
    std::vector<Request> requests;
    bool silent = false;

    void serve(int fd, std::atomic<std::size_t>& accepted) {
        // Counted for every accepted connection, silent and failed ones too, before anything else
        // happens.
        ++accepted;
        bool silent_now;
        {
            std::lock_guard lock(mutex);
            silent_now = silent;
        }
        if (silent_now) {
            // A silent connection is held open, never read or answered, until the server stops.
            listener.signal.wait();
            return;
        }
        SSL* ssl = nullptr;
        if (ssl_context) {
            ssl = SSL_new(ssl_context);
            SSL_set_fd(ssl, fd);
            // A failed TLS handshake ends serving; the listener still closes the socket
            // afterwards.
            if (SSL_accept(ssl) != 1) {
                SSL_free(ssl);
                return;
            }
        }
        SocketConnection connection(fd, ssl, listener.signal);
        std::string rest;
        auto head = read_head([&](char* b, std::size_t n) { return connection.read(b, n); }, rest);
        std::optional<Request> request;
        // A closed connection or an oversized head gives no request, so nothing is recorded or
        // answered.
        if (head) request = parse_request(*head);
        if (request) {
            Handler handler;
            {
                std::lock_guard lock(mutex);
                requests.push_back(*request);
                // The request is recorded before its handler runs, and the route must match the
                // exact target, query included; the handler is copied so it runs without the lock.
                if (auto route = routes.find(request->target); route != routes.end())
                    handler = route->second;
            }
            // Unrouted targets get a 404 with body "not found".
            if (!handler) handler = respond(404, "not found");
            handler(connection, *request);
        }
        if (ssl) {
            SSL_shutdown(ssl);
            SSL_free(ssl);
        }
    }
};

ScriptedServer::ScriptedServer(Tls tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = tls;
    if (tls != Tls::none) {
        const auto& certs = test_certificates();
        // Tls::untrusted serves the self-signed rogue pair instead of the CA-signed one.
        const bool rogue = tls == Tls::untrusted;
        impl_->ssl_context = SSL_CTX_new(TLS_server_method());
        if (!impl_->ssl_context ||
            SSL_CTX_use_certificate_chain_file(
                impl_->ssl_context,
                (rogue ? certs.rogue_cert_file : certs.server_cert_file).c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(
                impl_->ssl_context, (rogue ? certs.rogue_key_file : certs.server_key_file).c_str(),
                SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("TLS set-up of the test server failed");
        }
    }
    // The port is read before start, which then runs serve on each accepted connection's own
    // thread.
    port_ = impl_->listener.port();
    impl_->listener.start([this](int fd) { impl_->serve(fd, accepted_); });
}

ScriptedServer::~ScriptedServer() {
    // The serving threads use the server's other members and its TLS context: they end first.
    impl_->listener.stop();
    if (impl_->ssl_context) SSL_CTX_free(impl_->ssl_context);
}

void ScriptedServer::on(std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    // Replaces any earlier handler for the same target; takes the mutex, so it can be called while
    // the server runs.
    impl_->routes[std::move(path)] = std::move(handler);
}

void ScriptedServer::accept_silently() {
    std::lock_guard lock(impl_->mutex);
    // Affects only connections whose serving starts after this call; serve reads the flag once at
    // its start.
    impl_->silent = true;
}

std::string ScriptedServer::origin() const {
    // Always the IPv4 literal, which the server certificate lists among its subject names.
    return (impl_->tls == Tls::none ? "http://127.0.0.1:" : "https://127.0.0.1:") +
           std::to_string(port_);
}

std::vector<Request> ScriptedServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

// ---- proxy ----

struct TestProxy::Impl {
    LoopbackListener listener;
    std::mutex mutex;  // guards lines
    std::vector<std::string> lines;

    static bool send_all(int fd, std::string_view bytes) {
        while (!bytes.empty()) {
            const long n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Copies bytes both ways until either side closes.
    static void relay(int a, int b) {
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        char buffer[65536];
        for (;;) {
            // Waits with no timeout; the relay ends when either side reads zero or errors, which
            // stop() triggers by shutting both sockets down.
            if (::poll(fds, 2, -1) <= 0) return;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].revents == 0) continue;
                const long n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
                if (n <= 0 || !send_all(fds[1 - i].fd, {buffer, static_cast<std::size_t>(n)}))
                    return;
            }
        }
    }

    void serve(int client) {
        std::string rest;
        auto head =
            read_head([&](char* b, std::size_t n) { return ::recv(client, b, n, 0); }, rest);
        if (!head) return;
        auto request = parse_request(*head);
        if (!request) return;
        {
            std::lock_guard lock(mutex);
            // The request line is logged before any forwarding, even if the upstream connect then
            // fails.
            lines.push_back(request->method + " " + request->target + " " + request->version);
        }
        std::string host;
        std::uint16_t port = 80;
        std::string forward;
        auto split_authority = [&](std::string_view authority) {
            const auto colon = authority.rfind(':');
            host = std::string(authority.substr(0, colon));
            if (colon != std::string_view::npos)
                port =
                    static_cast<std::uint16_t>(std::stoi(std::string(authority.substr(colon + 1))));
        };
        if (request->method == "CONNECT") {
            split_authority(request->target);
        } else {
            // Absolute form: http://host:port/path
            std::string_view target = request->target;
            if (!target.starts_with("http://")) return;
            target.remove_prefix(7);
            const auto slash = target.find('/');
            split_authority(target.substr(0, slash));
            const std::string path =
                slash == std::string_view::npos ? "/" : std::string(target.substr(slash));
            forward = request->method + " " + path + " " + request->version + "\r\n";
            for (const auto& [name, value] : request->headers) {
                // Proxy-Connection is dropped; every other header, Host included, is forwarded
                // unchanged.
                if (platform::equal_ignoring_ascii_case(name, "proxy-connection")) continue;
                forward += name + ": " + value + "\r\n";
            }
            // Bytes read past the head, such as the start of a body, follow the rewritten head.
            forward += "\r\n" + rest;
        }
        const int upstream = connect_to(host, port);
        if (upstream < 0) {
            send_all(client,
                     "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        // Tracked so stop() also shuts the upstream socket and ends the relay.
        if (!listener.signal.track(upstream)) {
            ::close(upstream);
            return;
        }
        // For CONNECT the client gets 200 first, then any bytes it sent early, such as a TLS
        // handshake start, go upstream before relaying.
        const bool ready = request->method == "CONNECT"
                               ? send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") &&
                                     (rest.empty() || send_all(upstream, rest))
                               : send_all(upstream, forward);
        if (ready) relay(client, upstream);
        listener.signal.untrack(upstream);
        ::close(upstream);
    }
};

TestProxy::TestProxy() : impl_(std::make_unique<Impl>()) {
    impl_->listener.start([this](int fd) { impl_->serve(fd); });
}

// The serving threads use the proxy's other members: they end before those go.
TestProxy::~TestProxy() {
    impl_->listener.stop();
}

std::string TestProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->listener.port());
}

std::vector<std::string> TestProxy::request_lines() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->lines;
}

// ---- scripts ----

std::string response_head(int status, const Headers& headers) {
    // The reason phrase is always "Scripted".
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\n";
    for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
    return head + "\r\n";
}

Handler respond(int status, std::string body, Headers headers) {
    // Content-Length and Connection: close are appended after the caller's headers, and the whole
    // response is built once and reused per request.
    headers.emplace_back("Content-Length", std::to_string(body.size()));
    headers.emplace_back("Connection", "close");
    const std::string response = response_head(status, headers) + body;
    return [response](Connection& c, const Request&) { c.send(response); };
}

Handler redirect(int status, std::string location) {
    return respond(status, {}, {{"Location", std::move(location)}});
}

Handler respond_chunked(int status, std::vector<std::string> chunks) {
    return [status, chunks](Connection& c, const Request&) {
        if (!c.send(
                response_head(status, {{"Transfer-Encoding", "chunked"}, {"Connection", "close"}})))
            return;
        for (const auto& chunk : chunks) {
            std::ostringstream size;
            // Chunk sizes are hex: a 26-byte chunk starts "1a". An empty chunk writes "0" and so
            // ends the body early.
            size << std::hex << chunk.size();
            if (!c.send(size.str() + "\r\n" + chunk + "\r\n")) return;
        }
        c.send("0\r\n\r\n");
    };
}

Handler headers_then_stall(int status, std::optional<std::uint64_t> content_length) {
    return [status, content_length](Connection& c, const Request&) {
        Headers headers{{"Connection", "close"}};
        // Without a length no Content-Length is sent; either way the stall lasts until the server
        // stops.
        if (content_length) headers.emplace_back("Content-Length", std::to_string(*content_length));
        if (c.send(response_head(status, headers))) c.stall();
    };
}

Handler break_off(std::uint64_t announced, std::string body) {
    return [announced, body](Connection& c, const Request&) {
        // The announced length may differ from the body: with 100 announced and 10 sent, the
        // connection closes 90 bytes short.
        c.send(response_head(
                   200, {{"Content-Length", std::to_string(announced)}, {"Connection", "close"}}) +
               body);
    };
}

Handler respond_slowly(std::string body, std::size_t pieces, std::chrono::milliseconds pause,
                       bool announce_length) {
    return [body, pieces, pause, announce_length](Connection& c, const Request&) {
        Headers headers{{"Connection", "close"}};
        if (announce_length) headers.emplace_back("Content-Length", std::to_string(body.size()));
        if (!c.send(response_head(200, headers))) return;
        // Ceiling of size over pieces: 10 bytes in 3 pieces gives step 4, so parts of 4, 4 and 2
        // with two pauses between.
        const std::size_t step = (body.size() + pieces - 1) / pieces;
        for (std::size_t at = 0; at < body.size(); at += step) {
            // No pause before the first piece; an empty body sends only the head.
            if (at > 0) c.pause(pause);
            if (!c.send(std::string_view(body).substr(at, step))) return;
        }
    };
}

}  // namespace tovarine::test
