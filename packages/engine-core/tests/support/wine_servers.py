#!/usr/bin/env python3
"""The Linux servers that the Windows build's release-road tests reach under Wine over loopback.

    wine_servers.py start <state> --dev-dir <dir> --release-service <serve.py>
    wine_servers.py stop <state>

`start` starts them in the background (a process group of their own, logging to <state>/log),
waits until they listen and writes <state>/servers.json; `stop` ends them. CTest runs the two as
the fixture of the wine suites that need them.

What runs, all on 127.0.0.1:

  scripted   HTTPS with the dev profile's server certificate (trusted by the build's roots):
               /feed/good           a feed naming /installer/slow with its real signature
               /feed/missing        404
               /feed/broken         500
               /feed/not-json       200 with a body that is not JSON
               /redirect/<n>        a redirect to /redirect/<n-1>; /redirect/0 is the good feed
               /installer/slow      the signed payload in four pieces, 300 ms apart
               /installer/stall     half the payload, then nothing while the connection stays open
               /proxy-log           the CONNECT targets the proxy has seen, one a line
  proxy      plain HTTP proxy that tunnels CONNECT and records each target
  other-ca   HTTPS whose certificate comes from a CA the build does not trust
  release    the local release service (tools/release-service/serve.py) with the build's signed
             Windows demo installer; its mode file is <state>/release/mode

servers.json names the ports, the payload file, the public key text and the payload's minisign
signatures (prehashed, legacy) as base64 texts, made here by the real minisign tool.
"""
import argparse
import base64
import http.server
import json
import os
import pathlib
import select
import signal
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

PIECES = 4
PIECE_BYTES = 64 * 1024
PIECE_GAP_S = 0.3


def run(*command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_fixtures(state: pathlib.Path, dev_dir: pathlib.Path) -> dict:
    """The payload, its signatures, and the other CA's server certificate."""
    payload = bytes((i * 7919) % 251 for i in range(PIECES * PIECE_BYTES))
    (state / "payload.bin").write_bytes(payload)
    key = str(dev_dir / "minisign.key")
    run("minisign", "-S", "-s", key, "-m", "payload.bin", "-x", "prehashed.minisig",
        "-t", "prehashed payload", cwd=state)
    run("minisign", "-S", "-l", "-s", key, "-m", "payload.bin", "-x", "legacy.minisig",
        "-t", "legacy payload", cwd=state)
    # A CA of its own and a certificate for 127.0.0.1 that it signs.
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
        "-nodes", "-days", "30", "-subj", "/CN=Another CA", "-keyout", "other-ca.key",
        "-out", "other-ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=state)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-subj", "/CN=127.0.0.1", "-keyout", "other.key", "-out", "other.csr", cwd=state)
    (state / "other.ext").write_text(
        "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n"
        "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", "other.csr", "-CA", "other-ca.pem", "-CAkey",
        "other-ca.key", "-CAcreateserial", "-days", "30", "-extfile", "other.ext",
        "-out", "other.pem", cwd=state)

    def b64(name):
        return base64.b64encode((state / name).read_bytes()).decode()

    return {
        "payload_file": str(state / "payload.bin"),
        "public_key": base64.b64encode((dev_dir / "minisign.pub").read_bytes()).decode(),
        "signatures": {"prehashed": b64("prehashed.minisig"), "legacy": b64("legacy.minisig")},
    }


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(cert, key)
    return context


class TlsServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, handler, context):
        super().__init__(("127.0.0.1", 0), handler)
        self.context = context

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake happens in the request's own thread, so a stuck client holds up no other.
        return self.context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False), address


def scripted_handler(fixtures, proxy_log):
    payload = pathlib.Path(fixtures["payload_file"]).read_bytes()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            sys.stderr.write("scripted: %s\n" % (fmt % args))

        def handle(self):
            try:
                self.connection.do_handshake()
            except (ssl.SSLError, OSError):
                return  # a client that refused the certificate, for instance
            super().handle()

        def answer(self, status, body, content_type="text/plain", headers=()):
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            for name, value in headers:
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(body)

        def feed(self):
            port = self.server.server_address[1]
            return json.dumps({
                "version": "v1.2.3",
                "platforms": {"windows-x86_64-nsis": {
                    "url": f"https://127.0.0.1:{port}/installer/slow",
                    "signature": fixtures["signatures"]["prehashed"],
                }},
            }).encode()

        def do_GET(self):
            path = self.path
            if path == "/feed/good":
                return self.answer(200, self.feed(), "application/json")
            if path == "/feed/missing":
                return self.answer(404, b"no release\n")
            if path == "/feed/broken":
                return self.answer(500, b"broken\n")
            if path == "/feed/not-json":
                return self.answer(200, b"<html>not a feed</html>", "text/html")
            if path.startswith("/redirect/"):
                n = int(path[len("/redirect/"):])
                if n == 0:
                    return self.answer(200, self.feed(), "application/json")
                return self.answer(302, b"", headers=[("Location", f"/redirect/{n - 1}")])
            if path == "/proxy-log":
                with proxy_log["lock"]:
                    body = "".join(t + "\n" for t in proxy_log["targets"]).encode()
                return self.answer(200, body)
            if path in ("/installer/slow", "/installer/stall"):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(len(payload)))
                self.end_headers()
                self.wfile.flush()
                if path == "/installer/stall":
                    self.wfile.write(payload[: len(payload) // 2])
                    self.wfile.flush()
                    # Nothing more; the client gives up and closes.
                    self.connection.settimeout(120)
                    try:
                        self.connection.recv(1)
                    except OSError:
                        pass
                    self.close_connection = True
                    return
                for i in range(PIECES):
                    if i:
                        time.sleep(PIECE_GAP_S)
                    self.wfile.write(payload[i * PIECE_BYTES:(i + 1) * PIECE_BYTES])
                    self.wfile.flush()
                return
            return self.answer(404, b"not found\n")

    return Handler


def proxy_handler(proxy_log):
    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            client = self.request
            head = b""
            while b"\r\n\r\n" not in head:
                data = client.recv(4096)
                if not data:
                    return
                head += data
            line = head.split(b"\r\n", 1)[0].decode("latin-1")
            method, target, _ = line.split(" ", 2)
            if method != "CONNECT":
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                return
            with proxy_log["lock"]:
                proxy_log["targets"].append(target)
            host, port = target.rsplit(":", 1)
            try:
                upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
            except OSError:
                client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            rest = head.split(b"\r\n\r\n", 1)[1]
            if rest:
                upstream.sendall(rest)
            with upstream:
                sockets = [client, upstream]
                while True:
                    readable, _, _ = select.select(sockets, [], [], 120)
                    if not readable:
                        return
                    for s in readable:
                        data = s.recv(65536)
                        if not data:
                            return
                        (upstream if s is client else client).sendall(data)

    return Handler


def serve(state: pathlib.Path, dev_dir: pathlib.Path, release_service: pathlib.Path) -> int:
    fixtures = make_fixtures(state, dev_dir)
    proxy_log = {"lock": threading.Lock(), "targets": []}

    scripted = TlsServer(scripted_handler(fixtures, proxy_log),
                         tls_context(dev_dir / "server.pem", dev_dir / "server.key"))
    other_ca = TlsServer(scripted_handler(fixtures, proxy_log),
                         tls_context(state / "other.pem", state / "other.key"))

    class ProxyServer(socketserver.ThreadingTCPServer):
        daemon_threads = True
        allow_reuse_address = True

    proxy = ProxyServer(("127.0.0.1", 0), proxy_handler(proxy_log))
    for server in (scripted, other_ca, proxy):
        threading.Thread(target=server.serve_forever, daemon=True).start()

    release_state = state / "release"
    release_state.mkdir(exist_ok=True)
    release = subprocess.Popen(
        [sys.executable, str(release_service), "--port", "0",
         "--cert", str(dev_dir / "server.pem"), "--key", str(dev_dir / "server.key"),
         "--installer", str(dev_dir / "brell-setup.exe"),
         "--signature", str(dev_dir / "brell-setup.exe.minisig"),
         "--bad-signature", str(dev_dir / "bad.minisig"),
         "--state", str(release_state)],
        stdout=subprocess.PIPE, text=True)
    line = release.stdout.readline()
    if not line.startswith("listening on "):
        sys.stderr.write(f"the release service did not start: {line!r}\n")
        return 1

    servers = dict(fixtures)
    servers.update({
        "scripted_port": scripted.server_address[1],
        "other_ca_port": other_ca.server_address[1],
        "proxy_port": proxy.server_address[1],
        "release_port": int(line.split()[-1]),
        "release_mode_file": str(release_state / "mode"),
    })
    tmp = state / "servers.json.tmp"
    tmp.write_text(json.dumps(servers, indent=2))
    tmp.rename(state / "servers.json")
    release.wait()
    return 0


def stop(state: pathlib.Path) -> None:
    pid_file = state / "pid"
    try:
        pid = int(pid_file.read_text())
    except (OSError, ValueError):
        return
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    pid_file.unlink(missing_ok=True)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("action", choices=["start", "stop", "serve"])
    parser.add_argument("state")
    parser.add_argument("--dev-dir")
    parser.add_argument("--release-service")
    args = parser.parse_args()
    state = pathlib.Path(args.state).resolve()

    if args.action == "serve":
        return serve(state, pathlib.Path(args.dev_dir), pathlib.Path(args.release_service))

    stop(state)
    if args.action == "stop":
        return 0

    state.mkdir(parents=True, exist_ok=True)
    (state / "servers.json").unlink(missing_ok=True)
    with open(state / "log", "w") as log:
        daemon = subprocess.Popen(
            [sys.executable, __file__, "serve", str(state), "--dev-dir", args.dev_dir,
             "--release-service", args.release_service],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
    (state / "pid").write_text(str(daemon.pid))
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        if (state / "servers.json").exists():
            print((state / "servers.json").read_text())
            return 0
        if daemon.poll() is not None:
            break
        time.sleep(0.05)
    sys.stderr.write((state / "log").read_text())
    stop(state)
    return 1


if __name__ == "__main__":
    sys.exit(main())
