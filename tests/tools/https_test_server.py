#!/usr/bin/python3
"""Small HTTPS server on 127.0.0.1 for tests, with a test CA of its own.

Run:  https_test_server.py --state DIR [--root DOCROOT] [--plain]

On start it makes (once per DIR) a test CA and a server certificate for
127.0.0.1/localhost with the openssl command, listens on a free port and
writes that port to DIR/port (written atomically, so its presence means the
server accepts connections). Clients trust DIR/ca.pem. It stops on SIGTERM.
With --plain it serves the same routes over plain HTTP (no TLS).

Routes (GET and HEAD):
  /files/<path>              the file DOCROOT/<path>, 404 when missing
  /status/<code>             that status with a one-line text body
  /redirect/<code>?to=<url>  that 3xx status with "Location: <url>"
  /truncate/<n>/<path>       the first n bytes of DOCROOT/<path>, announced
                             with the whole file's Content-Length, then the
                             connection closes (a truncated body)
  /slow/<ms>/<path>          DOCROOT/<path> after a pause of ms milliseconds
  /unsized/<path>            DOCROOT/<path> without a Content-Length, in
                             parts of 16 KiB; the connection closes at its end

Other tests import this module: make_test_ca(), make_server_context() and
serve() take any BaseHTTPRequestHandler subclass.
"""

import argparse
import http.server
import os
import signal
import ssl
import subprocess
import sys
import time
import urllib.parse

OPENSSL = "/usr/bin/openssl"


def _run(*args):
    subprocess.run([OPENSSL, *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_test_ca(state_dir):
    """Creates ca.pem/ca.key and server.pem/server.key in state_dir once.

    Returns the paths (ca_cert, server_cert, server_key)."""
    ca_cert = os.path.join(state_dir, "ca.pem")
    ca_key = os.path.join(state_dir, "ca.key")
    cert = os.path.join(state_dir, "server.pem")
    key = os.path.join(state_dir, "server.key")
    if all(os.path.exists(p) for p in (ca_cert, cert, key)):
        return ca_cert, cert, key
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    _run("req", "-x509", *ec, "-keyout", ca_key, "-out", ca_cert, "-days", "3",
         "-subj", "/CN=Kvx Test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    csr = os.path.join(state_dir, "server.csr")
    _run("req", "-new", *ec, "-keyout", key, "-out", csr, "-subj", "/CN=127.0.0.1")
    ext = os.path.join(state_dir, "server.ext")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n"
                "extendedKeyUsage=serverAuth\n"
                "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
    _run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
         "-out", cert, "-days", "3", "-extfile", ext)
    return ca_cert, cert, key


def make_server_context(cert, key, client_ca=None):
    """TLS context of the server; with client_ca, a client certificate is required."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(client_ca)
    return context


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Refused handshakes and dropped connections are what some tests make.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def serve(handler_class, state_dir, context):
    """Serves on 127.0.0.1 (free port) until SIGTERM; announces the port in state_dir/port.

    A context of None serves plain HTTP."""
    server = _Server(("127.0.0.1", 0), handler_class)
    # The handshake runs in the handler thread, so one bad client blocks nothing.
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    port_file = os.path.join(state_dir, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".tmp", port_file)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    finally:
        server.server_close()


class FileHandler(http.server.BaseHTTPRequestHandler):
    """The routes listed at the top of this file."""

    root = "."

    def log_message(self, fmt, *args):
        pass

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.lstrip("/").split("/", 1)
        route, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if route == "files":
            self._send_file(rest, None)
        elif route == "status" and rest.isdigit():
            self._send_text(int(rest), "status %s\n" % rest)
        elif route == "redirect" and rest.isdigit():
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.send_response(int(rest))
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif route == "truncate" and "/" in rest and rest.split("/", 1)[0].isdigit():
            count, name = rest.split("/", 1)
            self._send_file(name, int(count))
        elif route == "unsized":
            self._send_file(rest, None, sized=False)
        elif route == "slow" and "/" in rest and rest.split("/", 1)[0].isdigit():
            pause, name = rest.split("/", 1)
            time.sleep(int(pause) / 1000.0)
            self._send_file(name, None)
        else:
            self._send_text(404, "not found\n")

    def _send_text(self, code, text):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _send_file(self, name, limit, sized=True):
        root = os.path.realpath(self.root)
        path = os.path.realpath(os.path.join(root, urllib.parse.unquote(name)))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            self._send_text(404, "not found\n")
            return
        with open(path, "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if sized:
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command == "HEAD":
            return
        if not sized:
            # The body ends where the connection does.
            self.close_connection = True
            for at in range(0, len(data), 16384):
                self.wfile.write(data[at:at + 16384])
            return
        self.wfile.write(data if limit is None else data[:limit])
        if limit is not None:
            self.close_connection = True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True, help="folder for the CA, the certificates and the port file")
    parser.add_argument("--root", default=".", help="folder served under /files/ and /truncate/")
    parser.add_argument("--plain", action="store_true", help="plain HTTP instead of HTTPS")
    args = parser.parse_args()
    _, cert, key = make_test_ca(args.state)
    FileHandler.root = args.root
    serve(FileHandler, args.state, None if args.plain else make_server_context(cert, key))


if __name__ == "__main__":
    main()
