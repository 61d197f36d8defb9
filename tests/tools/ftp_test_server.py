#!/usr/bin/python3
"""FTP server for the shadow-copy export tests (pyftpdlib), on 127.0.0.1 only.

Same command line and port file as tests/tools/https_test_server.py:
  --state DIR   port file, test CA and server certificate, commands.jsonl
  --root DIR    the served folder (writable)
  --user U:P    a login (otherwise anonymous users may write)
  --tls         explicit TLS offered (certificate from the test CA)
  --require-tls TLS required before the login and for data
  --read-limit  bytes per second accepted on plain data connections (0: no limit)
  --silent      accept connections, greet, and never answer a command

Every command is recorded in DIR/commands.jsonl before it is handled:
{"cmd": "USER", "tls": false}; arguments are not recorded.
"""

import argparse
import json
import logging
import os
import signal
import socket
import sys
import threading
import warnings

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import https_test_server  # noqa: E402

from OpenSSL import SSL  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler, ThrottledDTPHandler  # noqa: E402
from pyftpdlib.log import config_logging  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402


def write_port(state, port):
    port_file = os.path.join(state, "port")
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.replace(port_file + ".tmp", port_file)


def serve_silent(state):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    write_port(state, listener.getsockname()[1])
    held = []
    while True:
        conn, _ = listener.accept()
        conn.sendall(b"220 ready\r\n")
        held.append(conn)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--user")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--require-tls", action="store_true")
    parser.add_argument("--read-limit", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))

    if args.silent:
        serve_silent(args.state)
        return

    authorizer = DummyAuthorizer()
    if args.user:
        name, password = args.user.split(":", 1)
        authorizer.add_user(name, password, args.root, perm="elradfmwMT")
    else:
        warnings.simplefilter("ignore", RuntimeWarning)  # anonymous writes are the point here
        authorizer.add_anonymous(args.root, perm="elradfmwMT")

    base = TLS_FTPHandler if args.tls else FTPHandler
    record = os.path.join(args.state, "commands.jsonl")
    lock = threading.Lock()

    class Handler(base):
        def pre_process_command(self, line, cmd, arg):
            with lock, open(record, "a") as f:
                f.write(json.dumps({"cmd": cmd, "tls": bool(getattr(self, "_ssl_established", False))}) + "\n")
            return super().pre_process_command(line, cmd, arg)

    Handler.authorizer = authorizer
    Handler.auth_failed_timeout = 0
    Handler.passive_ports = None
    if args.tls:
        _, cert, key = https_test_server.make_test_ca(args.state)
        Handler.certfile = cert
        Handler.keyfile = key
        # libcurl resumes the control connection's TLS session on the data
        # connection, which OpenSSL refuses without a session id context.
        context = SSL.Context(SSL.TLS_SERVER_METHOD)
        context.use_certificate_chain_file(cert)
        context.use_privatekey_file(key)
        context.set_options(SSL.OP_NO_SSLv2 | SSL.OP_NO_SSLv3)
        context.set_session_id(b"kvx-ftp-test")
        Handler.ssl_context = context

        # libcurl starts the data connection's handshake before it sends the
        # transfer command; pyftpdlib would take that early input for a
        # closed connection.
        class TlsDtp(TLS_DTPHandler):
            def readable(self):
                return self._ssl_accepting or super().readable()

        Handler.dtp_handler = TlsDtp
        Handler.tls_control_required = args.require_tls
        Handler.tls_data_required = args.require_tls
    if args.read_limit:
        # Plain FTP only: a slow upload for the stop tests.
        class Dtp(ThrottledDTPHandler):
            read_limit = args.read_limit

        Handler.dtp_handler = Dtp

    config_logging(level=logging.ERROR)
    server = FTPServer(("127.0.0.1", 0), Handler)
    write_port(args.state, server.address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
