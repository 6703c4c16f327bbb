#!/usr/bin/env python3
"""A small HTTPS (or plain HTTP) file server on 127.0.0.1 for tests.

Serves ROOT/<path> for GET /<path>. A file ROOT/<path>.meta.json may shape the answer:
  {"status": 204, "headers": {"X": "y"}, "no_length": true, "content_length": 4000000000,
   "endless": true}
"no_length" leaves out Content-Length and ends the body by closing the connection.
"content_length" announces that length whatever the file holds, then closes after the file.
"endless" sends zero bytes after the file until the client goes away.
A path with neither file nor meta answers 404 with an empty body.
Each request is appended to --log as one JSON line: {"path": ..., "headers": {...}}.
Prints "PORT <n>" on standard output once it listens (port 0 picks a free port), and runs
until killed or until its standard input closes.
"""
import argparse
import json
import os
import socketserver
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls_context = None

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, on the connection's own thread, so a client that
        # refuses the certificate does not hold up or disturb the listener.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            super().finish_request(request, client_address)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        pass


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."
    log_path = None
    log_lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        path = self.path.split("?", 1)[0].lstrip("/")
        if self.log_path:
            with self.log_lock, open(self.log_path, "a") as log:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
        file = os.path.join(self.root, path)
        meta = {}
        if os.path.isfile(file + ".meta.json"):
            with open(file + ".meta.json") as f:
                meta = json.load(f)
        exists = os.path.isfile(file)
        status = meta.get("status", 200 if exists else 404)
        size = os.path.getsize(file) if exists else 0
        no_length = meta.get("no_length", False)
        announced = meta.get("content_length")
        self.send_response(status)
        for name, value in meta.get("headers", {}).items():
            self.send_header(name, value)
        if no_length:
            self.send_header("Connection", "close")
            self.close_connection = True
        elif status != 204 and status != 304:
            self.send_header("Content-Length", str(size if announced is None else announced))
        if announced is not None:
            self.close_connection = True
        self.end_headers()
        if exists and status != 204:
            with open(file, "rb") as f:
                while True:
                    block = f.read(1 << 20)
                    if not block:
                        break
                    self.wfile.write(block)
        if meta.get("endless", False):
            self.close_connection = True
            zeros = bytes(1 << 16)
            while True:
                self.wfile.write(zeros)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--log")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Handler.root = args.root
    Handler.log_path = args.log
    server = Server(("127.0.0.1", args.port), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.tls_context = context
    print("PORT", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    # Ends with its parent: a test that dies leaves no server behind.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
