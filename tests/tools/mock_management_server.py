#!/usr/bin/python3
"""Scripted mock of the management server and its console, for tests.

Run:  mock_management_server.py --state DIR [--client-cert none|optional|required]

HTTPS on 127.0.0.1 (free port written to DIR/port) with the test CA of
https_test_server.py (DIR/ca.pem). It also makes, once per DIR, a client
certificate signed by that CA: DIR/client_bundle.pem holds the certificate and
its private key enciphered with the pass phrase in DIR/client.pass, and
DIR/client_bundle.b64 is that file in base64, as a "Register" reply carries it.

Every request (any method, any path) is answered from the rules of
DIR/script.json, read again for each request, and recorded first, one JSON
line per request, in DIR/requests.jsonl. See tests/tools/README.md.
"""

import argparse
import base64
import hashlib
import json
import os
import re
import socket
import ssl
import struct
import subprocess
import sys
import threading
import time
import http.server
import xml.etree.ElementTree
import xml.sax.saxutils

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import https_test_server  # noqa: E402

OPENSSL = "/usr/bin/openssl"
SOAP_ENV = "http://www.w3.org/2003/05/soap-envelope"
CLIENT_PASS = "client-pass-1234"


def make_client_bundle(state_dir):
    """Client certificate + enciphered key signed by the test CA (once)."""
    bundle = os.path.join(state_dir, "client_bundle.pem")
    b64 = os.path.join(state_dir, "client_bundle.b64")
    passfile = os.path.join(state_dir, "client.pass")
    if all(os.path.exists(p) for p in (bundle, b64, passfile)):
        return
    ca_cert = os.path.join(state_dir, "ca.pem")
    ca_key = os.path.join(state_dir, "ca.key")
    key = os.path.join(state_dir, "client.key")
    csr = os.path.join(state_dir, "client.csr")
    cert = os.path.join(state_dir, "client.pem")
    ext = os.path.join(state_dir, "client.ext")
    run = lambda *a: subprocess.run([OPENSSL, *a], check=True, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.PIPE)
    run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", key, "-out", csr, "-subj", "/CN=kvx-test-agent")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\n"
                "keyUsage=critical,digitalSignature\n"
                "extendedKeyUsage=clientAuth\n")
    run("x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "3", "-extfile", ext)
    enc_key = os.path.join(state_dir, "client.enc.key")
    run("pkey", "-in", key, "-aes256", "-passout", "pass:" + CLIENT_PASS, "-out", enc_key)
    with open(cert, "rb") as f:
        data = f.read()
    with open(enc_key, "rb") as f:
        data += f.read()
    with open(bundle + ".tmp", "wb") as f:
        f.write(data)
    with open(b64 + ".tmp", "w") as f:
        f.write(base64.b64encode(data).decode())
    with open(passfile + ".tmp", "w") as f:
        f.write(CLIENT_PASS)
    for p in (bundle, b64, passfile):
        os.replace(p + ".tmp", p)


def soap_value(value):
    """Text, or nested items: a dict is a map, a list a list of entries."""
    if isinstance(value, dict):
        return "".join("<item><key>%s</key><value>%s</value></item>"
                       % (xml.sax.saxutils.escape(str(k)), soap_value(v)) for k, v in value.items())
    if isinstance(value, list):
        return "".join("<item>%s</item>" % soap_value(v) for v in value)
    if value is None:
        return ""
    if isinstance(value, bool):
        return "true" if value else "false"
    return xml.sax.saxutils.escape(str(value))


def soap_envelope(method, items):
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<env:Envelope xmlns:env="%s" xmlns:ns1="urn:kvx">'
            '<env:Body><ns1:%sResponse><return>%s</return></ns1:%sResponse></env:Body>'
            '</env:Envelope>' % (SOAP_ENV, method, soap_value(items), method))


# The configuration sections of a Ping reply: the item, the item of its hash,
# and the element of the Ping request that carries the hash the agent holds.
PING_SECTIONS = (
    ("ContentFilteringResponse", "ContentFilteringHashPolicies", "cf_hash"),
    ("SettingsResponse", "SettingsHash", "sie_hash_settings"),
    ("RightsResponse", "RightsHash", "sie_hash_rights"),
    ("QLogListResponse", "QLogListHash", "sie_hash_qlogs_list"),
    ("WhiteListResponse", "WhiteListHash", "hash_wlist"),
    ("NetworkShareWhitelistResponse", "NetworkShareWhitelistHash", "hash_network_share_whitelist"),
    ("DataRestResponse", "DataRestHashPolicies", "sdr_hash"),
    ("DataRestObjectsResponse", "DataRestHashObjects", "sdr_obj_hash"),
)


def held_hashes(body):
    """The hashes a Ping request reports, by element name; {} for a body
    that is not XML."""
    try:
        root = xml.etree.ElementTree.fromstring(body)
    except xml.etree.ElementTree.ParseError:
        return {}
    names = {request for _, _, request in PING_SECTIONS}
    return {element.tag.rsplit("}", 1)[-1]: element.text or ""
            for element in root.iter() if element.tag.rsplit("}", 1)[-1] in names}


def unchanged_sections_left_out(items, held):
    """The Ping reply items without the sections the agent holds already:
    a section and its hash go when the agent's hash is not empty and equals
    the section's. A section without a hash item is always sent."""
    if not isinstance(items, dict):
        return items
    out = dict(items)
    for section, hash_item, request in PING_SECTIONS:
        if hash_item not in out:
            continue
        sent = held.get(request, "")
        if sent and sent == str(out[hash_item]):
            out.pop(hash_item)
            out.pop(section, None)
    return out


def soap_method_of(body):
    """Local name of the first element inside the SOAP body, or ""."""
    m = re.search(rb"<(?:[\w.-]+:)?Body\b[^>]*>\s*<(?:[\w.-]+:)?([\w.-]+)", body)
    return m.group(1).decode("ascii", "replace") if m else ""


class State:
    lock = threading.Lock()
    state_dir = "."
    script_digest = None
    used = {}
    substitutions = {}


def load_rules():
    path = os.path.join(State.state_dir, "script.json")
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        raw = b'{"rules": []}'
    digest = hashlib.sha256(raw).hexdigest()
    if digest != State.script_digest:
        State.script_digest = digest
        State.used = {}
    return json.loads(raw.decode()).get("rules", [])


def substitute(value):
    if isinstance(value, str):
        for k, v in State.substitutions.items():
            value = value.replace(k, v)
        return value
    if isinstance(value, dict):
        return {substitute(k): substitute(v) for k, v in value.items()}
    if isinstance(value, list):
        return [substitute(v) for v in value]
    return value


class MockHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # Headers and body leave in separate writes: without this, Nagle and
        # the client's delayed ACK hold every reply back by tens of ms.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self._handle()

    def do_POST(self):
        self._handle()

    def do_PUT(self):
        self._handle()

    def _read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return data
                data += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _client_cert_name(self):
        try:
            cert = self.connection.getpeercert()
        except (ValueError, OSError):
            cert = None
        if not cert:
            return ""
        for rdn in cert.get("subject", ()):
            for key, value in rdn:
                if key == "commonName":
                    return value
        return "?"

    def _handle(self):
        body = self._read_body()
        path = self.path.split("?", 1)[0]
        self.request_path = path
        soap_method = soap_method_of(body)
        client_cert = self._client_cert_name()
        with State.lock:
            record = {
                "method": self.command,
                "path": path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
                "soap_method": soap_method,
                "client_cert": client_cert,
            }
            with open(os.path.join(State.state_dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
                f.flush()
                os.fsync(f.fileno())
            reply = None
            for index, rule in enumerate(load_rules()):
                if "path" in rule and rule["path"] != path:
                    continue
                if "soap_method" in rule and rule["soap_method"] != soap_method:
                    continue
                if "client_cert" in rule and bool(rule["client_cert"]) != bool(client_cert):
                    continue
                times = rule.get("times")
                if times is not None and State.used.get(index, 0) >= times:
                    continue
                State.used[index] = State.used.get(index, 0) + 1
                reply = substitute(rule.get("reply", {}))
                break
        if reply is None:
            reply = {"status": 404, "content_type": "text/plain", "body": "no rule for %s\n" % path}
        elif soap_method == "Ping" and "soap" in reply and not reply.get("every_ping"):
            # As a server does: only the sections whose hash differs from the agent's.
            soap = dict(reply["soap"])
            soap["items"] = unchanged_sections_left_out(soap.get("items", {}), held_hashes(body))
            reply = dict(reply, soap=soap)
        self._send(reply)

    def _send(self, reply):
        action = reply.get("action")
        if action == "close":
            # Clean TLS shutdown before any byte of a reply: an empty reply.
            self.close_connection = True
            try:
                self.connection.unwrap()
            except (OSError, ValueError):
                pass
            return
        if action == "reset":
            self.close_connection = True
            # Abortive close: the client reads a connection reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
            return
        if action == "hang":
            # The request was read; no answer comes until the client leaves.
            self.close_connection = True
            try:
                while self.connection.recv(1):
                    pass
            except (OSError, ValueError):
                pass
            return
        if "delay" in reply:
            time.sleep(float(reply["delay"]))
        if "stream" in reply:
            self._stream(reply)
            return
        content_type = reply.get("content_type")
        if "soap" in reply:
            soap = reply["soap"]
            data = soap_envelope(soap.get("method", ""), soap.get("items", {})).encode()
            content_type = content_type if content_type is not None else "application/soap+xml; charset=utf-8"
        elif "json" in reply:
            data = json.dumps(reply["json"]).encode()
            content_type = content_type if content_type is not None else "application/json"
        elif "body_b64" in reply:
            data = base64.b64decode(reply["body_b64"])
        else:
            data = reply.get("body", "").encode()
        self.send_response(int(reply.get("status", 200)))
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in reply.get("headers", {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        self.wfile.flush()

    def _stream(self, reply):
        """A body of stream.size bytes made while it is sent, never held whole.

        How it ended is recorded in STATE/streams.jsonl."""
        stream = reply["stream"]
        size = int(stream["size"])
        chunked = bool(stream.get("chunked", True))
        block = (stream.get("fill", "<item>x</item>").encode() * 8192)[:65536]
        content_type = reply.get("content_type", "application/soap+xml; charset=utf-8")
        self.close_connection = True
        sent = 0
        complete = False
        try:
            self.send_response(int(reply.get("status", 200)))
            if content_type:
                self.send_header("Content-Type", content_type)
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(size))
            self.end_headers()
            left = size
            while left > 0:
                part = block[:min(left, len(block))]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
                left -= len(part)
                sent += len(part)
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
            complete = True
        except (OSError, ValueError):
            pass  # the client stopped reading
        with State.lock:
            with open(os.path.join(State.state_dir, "streams.jsonl"), "a") as f:
                f.write(json.dumps({"path": self.request_path, "size": size, "sent": sent,
                                    "complete": complete}) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--state", required=True)
    parser.add_argument("--root", default=".", help="accepted for the fixture's command line; unused")
    parser.add_argument("--client-cert", choices=("none", "optional", "required"), default="optional")
    args = parser.parse_args()
    State.state_dir = args.state
    ca_cert, cert, key = https_test_server.make_test_ca(args.state)
    make_client_bundle(args.state)
    with open(os.path.join(args.state, "client_bundle.b64")) as f:
        State.substitutions["@client_cert_b64@"] = f.read().strip()
    State.substitutions["@client_cert_pass@"] = CLIENT_PASS
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    if args.client_cert != "none":
        context.verify_mode = ssl.CERT_REQUIRED if args.client_cert == "required" else ssl.CERT_OPTIONAL
        context.load_verify_locations(ca_cert)
    https_test_server.serve(MockHandler, args.state, context)


if __name__ == "__main__":
    main()
