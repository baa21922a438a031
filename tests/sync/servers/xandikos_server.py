#!/usr/bin/python3
"""Xandikos (which leaves authentication to a front server) behind HTTP Basic or Digest
authentication, on 127.0.0.1: the sync tests' second CalDAV server.

usage: xandikos_server.py DIRECTORY PORT USER PASSWORD basic|digest [nosync] [failput=N]
                          [meddle=COMMAND]
"nosync" hides RFC 6578 sync-collection, so that a client falls back to PROPFIND;
"failput=N" answers every PUT after the first N with 503; "meddle=COMMAND" runs the shell
command once, before the first request is answered (another program at work while a client
talks to the server)."""

import base64
import hashlib
import io
import os
import secrets
import subprocess
import sys
from socketserver import ThreadingMixIn
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from xandikos.web import XandikosApp, XandikosBackend


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


class ThreadingServer(ThreadingMixIn, WSGIServer):
    daemon_threads = True


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Auth:
    def __init__(self, app, user, password, scheme):
        self.app, self.user, self.password, self.scheme = app, user, password, scheme
        self.nonce = secrets.token_hex(16)
        self.realm = "xandikos"

    def parse_digest(self, value):
        fields = {}
        for part in value.split(","):
            if "=" in part:
                k, v = part.strip().split("=", 1)
                fields[k] = v.strip('"')
        return fields

    def allowed(self, environ):
        header = environ.get("HTTP_AUTHORIZATION", "")
        if self.scheme == "basic" and header.startswith("Basic "):
            return base64.b64decode(header[6:]).decode() == f"{self.user}:{self.password}"
        if self.scheme == "digest" and header.startswith("Digest "):
            f = self.parse_digest(header[7:])
            if f.get("username") != self.user or f.get("nonce") != self.nonce:
                return False
            ha1 = md5(f"{self.user}:{self.realm}:{self.password}")
            ha2 = md5(f"{environ['REQUEST_METHOD']}:{f.get('uri')}")
            if "qop" in f:
                want = md5(f"{ha1}:{f['nonce']}:{f['nc']}:{f['cnonce']}:{f['qop']}:{ha2}")
            else:
                want = md5(f"{ha1}:{f['nonce']}:{ha2}")
            return f.get("response") == want
        return False

    def __call__(self, environ, start_response):
        # Xandikos reads the body to its end: it gets the body alone, not the connection.
        length = int(environ.get("CONTENT_LENGTH") or 0)
        environ["wsgi.input"] = io.BytesIO(environ["wsgi.input"].read(length))
        if not self.allowed(environ):
            if self.scheme == "basic":
                challenge = f'Basic realm="{self.realm}"'
            else:
                challenge = f'Digest realm="{self.realm}", qop="auth", nonce="{self.nonce}"'
            start_response("401 Unauthorized",
                           [("WWW-Authenticate", challenge), ("Content-Length", "0")])
            return [b""]
        environ["REMOTE_USER"] = self.user
        return self.app(environ, start_response)


class NoSync:
    """Takes sync-collection out of the reports the server says it supports."""

    def __init__(self, app):
        self.app = app

    def __call__(self, environ, start_response):
        captured = {}

        def capture(status, headers, exc_info=None):
            captured["status"], captured["headers"] = status, headers
            return lambda data: None

        body = b"".join(self.app(environ, capture))
        body = body.replace(b"<ns0:sync-collection />", b"").replace(b"<ns0:sync-collection/>", b"")
        headers = [(k, v) for k, v in captured["headers"] if k.lower() != "content-length"]
        headers.append(("Content-Length", str(len(body))))
        start_response(captured["status"], headers)
        return [body]


class FailPuts:
    """503 Service Unavailable for every PUT after the first `allowed`."""

    def __init__(self, app, allowed):
        self.app, self.allowed = app, allowed

    def __call__(self, environ, start_response):
        if environ["REQUEST_METHOD"] == "PUT":
            if self.allowed <= 0:
                start_response("503 Service Unavailable", [("Content-Length", "0")])
                return [b""]
            self.allowed -= 1
        return self.app(environ, start_response)


class Meddle:
    """Runs a shell command once, before the first request is answered."""

    def __init__(self, app, command):
        self.app, self.command = app, command

    def __call__(self, environ, start_response):
        if self.command:
            subprocess.run(["sh", "-c", self.command], check=True)
            self.command = None
        return self.app(environ, start_response)


def main():
    directory, port, user, password, scheme = sys.argv[1:6]
    backend = XandikosBackend(directory)
    principal = "/" + user + "/"
    backend._mark_as_principal(principal)
    os.makedirs(directory, exist_ok=True)
    if not backend.get_resource(principal):
        backend.create_principal(principal, create_defaults=True)
    app = XandikosApp(backend, current_user_principal=principal)
    if "nosync" in sys.argv[6:]:
        app = NoSync(app)
    for arg in sys.argv[6:]:
        if arg.startswith("failput="):
            app = FailPuts(app, int(arg.split("=", 1)[1]))
        if arg.startswith("meddle="):
            app = Meddle(app, arg.split("=", 1)[1])
    server = make_server("127.0.0.1", int(port), Auth(app, user, password, scheme),
                         server_class=ThreadingServer, handler_class=QuietHandler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
