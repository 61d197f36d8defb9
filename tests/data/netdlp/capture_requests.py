#!/usr/bin/env python3
"""Captures multipart uploads as real clients send them, for the network-DLP
parser tests: a throw-away listener on 127.0.0.1 records each request's raw
bytes while curl -F, python3-requests and Python's email package send them.

Run from this folder: python3 capture_requests.py  (writes *.http)."""

import base64
import email.message
import email.mime.application
import email.mime.multipart
import email.mime.text
import os
import socket
import json
import subprocess
import tempfile
import threading

import requests

HERE = os.path.dirname(os.path.abspath(__file__))


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    return server


def receive_one(server, result):
    conn, _ = server.accept()
    data = b""
    conn.settimeout(5)
    while True:
        if b"\r\n\r\n" in data:
            head, _, body = data.partition(b"\r\n\r\n")
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            if len(body) >= length:
                break
        chunk = conn.recv(65536)
        if not chunk:
            break
        data += chunk
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    conn.close()
    result.append(data)


def capture(name, send):
    server = listen()
    port = server.getsockname()[1]
    result = []
    t = threading.Thread(target=receive_one, args=(server, result))
    t.start()
    send("http://127.0.0.1:%d/upload" % port)
    t.join()
    server.close()
    # The proxy forwards headers and body; the request line is not part of it.
    head, _, body = result[0].partition(b"\r\n\r\n")
    headers = b"\r\n".join(head.split(b"\r\n")[1:])
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(headers + b"\r\n\r\n" + body)


def curl_form(url):
    subprocess.run(["curl", "-s", "-o", "/dev/null", "-F", "comment=quarterly numbers",
                    "-F", "file=@" + os.path.join(HERE, "upload.txt") + ";type=text/plain",
                    "-F", "notes=@" + os.path.join(HERE, "notes.txt"), url], check=True)


def curl_login(url):
    subprocess.run(["curl", "-s", "-o", "/dev/null", "-F", "username=alice", "-F", "password=hunter2", url],
                   check=True)


def requests_form(url):
    with open(os.path.join(HERE, "upload.txt"), "rb") as f:
        requests.post(url, data={"title": "report"}, files={"document": ("upload.txt", f, "text/plain")})


def email_message(url):
    msg = email.mime.multipart.MIMEMultipart()
    msg["From"] = "alice@example.org"
    msg["To"] = "bob@example.org"
    msg["Subject"] = "numbers"
    msg.attach(email.mime.text.MIMEText("see the attachment"))
    with open(os.path.join(HERE, "upload.txt"), "rb") as f:
        part = email.mime.application.MIMEApplication(f.read(), Name="upload.txt")
    part["Content-Disposition"] = 'attachment; filename="upload.txt"'
    msg.attach(part)
    body = msg.as_bytes().replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    head, _, payload = body.partition(b"\r\n\r\n")
    requests.post(url, data=payload, headers={"Content-Type": msg["Content-Type"]})


def upload_text():
    with open(os.path.join(HERE, "upload.txt"), "rb") as f:
        return f.read()


def curl_post(url, content_type, data, extra=()):
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        subprocess.run(["curl", "-s", "-o", "/dev/null", "-H", "Content-Type: " + content_type, *extra,
                        "--data-binary", "@" + f.name, url], check=True)


def owa_create_item(url):
    # Outlook on the web's send: a SOAP CreateItem whose MimeContent is the
    # whole message; the envelope uses other prefixes than "t:" on purpose.
    msg = email.message.EmailMessage()
    msg["From"] = "alice@example.org"
    msg["To"] = "bob@example.org, carol@example.org"
    msg["Subject"] = "card for the booking"
    msg.set_content(upload_text().decode())
    mime = base64.b64encode(msg.as_bytes()).decode()
    envelope = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        'xmlns:m="http://schemas.microsoft.com/exchange/services/2006/messages" '
        'xmlns:x="http://schemas.microsoft.com/exchange/services/2006/types">'
        '<s:Body><m:CreateItem MessageDisposition="SendAndSaveCopy"><m:Items><x:Message>'
        '<x:MimeContent CharacterSet="UTF-8">' + mime + '</x:MimeContent>'
        '<x:ToRecipients><x:Mailbox><x:EmailAddress>bob@example.org</x:EmailAddress></x:Mailbox>'
        '<x:Mailbox><x:EmailAddress>carol@example.org</x:EmailAddress></x:Mailbox></x:ToRecipients>'
        '<x:From><x:Mailbox><x:EmailAddress>alice@example.org</x:EmailAddress></x:Mailbox></x:From>'
        '</x:Message></m:Items></m:CreateItem></s:Body></s:Envelope>')
    curl_post(url, "text/xml; charset=utf-8", envelope.encode(), ("-A", "Microsoft Outlook 16.0"))


def json_mail(url):
    message = {"Message": {
        "Subject": "booking",
        "Body": {"ContentType": "Text", "Content": "see the attachment"},
        "From": {"EmailAddress": {"Address": "alice@example.org"}},
        "ToRecipients": [{"EmailAddress": {"Address": "bob@example.org"}},
                         {"EmailAddress": {"Address": "carol@example.org"}}],
        "Attachments": [{"@odata.type": "#Microsoft.OutlookServices.FileAttachment", "Name": "upload.txt",
                         "ContentBytes": base64.encodebytes(upload_text()).decode().replace("\n", "\r\n")}],
    }, "SaveToSentItems": True}
    curl_post(url, "application/json", json.dumps(message).encode())


def json_event(url):
    event = {"Subject": "planning", "Body": {"ContentType": "Text", "Content": "agenda"},
             "Attendees": [{"EmailAddress": {"Address": "bob@example.org"}, "Type": "Required"}],
             "Location": {"DisplayName": upload_text().decode().strip()}}
    curl_post(url, "application/json", json.dumps(event).encode())


def messenger_form(url):
    # "+" for blanks, as browsers encode forms.
    subprocess.run(["curl", "-s", "-o", "/dev/null", "--data", "ts=1&body=" +
                    upload_text().decode().strip().replace(" ", "+"), url], check=True)


if __name__ == "__main__":
    capture("owa_createitem.http", owa_create_item)
    capture("json_mail.http", json_mail)
    capture("json_event.http", json_event)
    capture("messenger_form.http", messenger_form)
    capture("curl_form.http", curl_form)
    capture("curl_login.http", curl_login)
    capture("requests_form.http", requests_form)
    capture("email_message.http", email_message)
