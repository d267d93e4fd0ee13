"""The control channel the fault tools (relay.py, tunlink.py, slowdns.py)
share: a Unix stream socket at a path the test names. A test connects, writes
one line, "set KEY=VALUE ..." or "status", and reads one line of JSON back,
after which the tool closes the connection. A path, unlike a port, reaches the
tool from any network namespace. The tool has applied a "set" before it
answers, so the fault is in effect when the test's call returns."""

import json
import os
import socket


class Control:
    def __init__(self, path):
        if os.path.exists(path):
            os.unlink(path)
        self.path = path
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.bind(path)
        self.sock.listen(8)

    def fileno(self):
        return self.sock.fileno()

    def serve(self, handle):
        """Answers one waiting test: handle(command, {key: value}) returns
        the reply's fields, or raises ValueError with what was wrong."""
        conn, _ = self.sock.accept()
        with conn:
            # The test writes its line as soon as it has connected.
            conn.settimeout(5)
            line = b""
            try:
                while not line.endswith(b"\n") and len(line) < 4096:
                    piece = conn.recv(4096)
                    if not piece:
                        break
                    line += piece
                words = line.decode().split()
                if not words:
                    raise ValueError("empty command")
                args = {}
                for word in words[1:]:
                    key, sep, value = word.partition("=")
                    if not sep:
                        raise ValueError(f"not KEY=VALUE: {word}")
                    args[key] = value
                reply = handle(words[0], args)
            except (ValueError, KeyError) as e:
                reply = {"error": str(e)}
            except OSError:
                return
            try:
                conn.sendall((json.dumps(reply) + "\n").encode())
            except OSError:
                pass

    def close(self):
        self.sock.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass
