#!/usr/bin/env python3
"""An HTTP/1.1 server for the picture library's network tests, on 127.0.0.1
(or --bind's address, in a network namespace of the test's own), with the
well-behaved and the hostile answers that real servers give.

  httpserver.py --root DIR --log FILE [--routes FILE] [--port N]
                [--bind ADDRESS] [--cert PEM --key PEM]

Prints its port and a newline, then serves until SIGTERM. Files under --root
are served with a strong ETag and Last-Modified, and conditional requests are
answered 304. --routes names a JSON object, read again on every request, that
maps a request path ("/a", or "/a?b" to match the query too) to a behaviour;
README.md in this folder lists them. --log gets one JSON object a line for
each request once it has ended, "sent" being the body bytes the kernel took
from the server, also for a transfer the client broke off.
"""

import argparse
import email.utils
import functools
import hashlib
import http.server
import itertools
import json
import os
import posixpath
import select
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

TYPES = {
    ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".png": "image/png", ".gif": "image/gif",
    ".rss": "application/rss+xml", ".atom": "application/atom+xml", ".xml": "application/xml",
    ".html": "text/html", ".json": "application/json",
}
MIB = 1 << 20
# One TLS record a send: a record the client cannot have whole is not
# counted as sent.
PIECE = 16 * 1024
# Small kernel send buffers keep "sent" close to what the client really read.
SEND_BUFFER = 64 * 1024
# Hostile streams are endless for any client under test, yet a run never
# leaves one going for ever.
STREAM_SECONDS = 600
READ_SECONDS = 30


class Stop(Exception):
    """The client has gone."""


def http_date(seconds):
    return email.utils.formatdate(seconds, usegmt=True)


@functools.lru_cache(maxsize=8)
def gzip_bomb(mib, block):
    """A gzip stream that inflates to mib MiB of block repeated, in far fewer
    bytes: after a full flush deflate starts afresh, so every further block
    compresses to the same bytes, which are sent again without compressing
    gigabytes on each request. Returns the first block's bytes, those of each
    further block, and the end."""
    block = (block * (MIB // len(block) + 1))[:MIB]
    deflate = zlib.compressobj(9, zlib.DEFLATED, 31)
    first = deflate.compress(block) + deflate.flush(zlib.Z_FULL_FLUSH)
    again = deflate.compress(block) + deflate.flush(zlib.Z_FULL_FLUSH)
    if deflate.compress(block) + deflate.flush(zlib.Z_FULL_FLUSH) != again:
        raise RuntimeError("deflate did not repeat itself")
    crc = 0
    for _ in range(mib):
        crc = zlib.crc32(block, crc)
    tail = deflate.flush(zlib.Z_FINISH)[:-8] + struct.pack("<II", crc, (mib * MIB) & 0xFFFFFFFF)
    return first, again, tail


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = READ_SECONDS

    def version_string(self):
        return "zibblez-test-server"

    def log_message(self, *args):
        pass  # the JSON log says it all

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        self.answer(body=True)

    def do_HEAD(self):
        self.answer(body=False)

    # --- one request --------------------------------------------------------

    def answer(self, body):
        self.sent = 0
        self.status = 0
        self.aborted = False
        self.server.begin(self.path)
        try:
            self.serve(body)
        except (Stop, OSError):
            self.aborted = True
            self.close_connection = True
        finally:
            self.server.record({
                "path": self.path, "method": self.command, "status": self.status, "sent": self.sent,
                "aborted": self.aborted,
                "if_none_match": self.headers.get("If-None-Match", ""),
                "if_modified_since": self.headers.get("If-Modified-Since", ""),
                "user_agent": self.headers.get("User-Agent", ""),
                "accept_encoding": self.headers.get("Accept-Encoding", ""),
            })

    def serve(self, body):
        target = urllib.parse.urlsplit(self.path)
        route = self.server.route(target.path, target.query)
        if route.get("delay"):
            self.pause(float(route["delay"]))
        extra = dict(route.get("headers", {}))
        if "redirect" in route:
            extra["Location"] = route["redirect"]
            return self.plain(int(route.get("status", 302)), extra)
        if "gzip_bomb" in route:
            mib = int(route["gzip_bomb"])
            first, again, tail = gzip_bomb(mib, route.get("repeat", "\0").encode())
            extra["Content-Encoding"] = "gzip"
            chunks = itertools.chain([first], itertools.repeat(again, mib - 1), [tail])
            return self.stream(route, extra, chunks, len(first) + (mib - 1) * len(again) + len(tail), body)
        if route.get("endless"):
            head = self.file(route["body_file"])[0] if "body_file" in route else b""
            return self.stream(route, extra, self.endless(head, route.get("repeat", "\0").encode()), None, body)
        if "status" in route and "body_file" not in route:
            return self.plain(int(route["status"]), extra)
        name = route.get("body_file", target.path)
        found = self.file(name)
        if found is None:
            return self.plain(404, extra)
        content, mtime = found
        if "lying_length" in route:
            return self.stream(route, extra, iter([content]), int(route["lying_length"]), body, close=True)
        etag = '"' + hashlib.sha256(content).hexdigest()[:32] + '"'
        extra.setdefault("ETag", etag)
        extra.setdefault("Last-Modified", http_date(int(mtime)))
        route.setdefault("content_type", TYPES.get(posixpath.splitext(name)[1].lower(), "application/octet-stream"))
        if "status" not in route and self.unchanged(etag, int(mtime)):
            return self.plain(304, extra)
        return self.stream(route, extra, iter([content]), len(content), body)

    def unchanged(self, etag, mtime):
        tags = self.headers.get("If-None-Match")
        if tags is not None:
            return tags.strip() == "*" or etag in [t.strip().removeprefix("W/") for t in tags.split(",")]
        since = self.headers.get("If-Modified-Since")
        if since:
            try:
                return mtime <= email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError):
                return False
        return False

    def file(self, name):
        """The bytes and modification time of a file under the root, or None."""
        parts = [p for p in urllib.parse.unquote(name).split("/") if p not in ("", ".")]
        if ".." in parts:
            return None
        path = os.path.join(self.server.root, *parts)
        try:
            with open(path, "rb") as f:
                return f.read(), os.fstat(f.fileno()).st_mtime
        except (IsADirectoryError, FileNotFoundError, NotADirectoryError):
            return None

    @staticmethod
    def endless(head, repeat):
        yield head
        chunk = repeat * (MIB // len(repeat) + 1)
        while True:
            yield chunk

    def plain(self, status, extra):
        self.status = status
        self.send_response(status)
        for name, value in extra.items():
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def stream(self, route, extra, chunks, length, body, close=False):
        """Sends the chunks as the body: Content-Length when length is known,
        else until the connection closes; drip bytes a second if asked."""
        self.status = int(route.get("status", 200))
        self.send_response(self.status)
        self.send_header("Content-Type", route.get("content_type", "application/octet-stream"))
        for name, value in extra.items():
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        if length is None or close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not body:
            return
        drip = int(route.get("drip", 0))
        deadline = time.monotonic() + STREAM_SECONDS
        first = True
        for chunk in chunks:
            view = memoryview(chunk)
            while view:
                if time.monotonic() > deadline:
                    raise Stop()
                if drip and not first:
                    self.pause(1.0)
                first = False
                n = self.connection.send(view[:drip or PIECE])
                self.sent += n
                view = view[n:]

    def pause(self, seconds):
        """Waits, and ends the request as soon as the client hangs up."""
        watch = select.poll()
        watch.register(self.connection, select.POLLRDHUP)
        if watch.poll(seconds * 1000):
            raise Stop()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, port, root, log, routes, tls):
        super().__init__((address, port), Handler)
        self.root = os.path.abspath(root)
        self.routes = routes
        self.log = open(log, "a", encoding="utf-8")
        self.begun = open(log + ".begun", "a", encoding="utf-8")
        self.log_lock = threading.Lock()
        if tls:
            # The handshake runs on the request's thread, so a client that
            # never speaks TLS holds up no other.
            self.socket = tls.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)

    def handle_error(self, request, client_address):
        pass  # a client that broke off or failed the TLS handshake

    def route(self, path, query):
        if not self.routes:
            return {}
        # A test that rewrites the table in place may be caught halfway.
        for attempt in range(20):
            try:
                with open(self.routes, encoding="utf-8") as f:
                    table = json.load(f)
                break
            except FileNotFoundError:
                return {}
            except ValueError:
                if attempt == 19:
                    raise
                time.sleep(0.05)
        if query and f"{path}?{query}" in table:
            return dict(table[f"{path}?{query}"])
        return dict(table.get(path, {}))

    # A request is noted in LOG.begun when it starts and in LOG once it has
    # ended, so that a test can wait for the ones still going.
    def begin(self, path):
        with self.log_lock:
            self.begun.write(json.dumps({"path": path}) + "\n")
            self.begun.flush()

    def record(self, entry):
        with self.log_lock:
            self.log.write(json.dumps(entry) + "\n")
            self.log.flush()


def main():
    parser = argparse.ArgumentParser(description="HTTP(S) server for the picture library's tests")
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--routes")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    tls = None
    if args.cert or args.key:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(args.cert, args.key)
    server = Server(args.bind, args.port, args.root, args.log, args.routes and os.path.abspath(args.routes), tls)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
