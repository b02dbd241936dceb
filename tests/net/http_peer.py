#!/usr/bin/env python3
"""Local peers for the HTTP client tests and benchmark.

  http_peer.py [--tls CERT KEY] [--proxy]

Serves on a free loopback port and prints "PORT <n>" once it listens. Reads
commands on standard input ("release NAME" lets a held answer go) and ends when
its input closes. With --proxy it is a forward proxy that answers every request
itself with the absolute URL it was asked for.
"""
import hashlib
import http.server
import random
import ssl
import sys
import threading
import time
import urllib.parse

held = {}
blobs = {}
held_lock = threading.Lock()


def hold_event(name):
    with held_lock:
        return held.setdefault(name, threading.Event())


def wait_held(name):
    """Waits until the test releases the name; the limit only ends a hang."""
    hold_event(name).wait(600)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def redirect(self, code, location, hop=""):
        self.answer(code, b"moved", [("Location", location), ("X-Hop", hop)])

    def read_body(self):
        length = int(self.headers.get("Content-Length", "0"))
        return self.rfile.read(length) if length else b""

    def handle_any(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        path = url.path
        if self.server.proxy:
            self.read_body()
            self.answer(200, ("proxied " + self.path).encode())
        elif path == "/random":
            size, seed = int(query.get("size", "0")), int(query.get("seed", "1"))
            data = random.Random(seed).randbytes(size)
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("X-Sha256", hashlib.sha256(data).hexdigest())
            self.end_headers()
            # Held in the middle when asked, so the client shows progress before the end.
            half = size // 2
            self.wfile.write(data[:half])
            self.wfile.flush()
            if "hold" in query:
                wait_held(query["hold"])
            self.wfile.write(data[half:])
        elif path == "/blob":
            size = int(query.get("size", "0"))
            with held_lock:
                data = blobs.setdefault(size, bytes(i & 0xFF for i in range(256)) * (size // 256) + b"x" * (size % 256))
            self.answer(200, data)
        elif path == "/letters":
            # A text body of one letter repeated: no zero byte ends it early.
            self.answer(200, b"x" * int(query.get("size", "0")))
        elif path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for i in range(4):
                piece = ("piece %d;" % i).encode()
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
                if i == 0 and "hold" in query:
                    wait_held(query["hold"])
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/headers":
            self.answer(200, b"h", [("X-A", "first"), ("X-A", "second"), ("X-B", "b: with colon")])
        elif path == "/r302":
            self.redirect(302, "/r301", "302")
        elif path == "/r301":
            self.redirect(301, "/final", "301")
        elif path == "/final":
            self.answer(200, b"final body", [("X-Final", "yes")])
        elif path == "/loop":
            n = int(query.get("n", "0"))
            if n > 0:
                self.redirect(302, "/loop?n=%d" % (n - 1))
            else:
                self.answer(200, b"end of loop")
        elif path == "/to":
            self.redirect(302, query["url"])
        elif path == "/status":
            self.answer(int(query["code"]), query.get("body", "").encode())
        elif path == "/echo":
            body = self.read_body()
            lines = [self.command] + ["%s: %s" % (k, v) for k, v in self.headers.items()]
            self.answer(200, ("\n".join(lines) + "\n\n").encode() + body)
        elif path == "/hold":
            name = query["name"]
            wait_held(name)
            self.answer(200, ("released " + name).encode())
        elif path == "/stall":
            # Ten bytes, then a byte now and then, never idle long enough for
            # the client to give up and never the end: only the client ends it.
            self.send_response(200)
            self.send_header("Content-Length", str(2 ** 30))
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            try:
                while True:
                    time.sleep(0.2)
                    self.wfile.write(b".")
                    self.wfile.flush()
            except OSError:
                self.close_connection = True
        elif path == "/endless":
            # Zeros until the client hangs up, with a Content-Length of 1 GiB when asked.
            self.send_response(200)
            if "announce" in query:
                self.send_header("Content-Length", str(2 ** 30))
            self.end_headers()
            piece = bytes(1 << 20)
            try:
                while True:
                    self.wfile.write(piece)
            except OSError:
                self.close_connection = True
        elif path == "/liar":
            self.send_response(200)
            self.send_header("Content-Length", str(2 ** 31))
            self.end_headers()
            self.wfile.write(b"L" * 1000)
            self.wfile.flush()
            self.close_connection = True
        else:
            self.answer(404, b"no such path")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


def main():
    args = sys.argv[1:]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.proxy = "--proxy" in args
    if "--tls" in args:
        at = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[at + 1], args[at + 2])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "release":
            hold_event(words[1]).set()


if __name__ == "__main__":
    main()
