#!/usr/bin/python3
"""Stand-in for the hosted service, for end-to-end tests.

HTTPS on 127.0.0.1:443 (HTTP/1.1), the same site folder for every host name.
Every request is logged as one JSON line {"host", "method", "path", "dest"};
POST /__report appends its body (one JSON object) as one line to the report file.
GET /__slow?ms=N answers "slow" after N milliseconds (at most 30 s); any file asked for
with ?download=NAME is sent as an attachment named NAME. GET /__partial?length=N&send=M
announces N bytes, sends M and then ends the connection cleanly (a TLS close, no error),
or with &end=hold sends nothing more and keeps it open until the stand-in stops.
GET /__flag?name=N answers 204 once the test has raised flag N (Session.raise_flag), 404
before: a page waits on it for the test's go-ahead.
GET /__redirect?to=URL answers 302 with Location: URL.
With --connection-log, the connections it holds or refuses are logged on the machine's
monotonic clock (CLOCK_MONOTONIC, as time.monotonic() reads it in the test): a /manifest.json
held by --manifest-hang as {"event": "held", "path", "from", "to"} once the client closes it
(its own timer gave up; "from" is when the connection was accepted), and each connection
--refuse closes as {"event": "refused", "at"}.
"""
import argparse
import http.server
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".mjs": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".txt": "text/plain; charset=utf-8",
    ".wasm": "application/wasm",
    "": "application/octet-stream",
}


def flag_path(report_log, name):
    """Where the test raises flag `name`: beside the report log."""
    return os.path.join(os.path.dirname(report_log), "flag-" + name)


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    extensions_map = CONTENT_TYPES

    def __init__(self, request, client_address, server):
        super().__init__(request, client_address, server, directory=server.opts.site)

    def log_message(self, *args):
        pass

    def end_headers(self):
        # no-store keeps pages out of the engine's back-forward cache; tests of that cache
        # ask for cacheable answers.
        if not self.server.opts.cacheable:
            self.send_header("Cache-Control", "no-store")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        if "download" in query:
            name = query["download"][0].replace('"', "")
            self.send_header("Content-Disposition", f'attachment; filename="{name}"')
        self.send_header("Access-Control-Allow-Origin", "*")
        super().end_headers()

    def _log_request(self):
        host = (self.headers.get("Host") or "").lower()
        if host.endswith(":443"):
            host = host[:-4]
        entry = {"host": host, "method": self.command, "path": self.path,
                 "dest": self.headers.get("Sec-Fetch-Dest")}
        self.server.append(self.server.opts.request_log, entry)

    def _plain(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _route(self):
        """Returns True when the request was answered here."""
        opts = self.server.opts
        path = self.path.split("?", 1)[0]
        if path == "/__slow":
            query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
            time.sleep(min(int(query.get("ms", ["0"])[0]), 30_000) / 1000)
            self._plain(200, b"slow")
            return True
        if path == "/__redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return True
        if path == "/__partial":
            self._partial(urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query))
            return True
        if path == "/__flag":
            name = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query).get("name", [""])[0]
            raised = name.isalnum() and os.path.exists(flag_path(opts.report_log, name))
            self._plain(204 if raised else 404)
            return True
        if path == "/manifest.json":
            if opts.manifest_hang:
                self._hold()
                return True
            if opts.manifest_status is not None and opts.manifest_status != 200:
                self._plain(opts.manifest_status, b"stand-in status\n")
                return True
        return False

    def _hold(self):
        """Leaves the request unanswered until the client closes the connection or the
        stand-in stops; logs how long the client waited."""
        while not self.server.stopping.is_set():
            if select.select([self.connection], [], [], 0.1)[0] and self._closed_by_client():
                self.server.log_connection({"event": "held", "path": self.path,
                                            "from": self.server.accepted.at,
                                            "to": time.monotonic()})
                break
        self.close_connection = True

    def _closed_by_client(self):
        try:
            return self.connection.recv(1) == b""
        except (OSError, ssl.SSLError):
            return True

    def _partial(self, query):
        """A body that stops short of the length it announced."""
        send = int(query.get("send", ["0"])[0])
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", query.get("length", ["0"])[0])
        self.end_headers()
        block = bytes(range(256)) * 256
        while send > 0:
            self.wfile.write(block[:min(send, len(block))])
            send -= len(block)
        self.wfile.flush()
        if query.get("end", ["close"])[0] == "hold":
            self.server.stopping.wait()
        else:
            self.connection.unwrap()
        self.close_connection = True

    def translate_path(self, path):
        root_file = self.server.opts.root_file
        if root_file and path.split("?", 1)[0] == "/":
            return os.path.join(self.server.opts.site, root_file)
        local = super().translate_path(path)
        # Service pages have extension-less paths (/tools/image/resize): serve NAME.html.
        if not os.path.exists(local) and os.path.isfile(local + ".html"):
            return local + ".html"
        return local

    def do_GET(self):
        self._log_request()
        if not self._route():
            super().do_GET()

    def do_HEAD(self):
        self._log_request()
        if not self._route():
            super().do_HEAD()

    def do_OPTIONS(self):
        self._log_request()
        self.send_response(204)
        self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
        self.send_header("Access-Control-Allow-Headers", "*")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        self._log_request()
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
        if self.path.split("?", 1)[0] != "/__report":
            self._plain(404)
            return
        try:
            report = json.loads(body)
            if not isinstance(report, dict):
                raise ValueError("not an object")
        except ValueError as e:
            self._plain(400, f"bad report: {e}\n".encode())
            return
        self.server.append(self.server.opts.report_log, report)
        self._plain(204)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, opts):
        self.opts = opts
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.accepted = threading.local()  # when this thread's connection was accepted
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(opts.cert, opts.key)
        self.tls.set_alpn_protocols(["http/1.1"])
        super().__init__((opts.bind, opts.port), Handler)

    def append(self, path, obj):
        line = json.dumps(obj, separators=(",", ":")) + "\n"
        with self.lock, open(path, "a", encoding="utf-8") as f:
            f.write(line)

    def log_connection(self, entry):
        if self.opts.connection_log:
            self.append(self.opts.connection_log, entry)

    def finish_request(self, request, client_address):
        # TLS handshake per connection thread, so a slow client never blocks accept().
        self.accepted.at = time.monotonic()
        if self.opts.refuse:
            self.log_connection({"event": "refused", "at": self.accepted.at})
            request.close()
            return
        try:
            request = self.tls.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            print(f"standin: TLS handshake from {client_address[0]} failed: {e}", file=sys.stderr)
            return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, socket.timeout)):
            super().handle_error(request, client_address)


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--site", default=os.path.join(HERE, "site"))
    p.add_argument("--cert", required=True, help="leaf certificate (PEM)")
    p.add_argument("--key", required=True, help="leaf private key (PEM)")
    p.add_argument("--request-log", required=True)
    p.add_argument("--report-log", required=True)
    p.add_argument("--connection-log", help="where held and refused connections are logged")
    p.add_argument("--bind", default="127.0.0.1")
    p.add_argument("--port", type=int, default=443)
    p.add_argument("--root-file", help="file served as '/' (a scenario page; relative to --site)")
    p.add_argument("--manifest-status", type=int, help="status answered for /manifest.json")
    p.add_argument("--manifest-hang", action="store_true", help="never answer /manifest.json")
    p.add_argument("--refuse", action="store_true", help="close every connection at once")
    p.add_argument("--cacheable", action="store_true", help="send no Cache-Control: no-store")
    p.add_argument("--ready-fd", type=int, help="write one line to this fd once listening")
    opts = p.parse_args(argv)
    opts.site = os.path.abspath(opts.site)
    return opts


def main(argv):
    opts = parse_args(argv)
    for path in (opts.request_log, opts.report_log):
        open(path, "a").close()
    server = Server(opts)
    if opts.ready_fd is not None:
        os.write(opts.ready_fd, b"ready\n")
        os.close(opts.ready_fd)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.stopping.set()


if __name__ == "__main__":
    main(sys.argv[1:])
