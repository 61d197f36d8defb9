#!/usr/bin/python3
"""Small HTTP CONNECT proxy on 127.0.0.1 for tests.

Run:  connect_proxy.py --state DIR [--target PORT] [--auth USER:PASSWORD]
                       [--refuse CODE]

Listens on a free port written to DIR/port (atomically). Every CONNECT is
recorded first, one JSON line in DIR/connects.jsonl: {"target": "host:port",
"proxy_authorization": header or ""}. Then:
  --refuse CODE   answers CODE and closes (no tunnel);
  --auth U:P      answers 407 unless "Proxy-Authorization: Basic" carries U:P;
  otherwise it tunnels to 127.0.0.1:PORT of --target, or to the requested
  port on 127.0.0.1 when the request names 127.0.0.1 or localhost (any other
  host gets 403: the proxy never leaves the loopback interface).
Anything but CONNECT gets 405. It stops on SIGTERM.
"""

import argparse
import base64
import json
import os
import select
import signal
import socket
import socketserver
import sys
import threading

LOCK = threading.Lock()


class ProxyHandler(socketserver.StreamRequestHandler):
    options = None

    def _answer(self, code, text):
        self.wfile.write(("HTTP/1.1 %d %s\r\nContent-Length: 0\r\n\r\n" % (code, text)).encode())
        self.wfile.flush()

    def handle(self):
        # A 407 keeps the connection open: the client asks again on it.
        while self._handle_one():
            pass

    def _handle_one(self):
        line = self.rfile.readline(65536).decode("latin-1").strip()
        if not line:
            return False
        headers = {}
        while True:
            h = self.rfile.readline(65536).decode("latin-1")
            if h in ("\r\n", "\n", ""):
                break
            name, _, value = h.partition(":")
            headers[name.strip().lower()] = value.strip()
        parts = line.split()
        if len(parts) != 3 or parts[0] != "CONNECT":
            self._answer(405, "Method Not Allowed")
            return False
        target = parts[1]
        auth = headers.get("proxy-authorization", "")
        with LOCK:
            with open(os.path.join(self.options.state, "connects.jsonl"), "a") as f:
                f.write(json.dumps({"target": target, "proxy_authorization": auth}) + "\n")
        if self.options.refuse:
            self._answer(self.options.refuse, "Refused")
            return False
        if self.options.auth:
            expected = "Basic " + base64.b64encode(self.options.auth.encode()).decode()
            if auth != expected:
                self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"kvx\"\r\nContent-Length: 0\r\n\r\n")
                self.wfile.flush()
                return True
        host, _, port = target.rpartition(":")
        if self.options.target:
            port = self.options.target
        elif host not in ("127.0.0.1", "localhost"):
            self._answer(403, "Forbidden")
            return False
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
        except (OSError, ValueError):
            self._answer(502, "Bad Gateway")
            return False
        self._answer(200, "Connection established")
        self._pipe(self.connection, upstream)
        return False

    @staticmethod
    def _pipe(a, b):
        a.settimeout(None)
        b.settimeout(None)
        try:
            while True:
                ready, _, _ = select.select([a, b], [], [], 30)
                if not ready:
                    return
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)
        except OSError:
            pass
        finally:
            b.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--root", default=".", help="accepted for the fixture's command line; unused")
    parser.add_argument("--target", type=int, default=0)
    parser.add_argument("--auth", default="")
    parser.add_argument("--refuse", type=int, default=0)
    options = parser.parse_args()
    ProxyHandler.options = options
    server = Server(("127.0.0.1", 0), ProxyHandler)
    port_file = os.path.join(options.state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".tmp", port_file)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
