#!/usr/bin/python3
"""What a sync must never cost the phone or the file, against real CalDAV servers on
127.0.0.1 holding a phone's calendar (phone_calendar.py): a change in the file leaves the
rest of the server's event as it was, a touch on the phone is no conflict, an emptied,
missing or restored file deletes nothing, and a sync ended by a signal or killed at any
moment leaves no duplicate and undoes no deletion.

usage: safety_test.py [unittest arguments], e.g. safety_test.py RadicaleSafety
(RadicaleKill, XandikosKill and CyrusKill, which kill a sync twenty times and more, are the
slow ones)"""

import os
import random
import signal
import subprocess
import sys
import time
import unittest

import requests

import phone_calendar
from sync_support import (EVCONVERT, PASSWORD, USER, Workspace, read_events, server_cases,
                          server_events, server_uids, slurp, start_server, write_events,
                          yearly_event)


def auth(server):
    if getattr(server, "auth", "basic") == "digest":
        return requests.auth.HTTPDigestAuth(USER, PASSWORD)
    return (USER, PASSWORD)


def content_lines(ics):
    """The resource as its content lines unfolded, each with the components it is in: what
    a server keeps of an event whatever order and folding it stores it in."""
    text = ics.replace("\r\n", "\n")
    unfolded = []
    for line in text.split("\n"):
        if line[:1] in (" ", "\t") and unfolded:
            unfolded[-1] += line[1:]
        elif line:
            unfolded.append(line)
    out = []
    path = []
    for line in unfolded:
        if line.upper().startswith("BEGIN:"):
            path.append(line[6:].upper())
        elif line.upper().startswith("END:"):
            path.pop()
        else:
            if line.upper().startswith("RRULE:"):
                # Servers write the parts of a rule in an order of their own.
                line = "RRULE:" + ";".join(sorted(line[6:].split(";")))
            out.append(("/".join(path), line))
    return sorted(out)


class PhoneCalendar:
    """A calendar of the server holding the phone's resources, read and written raw."""

    def __init__(self, server):
        self.server = server
        self.url, self.cal = server.new_calendar()
        for name, text in phone_calendar.RESOURCES.items():
            self.put(name, text)

    def request(self, method, name, **kw):
        return requests.request(method, self.url + name + ".ics", auth=auth(self.server),
                                timeout=30, **kw)

    def put(self, name, text, etag=None):
        headers = {"Content-Type": "text/calendar; charset=utf-8"}
        if etag:
            headers["If-Match"] = etag
        r = self.request("PUT", name, data=text.encode(), headers=headers)
        assert r.status_code in (200, 201, 204), (name, r.status_code, r.text)

    def get(self, name):
        """The resource's text and ETag; None when it is gone."""
        r = self.request("GET", name)
        if r.status_code == 404:
            return None, None
        assert r.status_code == 200, (name, r.status_code)
        return r.content.decode(), r.headers.get("ETag")

    def uids(self):
        """The UID of each resource of the calendar (those of its components together)."""
        import re
        r = requests.request("PROPFIND", self.url, auth=auth(self.server), timeout=30,
                             headers={"Depth": "1", "Content-Type": "application/xml"},
                             data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
        uids = []
        for href in set(re.findall(r"<[^>]*href>([^<]*\.ics)</", r.text)):
            text = requests.get(requests.compat.urljoin(self.url, href), auth=auth(self.server),
                                timeout=30).content.decode()
            uids += sorted({line[4:] for _, line in content_lines(text) if line.startswith("UID:")})
        return uids

    def snapshot(self):
        return {name: content_lines(self.get(name)[0] or "") for name in phone_calendar.RESOURCES}

    def change(self, name, edit):
        """The phone changes the resource: `edit` of its text, saved with If-Match."""
        text, etag = self.get(name)
        self.put(name, edit(text), etag)


class SafetyBehaviour:
    """What every server must show (server_cases makes a class for each)."""

    server = None

    def setUp(self):
        self.ws = Workspace(self.server)
        self.phone = PhoneCalendar(self.server)
        self.url = self.phone.url

    def tearDown(self):
        self.ws.cleanup()

    def sync(self, *options, want=0):
        rc, out, err = self.ws.sync(self.url, *options)
        self.assertEqual(rc, want, f"exit {rc}\n{out}\n{err}")
        return err

    def first_sync(self):
        self.sync()
        self.assertEqual(sorted(read_events(self.ws.events)),
                         sorted(phone_calendar.YEARLY.values()))

    def replace_in_file(self, changes):
        """The file with some records changed in place, as evedit changes them."""
        events = [changes.get(e, e) for e in read_events(self.ws.events)]
        write_events(self.ws.events, [e for e in events if e is not None])

    def assert_differs_only(self, before, after, removed, added):
        self.assertEqual(sorted(set(before) - set(after)), sorted(removed))
        self.assertEqual(sorted(set(after) - set(before)), sorted(added))

    def test_a_change_in_the_file_keeps_the_rest_of_the_event(self):
        self.first_sync()
        before = self.phone.snapshot()
        y = phone_calendar.YEARLY
        moved = {
            "baka": (14, 3, y["baka"][2]),  # the text the file holds cut: not sent back
            "marko": (22, 6, y["marko"][2]),
            "ivana": (1, 3, y["ivana"][2]),
            "tomislav": (11, 9, y["tomislav"][2]),
            "petra": (16, 4, y["petra"][2]),
        }
        renamed = {"anna": (3, 1, "Anna B."), "brak": (19, 6, "Godisnjica braka")}
        self.replace_in_file({y[n]: e for n, e in {**moved, **renamed}.items()})
        err = self.sync()
        self.assertIn("EXDATE", err)
        self.assertIn("RECURRENCE-ID", err)
        after = self.phone.snapshot()
        ev = "VCALENDAR/VEVENT"
        self.assert_differs_only(before["anna"], after["anna"],
                                 [(ev, "SUMMARY:Anna")], [(ev, "SUMMARY:Anna B.")])
        self.assert_differs_only(before["brak"], after["brak"],
                                 [(ev, "SUMMARY:Godišnjica braka 💍")],
                                 [(ev, "SUMMARY:Godisnjica braka")])
        self.assert_differs_only(
            before["baka"], after["baka"],
            [(ev, "DTSTART;VALUE=DATE:19450312"), (ev, "DTEND;VALUE=DATE:19450313")],
            [(ev, "DTSTART;VALUE=DATE:19450314"), (ev, "DTEND;VALUE=DATE:19450315")])
        self.assertIn((ev, "SUMMARY:Rođendan Đurđica Šimić-Žužić (baka iz Čakovca) 🎂🎉"),
                      after["baka"])
        self.assert_differs_only(
            before["marko"], after["marko"],
            [(ev, "DTSTART;TZID=Europe/Zagreb:19780621T090000"),
             (ev, "DTEND;TZID=Europe/Zagreb:19780621T100000")],
            [(ev, "DTSTART;TZID=Europe/Zagreb:19780622T090000"),
             (ev, "DTEND;TZID=Europe/Zagreb:19780622T100000")])
        self.assert_differs_only(
            before["ivana"], after["ivana"],
            [(ev, "DTSTART;VALUE=DATE:19920229"), (ev, "RRULE:BYMONTH=2;BYMONTHDAY=29;FREQ=YEARLY")],
            [(ev, "DTSTART;VALUE=DATE:19920301"), (ev, "RRULE:BYMONTH=3;BYMONTHDAY=1;FREQ=YEARLY")])
        self.assert_differs_only(
            before["tomislav"], after["tomislav"],
            [(ev, "DTSTART;VALUE=DATE:19800910"), (ev, "EXDATE;VALUE=DATE:20200910")],
            [(ev, "DTSTART;VALUE=DATE:19800911")])
        # The occurrence that Petra's changed occurrence changed was of the old date: it goes.
        self.assertFalse([line for line in after["petra"] if "RECURRENCE-ID" in line[1]])
        self.assertIn((ev, "DTSTART;VALUE=DATE:19950416"), after["petra"])
        for name in phone_calendar.RESOURCES:
            if name not in moved and name not in renamed:
                self.assertEqual(after[name], before[name], name)
        # In step: the next sync sends nothing, changes nothing and writes nothing.
        file_before = slurp(self.ws.events)
        state = os.stat(self.ws.events + "-sync")
        err = self.sync()
        self.assertIn("0 sent, 0 deleted on the server; 0 added, 0 replaced, 0 deleted", err)
        self.assertEqual(slurp(self.ws.events), file_before)
        now = os.stat(self.ws.events + "-sync")
        self.assertEqual((now.st_ino, now.st_mtime_ns), (state.st_ino, state.st_mtime_ns))
        self.assertEqual(self.phone.snapshot(), after)

    def test_a_touch_on_the_phone_is_no_conflict_with_a_change_in_the_file(self):
        self.first_sync()
        self.phone.change("anna", lambda t: t.replace("DESCRIPTION:Voli knjige",
                                                      "DESCRIPTION:Voli knjige i kavu"))
        self.replace_in_file({(3, 1, "Anna"): (3, 1, "Anna B.")})
        err = self.sync()
        self.assertNotIn("conflict", err)
        self.assertEqual(sorted(read_events(self.ws.events)),
                         sorted([(3, 1, "Anna B.")] + [e for n, e in phone_calendar.YEARLY.items()
                                                        if n != "anna"]))
        anna = content_lines(self.phone.get("anna")[0])
        self.assertIn(("VCALENDAR/VEVENT", "SUMMARY:Anna B."), anna)
        self.assertIn(("VCALENDAR/VEVENT", "DESCRIPTION:Voli knjige i kavu"), anna)
        self.assertIn(("VCALENDAR/VEVENT/VALARM", "TRIGGER:-P1D"), anna)

    def test_an_emptied_or_missing_file_deletes_nothing(self):
        self.first_sync()
        before = self.phone.snapshot()
        records = slurp(self.ws.events)
        open(self.ws.events, "wb").close()
        err = self.sync(want=78)
        self.assertIn("is empty, but the last sync left 11 events in it: nothing changed", err)
        self.assertIn("--allow-deletes", err)
        os.remove(self.ws.events)
        err = self.sync(want=78)
        self.assertIn("is missing", err)
        self.assertFalse(os.path.exists(self.ws.events), "a missing file is not made")
        self.assertEqual(self.phone.snapshot(), before)
        # The file back: in step, nothing to do.
        with open(self.ws.events, "wb") as f:
            f.write(records)
        self.assertIn("0 sent, 0 deleted", self.sync())
        # One record the last sync brought, deleted in the file: a deletion, synced.
        self.replace_in_file({phone_calendar.YEARLY["tesla"]: None})
        self.assertIn("0 sent, 1 deleted on the server", self.sync())
        self.assertEqual(self.phone.get("tesla"), (None, None))
        after = self.phone.snapshot()
        for name in phone_calendar.RESOURCES:
            if name != "tesla":
                self.assertEqual(after[name], before[name], name)

    def test_a_file_restored_from_before_the_last_sync_deletes_nothing(self):
        self.first_sync()
        backup = slurp(self.ws.events)
        added = [(1, 8, "Novi 1"), (2, 8, "Novi 2"), (3, 8, "Novi 3")]
        for i, e in enumerate(added):
            self.phone.put(f"new{i}", yearly_event(f"phone-new{i}", *e))
        self.phone.request("DELETE", "luka")
        self.sync()
        self.assertEqual(len(read_events(self.ws.events)), 13)
        before = self.phone.snapshot()
        with open(self.ws.events, "wb") as f:
            f.write(backup)
        err = self.sync(want=78)
        self.assertIn("looks restored", err)
        self.assertEqual(self.phone.snapshot(), before)
        self.assertEqual([self.phone.get(f"new{i}")[0] is not None for i in range(3)], [True] * 3)
        # As the message says: without the state, the next sync is the union.
        os.remove(self.ws.events + "-sync")
        self.sync()
        self.assertEqual(sorted(read_events(self.ws.events)),
                         sorted(list(phone_calendar.YEARLY.values()) + added))
        uids = self.phone.uids()
        self.assertEqual(len(uids), len(phone_calendar.RESOURCES) + 3)
        self.assertEqual(len(uids), len(set(uids)))

    # One of the three signals on each server, so that each is met (a server added takes
    # SIGINT).
    SIGNAL = {"Xandikos": signal.SIGTERM, "Cyrus": signal.SIGHUP}

    def test_a_sync_ended_by_a_signal_keeps_what_it_did(self):
        for sig in (self.SIGNAL.get(self.server_name, signal.SIGINT),):
            with self.subTest(signal=sig.name):
                self.url, cal = self.server.new_calendar()
                for p in (self.ws.events, self.ws.events + "-sync"):
                    if os.path.exists(p):
                        os.remove(p)
                events = [(1 + d % 28, 1 + d // 28, f"Event {d}") for d in range(40)]
                write_events(self.ws.events, events)
                run = subprocess.Popen([EVCONVERT, "sync", self.url, self.ws.events],
                                       env=dict(os.environ, HOME=self.ws.home),
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                log = self.ws.events + "-sync-log"
                deadline = time.monotonic() + 60
                while time.monotonic() < deadline and run.poll() is None:
                    if os.path.exists(log) and slurp(log).count(b"\n") > 5:
                        break
                    time.sleep(0.01)
                run.send_signal(sig)
                out, err = run.communicate(timeout=60)
                self.assertEqual(run.returncode, 128 + sig, err)
                self.assertIn("interrupted", err)
                sent = len(server_uids(cal))
                self.assertGreater(sent, 0)
                self.assertLess(sent, 40)
                # Then a record changed and one deleted in the file: each travels once.
                events[5] = (events[5][0], events[5][1], "Changed after the signal")
                del events[7]
                write_events(self.ws.events, events)
                err = self.sync()
                self.assertNotIn("conflict", err)
                self.assertEqual(read_events(self.ws.events), events)
                uids = server_uids(cal)
                self.assertEqual(len(uids), len(set(uids)))
                self.assertEqual(server_events(cal), sorted(events))


class KillBehaviour:
    """A sync killed (SIGKILL) at random moments of uploads, changes and deletions of 600
    events, over and over; after one sync that completes, both sides equal the file."""

    server = None

    def test_killed_syncs_leave_no_duplicate_and_undo_no_deletion(self):
        ws = Workspace(self.server)
        try:
            url, cal = self.server.new_calendar()
            events = [(1 + d % 28, 1 + d // 28 % 12, f"Event {d}") for d in range(600)]
            write_events(ws.events, events)
            rng = random.Random(25)
            env = dict(os.environ, HOME=ws.home)
            kills = rounds = during_changes = 0
            while kills < 20:
                rounds += 1
                self.assertLess(rounds, 200)
                run = subprocess.Popen([EVCONVERT, "sync", url, ws.events], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                time.sleep(rng.uniform(0.05, 1.5))
                if run.poll() is None:
                    run.kill()
                    kills += 1
                    # Killed while it changed the server: its log of changes is there.
                    during_changes += os.path.exists(ws.events + "-sync-log")
                run.communicate(timeout=60)
                # The server finishes the request the killed sync left (Xandikos's threads
                # would otherwise read its git index while that request writes it: a 500).
                time.sleep(0.3)
                if run.returncode in (0, 1, 75, -signal.SIGKILL):
                    pass
                else:
                    self.fail(f"exit {run.returncode}")
                if run.returncode == 0 or rounds % 6 == 0:
                    # Work for the next runs: records changed, deleted and added in the file.
                    events = read_events(ws.events)
                    n = rng.randrange(1, 200)
                    for i in rng.sample(range(len(events)), n):
                        events[i] = (events[i][0], events[i][1], f"{events[i][2][:30]} r{rounds}")
                    for i in sorted(rng.sample(range(len(events)), 5), reverse=True):
                        del events[i]
                    events += [(rng.randrange(1, 29), rng.randrange(1, 13), f"New r{rounds} {k}")
                               for k in range(5)]
                    write_events(ws.events, events)
            self.assertGreaterEqual(during_changes, 10, "most kills fall among the changes")
            rc, out, err = ws.sync(url)
            self.assertEqual(rc, 0, err)
            final = read_events(ws.events)
            self.assertEqual(final, events, "the file as it was left, no duplicate added")
            uids = server_uids(cal)
            self.assertEqual(len(uids), len(set(uids)))
            self.assertEqual(server_events(cal), sorted(final))
            self.assertFalse(os.path.exists(ws.events + "-sync-log"), "the log is folded in")
            print(f"{kills} kills, {during_changes} of them while the server changed",
                  file=sys.stderr)
        finally:
            ws.cleanup()


class ServerFaultTest(unittest.TestCase):
    """A server that changes an event while the sync runs, or that gives weak ETags."""

    def server(self, fault):
        server = start_server("Xandikos", auth="basic", faults=[fault])
        self.addCleanup(server.stop)
        return server

    def test_an_event_changed_on_the_server_during_the_sync_is_read_again(self):
        # The phone touches the event between the sync's read of it and its PUT: the PUT
        # (with If-Match) fails, and the sync reads the event again and puts its change onto
        # the phone's version.
        server = self.server("touchput")
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        phone = PhoneCalendar(server)
        self.assertEqual(ws.sync(phone.url)[0], 0)
        events = [(3, 1, "Anna B.") if e == (3, 1, "Anna") else e for e in read_events(ws.events)]
        write_events(ws.events, events)
        rc, out, err = ws.sync(phone.url)
        self.assertEqual(rc, 0, err)
        anna = content_lines(phone.get("anna")[0])
        self.assertIn(("VCALENDAR/VEVENT", "SUMMARY:Anna B."), anna)
        self.assertIn(("VCALENDAR/VEVENT", "X-PHONE-TOUCH:1"), anna)
        self.assertEqual(read_events(ws.events), events)

    def test_a_uid_another_client_put_meanwhile_is_adopted_or_kept_beside(self):
        # Between the sync's listing and its PUT another client puts the event's UID at an
        # href of its own (RFC 4791 no-uid-conflict): the same event is taken as the sync's
        # upload; another one is a conflict, and the sync's event goes up with a UID of its own.
        for race, want, records in [("same", 0, [(3, 1, "Anna")]),
                                    ("other", 1, [(3, 1, "Anna"), (3, 1, "Anna (theirs)")])]:
            with self.subTest(race=race):
                server = self.server("raceput=" + race)
                ws = Workspace(server)
                self.addCleanup(ws.cleanup)
                url, cal = server.new_calendar()
                write_events(ws.events, [(3, 1, "Anna")])
                rc, out, err = ws.sync(url)
                self.assertEqual(rc, want, err)
                self.assertIn(f"{want} sent", err)
                rc, out, err = ws.sync(url)
                self.assertEqual(rc, 0, err)
                self.assertEqual(sorted(read_events(ws.events)), records)
                self.assertEqual(server_events(cal), records)
                uids = server_uids(cal)
                self.assertEqual(len(uids), len(set(uids)))
                rc, out, err = ws.sync(url)
                self.assertIn("0 sent, 0 deleted on the server; 0 added", err)

    def test_a_weak_etag_does_not_stand_for_the_event_sent(self):
        # The server keeps the event in a form of its own and says so by a weak ETag: the
        # next sync reads what it keeps, and the file takes it.
        server = self.server("weaketags")
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        url, cal = server.new_calendar()
        write_events(ws.events, [(3, 1, "Anna")])
        self.assertEqual(ws.sync(url)[0], 0)
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_events(ws.events), [(3, 1, "Anna (server)")])
        self.assertEqual(server_events(cal), [(3, 1, "Anna (server)")])


class UidElsewhereTest(unittest.TestCase):
    """Cyrus keeps a UID unique among all the calendars of a user: moving to a new calendar,
    the sync's events get UIDs of their own there, once, and go on."""

    def test_a_uid_another_calendar_holds_gets_one_of_its_own(self):
        server = start_server("Cyrus")
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        first, cal1 = server.new_calendar()
        write_events(ws.events, [(3, 1, "Anna"), (14, 2, "Bert")])
        self.assertEqual(ws.sync(first)[0], 0)
        server.calendars = []  # the first calendar stays beside the second
        second, cal2 = server.new_calendar()
        server.calendars.append(first)
        rc, out, err = ws.sync(second)
        self.assertEqual(rc, 0, err)
        self.assertIn("is the state of another calendar", err)
        self.assertEqual(server_events(cal2), [(3, 1, "Anna"), (14, 2, "Bert")])
        self.assertFalse(set(server_uids(cal1)) & set(server_uids(cal2)))
        self.assertIn("in step", ws.sync(second)[2])
        # And on to a third calendar, both others kept: the UID of the second is taken too.
        server.calendars = []
        third, cal3 = server.new_calendar()
        server.calendars += [first, second]
        rc, out, err = ws.sync(third)
        self.assertEqual(rc, 0, err)
        self.assertEqual(server_events(cal3), [(3, 1, "Anna"), (14, 2, "Bert")])
        self.assertFalse(set(server_uids(cal3)) & (set(server_uids(cal1)) | set(server_uids(cal2))))


    def test_a_sync_killed_after_an_upload_under_a_uid_of_its_own_finds_it(self):
        # Moving to a new calendar, each event goes up under a UID of its own. The sync is
        # stopped as it begins such an upload, killed once the server holds the event (before
        # the sync can note it done), and the file then changed: the next sync finds the
        # event as its own upload and puts the change onto it; nothing comes back.
        server = start_server("Cyrus")
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        first, cal1 = server.new_calendar()
        events = [(1 + d % 28, 1 + d // 28, f"Event {d}") for d in range(20)]
        write_events(ws.events, events)
        self.assertEqual(ws.sync(first)[0], 0)
        server.calendars = []
        second, cal2 = server.new_calendar()
        server.calendars.append(first)
        run = subprocess.Popen([EVCONVERT, "sync", second, ws.events],
                               env=dict(os.environ, HOME=ws.home),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        log = ws.events + "-sync-log"
        caught = False
        deadline = time.monotonic() + 60
        seen = 0
        while not caught and run.poll() is None and time.monotonic() < deadline:
            moves = [line.split()[2] for line in slurp(log).decode().splitlines()
                     if line.startswith("renamed ")] if os.path.exists(log) else []
            if len(moves) == seen:
                time.sleep(0.001)
                continue
            run.send_signal(signal.SIGSTOP)
            seen = len(moves)
            href = moves[-1].replace("%40", "@")
            name = href.rsplit("/", 1)[1]
            done = [line for line in slurp(log).decode().splitlines()
                    if line.startswith("in-step ") and name in line]
            for _ in range(100):
                if done or requests.get(second + name, auth=auth(server), timeout=10).ok:
                    break
                time.sleep(0.02)
            caught = not done and requests.get(second + name, auth=auth(server), timeout=10).ok
            if not caught:
                run.send_signal(signal.SIGCONT)
        run.kill()
        run.communicate(timeout=60)
        self.assertTrue(caught, "killed after an upload under a UID of its own reached the server")
        edited = [(d, m, t + " edited") for d, m, t in read_events(ws.events)]
        write_events(ws.events, edited)
        rc, out, err = ws.sync(second)
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_events(ws.events), edited)
        self.assertEqual(server_events(cal2), sorted(edited))
        uids = server_uids(cal2)
        self.assertEqual(len(uids), len(set(uids)))


class LastCalendarTest(unittest.TestCase):
    """evconvert sync without a URL: the calendar and the connection options of the last
    sync, from a state file that no one else may write."""

    def test_the_next_sync_needs_no_url(self):
        server = start_server("Radicale")
        self.addCleanup(server.stop)
        ws = Workspace()  # no ~/.netrc: the password comes from the command the state keeps
        self.addCleanup(ws.cleanup)
        url, cal = server.new_calendar()
        user_url = url.replace("http://", f"http://{USER}@")
        env = dict(os.environ, HOME=ws.home)

        def sync(*args, cwd=ws.dir):
            r = subprocess.run([EVCONVERT, "sync", *args], capture_output=True, text=True,
                               env=env, cwd=cwd, timeout=120)
            return r.returncode, r.stderr

        write_events(ws.events, [(3, 1, "Anna")])
        rc, err = sync("--password-command", f"printf '%s\\n' '{PASSWORD}'", "--timeout", "20",
                       user_url)
        self.assertEqual(rc, 0, err)
        # The event the sync made begins in this year, not in 2000.
        (anna,) = cal.events()
        self.assertIn(f"DTSTART;VALUE=DATE:{time.localtime().tm_year}0103", anna.data)
        cal.save_event(yearly_event("phone-b", 14, 2, "Bert"))
        rc, err = sync()
        self.assertEqual(rc, 0, err)
        self.assertEqual(read_events(ws.events), [(3, 1, "Anna"), (14, 2, "Bert")])
        # FILE alone names the file, here from another folder.
        write_events(ws.events, [(3, 1, "Anna"), (14, 2, "Bert"), (24, 12, "Zoë")])
        rc, err = sync(ws.events, cwd=ws.home)
        self.assertEqual(rc, 0, err)
        self.assertEqual(server_events(cal), [(3, 1, "Anna"), (14, 2, "Bert"), (24, 12, "Zoë")])
        # A state that others may write is not used for that; nor is none.
        os.chmod(ws.events + "-sync", 0o664)
        rc, err = sync()
        self.assertEqual(rc, 64, err)
        self.assertIn("may be written by others", err)
        self.assertIn("the first sync needs the calendar's (or address book's) URL", err)
        os.chmod(ws.events + "-sync", 0o600)
        rc, err = sync(cwd=ws.home)
        self.assertEqual(rc, 64, err)
        self.assertIn("the first sync needs the calendar's (or address book's) URL", err)
        self.assertEqual(sync("--list")[0], 64)


class AllowedOnceTest(unittest.TestCase):
    """A file that the restore check stops, synced as it is once with --allow-deletes: the
    syncs after it go on without the option."""

    def test_a_file_synced_as_it_is_stops_no_later_sync(self):
        server = start_server("Radicale")
        self.addCleanup(server.stop)
        # Two events the phone adds, which the user deletes in the file; an event the phone
        # deletes, which the user writes into the file again.
        cases = {
            "lacks what the last sync brought": (
                [(1, 1, "A")], lambda cal: [cal.save_event(yearly_event(f"phone-{t}", d, 3, t))
                                            for d, t in [(2, "B"), (3, "C")]],
                lambda events: [(1, 1, "A")]),
            "holds what the last sync deleted": (
                [(1, 1, "A"), (5, 5, "X")],
                lambda cal: [e.delete() for e in cal.events() if "SUMMARY:X" in e.data],
                lambda events: events + [(5, 5, "X")]),
        }
        for name, (records, phone, edit) in cases.items():
            with self.subTest(name):
                ws = Workspace(server)
                self.addCleanup(ws.cleanup)
                url, cal = server.new_calendar()
                write_events(ws.events, records)

                def sync(*options, want=0):
                    rc, _, err = ws.sync(url, *options)
                    self.assertEqual(rc, want, err)
                    return err

                sync()
                phone(cal)
                sync()
                write_events(ws.events, edit(read_events(ws.events)))
                self.assertIn("looks restored", sync(want=78))
                sync("--allow-deletes")
                self.assertIn("0 sent, 0 deleted on the server", sync())
                self.assertEqual(server_events(cal), sorted(read_events(ws.events)))


globals().update(server_cases(SafetyBehaviour, ("Radicale", "Xandikos", "Cyrus")))
globals().update(server_cases(KillBehaviour, ("Radicale", "Xandikos", "Cyrus")))

if __name__ == "__main__":
    unittest.main()
