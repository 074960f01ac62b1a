#!/usr/bin/env python3
"""A loopback HTTPS server for tests.

Usage: http_test_server.py CERT KEY ROUTES PORT_FILE REQUEST_LOG

ROUTES is a JSON object mapping a request path to its answer, re-read on every request so
a test can change answers while the server runs:
  {"status": 200, "headers": [["name", "value"]], "bodyFile": "...",
   "length": "auto" | "none" | <number>, "stallAfter": <bytes>, "silent": true,
   "trickleMs": <ms>, "endless": true}
"length" "auto" declares the body's real size, "none" declares nothing (the body then ends
when the connection closes), a number declares that size whatever is sent. With
"stallAfter" the server sends that many body bytes and then goes quiet; with "silent" it
sends nothing at all. "trickleMs" sends the body one byte at a time with that pause between
bytes; "endless" sends the body again and again until the client goes away.
Unknown paths get 404. Every request is appended to REQUEST_LOG as one JSON line.
"""
import json
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

cert, key, routes_path, port_file, log_path = sys.argv[1:6]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"  # one request per connection; a body may end at close

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(log_path, "a", encoding="utf-8") as log:
            entry = {"path": self.path, "cache-control": self.headers.get("cache-control")}
            log.write(json.dumps(entry) + "\n")
        with open(routes_path, encoding="utf-8") as f:
            route = json.load(f).get(self.path, {"status": 404})
        body = b""
        if "bodyFile" in route:
            with open(route["bodyFile"], "rb") as f:
                body = f.read()
        try:
            if route.get("silent"):
                time.sleep(120)
                return
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            length = route.get("length", "auto")
            if length == "auto":
                self.send_header("Content-Length", str(len(body)))
            elif length != "none":
                self.send_header("Content-Length", str(length))
            self.end_headers()
            stall = route.get("stallAfter")
            if stall is not None:
                self.wfile.write(body[:stall])
                self.wfile.flush()
                time.sleep(120)
                return
            trickle = route.get("trickleMs")
            while True:
                if trickle is not None:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        time.sleep(trickle / 1000)
                else:
                    self.wfile.write(body)
                if not route.get("endless") or not body:
                    break
        except OSError:  # the client went away (broken pipe, reset, TLS alert)
            pass


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped clients are part of the tests


def main():
    server = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    with open(port_file + ".tmp", "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
