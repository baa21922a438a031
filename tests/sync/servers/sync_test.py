#!/usr/bin/python3
"""evconvert sync against real CalDAV servers on 127.0.0.1, with python3-caldav as the
second client that changes the calendar in between.

usage: sync_test.py [unittest arguments], e.g. sync_test.py RadicaleSync"""

import os
import re
import shutil
import subprocess
import time
import unittest

from sync_support import (EVCONVERT, PASSWORD, USER, Radicale, Workspace, Xandikos,
                          read_events, record, server_cases, server_events, server_uids, slurp,
                          temporary_folder, write_events, yearly_event)

A, B, C = (3, 1, "Anna"), (14, 2, "Bert"), (29, 2, "Leap day")


class SyncBehaviour:
    """The behaviour every server must show (server_cases makes a class for each)."""

    server = None

    def setUp(self):
        self.ws = Workspace(self.server)
        self.url, self.cal = self.server.new_calendar()

    def tearDown(self):
        self.ws.cleanup()

    def sync(self, *options, want=0):
        rc, out, err = self.ws.sync(self.url, *options)
        self.assertEqual(rc, want, f"exit {rc}\n{out}\n{err}")
        return out, err

    def add_on_server(self, uid, day, month, text, yearly=True):
        return self.cal.save_event(yearly_event(uid, day, month, text, yearly))

    def test_first_run_is_the_union_without_duplicates(self):
        write_events(self.ws.events, [A, B, A])
        self.add_on_server("phone-1", 14, 2, "Bert")        # the same as a record
        self.add_on_server("phone-2", 24, 12, "Zoë")        # yearly: comes in
        self.add_on_server("phone-3", 5, 6, "Dentist", yearly=False)  # single: stays out
        self.sync()
        self.assertEqual(read_events(self.ws.events), [A, B, A, (24, 12, "Zo\u00eb")])
        self.assertEqual(server_events(self.cal),
                         sorted([A, A, B, (24, 12, "Zoë"), (5, 6, "Dentist")]))
        # In step: a second run changes nothing on either side.
        before = slurp(self.ws.events)
        out, err = self.sync()
        self.assertIn("0 sent, 0 deleted on the server; 0 added, 0 replaced, 0 deleted", err)
        self.assertEqual(slurp(self.ws.events), before)
        self.assertEqual(len(server_uids(self.cal)), 5)

    def test_every_change_on_each_side_travels_in_one_sync(self):
        D, E, F = (1, 4, "Dora"), (2, 5, "Emil"), (3, 6, "Fritz")
        write_events(self.ws.events, [A, B, C, D])
        self.sync()
        by_text = {re.search(r"SUMMARY:(.*?)\r?\n", e.data).group(1): e for e in self.cal.events()}
        # In the file, as evedit does it: A changed in place, B deleted, E appended.
        write_events(self.ws.events, [(3, 1, "Anna B."), C, D, E])
        # On the server: C changed, D deleted, F added.
        for e in self.cal.events():
            if "SUMMARY:Leap day" in e.data:
                e.data = e.data.replace("SUMMARY:Leap day", "SUMMARY:Leap day!")
                e.save()
            if "SUMMARY:Dora" in e.data:
                e.delete()
        self.add_on_server("phone-f", *F)
        self.sync()
        self.assertEqual(read_events(self.ws.events), [(3, 1, "Anna B."), (29, 2, "Leap day!"),
                                                       E, F])
        self.assertEqual(server_events(self.cal),
                         sorted([(3, 1, "Anna B."), (29, 2, "Leap day!"), E, F]))
        # The changed record replaced its event: same resource, same UID.
        old = by_text["Anna"]
        self.assertIn("SUMMARY:Anna B.", self.cal.event_by_url(old.url).load().data)
        out, err = self.sync()
        self.assertIn("0 sent, 0 deleted on the server; 0 added, 0 replaced, 0 deleted", err)

    def test_a_conflict_keeps_both_unless_a_side_is_preferred(self):
        for prefer, want_file, want_server, code in [
            (None, [(3, 1, "Anna here"), (3, 1, "Anna there")],
             [(3, 1, "Anna here"), (3, 1, "Anna there")], 1),
            ("local", [(3, 1, "Anna here")], [(3, 1, "Anna here")], 0),
            ("server", [(3, 1, "Anna there")], [(3, 1, "Anna there")], 0),
        ]:
            with self.subTest(prefer=prefer):
                self.url, self.cal = self.server.new_calendar()
                os.remove(self.ws.events + "-sync")  if os.path.exists(self.ws.events + "-sync") else None
                write_events(self.ws.events, [A])
                self.sync()
                write_events(self.ws.events, [(3, 1, "Anna here")])
                (e,) = self.cal.events()
                e.data = e.data.replace("SUMMARY:Anna", "SUMMARY:Anna there")
                e.save()
                out, err = self.sync(*(["--prefer", prefer] if prefer else []), want=code)
                self.assertEqual(sorted(read_events(self.ws.events)), sorted(want_file))
                self.assertEqual(server_events(self.cal), sorted(want_server))
                if code:
                    self.assertIn("changed on both sides", err)
                self.sync()  # and then in step

    def test_deletions_travel_and_the_guard_stops_mass_deletion(self):
        events = [(d, 3, f"Event {d}") for d in range(1, 13)]
        write_events(self.ws.events, events)
        self.sync()
        # Eight of twelve deleted in the file: stopped, nothing changed anywhere.
        write_events(self.ws.events, events[8:])
        before = slurp(self.ws.events + "-sync")
        out, err = self.sync(want=78)
        self.assertIn("would delete 8 of the 12 events on the server", err)
        self.assertEqual(len(server_uids(self.cal)), 12)
        self.assertEqual(slurp(self.ws.events + "-sync"), before)
        self.sync("--allow-deletes")
        self.assertEqual(server_events(self.cal), sorted(events[8:]))
        # Two deleted on the server: below the guard, they go from the file.
        for e in list(self.cal.events())[:2]:
            e.delete()
        self.sync()
        self.assertEqual(len(read_events(self.ws.events)), 2)
        self.assertEqual(sorted(read_events(self.ws.events)), server_events(self.cal))

    def test_dry_run_changes_nothing(self):
        write_events(self.ws.events, [A, B])
        self.sync()
        write_events(self.ws.events, [A, C])
        self.add_on_server("phone-9", 9, 9, "Nine")
        files = {p: slurp(p) for p in (self.ws.events, self.ws.events + "-sync")}
        out, err = self.sync("--dry-run")
        self.assertIn("add to " + self.ws.events + ": 9.9. Nine", out)
        # B changed into C in place: C replaces B's event.
        self.assertIn("replace on the server: 29.2. Leap day", out)
        for p, data in files.items():
            self.assertEqual(slurp(p), data, p)
        self.assertEqual(server_events(self.cal), sorted([A, B, (9, 9, "Nine")]))

    def test_a_server_killed_mid_sync_costs_nothing(self):
        # A server that goes away after it answered, however it goes (killed during a
        # request, or refusing connections after it), is a temporary failure: 75.
        events = [(1 + d % 28, 1 + d // 28, f"Event {d}") for d in range(300)]
        write_events(self.ws.events, events)
        env = dict(os.environ, HOME=self.ws.home)
        run = subprocess.Popen([EVCONVERT, "sync", self.url, self.ws.events], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while self.server.count_members(self.url) < 40 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.server.kill()
        out, err = run.communicate(timeout=60)
        self.assertEqual(run.returncode, 75, err)
        self.assertEqual(read_events(self.ws.events), events)
        self.server.start()
        self.sync()
        self.assertEqual(read_events(self.ws.events), events)
        uids = server_uids(self.cal)
        self.assertEqual(len(uids), 300)
        self.assertEqual(len(set(uids)), 300)
        self.assertEqual(server_events(self.cal), sorted(events))

    def test_list_finds_the_calendars(self):
        r = subprocess.run([EVCONVERT, "sync", "--list", self.server.base], capture_output=True,
                           text=True, env=dict(os.environ, HOME=self.ws.home), timeout=60)
        out = r.stdout
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(self.url, out.split())


globals().update(server_cases(SyncBehaviour))


class RadicaleOnly(unittest.TestCase):
    """What only Radicale lets a test do: expire its tokens, see its files, be killed."""

    @classmethod
    def setUpClass(cls):
        cls.root = temporary_folder("radicale-")
        cls.server = Radicale(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()

    setUp, tearDown, sync, add_on_server = (SyncBehaviour.setUp, SyncBehaviour.tearDown,
                                            SyncBehaviour.sync, SyncBehaviour.add_on_server)

    def test_an_expired_sync_token_means_a_full_listing(self):
        write_events(self.ws.events, [A])
        self.sync()
        self.add_on_server("phone-b", *B)
        self.server.expire_sync_tokens(self.url)
        self.sync()
        self.assertEqual(read_events(self.ws.events), [A, B])
        self.assertEqual(len(server_uids(self.cal)), 2)

    def test_an_open_editor_keeps_the_sync_off_the_file(self):
        import fcntl
        write_events(self.ws.events, [A])
        with open(self.ws.events, "r+b") as held:
            # The editor lock evedit holds: an exclusive lock on byte 2**62 of the file.
            fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 1 << 62, os.SEEK_SET)
            out, err = self.sync(want=5)
            self.assertIn("open in another editor", err)
        self.assertEqual(server_events(self.cal), [])
        self.assertFalse(os.path.exists(self.ws.events + "-sync"))
        self.sync()
        self.assertEqual(server_events(self.cal), [A])

    def test_no_name_beside_the_file_is_written_through(self):
        """Links planted at the names the sync makes beside the file (its state's temporary,
        the journal) lead to someone's file, which stays as it is; a temporary left by a sync
        cut off goes; a directory at the temporary's name is named and kept, and the sync
        then changes nothing."""
        victim = os.path.join(self.ws.home, "victim")
        with open(victim, "wb") as f:
            f.write(b"precious")
        write_events(self.ws.events, [A])
        self.add_on_server("phone-1", 24, 12, "Zoe")  # the sync appends it: a journal
        temporary = self.ws.events + "-sync.new"
        for name in (temporary, self.ws.events + "-journal"):
            os.symlink(victim, name)
        self.sync()
        self.assertEqual(slurp(victim), b"precious")
        self.assertEqual(read_events(self.ws.events), [A, (24, 12, "Zoe")])
        self.assertFalse(os.path.lexists(temporary))
        self.assertFalse(os.path.lexists(self.ws.events + "-journal"))
        with open(temporary, "wb") as f:
            f.write(b"left by a sync that was killed")
        self.sync()
        self.assertFalse(os.path.lexists(temporary))
        os.mkdir(temporary)
        self.add_on_server("phone-2", 25, 12, "Xmas")
        out, err = self.sync(want=5)
        self.assertIn(temporary + ": a directory, not the sync state's temporary", err)
        self.assertTrue(os.path.isdir(temporary))
        self.assertEqual(read_events(self.ws.events), [A, (24, 12, "Zoe")])
        os.rmdir(temporary)
        # A directory where the state or its log stands stops the sync as well, before it
        # sends anything (it would otherwise sync as a first sync on every run).
        state = self.ws.events + "-sync"
        os.remove(state)
        on_server = server_events(self.cal)
        for name in (state, state + "-log"):
            os.mkdir(name)
            out, err = self.sync(want=5)
            self.assertIn(name + ": a directory, not the sync state", err)
            self.assertTrue(os.path.isdir(name))
            self.assertEqual(server_events(self.cal), on_server)
            self.assertEqual(read_events(self.ws.events), [A, (24, 12, "Zoe")])
            os.rmdir(name)

    def test_credentials(self):
        write_events(self.ws.events, [A])
        self.ws.write_netrc(USER, "wrong")
        out, err = self.sync(want=77)
        self.assertIn("refused the user name and password", err)
        self.assertNotIn("wrong", err)
        self.ws.write_netrc(USER, PASSWORD, mode=0o644)
        out, err = self.sync(want=77)
        self.assertIn("may be read by others", err)
        self.assertNotIn(PASSWORD, err)
        os.remove(os.path.join(self.ws.home, ".netrc"))
        user_url = self.url.replace("http://", f"http://{USER}@")
        rc, out, err = self.ws.sync(user_url, "--password-command", f"printf '%s\\n' '{PASSWORD}'")
        self.assertEqual(rc, 0, err)
        self.assertEqual(server_events(self.cal), [A])

    def test_vdirsyncer_reads_what_was_written(self):
        write_events(self.ws.events, [A, B, (24, 12, "Zoë")])
        self.sync()
        folder = os.path.join(self.ws.dir, "vdir")
        status = os.path.join(self.ws.dir, "vstatus")
        config = os.path.join(self.ws.dir, "vconfig")
        with open(config, "w") as f:
            f.write(f"""[general]
status_path = "{status}"
[pair cal]
a = "remote"
b = "local"
collections = null
conflict_resolution = "a wins"
[storage remote]
type = "caldav"
url = "{self.url}"
username = "{USER}"
password = "{PASSWORD}"
[storage local]
type = "filesystem"
path = "{folder}"
fileext = ".ics"
""")
        os.makedirs(folder)
        env = dict(os.environ, VDIRSYNCER_CONFIG=config, HOME=self.ws.home)
        vdirsyncer = lambda *a: subprocess.run(["/usr/bin/vdirsyncer", *a], env=env, check=True,
                                               capture_output=True, timeout=120, input=b"y\n" * 4)
        try:
            vdirsyncer("discover")
            vdirsyncer("sync")
        except subprocess.CalledProcessError as e:
            self.fail(e.stderr.decode())
        import icalendar
        got = []
        for name in os.listdir(folder):
            cal = icalendar.Calendar.from_ical(slurp(os.path.join(folder, name)))
            for ev in cal.walk("VEVENT"):
                start = ev.decoded("DTSTART")
                self.assertEqual(str(ev.get("RRULE").to_ical(), "ascii"), "FREQ=YEARLY")
                got.append((start.day, start.month, str(ev.get("SUMMARY"))))
        self.assertEqual(sorted(got), sorted([A, B, (24, 12, "Zoë")]))
        # And an event vdirsyncer adds from its folder reaches the file.
        with open(os.path.join(folder, "new.ics"), "w") as f:
            f.write(yearly_event("vdir-1", 1, 8, "From the folder"))
        vdirsyncer("sync")
        self.sync()
        self.assertIn((1, 8, "From the folder"), read_events(self.ws.events))


class ChangedDuringTheSyncTest(unittest.TestCase):
    """Another program changes the events file while the sync talks to the server: the sync
    writes into no file other than the one it read (the same length with other records, too),
    ends with 5, and sends nothing."""

    def setUp(self):
        self.root = temporary_folder("xandikos-meddle-")
        self.ws = Workspace(True)
        self.server = Xandikos(self.root, auth="basic")

    def tearDown(self):
        self.server.stop()
        self.ws.cleanup()
        shutil.rmtree(self.root, ignore_errors=True)

    def refused_while(self, command, url):
        self.server.stop()
        self.server.meddle = command
        self.server.start()
        rc, out, err = self.ws.sync(url)
        self.assertEqual(rc, 5, err)
        self.assertIn("changed by another program; nothing written", err)

    def test_the_append_and_the_replacement_write_only_into_the_file_read(self):
        other = os.path.join(self.ws.dir, "other.dat")
        write_events(other, [(9, 9, "Theirs"), (8, 8, "Theirs too")])  # the same length
        extra = os.path.join(self.ws.dir, "extra.dat")
        write_events(extra, [(7, 7, "More")])
        events = self.ws.events
        ours = record(*A) + record(*B)
        # What each does, and the file it leaves.
        meddles = {
            "emptied": (f": > {events}", b""),
            "the same length, other records": (f"cp {other} {events}", slurp(other)),
            "grown": (f"cat {extra} >> {events}", ours + slurp(extra)),
            "cut": (f"truncate -s 45 {events}", ours[:45]),
        }
        self.server.start()
        url, cal = self.server.new_calendar()
        cal.save_event(yearly_event("phone-1", 1, 9, "From the phone"))
        for name, (command, theirs) in meddles.items():
            with self.subTest(name):
                write_events(events, [A, B])  # the sync appends the phone's event
                self.refused_while(command, url)
                self.assertEqual(slurp(events), theirs)
                self.assertEqual(server_uids(cal), ["phone-1"], "nothing sent")
                self.assertFalse(os.path.exists(events + "-journal"))
        # The replacement: the phone changed an event the file holds.
        self.server.stop()
        self.server.meddle = None
        self.server.start()
        write_events(events, [A, B])
        rc, out, err = self.ws.sync(url)
        self.assertEqual(rc, 0, err)
        for event in cal.events():
            if "Anna" in event.data:
                event.data = event.data.replace("SUMMARY:Anna", "SUMMARY:Anna Maria")
                event.save()
        # Their file: the first record's text differs; its length and the last record (which
        # the sync read last) do not.
        theirs = bytearray(slurp(events))
        theirs[5:9] = b"Ines"
        with open(other, "wb") as f:
            f.write(theirs)
        self.refused_while(f"cp {other} {events}", url)
        self.assertEqual(slurp(events), bytes(theirs))


if __name__ == "__main__":
    unittest.main()
