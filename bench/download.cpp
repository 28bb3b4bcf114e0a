// download_installer of a large installer beside `curl -o`, both from the same local TLS server.
//
//   build/bench/bench/bench_download [runs (default 7)] [MiB (default 256)]
//
// The program makes an installer of random bytes, signed with a fresh minisign key in both forms
// (over the BLAKE2b-512 hash, "ED", and over the bytes, "Ed"), and serves it with Debian's nginx on
// 127.0.0.1 (a config of its own in the work folder, TLS with the dev CA's server certificate, no
// root needed): a real web server sets the pace, as the release host's would. Then, runs times and
// alternately, it starts
//   - itself as a client that calls download_installer once (request, file, in-memory copy,
//     progress reports, signature check of the copy), and
//   - curl -s --http1.1 --cacert <roots> -o <file> <url>, whose file is deleted after each run,
//   with
//     the roots the program trusts (the Mozilla roots of ca-certificates and the test CA),
// timing each from start to exit. It prints both medians with their spread, the CPU time each
// process used (on a busy machine the throughput follows it) with the ratio ours / curl's of each
// pair, the throughput ratio (curl's time / ours) of each pair of runs with their median, and our
// client's peak resident memory (VmHWM) over
// the installer's size, with the size of the sealed memory file the installer starts from (memory
// as well, but outside the resident set).
//
// Then it measures the wait from the last byte to the verdict, from a server process of its own
// (the scripted TLS server of the network tests, with its own test CA), since nginx cannot hold
// back a body's last byte: the server sends all but the last byte, pauses until the client has
// taken in what it got, notes the time and sends the last byte; the client notes when
// download_installer has answered (the file closed, the reports sent, the signature checked). Both
// read the system's monotonic clock. Runs for each signature form.
//
// The last lines, "SUMMARY <unit> <name> <value>", are for scripts/bench.
//
// Build: cmake --preset bench && cmake --build --preset bench --target bench_download

#include "engine/download.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/http_client.hpp"
#include "engine/signature.hpp"
#include "support/linux/test_server.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        value = (value << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(value >> bits) & 63];
        }
    }
    if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

void run_or_die(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
        std::cerr << "failed: " << command << "\n";
        std::exit(2);
    }
}

// The CPU time (user and system) of the last child that run_child waited for.
double last_child_cpu = 0;

double run_child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start " << args[0] << "\n";
        std::exit(2);
    }
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto to_seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
    };
    last_child_cpu = to_seconds(usage.ru_utime) + to_seconds(usage.ru_stime);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::cerr << args[0] << " failed\n";
        std::exit(2);
    }
    return seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

std::int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// A client: one download_installer call into the work folder (XDG_CACHE_HOME). Writes to `report`
// its peak RSS in KiB and the monotonic time in nanoseconds at which download_installer answered.
int client(const std::string& url, const std::string& ca_file, const std::string& key,
           const std::string& signature, const std::string& report) {
    const tovarine::engine::ReleaseOptions options{.extra_root = read_all(ca_file)};
    auto held = tovarine::engine::block_on(tovarine::engine::download_installer(
        tovarine::engine::ReleaseInfo{"1.0.0", url, signature}, "brell", key,
        [](tovarine::engine::InstallStage) {}, options));
    const std::int64_t answered = monotonic_ns();
    if (!held) {
        std::cerr << held.error() << "\n";
        return 1;
    }
    // The sealed memory file the installer would start from is memory too, though no part of
    // this process's resident set (nothing maps it).
    struct stat held_file {};
    ::fstat(static_cast<int>(held->program.handle()), &held_file);
    // The file stays for the parent to remove outside the timed run, as curl's does.
    std::ofstream(report) << peak_rss_kib() << " " << answered << " " << held_file.st_size / 1024
                          << "\n";
    return 0;
}

// A port on 127.0.0.1 that nobody listens on now.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::cerr << "no free port\n";
        std::exit(2);
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// nginx in the foreground, one process, serving <work>/www on 127.0.0.1:<port> over TLS with the
// dev CA's server certificate; everything it writes stays in <work>/nginx.
pid_t start_nginx(const std::string& work, int port) {
    const std::string dir = work + "/nginx";
    fs::create_directories(dir);
    const std::string dev = TOVARINE_BENCH_DEV_DIR;
    {
        std::ofstream conf(dir + "/nginx.conf");
        // Run by root, nginx would hand its work to an unprivileged user, who cannot read the work
        // folder: it keeps root's then.
        if (::geteuid() == 0) conf << "user root;\n";
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "error_log " << dir << "/error.log;\npid " << dir << "/nginx.pid;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  access_log off;\n"
             << "  client_body_temp_path " << dir << "/body;\n  proxy_temp_path " << dir
             << "/proxy;\n  fastcgi_temp_path " << dir << "/fastcgi;\n  uwsgi_temp_path " << dir
             << "/uwsgi;\n  scgi_temp_path " << dir << "/scgi;\n"
             << "  types { application/octet-stream exe; }\n"
             << "  server {\n    listen 127.0.0.1:" << port << " ssl;\n"
             << "    ssl_certificate " << dev << "/server.pem;\n"
             << "    ssl_certificate_key " << dev << "/server.key;\n"
             << "    root " << work << "/www;\n  }\n}\n";
    }
    std::vector<std::string> args{"nginx",   "-e", dir + "/error.log", "-p",
                                  dir + "/", "-c", dir + "/nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Debian keeps nginx in /usr/sbin, which a user's PATH may lack.
    if (posix_spawn(&pid, "/usr/sbin/nginx", nullptr, nullptr, argv.data(), environ) != 0) {
        std::cerr << "cannot start nginx (scripts/deps installs it)\n";
        std::exit(2);
    }
    for (int i = 0; i < 200 && !accepts(port); ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            std::cerr << "nginx ended: " << read_all(dir + "/error.log") << "\n";
            std::exit(2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return pid;
}

// The server: makes and signs the installer (left in <work>/www for nginx), serves the paused
// body, writes what clients need to <work>/server.txt and serves until its standard input closes.
int serve(const std::string& work, std::size_t mib, int runs) {
    const std::size_t size = mib << 20;
    auto installer = std::make_shared<std::string>(size, '\0');
    std::mt19937_64 random(42);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t v = random();
        std::memcpy(installer->data() + i, &v, 8);
    }
    fs::create_directories(work + "/www");
    const std::string file = work + "/www/setup.exe";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(installer->data(), static_cast<std::streamsize>(size));
    }
    run_or_die("minisign -G -W -p '" + work + "/key.pub' -s '" + work + "/key.sec'");
    run_or_die("minisign -S -s '" + work + "/key.sec' -m '" + file + "' -x '" + work +
               "/setup.minisig'");
    run_or_die("minisign -S -l -s '" + work + "/key.sec' -m '" + file + "' -x '" + work +
               "/legacy.minisig'");
    const std::string key = base64(read_all(work + "/key.pub"));
    const std::string signature = base64(read_all(work + "/setup.minisig"));
    const std::string legacy = base64(read_all(work + "/legacy.minisig"));
    (void)runs;

    const auto& certs = tovarine::test::test_certificates();
    tovarine::test::ScriptedServer server(tovarine::test::Tls::trusted);
    server.on("/setup.exe",
              [installer](tovarine::test::Connection& c, const tovarine::test::Request&) {
                  if (!c.send(tovarine::test::response_head(
                          200, {{"Content-Length", std::to_string(installer->size())},
                                {"Connection", "close"}}))) {
                      return;
                  }
                  c.send(*installer);
              });
    // All but the last byte, a pause for the client to take in what it got, then the last byte,
    // the monotonic time just before it written to <work>/last-byte.txt.
    server.on("/paused.exe", [installer, work](tovarine::test::Connection& c,
                                               const tovarine::test::Request&) {
        const std::string_view all(*installer);
        if (!c.send(tovarine::test::response_head(
                200, {{"Content-Length", std::to_string(all.size())}, {"Connection", "close"}})) ||
            !c.send(all.substr(0, all.size() - 1))) {
            return;
        }
        c.pause(std::chrono::milliseconds(1500));
        const std::int64_t last = monotonic_ns();
        c.send(all.substr(all.size() - 1));
        std::ofstream(work + "/last-byte.tmp") << last << "\n";
        fs::rename(work + "/last-byte.tmp", work + "/last-byte.txt");
    });
    {
        std::ofstream out(work + "/server.tmp");
        out << server.url("/paused.exe") << "\n"
            << certs.ca_file << "\n"
            << key << "\n"
            << signature << "\n"
            << legacy << "\n";
    }
    fs::rename(work + "/server.tmp", work + "/server.txt");
    char ignored;
    while (::read(0, &ignored, 1) > 0) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::string(argv[1]) == "--client")
        return client(argv[2], argv[3], argv[4], argv[5], argv[6]);
    if (argc == 5 && std::string(argv[1]) == "--serve")
        return serve(argv[2], std::stoul(argv[3]), std::stoi(argv[4]));

    const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    const std::size_t mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 256;

    std::string work = (fs::temp_directory_path() / "tovarine-bench-XXXXXX").string();
    if (!mkdtemp(work.data())) return 2;
    setenv("TMPDIR", work.c_str(), 1);
    setenv("XDG_CACHE_HOME", work.c_str(), 1);  // where the download folder goes
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
        unsetenv(name);
    }
    const std::string self = fs::read_symlink("/proc/self/exe").string();

    // The server process, kept alive by the pipe on its standard input.
    int feed[2];
    if (::pipe2(feed, O_CLOEXEC) != 0) return 2;  // nginx, started later, must not keep it
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, feed[0], 0);
    posix_spawn_file_actions_addclose(&actions, feed[1]);
    std::vector<std::string> serve_args{self, "--serve", work, std::to_string(mib),
                                        std::to_string(runs)};
    std::vector<char*> serve_argv;
    for (auto& a : serve_args) serve_argv.push_back(a.data());
    serve_argv.push_back(nullptr);
    pid_t server_pid = 0;
    if (posix_spawn(&server_pid, self.c_str(), &actions, nullptr, serve_argv.data(), environ) != 0)
        return 2;
    ::close(feed[0]);
    while (!fs::exists(work + "/server.txt")) {
        int status = 0;
        if (waitpid(server_pid, &status, WNOHANG) == server_pid) return 2;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::ifstream info(work + "/server.txt");
    std::string paused_url, ca_file, key, signature, legacy;
    info >> paused_url >> ca_file >> key >> signature >> legacy;
    const int port = free_port();
    const pid_t nginx = start_nginx(work, port);
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/setup.exe";
    const std::string dev_ca = std::string(TOVARINE_BENCH_DEV_DIR) + "/ca.pem";

    const std::string curl_out = work + "/curl.out";
    const std::string ours_out = work + "/tovarine-setup/downloads/brell-1.0.0-setup.exe";
    const std::string report = work + "/client.txt";
    auto ours_cmd = [&](const std::string& address, const std::string& sig, const std::string& ca) {
        return std::vector<std::string>{self, "--client", address, ca, key, sig, report};
    };
    // curl trusts what the program trusts: the Mozilla roots (the program has them built in) and
    // the dev CA, so that both load a store of the same size for the handshake.
    const std::string curl_roots = work + "/curl-roots.pem";
    {
        std::ofstream out(curl_roots, std::ios::binary);
        for (const auto& entry : fs::directory_iterator("/usr/share/ca-certificates/mozilla")) {
            out << read_all(entry.path().string()) << "\n";
        }
        out << read_all(dev_ca);
    }
    const std::vector<std::string> curl_cmd{"curl",     "-s", "--http1.1", "--cacert",
                                            curl_roots, "-o", curl_out,    url};
    struct ClientReport {
        long rss_kib = 0;
        std::int64_t answered_ns = 0;
        long held_kib = 0;
    };
    auto read_report = [&] {
        ClientReport r;
        std::ifstream(report) >> r.rss_kib >> r.answered_ns >> r.held_kib;
        return r;
    };

    // One untimed run of each first.
    run_child(ours_cmd(url, signature, dev_ca));
    fs::remove(ours_out);
    run_child(curl_cmd);
    fs::remove(curl_out);
    std::vector<double> ours, theirs, ratios, ours_cpu, theirs_cpu, cpu_ratios;
    long ours_rss = 0, ours_held = 0;
    for (int i = 0; i < runs; ++i) {
        const bool ours_first = i % 2 == 0;
        double mine = 0, curl = 0;
        for (int turn = 0; turn < 2; ++turn) {
            if ((turn == 0) == ours_first) {
                mine = run_child(ours_cmd(url, signature, dev_ca));
                ours_cpu.push_back(last_child_cpu);
                fs::remove(ours_out);
                const ClientReport r = read_report();
                ours_rss = std::max(ours_rss, r.rss_kib);
                ours_held = std::max(ours_held, r.held_kib);
            } else {
                curl = run_child(curl_cmd);
                theirs_cpu.push_back(last_child_cpu);
                fs::remove(curl_out);
            }
        }
        ours.push_back(mine);
        theirs.push_back(curl);
        ratios.push_back(curl / mine);
        cpu_ratios.push_back(ours_cpu.back() / theirs_cpu.back());
    }

    // The wait from the last byte to the answer, for each signature form.
    auto after_last_byte = [&](const std::string& sig) {
        std::vector<double> waits;
        const int n = std::max(3, runs / 2);
        for (int i = 0; i < n; ++i) {
            fs::remove(work + "/last-byte.txt");
            run_child(ours_cmd(paused_url, sig, ca_file));
            fs::remove(ours_out);
            const ClientReport r = read_report();
            while (!fs::exists(work + "/last-byte.txt")) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::int64_t last = 0;
            std::ifstream(work + "/last-byte.txt") >> last;
            waits.push_back(static_cast<double>(r.answered_ns - last) / 1e6);
        }
        return waits;
    };
    const std::vector<double> wait_prehashed = after_last_byte(signature);
    const std::vector<double> wait_legacy = after_last_byte(legacy);
    ::close(feed[1]);
    waitpid(server_pid, nullptr, 0);
    ::kill(nginx, SIGQUIT);
    waitpid(nginx, nullptr, 0);

    auto spread = [](const std::vector<double>& v, double scale, int digits) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        char text[64];
        std::snprintf(text, sizeof text, "%.*f..%.*f", digits, *lo * scale, digits, *hi * scale);
        return std::string(text);
    };
    const double m_ours = median(ours), m_curl = median(theirs);
    const double mib_d = static_cast<double>(mib);
    const double peak_over = static_cast<double>(ours_rss) / 1024 - mib_d;
    std::printf(
        "installer: %zu MiB over TLS from nginx on 127.0.0.1, %d alternating runs (ms: median, "
        "spread)\n",
        mib, runs);
    std::printf("  download_installer: %7.1f  %s  %7.1f MiB/s\n", m_ours * 1000,
                spread(ours, 1000, 0).c_str(), mib_d / m_ours);
    std::printf("  curl -o:            %7.1f  %s  %7.1f MiB/s\n", m_curl * 1000,
                spread(theirs, 1000, 0).c_str(), mib_d / m_curl);
    std::printf("  CPU time (user + system), median: ours %.0f ms, curl %.0f ms\n",
                median(ours_cpu) * 1000, median(theirs_cpu) * 1000);
    std::printf("  CPU ratio ours / curl, per pair: median %.2f  spread %s\n", median(cpu_ratios),
                spread(cpu_ratios, 1, 2).c_str());
    std::printf("  throughput ratio ours / curl, per pair: median %.2f  spread %s\n",
                median(ratios), spread(ratios, 1, 2).c_str());
    std::printf("  peak RSS of download_installer: %ld MiB, %.1f MiB over the installer's size\n",
                ours_rss / 1024, peak_over);
    std::printf("  and the sealed memory file the installer starts from: %ld MiB (not mapped)\n",
                ours_held / 1024);
    std::printf("last byte -> verified (ms: median, spread over %zu runs)\n",
                wait_prehashed.size());
    std::printf("  prehashed (\"ED\"):  %6.1f  %s\n", median(wait_prehashed),
                spread(wait_prehashed, 1, 1).c_str());
    std::printf("  legacy (\"Ed\"):     %6.1f  %s\n", median(wait_legacy),
                spread(wait_legacy, 1, 1).c_str());
    std::printf("SUMMARY ratio download_vs_curl %.2f\n", median(ratios));
    std::printf("SUMMARY ratio download_cpu_vs_curl %.2f\n", median(cpu_ratios));
    std::printf("SUMMARY mib download_peak_over_size %.1f\n", peak_over);
    std::printf("SUMMARY ms verify_after_last_byte %.1f\n", median(wait_prehashed));
    std::printf("SUMMARY ms verify_after_last_byte_legacy %.1f\n", median(wait_legacy));
    fs::remove_all(work);
    return 0;
}
