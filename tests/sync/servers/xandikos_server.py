#!/usr/bin/python3
"""Xandikos (which leaves authentication to a front server) behind HTTP Basic or Digest
authentication, on 127.0.0.1: the sync tests' second CalDAV server.

usage: xandikos_server.py DIRECTORY PORT USER PASSWORD basic|digest [OPTION...]
  nosync        hides RFC 6578 sync-collection, so that a client falls back to PROPFIND
  failput=N     answers every PUT after the first N with 503
  page=N        sends a sync-collection answer N members at a time (RFC 6578 3.6: a 507 for
                the collection and a token to go on from)
  expiretokens  refuses every sync token but its own pages' (403 valid-sync-token)
  cutpropfind   cuts a Depth 1 PROPFIND answer to its first member, with a 507
  cutquery      cuts a calendar-query answer to its first member, with a 507
  badbytes      sends the bytes FF FE in place of "BADBYTE" in the answers to evconvert's
                REPORTs (the second client reads them whole)
  meddle=CMD    runs the shell command CMD once, before the first request is answered
                (another program at work while a client talks to the server)
  logrequests   writes "request for METHOD PATH from AGENT" to standard error for each request
  refuse=NAME   answers a PUT whose body holds "REFUSE" with a 403 naming the CalDAV
                precondition NAME (none when empty)
  touchput      changes a resource (as a phone would) just before the first PUT with
                If-Match that replaces it
  readonly      answers every PUT, DELETE and PROPPATCH of evconvert's with a 403 as Nextcloud
                does for a calendar the user may only read (Sabre's NeedPrivileges)
  raceput=same|other
                just before the first PUT that makes a resource (If-None-Match), another
                client puts an event of the same UID at another href, other-client.ics: the
                same event, or one whose SUMMARY has " (theirs)" added
  weaketags     gives every ETag as a weak one (and takes weak ones in preconditions), and
                keeps of each PUT an event whose SUMMARY has " (server)" added, as a server
                that keeps what it is sent in a form of its own"""

import base64
import hashlib
import io
import os
import re
import secrets
import subprocess
import sys
import xml.etree.ElementTree as ET
from socketserver import ThreadingMixIn
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

import xandikos.webdav
from xandikos.web import XandikosApp, XandikosBackend


def headers_with_dashes():
    """Xandikos 0.2.8 under WSGI names the request's headers after their environ keys
    ("IF_MATCH"), so that If-Match and If-None-Match are never found and every PUT and
    DELETE is unconditional; its own aiohttp server names them right. The names are mended,
    so that the tests meet the server as users run it."""
    from multidict import CIMultiDict
    init = xandikos.webdav.WSGIRequest.__init__

    def mended(self, environ):
        init(self, environ)
        self.headers = CIMultiDict([(k.replace("_", "-"), v) for k, v in self.headers.items()])

    xandikos.webdav.WSGIRequest.__init__ = mended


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
        self.log_requests = "logrequests" in sys.argv[6:]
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
        if self.log_requests:
            print(f"request for {environ['REQUEST_METHOD']} {environ['PATH_INFO']} from "
                  f"{environ.get('HTTP_USER_AGENT', '')}", file=sys.stderr, flush=True)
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


DAV = "{DAV:}"
NEED_PRIVILEGES = (
    '<?xml version="1.0" encoding="utf-8"?>\n<d:error xmlns:d="DAV:" '
    'xmlns:s="http://sabredav.org/ns"><s:exception>Sabre\\DAVACL\\Exception\\NeedPrivileges'
    '</s:exception><s:message>User did not have the required privileges ({DAV:}write-content) '
    'for path "PATH"</s:message><d:need-privileges><d:resource><d:href>PATH</d:href>'
    '<d:privilege><d:write-content/></d:privilege></d:resource></d:need-privileges></d:error>')


def captured(app, environ, body=None):
    """The app's answer to the request (with `body` in place of its own): status, headers
    without Content-Length, body."""
    if body is not None:
        environ = dict(environ, CONTENT_LENGTH=str(len(body)))
        environ["wsgi.input"] = io.BytesIO(body)
    got = {}

    def start(status, headers, exc_info=None):
        got["status"], got["headers"] = status, headers
        return lambda data: None

    data = b"".join(app(environ, start))
    headers = [(k, v) for k, v in got["headers"] if k.lower() != "content-length"]
    return got["status"], headers, data


def answer(start_response, status, headers, data):
    start_response(status, headers + [("Content-Length", str(len(data)))])
    return [data]


def cut_short(root, environ, keep, token=None):
    """The multistatus `root` with its first `keep` responses and a 507 for the collection;
    `token` as its sync-token."""
    responses = root.findall(DAV + "response")
    for r in responses[keep:]:
        root.remove(r)
    cut = ET.SubElement(root, DAV + "response")
    ET.SubElement(cut, DAV + "href").text = environ["PATH_INFO"]
    ET.SubElement(cut, DAV + "status").text = "HTTP/1.1 507 Insufficient Storage"
    old = root.find(DAV + "sync-token")
    if token is not None:
        if old is not None:
            root.remove(old)
        ET.SubElement(root, DAV + "sync-token").text = token
    return ET.tostring(root)


class Faults:
    """The answers of a server that pages, cuts short, garbles or refuses (see the usage)."""

    def __init__(self, app, options):
        self.app, self.options = app, options

    def __call__(self, environ, start_response):
        method = environ["REQUEST_METHOD"]
        length = int(environ.get("CONTENT_LENGTH") or 0)
        body = environ["wsgi.input"].read(length)
        environ["wsgi.input"] = io.BytesIO(body)
        o = self.options
        ours = environ.get("HTTP_USER_AGENT") == "evconvert"
        if "readonly" in o and ours and method in ("PUT", "DELETE", "PROPPATCH"):
            return answer(start_response, "403 Forbidden", [("Content-Type", "application/xml")],
                          NEED_PRIVILEGES.replace("PATH", environ["PATH_INFO"]).encode())
        if method == "PUT" and "refuse" in o and b"REFUSE" in body:
            name = o["refuse"]
            error = (f'<D:error xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav"><C:{name}/>'
                     '</D:error>' if name else "")
            return answer(start_response, "403 Forbidden",
                          [("Content-Type", "application/xml")], error.encode())
        paging = "page" in o or "expiretokens" in o
        if method == "REPORT" and b"sync-collection" in body and paging:
            return self.sync_collection(environ, start_response, body)
        status, headers, data = captured(self.app, environ, body)
        if status.startswith("207"):
            if method == "PROPFIND" and "cutpropfind" in o and environ.get("HTTP_DEPTH") == "1":
                data = cut_short(ET.fromstring(data), environ, 2)
            if method == "REPORT" and "cutquery" in o and b"calendar-query" in body:
                data = cut_short(ET.fromstring(data), environ, 1)
            if method == "REPORT" and "badbytes" in o and ours:
                data = data.replace(b"BADBYTE", b"\xff\xfe")
        return answer(start_response, status, headers, data)

    def sync_collection(self, environ, start_response, body):
        request = ET.fromstring(body)
        token = request.findtext(DAV + "sync-token") or ""
        real, _, offset = token.partition("#")
        if real and not offset and "expiretokens" in self.options:
            return answer(start_response, "403 Forbidden", [("Content-Type", "application/xml")],
                          b'<D:error xmlns:D="DAV:"><D:valid-sync-token/></D:error>')
        request.find(DAV + "sync-token").text = real
        status, headers, data = captured(self.app, environ, ET.tostring(request))
        if not status.startswith("207") or "page" not in self.options:
            return answer(start_response, status, headers, data)
        size, start = int(self.options["page"]), int(offset or 0)
        root = ET.fromstring(data)
        responses = root.findall(DAV + "response")
        for r in responses[:start]:
            root.remove(r)
        if len(responses) - start > size:
            data = cut_short(root, environ, size, f"{real}#{start + size}")
        else:
            data = ET.tostring(root)
        return answer(start_response, status, headers, data)


class Meddle:
    """Runs a shell command once, before the first request is answered."""

    def __init__(self, app, command):
        self.app, self.command = app, command

    def __call__(self, environ, start_response):
        if self.command:
            subprocess.run(["sh", "-c", self.command], check=True)
            self.command = None
        return self.app(environ, start_response)


def call(app, environ, method, body=b""):
    """The status, headers and body of a request made to the app from within."""
    inner = dict(environ, REQUEST_METHOD=method, CONTENT_LENGTH=str(len(body)),
                 CONTENT_TYPE="text/calendar", **{"wsgi.input": io.BytesIO(body)})
    for header in ("HTTP_IF_MATCH", "HTTP_IF_NONE_MATCH"):
        inner.pop(header, None)
    captured = {}

    def capture(status, headers, exc_info=None):
        captured["status"], captured["headers"] = status, headers
        return lambda data: None

    data = b"".join(app(inner, capture))
    return captured["status"], captured["headers"], data


class TouchPut:
    """Before the first PUT with If-Match, the resource changes on the server: the PUT then
    fails with 412."""

    def __init__(self, app):
        self.app, self.done = app, False

    def __call__(self, environ, start_response):
        if environ["REQUEST_METHOD"] == "PUT" and environ.get("HTTP_IF_MATCH") and not self.done:
            self.done = True
            status, _, text = call(self.app, environ, "GET")
            if status.startswith("200"):
                touched = text.replace(b"END:VEVENT", b"X-PHONE-TOUCH:1\r\nEND:VEVENT", 1)
                call(self.app, environ, "PUT", touched)
        return self.app(environ, start_response)


class RacePut:
    """Before the first PUT with If-None-Match, another client gets there first with the
    event's UID at another href of the collection."""

    def __init__(self, app, changed):
        self.app, self.changed, self.done = app, changed, False

    def __call__(self, environ, start_response):
        if environ["REQUEST_METHOD"] == "PUT" and environ.get("HTTP_IF_NONE_MATCH") and not self.done:
            self.done = True
            body = environ["wsgi.input"].read()
            environ["wsgi.input"] = io.BytesIO(body)
            theirs = body
            if self.changed:
                theirs = re.sub(rb"(SUMMARY[^:\r\n]*:[^\r\n]*)", rb"\1 (theirs)", body, count=1)
            path = environ["PATH_INFO"].rsplit("/", 1)[0] + "/other-client.ics"
            status, _, _ = call(self.app, dict(environ, PATH_INFO=path), "PUT", theirs)
            assert status.startswith("201"), status
        return self.app(environ, start_response)


class WeakEtags:
    """Every ETag weak: in the headers and in the answers' getetag; the "W/" taken off the
    preconditions. A PUT's event is kept with " (server)" after its SUMMARY."""

    def __init__(self, app):
        self.app = app

    def __call__(self, environ, start_response):
        for header in ("HTTP_IF_MATCH", "HTTP_IF_NONE_MATCH"):
            if header in environ:
                environ[header] = environ[header].replace("W/", "")
        if environ["REQUEST_METHOD"] == "PUT":
            body = environ["wsgi.input"].read()
            body = re.sub(rb"(SUMMARY[^:\r\n]*:[^\r\n]*)", rb"\1 (server)", body, count=1)
            environ["wsgi.input"] = io.BytesIO(body)
            environ["CONTENT_LENGTH"] = str(len(body))
        captured = {}

        def capture(status, headers, exc_info=None):
            captured["status"], captured["headers"] = status, headers
            return lambda data: None

        body = b"".join(self.app(environ, capture))
        body = re.sub(rb"(<[^>]*getetag>)\"", rb'\1W/"', body)
        headers = [(k, "W/" + v if k.lower() == "etag" and not v.startswith("W/") else v)
                   for k, v in captured["headers"] if k.lower() != "content-length"]
        headers.append(("Content-Length", str(len(body))))
        start_response(captured["status"], headers)
        return [body]


def main():
    headers_with_dashes()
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
    options = dict(a.partition("=")[::2] for a in sys.argv[6:])
    if "failput" in options:
        app = FailPuts(app, int(options["failput"]))
    if "meddle" in options:
        app = Meddle(app, options["meddle"])
    if "touchput" in options:
        app = TouchPut(app)
    if "raceput" in options:
        app = RacePut(app, options["raceput"] == "other")
    if "weaketags" in options:
        app = WeakEtags(app)
    if set(options) & {"page", "expiretokens", "cutpropfind", "cutquery", "badbytes", "refuse",
                       "readonly"}:
        app = Faults(app, options)
    server = make_server("127.0.0.1", int(port), Auth(app, user, password, scheme),
                         server_class=ThreadingServer, handler_class=QuietHandler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
