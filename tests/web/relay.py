#!/usr/bin/env python3
"""A TCP relay on 127.0.0.1 between a client and a test server, that breaks
the way a network does when told to. Needs no privileges.

  relay.py --target HOST:PORT --control PATH

Prints its port and a newline, then relays until SIGTERM. The test switches
the mode through the control channel (control.py), "set mode=NAME":

  forward    bytes flow both ways; a new connection is connected on to the
             target.
  stall      nothing flows on any connection and every socket stays open (a
             Wi-Fi drop with an HTTP/1.1 connection open); a new connection's
             handshake completes (the kernel answers it) and it is never
             answered.
  blackhole  nothing flows, sockets stay open, and a new connection's SYN is
             dropped, so its connect() waits out its own timeout (a firewall
             that drops packets). A process cannot drop a SYN itself, but
             Linux drops SYNs to a listener whose accept queue is full: the
             relay sets its backlog to 0 and fills the one place with a
             connection of its own. A client that raced in before that place
             was filled is held as in "stall".
  refuse     every connection is reset (RST) at once, and new ones are
             refused (RST to the SYN, ECONNREFUSED). The port stays bound to
             the relay, so "forward" listens on it again.

Back to "forward", frozen connections go on with what waited in their
buffers, held ones are connected on, and a client whose SYN was dropped gets
through on its next retransmission (Linux: 1 s, 2 s, 4 s... apart).

"status" answers {"mode", "accepted", "open", "up", "down"}: connections
accepted so far, those open, and the bytes delivered to the target and to
clients.
"""

import argparse
import errno
import os
import select
import signal
import socket
import struct
import sys

from control import Control

BACKLOG = 128
CHUNK = 64 * 1024
MODES = ("forward", "stall", "blackhole", "refuse")


def reset(sock):
    """Closes with RST rather than FIN, as a host that gave up does."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def bound_listener():
    """A socket bound to an explicit port: one bound to port 0 would give its
    port up when "refuse" stops it listening."""
    for _ in range(20):
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(("127.0.0.1", port))
        except OSError:
            sock.close()
            continue
        sock.setblocking(False)
        sock.listen(BACKLOG)
        return sock
    raise RuntimeError("no free port")


class Pair:
    """A client's connection and, once connected on, the target's."""

    def __init__(self, client):
        self.client = client
        self.server = None
        self.connecting = False
        self.up = b""    # read from the client, not yet written to the target
        self.down = b""  # the other way
        self.client_eof = self.server_eof = False
        self.client_shut = self.server_shut = False

    def sockets(self):
        return [s for s in (self.client, self.server) if s is not None]


class Relay:
    def __init__(self, target, control):
        self.target = target
        self.control = control
        self.listener = bound_listener()
        self.mode = "forward"
        self.pairs = []
        self.filler = None
        self.filler_address = None
        self.accepted = 0
        self.bytes_up = self.bytes_down = 0

    def port(self):
        return self.listener.getsockname()[1]

    # The control channel.

    def handle(self, command, args):
        if command == "set":
            mode = args["mode"]
            if mode not in MODES:
                raise ValueError(f"unknown mode {mode}")
            self.switch(mode)
        elif command != "status":
            raise ValueError(f"unknown command {command}")
        return {"mode": self.mode, "accepted": self.accepted, "open": len(self.pairs),
                "up": self.bytes_up, "down": self.bytes_down}

    def switch(self, mode):
        old = self.mode
        if mode == old:
            return
        if old == "blackhole":
            self.filler.close()
            self.filler = None
        if mode == "refuse":
            if old != "blackhole":
                self.accept_waiting()
            # A listener shut down for reading stops listening but keeps its
            # port; what still sits in its queue is reset.
            self.listener.shutdown(socket.SHUT_RD)
            for pair in self.pairs:
                for sock in pair.sockets():
                    reset(sock)
            self.pairs = []
        elif mode == "blackhole":
            if old != "refuse":
                self.accept_waiting()
            self.listener.listen(0)
            self.filler = socket.socket()
            self.filler.setblocking(False)
            try:
                self.filler.connect(self.listener.getsockname())
            except BlockingIOError:
                pass
            self.filler_address = self.filler.getsockname()
        else:
            self.listener.listen(BACKLOG)
        self.mode = mode
        if mode == "forward":
            for pair in self.pairs:
                if pair.server is None:
                    self.connect_on(pair)

    def accept_waiting(self):
        while True:
            try:
                sock, peer = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return
            if peer == self.filler_address:
                sock.close()
                continue
            sock.setblocking(False)
            self.accepted += 1
            pair = Pair(sock)
            self.pairs.append(pair)
            if self.mode == "forward":
                self.connect_on(pair)

    def connect_on(self, pair):
        pair.server = socket.socket()
        pair.server.setblocking(False)
        pair.connecting = True
        err = pair.server.connect_ex(self.target)
        if err not in (0, errno.EINPROGRESS):
            self.drop(pair)

    def drop(self, pair):
        """The target refused or a side broke: both ends are reset."""
        for sock in pair.sockets():
            reset(sock)
        if pair in self.pairs:
            self.pairs.remove(pair)

    # The relay loop.

    def interests(self):
        """fd -> (poll mask, socket, pair); only "forward" moves bytes."""
        wanted = {self.control.fileno(): (select.POLLIN, None, None)}
        if self.mode in ("forward", "stall"):
            wanted[self.listener.fileno()] = (select.POLLIN, self.listener, None)
        if self.mode != "forward":
            return wanted
        for pair in self.pairs:
            masks = {}
            if pair.connecting:
                masks[pair.server] = select.POLLOUT
            else:
                if not pair.up and not pair.client_eof:
                    masks[pair.client] = masks.get(pair.client, 0) | select.POLLIN
                if pair.up:
                    masks[pair.server] = masks.get(pair.server, 0) | select.POLLOUT
                if not pair.down and not pair.server_eof:
                    masks[pair.server] = masks.get(pair.server, 0) | select.POLLIN
                if pair.down:
                    masks[pair.client] = masks.get(pair.client, 0) | select.POLLOUT
            for sock, mask in masks.items():
                wanted[sock.fileno()] = (mask, sock, pair)
        return wanted

    def run(self):
        while True:
            wanted = self.interests()
            poller = select.poll()
            for fd, (mask, _, _) in wanted.items():
                poller.register(fd, mask)
            for fd, events in poller.poll():
                mask, sock, pair = wanted[fd]
                if sock is None:
                    self.control.serve(self.handle)
                    # The mode may have changed every other interest.
                    break
                if sock is self.listener:
                    self.accept_waiting()
                elif pair in self.pairs:
                    self.move(pair, sock, mask, events)

    def move(self, pair, sock, mask, events):
        try:
            if pair.connecting:
                err = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if err:
                    raise OSError(err, os.strerror(err))
                pair.connecting = False
                return
            from_client = sock is pair.client
            if mask & select.POLLIN and events & (select.POLLIN | select.POLLHUP | select.POLLERR):
                data = sock.recv(CHUNK)
                if from_client:
                    pair.up += data
                    pair.client_eof = not data
                else:
                    pair.down += data
                    pair.server_eof = not data
            if mask & select.POLLOUT and events & (select.POLLOUT | select.POLLHUP | select.POLLERR):
                if from_client:
                    sent = sock.send(pair.down)
                    pair.down = pair.down[sent:]
                    self.bytes_down += sent
                else:
                    sent = sock.send(pair.up)
                    pair.up = pair.up[sent:]
                    self.bytes_up += sent
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.drop(pair)
            return
        # An end that finished sending is passed on once its bytes are.
        if pair.client_eof and not pair.up and not pair.server_shut:
            pair.server.shutdown(socket.SHUT_WR)
            pair.server_shut = True
        if pair.server_eof and not pair.down and not pair.client_shut:
            pair.client.shutdown(socket.SHUT_WR)
            pair.client_shut = True
        if pair.client_shut and pair.server_shut:
            for s in pair.sockets():
                s.close()
            self.pairs.remove(pair)


def main():
    parser = argparse.ArgumentParser(description="TCP relay that stalls, drops and refuses on command")
    parser.add_argument("--target", required=True, help="HOST:PORT")
    parser.add_argument("--control", required=True, help="Unix socket path for commands")
    args = parser.parse_args()
    host, _, port = args.target.rpartition(":")
    control = Control(args.control)
    relay = Relay((host, int(port)), control)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(relay.port(), flush=True)
    try:
        relay.run()
    finally:
        control.close()


if __name__ == "__main__":
    main()
