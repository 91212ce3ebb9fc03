#!/usr/bin/env python3
"""HTTP or HTTPS test server for the web updater, on loopback only.

Serves the files of --root under their names, plus behaviours the client must cope with:
  /redirect/<n>/<path>   302 chains: n further redirects, then /<path>
  /redirect-abs/<path>   302 to an absolute address of this server, then /<path>
  /redirect-to?<url>     302 to the given address (another server)
  /status/<code>         that status with a short body
  /stall/<path>          headers announcing the file's length, then silence (time-out tests)
  /truncated/<path>      announces the file's full length, sends half, closes
  /nolength/<path>       the file without a Content-Length header
  /slow/<ms>/<path>      the file in 1 KiB pieces, <ms> milliseconds apart
  /trickle/<ms>/<path>   the file one byte at a time, <ms> milliseconds apart
  /stallafter/<n>/<path> headers announcing the file's length, its first n bytes, then silence
  /huge/<n>              a description whose "copyright" holds n bytes, with its length announced
  /huge-nolength/<n>     the same without a Content-Length header
  /auth/<path>           the file, only with basic authentication --auth user:password
  /endless               an endless body without a Content-Length header
  /endless-chunked/<n>   announces n bytes (Content-Length) but sends an endless chunked body
Each request is logged to --log as "METHOD PATH AUTHORIZATION-HEADER-OR-DASH".
The chosen port is printed as "PORT <n>" on the first line of stdout.
"""
import argparse
import base64
import http.server
import os
import socketserver
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def record(self):
        if self.server.log_path:
            with open(self.server.log_path, "a", encoding="utf-8") as log:
                log.write("%s %s %s\n" % (self.command, self.path, self.headers.get("Authorization", "-")))

    def file_bytes(self, rel):
        root = os.path.realpath(self.server.root)
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def send_plain(self, code, body=b"", length=True, extra=None):
        self.send_response(code)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self.record()
        path = self.path
        parts = path.lstrip("/").split("/")
        kind = parts[0]
        try:
            if kind == "redirect":
                n = int(parts[1])
                rest = "/".join(parts[2:])
                target = "/redirect/%d/%s" % (n - 1, rest) if n > 1 else "/" + rest
                return self.send_plain(302, b"moved", extra={"Location": target})
            if kind == "redirect-abs":
                scheme = "https" if self.server.tls else "http"
                target = "%s://127.0.0.1:%d/%s" % (scheme, self.server.server_address[1], "/".join(parts[1:]))
                return self.send_plain(302, b"moved", extra={"Location": target})
            if kind.startswith("redirect-to"):
                target = urllib.parse.unquote(path.split("?", 1)[1])
                return self.send_plain(302, b"moved", extra={"Location": target})
            if kind == "status":
                return self.send_plain(int(parts[1]), b"status body")
            if kind in ("huge", "huge-nolength"):
                return self.send_huge(int(parts[1]), kind == "huge")
            if kind == "endless":
                return self.send_endless()
            if kind == "endless-chunked":
                return self.send_endless_chunked(int(parts[1]))
            if kind == "auth":
                expected = "Basic " + base64.b64encode(self.server.auth.encode()).decode()
                if self.headers.get("Authorization") != expected:
                    return self.send_plain(401, b"no", extra={"WWW-Authenticate": 'Basic realm="t"'})
                parts = parts[1:]
            rel = "/".join(parts[1:]) if kind in ("stall", "truncated", "nolength") else None
            if kind in ("slow", "trickle", "stallafter"):
                delay = int(parts[1]) / 1000.0
                rel = "/".join(parts[2:])
            if rel is None:
                rel = "/".join(parts)
            data = self.file_bytes(rel)
            if data is None:
                return self.send_plain(404, b"not found")
            if kind == "stall":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.flush()
                time.sleep(30)
                return
            if kind == "trickle":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for pos in range(len(data)):
                    self.wfile.write(data[pos:pos + 1])
                    self.wfile.flush()
                    time.sleep(delay)
                return
            if kind == "stallafter":
                count = int(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[:count])
                self.wfile.flush()
                time.sleep(30)
                return
            if kind == "truncated":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data[: len(data) // 2])
                self.wfile.flush()
                self.close_connection = True
                return
            if kind == "nolength":
                return self.send_plain(200, data, length=False)
            if kind == "slow":
                self.send_response(200)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                for pos in range(0, len(data), 1024):
                    self.wfile.write(data[pos:pos + 1024])
                    self.wfile.flush()
                    time.sleep(delay)
                return
            return self.send_plain(200, data)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            return


    def send_endless(self):
        self.send_response(200)
        self.end_headers()
        chunk = b"y" * 65536
        while True:
            self.wfile.write(chunk)

    def send_endless_chunked(self, announced):
        # Chunked transfer coding needs an HTTP/1.1 response.
        self.protocol_version = "HTTP/1.1"
        self.close_connection = True
        self.send_response(200)
        self.send_header("Content-Length", str(announced))
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        chunk = b"10000\r\n" + b"z" * 65536 + b"\r\n"
        while True:
            self.wfile.write(chunk)

    def send_huge(self, size, announce):
        head = b'{"copyright":"'
        tail = (b'","mxAuthor":"a","mxDownload":"","mxClientSideName":"s","mxEmail":"e",'
                b'"mxProduct":"p","mxVersion":"1.0","mxVersionDB":"1.0"}')
        self.send_response(200)
        if announce:
            self.send_header("Content-Length", str(len(head) + size + len(tail)))
        self.end_headers()
        self.wfile.write(head)
        chunk = b"x" * 65536
        left = size
        while left > 0:
            piece = chunk[:min(left, len(chunk))]
            self.wfile.write(piece)
            left -= len(piece)
        self.wfile.write(tail)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--auth", default="user:secret")
    parser.add_argument("--log")
    parser.add_argument("--lifetime", type=float, default=300.0, help="seconds before the server ends itself")
    args = parser.parse_args()

    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.auth = args.auth
    server.log_path = args.log
    server.tls = bool(args.cert)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.minimum_version = ssl.TLSVersion.TLSv1_2
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.timeout = 0.5
    deadline = time.monotonic() + args.lifetime
    parent = os.getppid()
    # Ends by itself when its parent goes away or its lifetime is over.
    while time.monotonic() < deadline and os.getppid() == parent:
        server.handle_request()


if __name__ == "__main__":
    sys.exit(main())
