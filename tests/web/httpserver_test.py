#!/usr/bin/env python3
"""The test server's hostile answers are really hostile and its log tells the
truth: the library's network tests would pass without proving anything if an
endless body ended, a bomb did not inflate or "sent" counted what never left."""

import gzip
import http.client
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
MIB = 1 << 20


class HttpServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        d = cls.dir.name
        os.mkdir(os.path.join(d, "root"))
        cls.picture = os.urandom(3000)
        with open(os.path.join(d, "root", "a.jpg"), "wb") as f:
            f.write(cls.picture)
        with open(os.path.join(d, "routes.json"), "w", encoding="utf-8") as f:
            json.dump({
                "/endless": {"endless": True, "content_type": "image/jpeg"},
                "/short": {"lying_length": 10000, "body_file": "a.jpg"},
                "/drip": {"drip": 1, "body_file": "a.jpg"},
                "/loop": {"redirect": "/loop"},
                "/bomb": {"gzip_bomb": 64, "content_type": "application/rss+xml", "repeat": "<item/>"},
            }, f)
        subprocess.run(["sh", os.path.join(HERE, "testca.sh"), os.path.join(d, "ca")], check=True, timeout=30)
        cls.servers = {}
        for scheme, tls in (("http", []), ("https", ["--cert", f"{d}/ca/server.pem", "--key", f"{d}/ca/server.key"])):
            server = subprocess.Popen([sys.executable, os.path.join(HERE, "httpserver.py"), "--root", f"{d}/root",
                                       "--log", f"{d}/{scheme}.log", "--routes", f"{d}/routes.json", *tls],
                                      stdout=subprocess.PIPE)
            cls.servers[scheme] = (server, int(server.stdout.readline()))

    @classmethod
    def tearDownClass(cls):
        for server, _ in cls.servers.values():
            server.terminate()
            server.wait(timeout=10)
            server.stdout.close()
        cls.dir.cleanup()

    def connect(self, scheme="http", trust=True):
        port = self.servers[scheme][1]
        if scheme == "http":
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        else:
            context = ssl.create_default_context(cafile=f"{self.dir.name}/ca/ca.pem" if trust else None)
            conn = http.client.HTTPSConnection("127.0.0.1", port, timeout=10, context=context)
        self.addCleanup(conn.close)
        return conn

    def last_logged(self, scheme, path):
        """The log line of path's latest request, once the server has ended it."""
        for _ in range(200):
            with open(f"{self.dir.name}/{scheme}.log", encoding="utf-8") as f:
                entries = [e for e in map(json.loads, f) if e["path"] == path]
            if entries:
                return entries[-1]
            time.sleep(0.05)
        self.fail(f"{path} was never logged")

    def test_an_endless_body_goes_on_and_sent_counts_what_went_out(self):
        for scheme in ("http", "https"):
            with self.subTest(scheme=scheme):
                conn = self.connect(scheme)
                conn.request("GET", "/endless")
                reply = conn.getresponse()
                self.assertIsNone(reply.getheader("Content-Length"))
                read = len(reply.read(32 * MIB))
                reply.close()
                conn.close()
                entry = self.last_logged(scheme, "/endless")
                self.assertEqual(read, 32 * MIB)
                self.assertTrue(entry["aborted"])
                # What the kernel buffers held when the client left, no more.
                self.assertGreaterEqual(entry["sent"], read)
                self.assertLess(entry["sent"], read + 8 * MIB)

    def test_a_lying_length_ends_early(self):
        conn = self.connect()
        conn.request("GET", "/short")
        reply = conn.getresponse()
        self.assertEqual(reply.getheader("Content-Length"), "10000")
        with self.assertRaises(http.client.IncompleteRead) as cut:
            reply.read()
        self.assertEqual(cut.exception.partial, self.picture)

    def test_a_drip_gives_a_byte_a_second(self):
        conn = self.connect()
        conn.request("GET", "/drip")
        reply = conn.getresponse()
        got = b""
        deadline = time.monotonic() + 2.5
        try:
            while time.monotonic() < deadline:
                conn.sock.settimeout(max(deadline - time.monotonic(), 0.01))
                got += reply.read1(10)
        except TimeoutError:
            pass
        reply.close()
        conn.close()
        # Nothing the machine's load can do makes more bytes come.
        self.assertIn(len(got), (1, 2, 3))
        self.assertEqual(got, self.picture[:len(got)])
        self.assertTrue(self.last_logged("http", "/drip")["aborted"])

    def test_a_gzip_bomb_is_small_and_inflates_to_its_size(self):
        conn = self.connect()
        conn.request("GET", "/bomb", headers={"Accept-Encoding": "gzip"})
        reply = conn.getresponse()
        self.assertEqual(reply.getheader("Content-Encoding"), "gzip")
        body = reply.read()
        self.assertLess(len(body), MIB)
        inflated = gzip.decompress(body)  # checks the CRC and length too
        self.assertEqual(len(inflated), 64 * MIB)
        self.assertEqual(inflated[:14], b"<item/><item/>")

    def test_a_redirect_loop_points_at_itself(self):
        conn = self.connect()
        conn.request("GET", "/loop")
        reply = conn.getresponse()
        self.assertEqual((reply.status, reply.getheader("Location")), (302, "/loop"))

    def test_conditional_requests_get_304_until_the_file_changes(self):
        conn = self.connect()
        conn.request("GET", "/a.jpg")
        reply = conn.getresponse()
        reply.read()
        etag, modified = reply.getheader("ETag"), reply.getheader("Last-Modified")
        for headers in ({"If-None-Match": etag}, {"If-Modified-Since": modified}):
            with self.subTest(headers=headers):
                conn.request("GET", "/a.jpg", headers=headers)
                reply = conn.getresponse()
                self.assertEqual((reply.status, reply.read()), (304, b""))
        path = f"{self.dir.name}/root/a.jpg"
        with open(path, "ab") as f:
            f.write(b"more")
        os.utime(path, (time.time() + 10, time.time() + 10))
        try:
            for headers in ({"If-None-Match": etag}, {"If-Modified-Since": modified}):
                with self.subTest(changed=headers):
                    conn.request("GET", "/a.jpg", headers=headers)
                    reply = conn.getresponse()
                    self.assertEqual((reply.status, reply.read()), (200, self.picture + b"more"))
        finally:
            with open(path, "wb") as f:
                f.write(self.picture)

    def test_https_is_trusted_only_through_the_test_ca(self):
        conn = self.connect("https")
        conn.request("GET", "/a.jpg")
        self.assertEqual(conn.getresponse().read(), self.picture)
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.connect("https", trust=False).request("GET", "/a.jpg")


if __name__ == "__main__":
    unittest.main()
