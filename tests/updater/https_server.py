#!/usr/bin/env python3
"""A small HTTPS server for the updater tests and benchmark.

Usage: https_server.py CERT KEY ROOT

Listens on 127.0.0.1 on a free port and prints "PORT <n>" on its first line
of standard output. Each GET looks its path up in ROOT/routes.json (read on
every request, so a test can change it between requests); a path without a
route answers 404. A route is an object with these optional members:

  status          answer status (200)
  headers         extra response headers, an object of name to value
  file            name of a file in ROOT that is the body
  body            the body as text (when there is no file)
  length          Content-Length to declare (the body's length)
  delay_headers   seconds to wait before answering at all
  chunk           bytes per write (65536)
  chunk_delay     seconds to wait after each write
  stall_after     stop sending after this many body bytes and keep the
                  connection open for 60 seconds

Every request line and its headers are appended to ROOT/requests.log as one
JSON object per line: {"path": ..., "headers": {...}}.
"""

import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        root = self.server.root
        with self.server.log_lock:
            with open(os.path.join(root, "requests.log"), "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()}})
                          + "\n")
        try:
            with open(os.path.join(root, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        time.sleep(route.get("delay_headers", 0))
        if "file" in route:
            with open(os.path.join(root, route["file"]), "rb") as f:
                body = f.read()
        else:
            body = route.get("body", "").encode()
        self.send_response(route.get("status", 200))
        for name, value in route.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(route.get("length", len(body))))
        self.end_headers()
        chunk = route.get("chunk", 65536)
        stall_after = route.get("stall_after")
        sent = 0
        view = memoryview(body)
        while sent < len(body):
            if stall_after is not None and sent >= stall_after:
                self.wfile.flush()
                time.sleep(60)
                return
            end = min(len(body), sent + chunk)
            if stall_after is not None:
                end = min(end, stall_after)
            self.wfile.write(view[sent:end])
            self.wfile.flush()
            sent = end
            time.sleep(route.get("chunk_delay", 0))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse the certificate or hang up are part of the tests.
        pass


def main():
    cert, key, root = sys.argv[1:4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.root = root
    server.log_lock = threading.Lock()
    # The handshake runs in each connection's own thread, so a client that
    # refuses the certificate never holds up the others.
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    print("PORT", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
