#!/usr/bin/env python3
"""A link between two network namespaces of the test's own, joined by TUN
devices and a forwarder that loses, delays, slows or drops real IP packets
when told to. This kernel has no netem, and there is no nft or iptables, so
the faults are this process's.

  tunlink.py --control PATH [--seed N]

Needs root. Makes the namespaces zzlink-PID-server and zzlink-PID-client,
each with lo up and a TUN device, 10.77.0.1 in the server's and 10.77.0.2 in
the client's, point to point; prints "SERVER_NS CLIENT_NS SERVER_ADDRESS
CLIENT_ADDRESS" and forwards until SIGTERM or its parent's death, then
deletes both namespaces. Namespaces left by a forwarder that was killed are
deleted by the next one. Run a server with `ip netns exec zzlink-PID-server
...` and a client likewise in the client's.

Faults, through the control channel (control.py), "set KEY=VALUE ...", a key
left out keeping its value:

  loss=P        each packet, either way, is dropped with probability P (0..1),
                on its own
  delay_ms=D    every round trip takes D ms longer: each packet waits D/2 ms
                each way, in order
  rate_kbit=R   each direction carries R kbit/s (0: unbounded); a packet
                waits its turn in a queue of QUEUE packets, and is dropped
                when that is full, as at a router
  blackhole=1   every packet is dropped, also those still queued (the link is
                gone); blackhole=0 brings it back
  seed=N        the losses' random sequence starts anew from N, so that a
                test's run repeats itself as far as TCP's timers let it

Losses are on their own each way, so at loss=0.3 a round trip gets through
only 49% of the time, and TCP's retransmission timer, doubling at every loss,
gives transfers a long tail: a test bounds them generously.

"status" answers the faults and {"forwarded", "dropped", "queued"}, packets
counted over both directions.
"""

import argparse
import collections
import ctypes
import fcntl
import os
import random
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import time

from control import Control

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
PR_SET_PDEATHSIG = 1
QUEUE = 1000
SERVER_ADDRESS = "10.77.0.1"
CLIENT_ADDRESS = "10.77.0.2"
NAME = re.compile(r"zzlink-(\d+)-(server|client)$")


def ip_tool():
    return shutil.which("ip") or next((p for p in ("/usr/sbin/ip", "/sbin/ip") if os.path.exists(p)), "ip")


def ip(*args):
    result = subprocess.run([ip_tool(), *args], capture_output=True, text=True, timeout=30)
    if result.returncode != 0:
        raise RuntimeError(f"ip {' '.join(args)}: {result.stderr.strip()}")


def delete_stale():
    """Deletes the namespaces of forwarders that no longer run."""
    try:
        names = os.listdir("/run/netns")
    except FileNotFoundError:
        return
    for name in names:
        match = NAME.match(name)
        if not match:
            continue
        try:
            os.kill(int(match.group(1)), 0)
        except ProcessLookupError:
            subprocess.run([ip_tool(), "netns", "del", name], capture_output=True, timeout=30)
        except PermissionError:
            pass


def open_tun(device):
    """A TUN device that lives as long as this descriptor: the kernel removes
    it when the forwarder ends, however it ends."""
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK | os.O_CLOEXEC)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH22x", device.encode(), IFF_TUN | IFF_NO_PI))
    return fd


class Link:
    def __init__(self, seed):
        pid = os.getpid()
        self.namespaces = [f"zzlink-{pid}-server", f"zzlink-{pid}-client"]
        self.made = []
        self.fds = []
        self.random = random.Random(seed)
        self.loss = 0.0
        self.delay = 0.0
        self.rate = 0
        self.blackhole = False
        self.forwarded = self.dropped = 0
        # Per direction: packets waiting as (due time, bytes), and when the
        # direction's bandwidth is next free.
        self.queues = [collections.deque(), collections.deque()]
        self.busy_until = [0.0, 0.0]

    def build(self):
        pid = os.getpid()
        for namespace, device, local, peer in (
                (self.namespaces[0], f"zzl{pid}s", SERVER_ADDRESS, CLIENT_ADDRESS),
                (self.namespaces[1], f"zzl{pid}c", CLIENT_ADDRESS, SERVER_ADDRESS)):
            ip("netns", "add", namespace)
            self.made.append(namespace)
            # Made here and moved: the descriptor stays attached to it.
            self.fds.append(open_tun(device))
            ip("link", "set", device, "netns", namespace)
            ip("-n", namespace, "link", "set", "lo", "up")
            # No IPv6 link-local address, so no router solicitations and
            # MLD reports cross the link and blur its counts.
            ip("-n", namespace, "link", "set", device, "addrgenmode", "none")
            ip("-n", namespace, "addr", "add", local, "peer", peer, "dev", device)
            ip("-n", namespace, "link", "set", device, "up")

    def tear_down(self):
        for fd in self.fds:
            os.close(fd)
        for namespace in self.made:
            subprocess.run([ip_tool(), "netns", "del", namespace], capture_output=True, timeout=30)

    # The control channel.

    def handle(self, command, args):
        if command == "set":
            for key in args:
                if key not in ("loss", "delay_ms", "rate_kbit", "blackhole", "seed"):
                    raise ValueError(f"unknown key {key}")
            loss = float(args.get("loss", self.loss))
            if not 0 <= loss <= 1:
                raise ValueError("loss is a share, 0 to 1")
            self.loss = loss
            if "seed" in args:
                self.random.seed(int(args["seed"]))
            self.delay = float(args.get("delay_ms", self.delay * 1000)) / 1000
            self.rate = int(args.get("rate_kbit", self.rate))
            self.blackhole = args.get("blackhole", "1" if self.blackhole else "0") == "1"
            if self.blackhole:
                for queue in self.queues:
                    self.dropped += len(queue)
                    queue.clear()
        elif command != "status":
            raise ValueError(f"unknown command {command}")
        return {"loss": self.loss, "delay_ms": self.delay * 1000, "rate_kbit": self.rate,
                "blackhole": self.blackhole, "forwarded": self.forwarded, "dropped": self.dropped,
                "queued": sum(len(q) for q in self.queues)}

    # Forwarding. Direction 0 carries what the server's side sends.

    def take(self, direction, packet, now):
        queue = self.queues[direction]
        # Losses draw from the seeded sequence only while there are losses.
        lost = self.loss > 0 and self.random.random() < self.loss
        if self.blackhole or lost or len(queue) >= QUEUE:
            self.dropped += 1
            return
        leaves = now
        if self.rate:
            leaves = max(now, self.busy_until[direction]) + len(packet) * 8 / (self.rate * 1000)
            self.busy_until[direction] = leaves
        due = leaves + self.delay / 2
        # A delay made shorter does not overtake packets already waiting.
        if queue:
            due = max(due, queue[-1][0])
        queue.append((due, packet))

    def release(self, now):
        for direction, queue in enumerate(self.queues):
            out = self.fds[1 - direction]
            while queue and queue[0][0] <= now:
                try:
                    os.write(out, queue.popleft()[1])
                    self.forwarded += 1
                except OSError:
                    self.dropped += 1

    def run(self, control):
        while True:
            now = time.monotonic()
            self.release(now)
            waiting = [q[0][0] for q in self.queues if q]
            timeout = max(0.0, min(waiting) - now) if waiting else None
            ready, _, _ = select.select([*self.fds, control], [], [], timeout)
            now = time.monotonic()
            for fd in ready:
                if fd is control:
                    control.serve(self.handle)
                    continue
                direction = self.fds.index(fd)
                while True:
                    try:
                        packet = os.read(fd, 65536)
                    except (BlockingIOError, InterruptedError):
                        break
                    self.take(direction, packet, now)


def main():
    parser = argparse.ArgumentParser(description="Lossy, slow link between two network namespaces")
    parser.add_argument("--control", required=True, help="Unix socket path for commands")
    parser.add_argument("--seed", type=int, help="seed for the losses, for a run that repeats")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("tunlink.py needs root for network namespaces and TUN devices (CI runs the tests as root)")
    if not os.path.exists("/dev/net/tun"):
        sys.exit("tunlink.py needs /dev/net/tun")
    # The namespaces go with the test: ended by its death too, not killed.
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    delete_stale()
    link = Link(args.seed)
    control = Control(args.control)
    try:
        link.build()
        print(*link.namespaces, SERVER_ADDRESS, CLIENT_ADDRESS, flush=True)
        link.run(control)
    finally:
        control.close()
        link.tear_down()


if __name__ == "__main__":
    main()
