"""What the sync tests share: CalDAV servers on 127.0.0.1 (Radicale, and Xandikos behind
password authentication), a second client (python3-caldav), events files, and evconvert."""

import os
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time
import uuid

import caldav

HERE = os.path.dirname(os.path.abspath(__file__))
EVCONVERT = os.environ.get("EVCONVERT_BIN", "evconvert")
USER, PASSWORD = "alice", "s3cret pass"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError("the server ended at its start")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.05)
    raise RuntimeError("the server did not start listening")


class Server:
    """A CalDAV server in a folder of its own; stopped and killed by its pid."""

    scheme = "http"

    def __init__(self, root):
        self.root = root
        self.port = free_port()
        self.process = None

    def stop(self):
        if getattr(self, "log", None):
            self.log.close()
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(10)
        self.process = None

    def launch(self, args):
        """Starts the server's process and waits until it listens; a server that does not
        start is stopped again, so that no failed start leaves a process behind."""
        self.log = open(os.path.join(self.root, "server.log"), "ab")
        self.process = subprocess.Popen(args, stdout=self.log, stderr=self.log)
        try:
            wait_for_port(self.port, self.process)
        except BaseException:
            self.stop()
            raise
        return self

    def kill(self):
        self.log.close()
        self.log = None
        os.kill(self.process.pid, signal.SIGKILL)
        self.process.wait(10)
        self.process = None

    def client(self):
        return caldav.DAVClient(self.base, username=USER, password=PASSWORD,
                                ssl_verify_cert=getattr(self, "ca_file", True))

    @property
    def base(self):
        return f"{self.scheme}://127.0.0.1:{self.port}/"

    def new_calendar(self):
        """A new, empty calendar: its URL and a python3-caldav handle."""
        name = "cal" + uuid.uuid4().hex[:8]
        calendar = self.client().principal().make_calendar(name=name, cal_id=name)
        url = str(calendar.url)
        if not url.endswith("/"):
            url += "/"
        return url, calendar


class Radicale(Server):
    def __init__(self, root, tls=False):
        super().__init__(root)
        self.tls = tls
        with open(os.path.join(root, "users"), "w") as f:
            f.write(f"{USER}:{PASSWORD}\n")
        config = [
            "[server]", f"hosts = 127.0.0.1:{self.port}",
            "[auth]", "type = htpasswd", f"htpasswd_filename = {root}/users",
            "htpasswd_encryption = plain", "delay = 0",
            "[storage]", f"filesystem_folder = {root}/collections",
            "[logging]", "level = warning",
        ]
        if tls:
            self.scheme = "https"
            self.ca_file = make_certificate(root)
            config[2:2] = ["ssl = True", f"certificate = {root}/cert.pem",
                           f"key = {root}/key.pem"]
        with open(os.path.join(root, "config"), "w") as f:
            f.write("\n".join(config) + "\n")

    def start(self):
        return self.launch(["/usr/bin/radicale", "--config", os.path.join(self.root, "config")])

    def items(self, calendar_url):
        """The files of a calendar in Radicale's storage."""
        path = calendar_url.split(f":{self.port}", 1)[1].strip("/")
        folder = os.path.join(self.root, "collections", "collection-root", path)
        if not os.path.isdir(folder):
            return []
        return [n for n in os.listdir(folder) if n.endswith(".ics")]

    def expire_sync_tokens(self, calendar_url):
        path = calendar_url.split(f":{self.port}", 1)[1].strip("/")
        shutil.rmtree(os.path.join(self.root, "collections", "collection-root", path,
                                   ".Radicale.cache", "sync-token"), ignore_errors=True)


class Xandikos(Server):
    def __init__(self, root, auth="digest", sync=True, fail_put_after=None, meddle=None):
        super().__init__(root)
        self.auth, self.sync, self.fail_put_after = auth, sync, fail_put_after
        self.meddle = meddle  # a shell command run before the first request is answered

    def start(self):
        args = ["/usr/bin/python3", os.path.join(HERE, "xandikos_server.py"),
                os.path.join(self.root, "data"), str(self.port), USER, PASSWORD, self.auth]
        if not self.sync:
            args.append("nosync")
        if self.fail_put_after is not None:
            args.append(f"failput={self.fail_put_after}")
        if self.meddle:
            args.append(f"meddle={self.meddle}")
        return self.launch(args)


def make_certificate(root):
    """A self-signed certificate for 127.0.0.1, made by openssl: its own authority."""
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", os.path.join(root, "key.pem"), "-out", os.path.join(root, "cert.pem")],
        check=True, capture_output=True)
    return os.path.join(root, "cert.pem")


# Events files: 45-byte records (day, month, length, 40 bytes of code page 437), as evedit
# writes them.
def record(day, month, text):
    data = text.encode("cp437")
    return struct.pack("<HHB", day, month, len(data)) + data.ljust(40, b"\0")


def write_events(path, events):
    with open(path, "wb") as f:
        for e in events:
            f.write(record(*e))


def slurp(path):
    with open(path, "rb") as f:
        return f.read()


def read_events(path):
    if not os.path.exists(path):
        return []
    data = slurp(path)
    assert len(data) % 45 == 0, "the events file is not whole records"
    out = []
    for i in range(0, len(data), 45):
        day, month, n = struct.unpack("<HHB", data[i:i + 5])
        out.append((day, month, data[i + 5:i + 5 + n].decode("cp437")))
    return out


def yearly_event(uid, day, month, text, yearly=True):
    rule = "RRULE:FREQ=YEARLY\r\n" if yearly else ""
    return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//second client//EN\r\n"
            f"BEGIN:VEVENT\r\nUID:{uid}\r\nDTSTAMP:20240101T000000Z\r\n"
            f"DTSTART;VALUE=DATE:2001{month:02d}{day:02d}\r\n{rule}SUMMARY:{text}\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n")


def server_events(calendar):
    """(day, month, text) of every event of the calendar, read by python3-caldav."""
    import icalendar
    out = []
    for e in calendar.events():
        cal = icalendar.Calendar.from_ical(e.data)
        for ev in cal.walk("VEVENT"):
            start = ev.decoded("DTSTART")
            out.append((start.day, start.month, str(ev.get("SUMMARY"))))
    return sorted(out)


def server_uids(calendar):
    import icalendar
    uids = []
    for e in calendar.events():
        for ev in icalendar.Calendar.from_ical(e.data).walk("VEVENT"):
            uids.append(str(ev.get("UID")))
    return uids


class Workspace:
    """A folder with a home (its ~/.netrc yours alone) and the events file."""

    def __init__(self, server=None):
        self.dir = tempfile.mkdtemp(prefix="evsync-")
        self.home = os.path.join(self.dir, "home")
        os.mkdir(self.home)
        self.events = os.path.join(self.dir, "events.dat")
        if server:
            self.write_netrc(USER, PASSWORD)

    def write_netrc(self, user, password, mode=0o600):
        path = os.path.join(self.home, ".netrc")
        with open(path, "w") as f:
            f.write(f'machine 127.0.0.1\n  login {user}\n  password "{password}"\n')
        os.chmod(path, mode)

    def sync(self, url, *options, timeout=600, env_extra=None):
        args = [EVCONVERT, "sync", *options, url, self.events]
        env = dict(os.environ, HOME=self.home, **(env_extra or {}))
        r = subprocess.run(args, capture_output=True, text=True, env=env, timeout=timeout,
                           cwd=self.dir)
        return r.returncode, r.stdout, r.stderr

    def cleanup(self):
        shutil.rmtree(self.dir, ignore_errors=True)
