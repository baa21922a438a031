#!/usr/bin/python3
"""The targets a sync keeps in step one way, from the server to events.dat, against real
servers on 127.0.0.1: CardDAV address books holding a phone's contacts (phone_contacts.py) on
Radicale and Xandikos (with and without sync-collection), a second client adding, changing
and deleting contacts by plain HTTP between syncs, the address book never written; an
address book and a calendar in step with one file; and calendars the user may only read
(Radicale's rights, a server that refuses every change as Nextcloud does).

usage: one_way_test.py [unittest arguments], e.g. one_way_test.py RadicaleContacts"""

import os
import random
import re
import signal
import subprocess
import time
import unittest

import requests

import phone_contacts
from phone_contacts import person
from sync_support import (EVCONVERT, PASSWORD, USER, Radicale, Workspace, Xandikos, read_events,
                          server_cases, server_events, slurp, temporary_folder, write_events,
                          yearly_event)

RECORDS = phone_contacts.RECORDS


class AddressBook:
    """An address book of the server holding the phone's contacts, read and written by plain
    HTTP, as the phone (a second client) does."""

    def __init__(self, server, cards=phone_contacts.CARDS):
        self.server = server
        self.url = server.new_address_book()
        self.auth = server.auth_for_requests()
        for name, text in cards.items():
            self.put(name, text)

    def put(self, name, text):
        r = requests.put(self.url + name + ".vcf", data=text.encode(), auth=self.auth, timeout=30,
                         headers={"Content-Type": "text/vcard; charset=utf-8"})
        assert r.status_code in (200, 201, 204), (name, r.status_code, r.text)

    def get(self, name):
        r = requests.get(self.url + name + ".vcf", auth=self.auth, timeout=30)
        assert r.status_code == 200, (name, r.status_code)
        return r.content.decode()

    def change(self, name, edit):
        self.put(name, edit(self.get(name)))

    def delete(self, name):
        r = requests.delete(self.url + name + ".vcf", auth=self.auth, timeout=30)
        assert r.status_code in (200, 204), (name, r.status_code)

    def snapshot(self):
        """Every member's href, ETag and bytes."""
        r = requests.request("PROPFIND", self.url, auth=self.auth, timeout=30,
                             headers={"Depth": "1", "Content-Type": "application/xml"},
                             data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
        out = {}
        for href, etag in re.findall(r"<[^>]*href>([^<]*\.vcf)</[^>]*href>.*?<[^>]*getetag>"
                                     r"([^<]*)<", r.text, re.S):
            body = requests.get(requests.compat.urljoin(self.url, href), auth=self.auth,
                                timeout=30).content
            out[href] = (etag, body)
        return out


def requests_of(err):
    """The requests the summary line counts."""
    return int(re.findall(r"\((\d+) requests?\)", err)[-1])


def describe(record):
    """A record as evconvert names it: "24.12. Text"."""
    return f"{record[0]}.{record[1]}. {record[2]}"


def without(records, *names):
    return sorted(r for name, rs in records.items() if name not in names for r in rs)


class ContactsBehaviour:
    """What every server's address book must show (server_cases makes a class for each)."""

    server = None

    def setUp(self):
        self.ws = Workspace(self.server)
        self.book = AddressBook(self.server)

    def tearDown(self):
        self.ws.cleanup()
        self.assertEqual(self.server.writes_by_evconvert(), [], "the address book is only read")

    def sync(self, *options, want=0):
        """A sync, which leaves the address book's bytes as they were."""
        before = self.book.snapshot()
        rc, out, err = self.ws.sync(self.book.url, *options)
        self.assertEqual(rc, want, f"exit {rc}\n{out}\n{err}")
        self.assertEqual(self.book.snapshot(), before, "the address book is not written")
        return err

    def events(self):
        return sorted(read_events(self.ws.events))

    def test_the_contacts_come_in_and_follow_the_phone(self):
        err = self.sync()
        self.assertEqual(self.events(), sorted(phone_contacts.all_records()))
        self.assertIn("(address book, only read): 23 added", err)
        self.assertIn('BDAY "oko 1970." is text (VALUE=text), not a date: skipped', err)
        # The first sync took no token: the next lists every card, reads none, and keeps the
        # token. Then nothing changed: at most three requests, and nothing written.
        err = self.sync()
        self.assertIn("0 added, 0 replaced, 0 deleted", err)
        self.assertNotIn("skipped", err, "a card's notes are said once")
        file_before = slurp(self.ws.events)
        state = os.stat(self.ws.events + "-sync")
        err = self.sync()
        self.assertLessEqual(requests_of(err), 3, err)
        self.assertNotIn("skipped", err, "a card's notes are said once")
        self.assertEqual(slurp(self.ws.events), file_before)
        now = os.stat(self.ws.events + "-sync")
        self.assertEqual((now.st_ino, now.st_mtime_ns), (state.st_ino, state.st_mtime_ns))
        # The phone adds a contact, moves a birthday, renames one, deletes one, takes the
        # BDAY of another and an anniversary of a third.
        place = read_events(self.ws.events).index(RECORDS["ana"][0])
        self.book.put("vedran", person("phone-vedran", "Vedran", "Kos", "BDAY:1991-03-03\n"))
        self.book.change("ana", lambda t: t.replace("BDAY:1985-04-12", "BDAY:1985-04-13"))
        self.book.change("marko", lambda t: t.replace("FN:Marko Horvat", "FN:Marko Horvat ml."))
        self.book.delete("dario")
        self.book.change("josip", lambda t: t.replace("BDAY:1970-06-15\r\n", ""))
        self.book.change("mia", lambda t: t.replace("ANNIVERSARY:20100612\r\n", ""))
        err = self.sync()
        self.assertIn("1 added, 2 replaced, 3 deleted", err)
        want = without(RECORDS, "ana", "marko", "dario", "josip", "mia") + [
            (13, 4, "Rodjendan - Ana Kovac"), (2, 11, "Rodjendan - Marko Horvat ml."),
            (30, 1, "Rodjendan - Mia Peric"), (3, 3, "Rodjendan - Vedran Kos")]
        self.assertEqual(self.events(), sorted(want))
        self.assertEqual(read_events(self.ws.events)[place], (13, 4, "Rodjendan - Ana Kovac"),
                         "a moved birthday keeps its place in the file")
        self.assertLessEqual(requests_of(self.sync()), 3)

    def test_a_users_change_and_deletion_stay(self):
        self.sync()
        ana, petra = RECORDS["ana"][0], RECORDS["petra"][0]
        mine = (12, 4, "Ana - kupiti knjigu")
        write_events(self.ws.events, [mine if e == ana else e for e in read_events(self.ws.events)
                                      if e != petra])
        err = self.sync()
        self.assertEqual(err.count("from the address book, changed here: the change is yours"), 1, err)
        self.assertEqual(err.count("from the address book, deleted here: it stays deleted"), 1)
        # Said once, and the file's own record is no change: nothing written.
        state = os.stat(self.ws.events + "-sync")
        err = self.sync()
        self.assertNotIn("from the address book", err)
        self.assertLessEqual(requests_of(err), 3)
        now = os.stat(self.ws.events + "-sync")
        self.assertEqual((now.st_ino, now.st_mtime_ns), (state.st_ino, state.st_mtime_ns))
        # A touch of either contact on the phone changes nothing.
        self.book.change("ana", lambda t: t.replace("END:VCARD", "TEL;TYPE=WORK:+3851999\r\n"
                                                    "END:VCARD"))
        self.book.change("petra", lambda t: t.replace("END:VCARD", "NOTE:voli ruze\r\nEND:VCARD"))
        err = self.sync()
        self.assertNotIn("from the address book", err)
        self.assertEqual(self.events(), sorted([mine] + without(RECORDS, "ana", "petra")))
        # Petra's new name brings her birthday back; Ana's new birthday comes in beside the
        # record that is hers now, which stays.
        self.book.change("petra", lambda t: t.replace("FN:Petra Jurić", "FN:Petra Jurić Kos"))
        self.book.change("ana", lambda t: t.replace("BDAY:1985-04-12", "BDAY:1985-05-12"))
        self.sync()
        self.assertEqual(self.events(), sorted(
            [mine, (12, 5, "Rodjendan - Ana Kovac"), (24, 12, "Rodjendan - Petra Juric Kos")]
            + without(RECORDS, "ana", "petra")))

    def test_an_emptied_or_missing_file_stops_the_sync(self):
        self.sync()
        state = slurp(self.ws.events + "-sync")
        write_events(self.ws.events, [])
        err = self.sync(want=78)
        self.assertIn("is empty, but the last sync left 23 events in it: nothing changed", err)
        self.assertEqual(read_events(self.ws.events), [])
        os.remove(self.ws.events)
        self.assertIn("is missing", self.sync(want=78))
        self.assertFalse(os.path.exists(self.ws.events))
        self.assertEqual(slurp(self.ws.events + "-sync"), state)

    def test_the_guard_counts_the_address_books_records(self):
        # The file's own records do not count: most of the address book's birthdays going is
        # stopped, whatever else the file holds.
        write_events(self.ws.events, [(d, 1, f"Own {d}") for d in range(1, 31)])
        self.sync()
        gone = list(RECORDS)[:10]
        for name in gone:
            self.book.delete(name)
        before = slurp(self.ws.events)
        err = self.sync(want=78)
        self.assertIn("the sync would delete 13 of the 23 events that the server gave", err)
        self.assertEqual(slurp(self.ws.events), before)
        self.sync("--allow-deletes")
        self.assertEqual(len(read_events(self.ws.events)), 30 + 10)

    def test_new_templates_rewrite_the_texts(self):
        self.sync()
        petra = RECORDS["petra"][0]
        write_events(self.ws.events, [e for e in read_events(self.ws.events) if e != petra])
        self.sync()
        err = self.sync("--text", "{name} slavi", "--anniversary-text=Brak: {name}")
        self.assertIn("0 added, 22 replaced, 0 deleted", err)
        self.assertNotIn("from the address book", err, "no record became the user's")
        events = self.events()
        self.assertIn((12, 4, "Ana Kovac slavi"), events)
        self.assertIn((12, 6, "Brak: Mia Peric"), events)
        self.assertNotIn((24, 12, "Petra Juric slavi"), events, "a deleted record stays so")
        # The templates are kept for the next sync.
        err = self.sync()
        self.assertLessEqual(requests_of(err), 3)
        self.assertEqual(self.events(), events)

    def test_a_sync_cut_short_costs_nothing(self):
        # A sync ended after it changed the file and before it wrote its state: the next one
        # finds the file as it left it, and adds, deletes and moves nothing twice.
        self.sync()
        self.book.put("vedran", person("phone-vedran", "Vedran", "Kos", "BDAY:1991-03-03\n"))
        self.book.change("ana", lambda t: t.replace("BDAY:1985-04-12", "BDAY:1985-04-13"))
        self.book.delete("dario")
        state = slurp(self.ws.events + "-sync")
        self.sync()
        after = read_events(self.ws.events)
        with open(self.ws.events + "-sync", "wb") as f:
            f.write(state)
        err = self.sync()
        self.assertNotIn("from the address book", err)
        self.assertEqual(read_events(self.ws.events), after)


CONTACT_SERVERS = {
    "Radicale": lambda root: Radicale(root, log_requests=True),
    "Xandikos": lambda root: Xandikos(root, faults=["logrequests"]),
    "XandikosPropfind": lambda root: Xandikos(root, auth="basic", sync=False,
                                              faults=["logrequests"]),
}
globals().update(server_cases(ContactsBehaviour, tuple(CONTACT_SERVERS), CONTACT_SERVERS))


class ContactsKillBehaviour:
    """Syncs of an address book of 1,000 contacts killed (SIGKILL): at random moments, over
    and over, and at each step of their writes in turn (strace kills the sync as it enters
    the system call); first syncs, then syncs of the phone's changes. After one sync that
    completes, the file holds the file's own records and each contact's dates once."""

    server = None
    CONTACTS = 1000
    # The system calls of the writes, in turn, each where a sync is killed: the journal
    # written and its folder synced, the file written, the journal gone, the state's
    # temporary written, renamed and its folder synced.
    STEPS = [("fdatasync", 1), ("fsync", 1), ("fdatasync", 2), ("unlink", 1), ("fsync", 2),
             ("fsync", 3), ("rename", 1), ("fsync", 4)]

    @staticmethod
    def contact(i, version=0):
        """The card of contact i and the records it gives; `version` moves its birthday and
        renames it."""
        name = f"Ime{i} Prezime{i}" + (f" v{version}" if version else "")
        day, month = 1 + (i + version) % 28, 1 + i % 12
        extra = f"BDAY:1970-{month:02d}-{day:02d}\n"
        records = [(day, month, f"Rodjendan - {name}")]
        if i % 10 == 1:
            extra += f"X-ANNIVERSARY:2010-{1 + (i + 5) % 12:02d}-{1 + i % 27:02d}\n"
            records.append((1 + i % 27, 1 + (i + 5) % 12, f"Godisnjica - {name}"))
        given, family = name.split(" ", 1)
        return person(f"kill-{i}", given, family, extra), records

    def fill(self, cards):
        """A new address book holding `cards` (name -> text, the name the card's UID), made
        as fast as each server allows: one PUT of the whole collection on Radicale (which
        names each card by its UID), one git commit of its files on Xandikos."""
        book = AddressBook(self.server, {})
        if isinstance(self.server, Xandikos):
            folder = os.path.join(self.server.root, "data") + book.url.split(
                f":{self.server.port}", 1)[1]
            for name, text in cards.items():
                with open(os.path.join(folder, name + ".vcf"), "w", newline="") as f:
                    f.write(text)
            git = ["git", "-C", folder, "-c", "user.name=test", "-c", "user.email=test@localhost"]
            subprocess.run(git + ["add", "-A"], check=True)
            subprocess.run(git + ["commit", "-qm", "contacts"], check=True)
        else:
            r = requests.put(book.url, data="".join(cards.values()).encode(), auth=book.auth,
                             timeout=60, headers={"Content-Type": "text/vcard; charset=utf-8"})
            self.assertIn(r.status_code, (200, 201, 204), r.text)
        return book

    def killed(self, ws, url, command_before=(), after=None):
        """A sync, killed after `after` seconds when it has not ended by then: its exit code
        and how long it ran."""
        started = time.monotonic()
        run = subprocess.Popen([*command_before, EVCONVERT, "sync", url, ws.events],
                               env=dict(os.environ, HOME=ws.home), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if after is not None:
            time.sleep(after)
            if run.poll() is None:
                run.kill()
        err = run.communicate(timeout=120)[1].decode()
        ran = time.monotonic() - started
        self.assertIn(run.returncode, (0, -signal.SIGKILL), err)
        # The server finishes the request the sync left before the next begins.
        time.sleep(0.2)
        return run.returncode, ran

    def killed_runs(self, ws, url, rng, took, between):
        """Syncs killed at random moments until 20 were, then at each step of the writes;
        `took` is how long a sync takes, as the last one that completed did. After each sync
        that completes, `between()`."""
        kills = rounds = 0
        while kills < 20:
            rounds += 1
            self.assertLess(rounds, 100, f"{kills} kills, {took}")
            rc, ran = self.killed(ws, url, after=took * rng.uniform(0, 1.2))
            if rc:
                kills += 1
                if kills % 5 == 0:
                    took *= 1.2  # slower now than the last that completed: kills fall later too
            else:
                took = ran
                between()
        # The last kill may have left nothing to write: one sync completes first, so that each
        # sync killed at a step has the writes to make.
        self.assertEqual(self.killed(ws, url)[0], 0)
        between()
        for call, n in self.STEPS:
            with self.subTest(killed_at=f"{call} {n}"):
                strace = ["strace", "-f", "-o", "/dev/null", "-e", f"trace={call}",
                          "-e", f"inject={call}:signal=KILL:when={n}"]
                self.assertEqual(self.killed(ws, url, strace)[0], -signal.SIGKILL)
                self.assertEqual(self.killed(ws, url)[0], 0)
                between()

    def test_killed_syncs_add_nothing_twice_and_lose_nothing(self):
        ws = Workspace(self.server)
        self.addCleanup(ws.cleanup)
        versions = {i: 0 for i in range(self.CONTACTS)}
        book = self.fill({f"kill-{i}": self.contact(i)[0] for i in versions})
        own = [(1 + d % 28, 1 + d % 12, f"Own {d}") for d in range(30)]

        def in_step():
            want = own + [r for i, v in versions.items() for r in self.contact(i, v)[1]]
            self.assertEqual(sorted(read_events(ws.events)), sorted(want),
                             "no duplicate, none lost")

        # How long a first sync takes here, so that the kills fall all over it.
        write_events(ws.events, own)
        rc, took = self.killed(ws, book.url)
        self.assertEqual(rc, 0)
        in_step()

        def first_sync_again():
            in_step()
            os.remove(ws.events + "-sync")
            write_events(ws.events, own)

        first_sync_again()
        rng = random.Random(30)
        self.killed_runs(ws, book.url, rng, took, first_sync_again)
        self.assertEqual(self.killed(ws, book.url)[0], 0)
        in_step()

        # The phone changes, adds and deletes contacts between the syncs killed.
        def phone_changes():
            in_step()
            for i in rng.sample(sorted(versions), 20):
                versions[i] += 1
                book.put(f"kill-{i}", self.contact(i, versions[i])[0])
            for i in rng.sample(sorted(versions), 5):
                del versions[i]
                book.delete(f"kill-{i}")
            for i in range(max(versions) + 1, max(versions) + 6):
                versions[i] = 0
                book.put(f"kill-{i}", self.contact(i)[0])

        phone_changes()
        self.killed_runs(ws, book.url, rng, took, phone_changes)
        self.assertEqual(self.killed(ws, book.url)[0], 0)
        in_step()
        self.assertEqual(self.server.writes_by_evconvert(), [], "the address book is only read")


globals().update(server_cases(ContactsKillBehaviour, ("Radicale", "Xandikos"), CONTACT_SERVERS))


class ContactsAndCalendarTest(unittest.TestCase):
    """A calendar and an address book in step with one file: the birthdays from the contacts
    are never sent to the calendar, and each target's guards pass over what the other wrote."""

    def sync_all(self, ws):
        """A sync of every target the state names, without a URL, that ends with 0."""
        r = subprocess.run([EVCONVERT, "sync"], capture_output=True, text=True,
                           env=dict(os.environ, HOME=ws.home), cwd=ws.dir, timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stderr

    def test_one_file_two_targets(self):
        server = Radicale(temporary_folder("radicale-"), log_requests=True).start()
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        book = AddressBook(server)
        cal_url, cal = server.new_calendar()
        cal.save_event(yearly_event("phone-vedran", 3, 3, "Rodjendan - Vedran Kos"))
        own = [(1, 1, "Nova godina"), (8, 3, "Dan zena")]
        write_events(ws.events, own)
        self.assertEqual(ws.sync(cal_url)[0], 0)
        rc, out, err = ws.sync(book.url)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(read_events(ws.events)),
                         sorted(own + [(3, 3, "Rodjendan - Vedran Kos")]
                                + phone_contacts.all_records()))
        # The phone deletes the calendar's event and adds the contact with the same birthday:
        # one sync of both targets, without a URL.
        for e in cal.events():
            if "phone-vedran" in e.data:
                e.delete()
        book.put("vedran", person("phone-vedran", "Vedran", "Kos", "BDAY:1990-03-03\n"))
        env = dict(os.environ, HOME=ws.home)

        def sync_all():
            r = subprocess.run([EVCONVERT, "sync"], capture_output=True, text=True, env=env,
                               cwd=ws.dir, timeout=120)
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertEqual(r.stderr.count("in step with"), 2, r.stderr)
            return r.stderr

        sync_all()
        # The calendar's restore check passes over the record the address book brought back.
        write_events(ws.events, read_events(ws.events) + [(25, 12, "Bozic")])
        sync_all()
        events = read_events(ws.events)
        self.assertEqual(events.count((3, 3, "Rodjendan - Vedran Kos")), 1)
        self.assertEqual(len(events), 2 + 1 + 23 + 1)
        self.assertEqual(server_events(cal), sorted(own + [(25, 12, "Bozic")]),
                         "no birthday of the contacts on the calendar")
        self.assertEqual(server.writes_by_evconvert().count("DELETE"), 0)
        self.assertTrue(all(w == "PUT" for w in server.writes_by_evconvert()))
        with open(ws.events + "-sync") as f:
            self.assertEqual(len(re.findall(r"(?m)^url ", f.read())), 2)

    def test_an_edit_of_one_targets_record_is_not_taken_for_the_others(self):
        # The file holds the calendar's records and then the address book's. A record of one
        # deleted or changed in the file is that target's change alone: the record next to it,
        # the other's and unchanged, is not taken for it, whichever target syncs first.
        server = Radicale(temporary_folder("radicale-"), log_requests=True).start()
        self.addCleanup(server.stop)
        for first in ("address book", "calendar"):
            with self.subTest(first=first):
                ws = Workspace(server)
                self.addCleanup(ws.cleanup)
                book = AddressBook(server)
                cal_url, cal = server.new_calendar()
                own = [(1, 1, "Nova godina"), (8, 3, "Dan zena")]
                write_events(ws.events, own)
                for url in ([book.url, cal_url] if first == "address book"
                            else [cal_url, book.url]):
                    self.assertEqual(ws.sync(url)[0], 0)
                birthdays = read_events(ws.events)[2:]
                sync_all = lambda: self.sync_all(ws)  # noqa: E731

                write_events(ws.events, own[:1] + birthdays)
                err = sync_all()
                self.assertNotIn("from the address book", err)
                self.assertEqual(server_events(cal), own[:1])
                mine = (birthdays[0][0], birthdays[0][1], "Torta!")
                write_events(ws.events, own[:1] + [mine] + birthdays[1:])
                err = sync_all()
                self.assertEqual(err.count("changed here: the change is yours"), 1, err)
                self.assertIn(describe(birthdays[0]) + ": from the address book", err)
                self.assertEqual(read_events(ws.events), own[:1] + [mine] + birthdays[1:])
                self.assertIn((1, 1, "Nova godina"), server_events(cal))
                self.assertNotIn("Rodjendan", str(server_events(cal)))

    def test_a_record_both_hold_stays_while_either_holds_it(self):
        # A calendar event and a contact's birthday that give the same record: the file holds
        # it once, for the target that synced first. The phone deleting that target's copy
        # leaves the other's in the file; the user deleting it deletes it for good.
        server = Radicale(temporary_folder("radicale-"), log_requests=True).start()
        self.addCleanup(server.stop)
        ana = RECORDS["ana"][0]
        for first in ("calendar", "address book"):
            with self.subTest(first=first):
                ws = Workspace(server)
                self.addCleanup(ws.cleanup)
                book = AddressBook(server)
                cal_url, cal = server.new_calendar()
                cal.save_event(yearly_event("phone-ana", *ana))
                write_events(ws.events, [(1, 1, "Nova godina")])
                for url in [cal_url, book.url] if first == "calendar" else [book.url, cal_url]:
                    self.assertEqual(ws.sync(url)[0], 0)
                self.assertEqual(read_events(ws.events).count(ana), 1)
                if first == "calendar":
                    for e in cal.events():
                        if "phone-ana" in e.data:
                            e.delete()
                else:
                    book.delete("ana")
                self.sync_all(ws)
                self.sync_all(ws)
                self.assertEqual(read_events(ws.events).count(ana), 1)
                self.assertEqual(ana in server_events(cal), first == "address book")
                write_events(ws.events, [e for e in read_events(ws.events) if e != ana])
                self.sync_all(ws)
                self.sync_all(ws)
                self.assertNotIn(ana, read_events(ws.events))
                self.assertNotIn(ana, server_events(cal))


class DiscoveryTest(unittest.TestCase):
    """The address book found from the server's URL, as the calendars are for --list."""

    def test_the_address_book_is_found_from_the_servers_url(self):
        server = Xandikos(temporary_folder("xandikos-"), auth="basic").start()
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        book = f"{server.base}{USER}/contacts/addressbook/"  # the one Xandikos makes
        requests.put(book + "ana.vcf", data=phone_contacts.CARDS["ana"].encode(),
                     auth=(USER, PASSWORD), timeout=30, headers={"Content-Type": "text/vcard"})
        r = subprocess.run([EVCONVERT, "sync", "--list", server.base], capture_output=True,
                           text=True, env=dict(os.environ, HOME=ws.home), timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn(book + "  addressbook  (address book)\n", r.stdout)
        self.assertIn(f"{server.base}{USER}/calendars/calendar/  calendar\n", r.stdout)
        rc, out, err = ws.sync(server.base)
        self.assertEqual(rc, 0, err)
        self.assertIn("first sync with " + book, err)
        self.assertEqual(read_events(ws.events), RECORDS["ana"])
        # The state names the address book, whose next syncs need no discovery.
        rc, out, err = ws.sync(book)
        self.assertEqual(rc, 0, err)
        self.assertIn("in step with " + book, err)
        # Two address books: which one is for the user to say.
        server.new_address_book()
        other = Workspace(server)
        self.addCleanup(other.cleanup)
        rc, out, err = other.sync(server.base)
        self.assertEqual(rc, 69, err)
        self.assertIn("2 address books there: name one", err)


class UnreadableCardTest(unittest.TestCase):
    """One card the server sends garbled is left as it is, with a note; the rest come in."""

    def test_a_card_that_cannot_be_read_is_skipped(self):
        server = Xandikos(temporary_folder("xandikos-"), auth="basic",
                          faults=["badbytes"]).start()
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        cards = dict(phone_contacts.CARDS)
        cards["ana"] = cards["ana"].replace("NOTE", "X-BAD").replace("FN:Ana Kovač",
                                                                     "FN:Ana BADBYTE")
        book = AddressBook(server, cards)
        rc, out, err = ws.sync(book.url)
        self.assertEqual(rc, 0, err)
        self.assertIn("ana.vcf: cannot be read", err)
        self.assertEqual(sorted(read_events(ws.events)), without(RECORDS, "ana"))
        book.change("ana", lambda t: t.replace("BADBYTE", "Kovac"))
        rc, out, err = ws.sync(book.url)
        self.assertEqual(rc, 0, err)
        self.assertIn((12, 4, "Rodjendan - Ana Kovac"), read_events(ws.events))


class ReadOnlyCalendarTest(unittest.TestCase):
    """A calendar the user may only read is synced from the server to the file: the file's
    changes of its events stay in the file, said once, and nothing is sent."""

    # alice may read (not change) the calendars named shared...; owner fills them.
    RIGHTS = """[owner]
user: owner
collection: .*
permissions: RrWw

[shared]
user: alice
collection: alice/shared[^/]*(/.*)?
permissions: Rr

[own]
user: alice
collection: alice(/.*)?
permissions: RrWw
"""

    def test_a_calendar_the_server_names_read_only(self):
        server = Radicale(temporary_folder("radicale-"), log_requests=True, rights=self.RIGHTS)
        server.add_user("owner", PASSWORD)
        server.start()
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        owner = ("owner", PASSWORD)
        requests.request("PROPFIND", server.base + USER + "/", auth=(USER, PASSWORD), timeout=30)
        url = server.base + USER + "/shared1/"
        r = requests.request("MKCALENDAR", url, auth=owner, timeout=30)
        self.assertIn(r.status_code, (200, 201), r.text)
        for uid, day, month, text in [("a", 3, 1, "Anna"), ("b", 14, 2, "Bert"),
                                      ("c", 9, 9, "Cilka")]:
            r = requests.put(url + uid + ".ics", data=yearly_event(uid, day, month, text),
                             auth=owner, timeout=30, headers={"Content-Type": "text/calendar"})
            self.assertIn(r.status_code, (200, 201, 204), r.text)
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertIn("(read-only calendar, one way): 3 added", err)
        write_events(ws.events, [(3, 1, "Anna B."), (9, 9, "Cilka"), (1, 1, "Nova godina")])
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertIn("3.1. Anna: changed here, in a calendar that is read-only for you", err)
        self.assertIn("14.2. Bert: deleted here, from a calendar that is read-only for you", err)
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("read-only for you", err)
        self.assertEqual(server.writes_by_evconvert(), [])
        # The owner changes Bert: he comes back; Anna's change of the file stays beside hers.
        for uid, day, month, text in [("b", 15, 2, "Bert"), ("a", 3, 1, "Anna (owner)")]:
            requests.put(url + uid + ".ics", data=yearly_event(uid, day, month, text),
                         auth=owner, timeout=30, headers={"Content-Type": "text/calendar"})
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertEqual(sorted(read_events(ws.events)),
                         sorted([(3, 1, "Anna B."), (9, 9, "Cilka"), (1, 1, "Nova godina"),
                                 (15, 2, "Bert"), (3, 1, "Anna (owner)")]))

    def test_a_calendar_that_refuses_every_change(self):
        server = Xandikos(temporary_folder("xandikos-"), auth="basic",
                          faults=["readonly", "logrequests"]).start()
        self.addCleanup(server.stop)
        ws = Workspace(server)
        self.addCleanup(ws.cleanup)
        url, cal = server.new_calendar()
        cal.save_event(yearly_event("phone-a", 3, 1, "Anna"))
        cal.save_event(yearly_event("phone-b", 14, 2, "Bert"))
        write_events(ws.events, [(1, 1, "Nova godina")])
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertEqual(err.count("does not let this user change the calendar (403)"), 1, err)
        self.assertIn("1.1. Nova godina: not sent: it stays in the file alone", err)
        self.assertEqual(sorted(read_events(ws.events)),
                         [(1, 1, "Nova godina"), (3, 1, "Anna"), (14, 2, "Bert")])
        write_events(ws.events, [(1, 1, "Nova godina"), (3, 1, "Anna B."), (14, 2, "Bert")])
        rc, out, err = ws.sync(url)
        self.assertEqual(rc, 0, err)
        self.assertNotIn("(403)", err)
        self.assertIn("3.1. Anna: changed here", err)
        self.assertNotIn("read-only", ws.sync(url)[2].replace("read-only calendar, one way", ""))
        self.assertEqual(server.writes_by_evconvert(), ["PUT"], "one refusal, and no more tries")
        self.assertEqual(server_events(cal), [(3, 1, "Anna"), (14, 2, "Bert")])


if __name__ == "__main__":
    unittest.main()
