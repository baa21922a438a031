#!/usr/bin/python3
"""The README's sync lines as a user runs them, against a real CalDAV and CardDAV server
(Radicale on 127.0.0.1) in a temporary home: the first syncs by hand (a calendar, then an
address book), the cron line, and the command of the installed systemd unit in its working
directory. Each brings the server's event or contact into ~/events/events.dat, the file that
evedit and evremind use, and evremind there names it.

usage: readme_lines_test.py [unittest arguments]
The environment names EVCONVERT_BIN, EVREMIND_BIN, EV_SOURCE_DIR and EV_SYNC_UNIT (the
configured evconvert-sync.service)."""

import os
import requests
import shlex
import shutil
import subprocess
import unittest

from phone_contacts import person
from sync_support import (EVCONVERT, PASSWORD, USER, Radicale, Workspace, read_events,
                          temporary_folder, yearly_event)

EVREMIND = os.environ["EVREMIND_BIN"]
README = os.path.join(os.environ["EV_SOURCE_DIR"], "README.md")
UNIT = os.environ["EV_SYNC_UNIT"]
EXAMPLE_URL = "https://dav.example.org/calendars/me/birthdays/"
EXAMPLE_BOOK = "https://dav.example.org/addressbooks/me/contacts/"


def readme_block(marker):
    """The lines of the ```sh block that follows the README line containing `marker`."""
    lines, inside, seen = [], False, False
    with open(README) as f:
        for line in f:
            text = line.strip()
            if inside:
                if text == "```":
                    return lines
                lines.append(text)
            elif seen and text == "```sh":
                inside = True
            elif marker in line:
                seen = True
    raise AssertionError(f"no block after '{marker}' in the README")


def unit_command(home):
    """The unit's working directory and command, with %h as systemd expands it."""
    settings = {}
    with open(UNIT) as f:
        for line in f:
            key, sep, value = line.strip().partition("=")
            if sep and not key.startswith("#"):
                settings[key] = value.replace("%h", home)
    return settings["WorkingDirectory"], shlex.split(settings["ExecStart"])


class ReadmeLines(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = temporary_folder("radicale-")
        cls.server = Radicale(cls.root).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.root, ignore_errors=True)

    def setUp(self):
        self.ws = Workspace(self.server)
        self.home = self.ws.home
        self.url, self.cal = self.server.new_calendar()
        self.book = self.server.new_address_book()
        # The programs on PATH, as an install puts them; the rest of PATH as cron has it.
        self.bin = os.path.join(self.ws.dir, "bin")
        os.mkdir(self.bin)
        os.symlink(EVCONVERT, os.path.join(self.bin, "evconvert"))
        self.env = {"HOME": self.home, "LOGNAME": "user", "SHELL": "/bin/sh",
                    "PATH": self.bin + ":/usr/bin:/bin"}
        # The folder that the README makes first (mkdir -p ~/events && cd ~/events && evedit).
        self.events = os.path.join(self.home, "events", "events.dat")
        os.mkdir(os.path.dirname(self.events))

    def tearDown(self):
        self.ws.cleanup()

    def run_line(self, line):
        """A README line, with the example calendar's or address book's URL replaced by the
        server's, by sh."""
        self.assertTrue(EXAMPLE_URL in line or EXAMPLE_BOOK in line, line)
        line = line.replace(EXAMPLE_URL, self.url).replace(EXAMPLE_BOOK, self.book)
        r = subprocess.run(["/bin/sh", "-c", line], capture_output=True, text=True, env=self.env,
                           cwd="/", timeout=300)
        self.assertEqual(r.returncode, 0, f"{line}\n{r.stdout}\n{r.stderr}")

    def add_contact(self, name, bday):
        r = requests.put(self.book + name + ".vcf", auth=(USER, PASSWORD), timeout=30,
                         data=person("phone-" + name, name, "Kos", bday).encode(),
                         headers={"Content-Type": "text/vcard; charset=utf-8"})
        self.assertIn(r.status_code, (200, 201, 204), r.text)

    def assert_in_events(self, event):
        self.assertIn(event, read_events(self.events))
        self.assertFalse(os.path.exists(os.path.join(self.home, "events.dat")),
                         "a sync made an events.dat in the home folder")

    def first_sync(self):
        """The first lines of the README's for the timer: the first syncs, by hand."""
        *first_syncs, enable_timer = readme_block("The sync lines:")
        self.assertIn("systemctl --user enable", enable_timer)
        self.assertEqual(len(first_syncs), 2)
        for line in first_syncs:
            self.run_line(line)

    def test_the_first_sync_fills_the_file_that_evremind_reads(self):
        # The phone's event, on 31 December: evremind names it on every day of the year, as
        # the next event or in an alert.
        self.cal.save_event(yearly_event("phone-1", 31, 12, "Phone birthday"))
        self.add_contact("Vedran", "BDAY:1990-12-31\n")
        self.first_sync()
        self.assert_in_events((31, 12, "Phone birthday"))
        self.assert_in_events((31, 12, "Rodjendan - Vedran Kos"))
        r = subprocess.run([EVREMIND], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           cwd=os.path.dirname(self.events), env=self.env, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Phone birthday", r.stdout)

    def test_the_timer_then_syncs_the_same_file(self):
        self.first_sync()
        # The timer's run: the unit's command in its working directory, with no URL.
        self.cal.save_event(yearly_event("phone-2", 14, 2, "Added on the phone"))
        self.add_contact("Iva", "BDAY:--0215\n")
        folder, command = unit_command(self.home)
        self.assertEqual(command[1:], ["sync"])
        r = subprocess.run([EVCONVERT] + command[1:], capture_output=True, text=True,
                           env=self.env, cwd=folder, timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assert_in_events((14, 2, "Added on the phone"))
        self.assert_in_events((15, 2, "Rodjendan - Iva Kos"))

    def test_the_cron_line_syncs_the_file_in_the_events_folder(self):
        (cron,) = readme_block("The cron line:")
        fields = cron.split(None, 5)
        self.assertEqual(fields[:5], ["*/30", "*", "*", "*", "*"])
        self.cal.save_event(yearly_event("phone-3", 3, 5, "From cron"))
        self.run_line(fields[5])
        self.assert_in_events((3, 5, "From cron"))
        # And again, in step: nothing added twice.
        self.run_line(fields[5])
        self.assertEqual(read_events(self.events).count((3, 5, "From cron")), 1)


if __name__ == "__main__":
    unittest.main()
