#!/usr/bin/env python3
"""A loopback HTTP proxy for tests that records what it carries, one line per request:
"CONNECT host:port" for a tunnel, "GET http://host:port/path" for a request in absolute form.

--mode forward (default) carries both; --mode refuse closes every connection at once;
--mode hang accepts and never answers. Prints "PORT <n>" when it listens; stops when standard
input closes (or on SIGTERM). Usable as a module too: `Proxy(mode, log).start()`."""

import argparse
import select
import socket
import sys
import threading


class Proxy:
    def __init__(self, mode="forward", log=None, host="127.0.0.1"):
        self.mode = mode
        self.log = log
        self.lines = []
        self._lock = threading.Lock()
        self._held = []
        self.server = socket.create_server((host, 0))
        self.port = self.server.getsockname()[1]

    def start(self):
        threading.Thread(target=self._accept, daemon=True).start()
        return self

    def stop(self):
        self.server.close()
        for held in self._held:
            held.close()

    def carried(self):
        with self._lock:
            return list(self.lines)

    def _record(self, line):
        with self._lock:
            self.lines.append(line)
            if self.log:
                with open(self.log, "a") as out:
                    out.write(line + "\n")

    def _accept(self):
        while True:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            if self.mode == "refuse":
                client.close()
            elif self.mode == "hang":
                self._held.append(client)
            else:
                threading.Thread(target=self._serve, args=(client,), daemon=True).start()

    def _serve(self, client):
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = client.recv(65536)
                if not chunk:
                    return
                head += chunk
            header, rest = head.split(b"\r\n\r\n", 1)
            request_line = header.split(b"\r\n", 1)[0].decode("latin-1")
            method, target, version = request_line.split(" ", 2)
            self._record(f"{method} {target}")
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)), timeout=10)
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rest:
                    upstream.sendall(rest)
                self._pipe(client, upstream)
                return
            # Absolute form: forward as origin form, one request per connection.
            address = target.split("://", 1)[1]
            authority, _, path = address.partition("/")
            host, _, port = authority.partition(":")
            upstream = socket.create_connection((host, int(port or 80)), timeout=10)
            lines = header.split(b"\r\n")[1:]
            lines = [line for line in lines if not line.lower().startswith((b"proxy-", b"connection:"))]
            upstream.sendall(f"{method} /{path} {version}\r\n".encode("latin-1") + b"\r\n".join(lines) +
                             b"\r\nConnection: close\r\n\r\n" + rest)
            self._pipe(client, upstream)
        except (OSError, ValueError):
            pass
        finally:
            client.close()

    @staticmethod
    def _pipe(a, b):
        a.settimeout(None)
        b.settimeout(None)
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 30)
                if not ready:
                    return
                for side in ready:
                    data = side.recv(65536)
                    if not data:
                        return
                    (b if side is a else a).sendall(data)
        finally:
            b.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["forward", "refuse", "hang"], default="forward")
    parser.add_argument("--log")
    args = parser.parse_args()
    proxy = Proxy(args.mode, args.log).start()
    print(f"PORT {proxy.port}", flush=True)
    sys.stdin.read()
    proxy.stop()


if __name__ == "__main__":
    main()
