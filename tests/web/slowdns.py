#!/usr/bin/env python3
"""A DNS responder of the test's own, over UDP, that answers late, says a
name does not exist, or never answers, for the tests of a slow or failing
name lookup. A client reaches it through a private /etc/resolv.conf naming
its address (resolv.conf has no port: the responder takes port 53).

  slowdns.py --control PATH --answer ADDRESS [--listen ADDRESS]

Needs root for port 53. Listens on --listen, or else on a free address of
127.53.0.0/16 (all of 127.0.0.0/8 is loopback, so tests running at once do
not meet), prints that address and serves until SIGTERM. Every A question is
answered with ADDRESS (TTL 1 s); any other type gets no record (NOERROR, no
data), so a lookup of either family ends with ADDRESS.

Through the control channel (control.py), "set KEY=VALUE ...", a key left
out keeping its value:

  delay_ms=D     each answer leaves D ms after its question came
  mode=answer    answers as above
  mode=notfound  every name does not exist (NXDOMAIN)
  mode=silent    no question is ever answered

"status" answers {"mode", "delay_ms", "questions"}, questions counted since
the start.
"""

import argparse
import errno
import heapq
import itertools
import random
import select
import signal
import socket
import struct
import sys
import time

from control import Control

MODES = ("answer", "notfound", "silent")
TYPE_A = 1


def question_end(message):
    """The offset just past the first question's name, type and class."""
    at = 12
    while True:
        length = message[at]
        if length == 0:
            return at + 1 + 4
        if length & 0xC0:
            raise ValueError("compressed name in a question")
        at += 1 + length


def reply(message, mode, address):
    ident, flags, questions = struct.unpack(">HHH", message[:6])
    if flags & 0x8000 or (flags >> 11) & 0xF or questions != 1:
        raise ValueError("not a standard query")
    end = question_end(message)
    qtype, _ = struct.unpack(">HH", message[end - 4:end])
    rcode = 3 if mode == "notfound" else 0
    answers = b""
    if mode == "answer" and qtype == TYPE_A:
        answers = struct.pack(">HHHIH", 0xC00C, TYPE_A, 1, 1, 4) + socket.inet_aton(address)
    header = struct.pack(">HHHHHH", ident, 0x8000 | (flags & 0x0100) | 0x0080 | rcode, 1,
                         1 if answers else 0, 0, 0)
    return header + message[12:end] + answers


def bind_udp(listen):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if listen:
        sock.bind((listen, 53))
        return sock
    for _ in range(50):
        address = f"127.53.{random.randrange(256)}.{random.randrange(1, 255)}"
        try:
            sock.bind((address, 53))
            return sock
        except OSError as e:
            if e.errno != errno.EADDRINUSE:
                raise
    raise RuntimeError("no free address in 127.53.0.0/16")


class Responder:
    def __init__(self, sock, address):
        self.sock = sock
        self.address = address
        self.mode = "answer"
        self.delay = 0.0
        self.questions = 0
        self.pending = []  # (due, order, reply, client)
        self.order = itertools.count()

    def handle(self, command, args):
        if command == "set":
            for key in args:
                if key not in ("mode", "delay_ms"):
                    raise ValueError(f"unknown key {key}")
            mode = args.get("mode", self.mode)
            if mode not in MODES:
                raise ValueError(f"unknown mode {mode}")
            self.mode = mode
            self.delay = float(args.get("delay_ms", self.delay * 1000)) / 1000
        elif command != "status":
            raise ValueError(f"unknown command {command}")
        return {"mode": self.mode, "delay_ms": self.delay * 1000, "questions": self.questions}

    def receive(self):
        message, client = self.sock.recvfrom(4096)
        self.questions += 1
        if self.mode == "silent":
            return
        try:
            answer = reply(message, self.mode, self.address)
        except (ValueError, IndexError, struct.error):
            return
        heapq.heappush(self.pending, (time.monotonic() + self.delay, next(self.order), answer, client))

    def run(self, control):
        while True:
            now = time.monotonic()
            while self.pending and self.pending[0][0] <= now:
                _, _, answer, client = heapq.heappop(self.pending)
                try:
                    self.sock.sendto(answer, client)
                except OSError:
                    pass
            timeout = max(0.0, self.pending[0][0] - now) if self.pending else None
            ready, _, _ = select.select([self.sock, control], [], [], timeout)
            if control in ready:
                control.serve(self.handle)
            if self.sock in ready:
                self.receive()


def main():
    parser = argparse.ArgumentParser(description="DNS responder that answers late, NXDOMAIN or never")
    parser.add_argument("--control", required=True, help="Unix socket path for commands")
    parser.add_argument("--answer", required=True, help="IPv4 address every A question gets")
    parser.add_argument("--listen", help="address to listen on (port 53)")
    args = parser.parse_args()
    try:
        sock = bind_udp(args.listen)
    except PermissionError:
        sys.exit("slowdns.py needs root for port 53 (CI runs the tests as root)")
    control = Control(args.control)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(sock.getsockname()[0], flush=True)
    try:
        Responder(sock, args.answer).run(control)
    finally:
        control.close()


if __name__ == "__main__":
    main()
