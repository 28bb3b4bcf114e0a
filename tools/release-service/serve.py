#!/usr/bin/env python3
"""The local release service: the release feed and a signed demo installer over HTTPS on 127.0.0.1.

It lets the program, its main job and its end-to-end tests install the demo product without the
internet. The feed it serves has the form of the maker's:

    GET /apps/brell/stable/latest.json   the feed, naming the installer and its signature
    GET /downloads/<file>                the installer

The service reads the file `mode` in its state folder on every request, so tests can change its
behaviour while it runs:

    normal          (or no file) the feed and the installer as signed
    bad-signature   the feed names a signature made over other bytes
    no-release      the feed address answers 404
    status:<code>   the feed address answers <code>
    hold            every request waits while the mode stays "hold" (the file `held` in the state
                    folder tells that one came), then is answered as the next mode says

It prints "listening on <port>" once it accepts connections.
"""
import argparse
import base64
import datetime
import http.server
import json
import os
import pathlib
import ssl
import sys
import time


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free port)")
    parser.add_argument("--cert", required=True, help="server certificate chain (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--installer", required=True, help="the installer to serve")
    parser.add_argument("--signature", required=True, help="the installer's minisign signature file")
    parser.add_argument("--bad-signature", required=True,
                        help="a minisign signature file made over other bytes, for the bad-signature mode")
    parser.add_argument("--version", default="1.0.0", help="the release's version")
    parser.add_argument("--state", default=None, help="state folder holding the `mode` file")
    args = parser.parse_args()

    installer = pathlib.Path(args.installer)
    file_name = "brell-setup.exe"
    signature = base64.b64encode(pathlib.Path(args.signature).read_bytes()).decode()
    bad_signature = base64.b64encode(pathlib.Path(args.bad_signature).read_bytes()).decode()
    state = pathlib.Path(args.state) if args.state else None

    def mode() -> str:
        if state is None:
            return "normal"
        try:
            return (state / "mode").read_text().strip() or "normal"
        except OSError:
            return "normal"

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "tovarine-release-service"

        def log_message(self, fmt, *a):  # one line per request on stderr, for the test logs
            sys.stderr.write("release-service: %s\n" % (fmt % a))

        def answer(self, status: int, body: bytes, content_type: str) -> None:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self) -> None:
            if mode() == "hold":
                (state / "held").touch()
                while mode() == "hold":
                    time.sleep(0.05)
            current = mode()
            port = self.server.server_address[1]
            if self.path == "/apps/brell/stable/latest.json":
                if current == "no-release":
                    return self.answer(404, b"not found\n", "text/plain")
                if current.startswith("status:"):
                    return self.answer(int(current[7:]), b"unavailable\n", "text/plain")
                feed = {
                    "version": args.version,
                    "notes": "Demo release served by the local release service.",
                    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
                    "platforms": {
                        "windows-x86_64-nsis": {
                            "url": f"https://127.0.0.1:{port}/downloads/{file_name}",
                            "signature": bad_signature if current == "bad-signature" else signature,
                        }
                    },
                }
                return self.answer(200, json.dumps(feed, indent=2).encode(), "application/json")
            if self.path == f"/downloads/{file_name}":
                return self.answer(200, installer.read_bytes(), "application/octet-stream")
            return self.answer(404, b"not found\n", "text/plain")

        do_HEAD = do_GET

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"listening on {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
