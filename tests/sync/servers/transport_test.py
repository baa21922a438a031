#!/usr/bin/python3
"""The sync's transport against real servers and against servers that misbehave: TLS, the
loopback rule, timeouts and the deadline, the answer cap, the password command, servers that
fail or go away, listings paged or cut short, resources that cannot be read, and what the
client makes of each server's answer to a UID it already holds.

usage: transport_test.py [unittest arguments], e.g. transport_test.py ListingTest"""

import os
import socket
import subprocess
import threading
import time
import unittest

from sync_support import (EVCONVERT, PASSWORD, USER, Radicale, Workspace, Xandikos, free_port,
                          read_events, server_cases, server_events, server_uids, start_server,
                          temporary_folder, write_events, yearly_event)

A = (3, 1, "Anna")
CALDAV_CALL = os.environ.get("CALDAV_CALL_BIN", "caldav_call")


class SlowServer:
    """A server on 127.0.0.1 that answers every request with a 207 whose body comes
    `chunk` bytes every `pause` seconds, for ever; or, with `length`, one that announces a
    body of that many bytes (sent as fast as it goes). Stopped by stop()."""

    def __init__(self, chunk=1, pause=0.8, length=None):
        self.chunk, self.pause, self.length = chunk, pause, length
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(5)
        self.port = self.listener.getsockname()[1]
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                conn, _ = self.listener.accept()
            except socket.timeout:
                continue
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            conn.settimeout(5)
            try:
                conn.recv(65536)
                if self.length is not None:
                    conn.sendall(b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                                 + f"Content-Length: {self.length}\r\n\r\n".encode())
                    block = b" " * (1 << 20)
                    for _ in range(self.length // len(block) + 1):
                        if self.stopping.is_set():
                            return
                        conn.sendall(block)
                    return
                conn.sendall(b"HTTP/1.1 207 Multi-Status\r\nContent-Type: application/xml\r\n"
                             b"Transfer-Encoding: chunked\r\n\r\n")
                for _ in range(100000):
                    if self.stopping.is_set():
                        return
                    conn.sendall(b"%x\r\n%s\r\n" % (self.chunk, b" " * self.chunk))
                    time.sleep(self.pause)
            except OSError:
                return

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.listener.close()


class TransportTest(unittest.TestCase):
    """TLS, the loopback rule for plain http, and a server that stops answering."""

    def setUp(self):
        self.root = temporary_folder("radicale-tls-")
        self.ws = Workspace(True)

    def tearDown(self):
        self.ws.cleanup()

    def test_a_self_signed_certificate_needs_its_ca_file(self):
        server = Radicale(self.root, tls=True).start()
        try:
            url, cal = server.new_calendar()
            write_events(self.ws.events, [A])
            rc, out, err = self.ws.sync(url)
            self.assertEqual(rc, 69, err)
            self.assertIn("certificate", err)
            self.assertFalse(os.path.exists(self.ws.events + "-sync"))
            rc, out, err = self.ws.sync(url, "--ca-file", server.ca_file)
            self.assertEqual(rc, 0, err)
            self.assertEqual(server_events(cal), [A])
        finally:
            server.stop()

    def test_plain_http_only_to_this_machine(self):
        write_events(self.ws.events, [A])
        for url in ["http://example.org/cal/", "http://10.0.0.1/cal/", "ftp://127.0.0.1/x/",
                    "https://alice:pw@127.0.0.1/cal/"]:
            with self.subTest(url=url):
                rc, out, err = self.ws.sync(url)
                self.assertEqual(rc, 64, err)
        rc, out, err = self.ws.sync("https://127.0.0.1/cal/", "--password", "x")
        self.assertEqual(rc, 64)

    def test_a_silent_server_times_out(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(5)  # connections are taken, never answered
            port = listener.getsockname()[1]
            start = time.monotonic()
            rc, out, err = self.ws.sync(f"http://127.0.0.1:{port}/cal/", "--timeout", "1")
            self.assertEqual(rc, 75, err)
            self.assertLess(time.monotonic() - start, 20)

    def test_a_drip_is_timed_out_and_no_request_outlives_its_deadline(self):
        # A byte every 0.8 s is below the low-speed limit for the timeout; 200 bytes a second
        # is above it, and the whole-request deadline (10 timeouts) ends it.
        for chunk, pause, timeout, least, most in [(1, 0.8, "2", 1, 8), (100, 0.5, "1", 9, 20)]:
            with self.subTest(chunk=chunk, pause=pause):
                server = SlowServer(chunk, pause)
                try:
                    start = time.monotonic()
                    rc, out, err = self.ws.sync(f"http://127.0.0.1:{server.port}/cal/",
                                                "--timeout", timeout)
                    elapsed = time.monotonic() - start
                finally:
                    server.stop()
                self.assertEqual(rc, 75, err)
                self.assertTrue(least <= elapsed < most, elapsed)

    def test_an_answer_over_the_cap_is_not_taken(self):
        # Announced as too large, or sent without a length until it is.
        for options in [dict(length=200 << 20), dict(chunk=1 << 20, pause=0)]:
            with self.subTest(**options):
                server = SlowServer(**options)
                try:
                    rc, out, err = self.ws.sync(f"http://127.0.0.1:{server.port}/cal/")
                finally:
                    server.stop()
                self.assertEqual(rc, 75, err)
                self.assertIn("larger than 128 MiB", err)

    def test_a_hanging_password_command_is_stopped(self):
        write_events(self.ws.events, [A])
        start = time.monotonic()
        rc, out, err = self.ws.sync(f"http://{USER}@127.0.0.1:{free_port()}/cal/", "--timeout",
                                    "1", "--password-command", "sleep 60")
        self.assertEqual(rc, 77, err)
        self.assertIn("was stopped", err)
        self.assertLess(time.monotonic() - start, 5)
        self.assertFalse(os.path.exists(self.ws.events + "-sync"))

    def test_the_netrc_gives_the_password_of_the_urls_user(self):
        # libcurl reads the netrc: the entry of the URL's user, else the machine's first.
        server = Radicale(self.root).start()
        try:
            url, cal = server.new_calendar()
            write_events(self.ws.events, [A])
            netrc = os.path.join(self.ws.home, ".netrc")
            with open(netrc, "w") as f:
                f.write(f'machine 127.0.0.1 login bob password nope\n'
                        f'machine 127.0.0.1 login {USER} password "{PASSWORD}"\n')
            os.chmod(netrc, 0o600)
            rc, out, err = self.ws.sync(url)
            self.assertEqual(rc, 77, err)
            self.assertNotIn("nope", err)
            rc, out, err = self.ws.sync(url.replace("http://", f"http://{USER}@"))
            self.assertEqual(rc, 0, err)
            self.assertEqual(server_events(cal), [A])
        finally:
            server.stop()

    def test_a_redirect_goes_nowhere_else(self):
        # --list follows a redirect on the same server only; a sync follows none.
        import http.server

        class Redirect(http.server.BaseHTTPRequestHandler):
            def do_PROPFIND(self):
                self.send_response(301)
                self.send_header("Location", "http://127.0.0.1:1/elsewhere/")
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Redirect)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = f"http://127.0.0.1:{server.server_address[1]}/cal/"
            write_events(self.ws.events, [A])
            listing = subprocess.run([EVCONVERT, "sync", "--list", url], capture_output=True,
                                     text=True, env=dict(os.environ, HOME=self.ws.home),
                                     timeout=60)
            self.assertEqual(listing.returncode, 69, listing.stderr)
            self.assertIn("sends the client to another server", listing.stderr)
            rc, out, err = self.ws.sync(url)
            self.assertEqual(rc, 69, err)
            self.assertIn("answered 301", err)
        finally:
            server.shutdown()
            server.server_close()
        self.assertEqual(read_events(self.ws.events), [A])

    def test_no_server_is_unreachable(self):
        rc, out, err = self.ws.sync(f"http://127.0.0.1:{free_port()}/cal/")
        self.assertEqual(rc, 69, err)

    def test_without_libcurl_the_sync_says_so_and_touches_nothing(self):
        # A libcurl.so.4 that is no library is found first, as a broken install would be.
        write_events(self.ws.events, [A])
        before = open(self.ws.events, "rb").read()
        broken = os.path.join(self.ws.dir, "lib")
        os.mkdir(broken)
        open(os.path.join(broken, "libcurl.so.4"), "w").close()
        rc, out, err = self.ws.sync("http://127.0.0.1:1/cal/",
                                    env_extra={"LD_LIBRARY_PATH": broken})
        self.assertEqual(rc, 69, err)
        self.assertIn("the sync needs libcurl, which cannot be loaded", err)
        self.assertEqual(open(self.ws.events, "rb").read(), before)
        self.assertFalse(os.path.exists(self.ws.events + "-sync"))


class ServerFailureTest(unittest.TestCase):
    """A server that answers 503 part-way: the file stays whole, and the next sync, against
    the server recovered, completes the work without duplicates."""

    def test_a_failing_server_costs_nothing(self):
        root = temporary_folder("xandikos-fail-")
        ws = Workspace(True)
        server = Xandikos(root, auth="basic", fail_put_after=7).start()
        try:
            url, cal = server.new_calendar()
            events = [(d, 5, f"Event {d}") for d in range(1, 21)]
            write_events(ws.events, events)
            cal.save_event(yearly_event("phone-1", 1, 9, "From the phone"))
            rc, out, err = ws.sync(url)
            self.assertEqual(rc, 75, err)
            self.assertIn("(503)", err)
            self.assertEqual(read_events(ws.events), events + [(1, 9, "From the phone")])
            self.assertEqual(len(server_uids(cal)), 7)  # the phone's PUT, and six of the file
            server.stop()
            server.fail_put_after = None
            server.start()
            rc, out, err = ws.sync(url)
            self.assertEqual(rc, 0, err)
            self.assertEqual(read_events(ws.events), events + [(1, 9, "From the phone")])
            uids = server_uids(cal)
            self.assertEqual(len(uids), 21)
            self.assertEqual(len(set(uids)), 21)
        finally:
            server.stop()
            ws.cleanup()




    def test_a_refusal_names_its_reason_and_ends_with_a_code_of_its_own(self):
        # A 403 that names a precondition is 76, and the rest of the sync is done; a bare
        # 403 says that the user may not change the calendar, which is then synced one way.
        for precondition, code, message in [
                ("valid-calendar-object-resource", 76, "refuses it (valid-calendar-object-resource)"),
                ("", 0, "does not let this user change the calendar (403)")]:
            with self.subTest(precondition=precondition):
                root = temporary_folder("xandikos-refuse-")
                ws = Workspace(True)
                server = Xandikos(root, auth="basic", faults=[f"refuse={precondition}"]).start()
                try:
                    url, cal = server.new_calendar()
                    events = [A, (4, 4, "REFUSE me"), (5, 5, "Bert")]
                    write_events(ws.events, events)
                    rc, out, err = ws.sync(url)
                    self.assertEqual(rc, code, err)
                    self.assertIn(message, err)
                    self.assertEqual(read_events(ws.events), events)
                    if code == 76:
                        self.assertEqual(server_events(cal), sorted([A, (5, 5, "Bert")]))
                finally:
                    server.stop()
                    ws.cleanup()


class ClientBehaviour:
    """What the client makes of a server's refusals: one call of it (caldav_call) at a time."""

    def setUp(self):
        self.ws = Workspace(self.server)
        self.url, self.cal = self.server.new_calendar()
        self.event = os.path.join(self.ws.dir, "event.ics")
        with open(self.event, "w", newline="") as f:
            f.write(yearly_event("same-uid", 3, 1, "Anna"))

    def tearDown(self):
        self.ws.cleanup()

    def call(self, url, *args, want=0):
        r = subprocess.run([CALDAV_CALL, url, *args], capture_output=True, text=True,
                           env=dict(os.environ, HOME=self.ws.home), timeout=60)
        self.assertEqual(r.returncode, want, r.stderr)
        return r.stdout.split()

    def path(self, url, name=""):
        return url.split(f":{self.server.port}", 1)[1] + name

    def test_a_uid_the_calendar_holds_is_named_with_where(self):
        self.assertEqual(self.call(self.url, "put", self.path(self.url, "one.ics"), self.event,
                                   "new")[0], "done")
        outcome = self.call(self.url, "put", self.path(self.url, "two.ics"), self.event, "new")
        self.assertEqual(outcome[0], "uid-in-this-calendar", outcome)
        # The href the answer names, or (where it names none) the one a query finds.
        where = outcome[2] if len(outcome) > 2 else self.call(self.url, "find-uid", "same-uid")[0]
        self.assertEqual(where, self.path(self.url, "one.ics"))
        self.assertEqual(server_uids(self.cal), ["same-uid"])

    def test_a_change_meanwhile_is_its_own_outcome(self):
        one = self.path(self.url, "one.ics")
        self.call(self.url, "put", one, self.event, "new")
        self.assertEqual(self.call(self.url, "put", one, self.event, '"not-its-etag"')[0],
                         "precondition-failed")
        self.assertEqual(self.call(self.url, "put", one, self.event, "new")[0],
                         "precondition-failed")
        self.assertEqual(self.call(self.url, "remove", one, '"not-its-etag"')[0],
                         "precondition-failed")
        self.assertEqual(server_uids(self.cal), ["same-uid"])

    def test_a_uid_in_another_calendar_is_told_apart(self):
        if self.server_name != "Cyrus":
            self.skipTest("only Cyrus keeps a UID unique among the calendars of a user")
        first = self.url
        self.server.calendars = []  # the first calendar stays beside the second
        second, cal2 = self.server.new_calendar()
        self.server.calendars.append(first)
        self.call(first, "put", self.path(first, "one.ics"), self.event, "new")
        outcome = self.call(second, "put", self.path(second, "one.ics"), self.event, "new")
        self.assertEqual(outcome, ["uid-in-another-calendar", "unique-scheduling-object-resource",
                                   self.path(first, "one.ics")])
        self.assertEqual(server_uids(cal2), [])


globals().update(server_cases(ClientBehaviour, names=("Radicale", "Xandikos", "Cyrus")))


class ListingTest(unittest.TestCase):
    """Servers that page their listings, cut them short or send bytes that are no text
    (xandikos_server.py's faults): a listing is read whole or not used."""

    def setUp(self):
        self.ws = Workspace(True)
        self.server = None

    def tearDown(self):
        if self.server:
            self.server.stop()
        self.ws.cleanup()

    def start(self, **options):
        self.server = start_server("Xandikos", auth="basic", **options)
        self.url, self.cal = self.server.new_calendar()

    def restart(self, faults):
        self.server.stop()
        self.server.faults = faults
        self.server.start()

    def sync(self, want=0):
        rc, out, err = self.ws.sync(self.url)
        self.assertEqual(rc, want, err)
        return err

    def add(self, n, texts=None):
        events = [(1 + d % 28, 1 + d // 28 % 12, texts[d] if texts else f"Event {d}")
                  for d in range(n)]
        for i, e in enumerate(events):
            self.cal.save_event(yearly_event(f"phone-{i}", *e))
        return events

    def test_a_listing_in_pages_is_read_to_its_end(self):
        # A server that pages every listing and refuses every token it gave: each sync
        # lists the calendar again, page by page, and nothing is taken as deleted.
        self.start(faults=["page=2", "expiretokens"])
        events = self.add(5)
        self.sync()
        self.assertEqual(sorted(read_events(self.ws.events)), sorted(events))
        self.cal.save_event(yearly_event("phone-new", 9, 9, "Nine"))
        self.sync()
        self.assertEqual(sorted(read_events(self.ws.events)), sorted(events + [(9, 9, "Nine")]))
        self.assertEqual(len(server_uids(self.cal)), 6)

    def test_a_propfind_cut_short_ends_the_sync(self):
        self.start(sync=False)
        events = self.add(5)
        self.sync()
        state = open(self.ws.events + "-sync", "rb").read()
        self.restart(["cutpropfind"])
        err = self.sync(want=75)
        self.assertIn("only part of the calendar", err)
        self.assertEqual(sorted(read_events(self.ws.events)), sorted(events))
        self.assertEqual(open(self.ws.events + "-sync", "rb").read(), state)

    def test_a_query_cut_short_falls_back_to_multiget(self):
        self.start(faults=["cutquery"])
        events = self.add(60)
        self.sync()
        self.assertEqual(sorted(read_events(self.ws.events)), sorted(events))

    def test_a_resource_that_cannot_be_read_is_left_alone(self):
        # Read by calendar-query (most of a calendar) and by multiget (a few).
        for n in (60, 3):
            with self.subTest(events=n):
                self.start(faults=["badbytes"])
                self.ws.cleanup()
                self.ws = Workspace(True)
                try:
                    events = self.add(n)
                    self.cal.save_event(yearly_event("phone-bad", 9, 9, "BADBYTE"))
                    err = self.sync()
                    self.assertIn("phone-bad.ics: cannot be read", err)
                    self.assertEqual(sorted(read_events(self.ws.events)), sorted(events))
                    # The next sync leaves it, and the file, as they are.
                    self.sync()
                    self.assertEqual(len(server_uids(self.cal)), n + 1)
                    self.assertEqual(sorted(read_events(self.ws.events)), sorted(events))
                finally:
                    self.server.stop()
                    self.server = None


if __name__ == "__main__":
    unittest.main()
