"""What the sync tests share: CalDAV servers on 127.0.0.1 (Radicale; Xandikos behind
password authentication; Cyrus IMAP's CalDAV), each a parameter of the tests (SERVERS,
server_cases), a second client (python3-caldav), events files, and evconvert."""

import atexit
import os
import shutil
import signal
import socket
import struct
import subprocess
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

    def count_members(self, calendar_url):
        """How many resources the calendar holds, by a Depth 1 PROPFIND."""
        import requests
        auth = (requests.auth.HTTPDigestAuth(USER, PASSWORD)
                if getattr(self, "auth", "basic") == "digest" else (USER, PASSWORD))
        try:
            r = requests.request("PROPFIND", calendar_url, auth=auth, timeout=10,
                                 headers={"Depth": "1", "Content-Type": "application/xml"},
                                 data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
        except requests.RequestException:
            return 0
        return r.text.count(".ics<")

    def client(self):
        return caldav.DAVClient(self.base, username=USER, password=PASSWORD,
                                ssl_verify_cert=getattr(self, "ca_file", True))

    @property
    def base(self):
        return f"{self.scheme}://127.0.0.1:{self.port}/"

    def auth_for_requests(self):
        import requests
        return (requests.auth.HTTPDigestAuth(USER, PASSWORD)
                if getattr(self, "auth", "basic") == "digest" else (USER, PASSWORD))

    def new_address_book(self):
        """A new, empty address book, made by an extended MKCOL (RFC 5689) in the user's
        address book home: its URL."""
        import requests
        url = f"{self.address_home}book{uuid.uuid4().hex[:8]}/"
        body = ('<?xml version="1.0" encoding="utf-8"?><D:mkcol xmlns:D="DAV:" '
                'xmlns:CR="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype>'
                '<D:collection/><CR:addressbook/></D:resourcetype>'
                '<D:displayname>Contacts</D:displayname></D:prop></D:set></D:mkcol>')
        r = requests.request("MKCOL", url, data=body.encode(), auth=self.auth_for_requests(),
                             headers={"Content-Type": "application/xml"}, timeout=30,
                             verify=getattr(self, "ca_file", True))
        if r.status_code not in (200, 201):
            raise RuntimeError(f"MKCOL {url}: {r.status_code} {r.text}")
        return url

    @property
    def address_home(self):
        return f"{self.base}{USER}/"

    def new_calendar(self):
        """A new, empty calendar: its URL and a python3-caldav handle."""
        name = "cal" + uuid.uuid4().hex[:8]
        calendar = self.client().principal().make_calendar(name=name, cal_id=name)
        url = str(calendar.url)
        if not url.endswith("/"):
            url += "/"
        return url, calendar


class Radicale(Server):
    def __init__(self, root, tls=False, log_requests=False, rights=None):
        """`log_requests`: each request in server.log, with the client's name; `rights`: the
        text of a rights file (Radicale's "from_file"), in place of the owner's rights."""
        super().__init__(root)
        self.tls = tls
        with open(os.path.join(root, "users"), "w") as f:
            f.write(f"{USER}:{PASSWORD}\n")
        config = [
            "[server]", f"hosts = 127.0.0.1:{self.port}",
            "[auth]", "type = htpasswd", f"htpasswd_filename = {root}/users",
            "htpasswd_encryption = plain", "delay = 0",
            "[storage]", f"filesystem_folder = {root}/collections",
            "[logging]", "level = " + ("info" if log_requests else "warning"),
        ]
        if rights:
            with open(os.path.join(root, "rights"), "w") as f:
                f.write(rights)
            config += ["[rights]", "type = from_file", f"file = {root}/rights"]
        if tls:
            self.scheme = "https"
            self.ca_file = make_certificate(root)
            config[2:2] = ["ssl = True", f"certificate = {root}/cert.pem",
                           f"key = {root}/key.pem"]
        self.users = os.path.join(root, "users")
        with open(os.path.join(root, "config"), "w") as f:
            f.write("\n".join(config) + "\n")

    def start(self):
        return self.launch(["/usr/bin/radicale", "--config", os.path.join(self.root, "config")])

    def add_user(self, user, password):
        with open(self.users, "a") as f:
            f.write(f"{user}:{password}\n")

    def writes_by_evconvert(self):
        """The requests that change something, as the log names them, that evconvert sent
        (with log_requests)."""
        import re
        with open(os.path.join(self.root, "server.log"), errors="replace") as f:
            return re.findall(r"(PUT|DELETE|PROPPATCH|MKCOL|MOVE|COPY) request for .* using "
                              r"'evconvert'", f.read())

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
    def __init__(self, root, auth="digest", sync=True, fail_put_after=None, meddle=None,
                 faults=()):
        """`meddle`: a shell command run before the first request is answered; `faults`:
        options of xandikos_server.py that make it page, cut answers short, garble or refuse
        ("page=2", "cutquery", "readonly", ...), or log its requests ("logrequests")."""
        super().__init__(root)
        self.auth, self.sync, self.fail_put_after = auth, sync, fail_put_after
        self.meddle = meddle
        self.faults = list(faults)

    @property
    def address_home(self):
        return f"{self.base}{USER}/contacts/"

    def start(self):
        # A Xandikos killed within a commit leaves git's lock files: removed, as whoever
        # restarts it would.
        for folder, _, files in os.walk(os.path.join(self.root, "data")):
            for name in files:
                if name.endswith(".lock"):
                    os.remove(os.path.join(folder, name))
        args = ["/usr/bin/python3", os.path.join(HERE, "xandikos_server.py"),
                os.path.join(self.root, "data"), str(self.port), USER, PASSWORD, self.auth]
        if not self.sync:
            args.append("nosync")
        if self.fail_put_after is not None:
            args.append(f"failput={self.fail_put_after}")
        if self.meddle:
            args.append(f"meddle={self.meddle}")
        return self.launch(args + self.faults)

    def writes_by_evconvert(self):
        """The requests that change something that evconvert sent (with "logrequests")."""
        import re
        with open(os.path.join(self.root, "server.log"), errors="replace") as f:
            return re.findall(r"request for (PUT|DELETE|PROPPATCH|MKCOL|MOVE|COPY) .* from "
                              r"evconvert", f.read())


class Cyrus(Server):
    """Cyrus IMAP's CalDAV (Debian's cyrus-imapd and cyrus-caldav) in a folder of its own:
    its master process runs imapd and httpd on 127.0.0.1, with users in a sasldb. The user's
    mailbox is made over IMAP by an admin, after which its calendar home answers."""

    BIN = "/usr/lib/cyrus/bin"
    ADMIN, ADMIN_PASSWORD = "cyradmin", "admin pass"

    def __init__(self, root):
        super().__init__(root)
        self.imap_port = free_port()
        os.makedirs(os.path.join(root, "config", "socket"))
        os.makedirs(os.path.join(root, "partition"))
        self.config = os.path.join(root, "imapd.conf")
        self.sasldb = os.path.join(root, "config", "sasldb2")
        with open(self.config, "w") as f:
            f.write("\n".join([
                f"configdirectory: {root}/config",
                f"partition-default: {root}/partition",
                f"proc_path: {root}/config/proc",
                f"mboxname_lockpath: {root}/config/lock",
                f"lmtpsocket: {root}/config/socket/lmtp",
                f"idlesocket: {root}/config/socket/idle",
                f"notifysocket: {root}/config/socket/notify",
                "servername: 127.0.0.1",
                f"admins: {self.ADMIN}",
                "httpmodules: caldav",
                "allowplaintext: yes",
                "sasl_pwcheck_method: auxprop",
                "sasl_auxprop_plugin: sasldb",
                f"sasl_sasldb_path: {self.sasldb}",
                "sasl_mech_list: PLAIN LOGIN",
                "caldav_allowscheduling: no",
                "unixhierarchysep: no",
                "syslog_prefix: cyrus-test",
                "",
            ]))
        with open(os.path.join(root, "cyrus.conf"), "w") as f:
            f.write(f"""START {{
  recover cmd="{self.BIN}/ctl_cyrusdb -C {self.config} -r"
}}
SERVICES {{
  imap cmd="{self.BIN}/imapd -C {self.config}" listen="127.0.0.1:{self.imap_port}" prefork=0
  http cmd="{self.BIN}/httpd -C {self.config}" listen="127.0.0.1:{self.port}" prefork=0
}}
EVENTS {{
}}
""")
        for user, password in [(USER, PASSWORD), (self.ADMIN, self.ADMIN_PASSWORD)]:
            subprocess.run(["/usr/sbin/saslpasswd2", "-c", "-p", "-f", self.sasldb, "-u",
                            "127.0.0.1", user],
                           input=password.encode(), check=True, capture_output=True)
        subprocess.run(["chown", "-R", "cyrus:mail", root], check=True)
        self.made_user = False
        self.calendars = []

    def start(self):
        pid_file = os.path.join(self.root, "master.pid")
        self.log = open(os.path.join(self.root, "server.log"), "ab")
        # A session of its own, so that the services it starts are stopped with it.
        self.process = subprocess.Popen(
            [f"{self.BIN}/master", "-C", self.config, "-M", os.path.join(self.root, "cyrus.conf"),
             "-p", pid_file, "-D"], stdout=self.log, stderr=self.log, start_new_session=True)
        try:
            wait_for_port(self.port, self.process)
            wait_for_port(self.imap_port, self.process)
            if not self.made_user:
                import imaplib
                imap = imaplib.IMAP4("127.0.0.1", self.imap_port)
                imap.login(self.ADMIN, self.ADMIN_PASSWORD)
                imap.create(f"user.{USER}")
                imap.logout()
                self.made_user = True
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        process = self.process
        super().stop()
        if process:
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def kill(self):
        process = self.process
        super().kill()
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

    @property
    def home(self):
        return f"{self.base}dav/calendars/user/{USER}/"

    def new_calendar(self):
        # Cyrus refuses a UID that another calendar of the user holds: the calendars of the
        # tests before are deleted, so that each test starts with one calendar.
        client = self.client()
        for old in self.calendars:
            client.delete(old)
        name = "cal" + uuid.uuid4().hex[:8]
        url = self.home + name + "/"
        self.calendars = [url]
        r = client.mkcalendar(url)
        if r.status not in (200, 201):
            raise RuntimeError(f"MKCALENDAR {url}: {r.status}")
        return url, client.calendar(url=url)


# The servers every behaviour runs on, by name: a factory of each, given its folder.
SERVERS = {
    "Radicale": lambda root: Radicale(root),
    "Xandikos": lambda root: Xandikos(root, auth="digest"),
    "XandikosPropfind": lambda root: Xandikos(root, auth="basic", sync=False),
    "Cyrus": lambda root: Cyrus(root),
}


def temporary_folder(prefix, parent=None):
    """A new folder that goes when the tests end, after every server of theirs has stopped."""
    root = tempfile.mkdtemp(prefix=prefix, dir=parent)
    atexit.register(shutil.rmtree, root, True)
    return root


def others_may_enter(path):
    """Whether every folder from / down to `path` lets other users pass through it."""
    path = os.path.abspath(path)
    while True:
        if not os.stat(path).st_mode & 0o001:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


def start_server(name, **options):
    """The server `name` of SERVERS (or its class's options given), started in a temporary
    folder of its own; stop() stops it."""
    parent = None
    if name == "Cyrus" and not others_may_enter(tempfile.gettempdir()):
        # Cyrus's services run as the user cyrus, who must reach their folder: a TMPDIR that
        # only its owner may enter (tools/test.sh makes one) would keep them from their
        # configuration, and they would drop every connection.
        parent = "/tmp"
    root = temporary_folder(name.lower() + "-", parent)
    if options:
        server = {"Radicale": Radicale, "Xandikos": Xandikos, "Cyrus": Cyrus}[name](root, **options)
    else:
        server = SERVERS[name](root)
    return server.start()


def server_cases(behaviour, names=tuple(SERVERS), factories=None):
    """One unittest.TestCase for each server of `names` that runs the tests of the mixin
    `behaviour` against it, named NAME + the mixin's name ("CyrusSync" for the mixin "Sync"):
    the server is started once for the class (cls.server) and stopped after it. `factories`
    maps a name to its factory (given its folder) in place of SERVERS.

        globals().update(server_cases(SafetyBehaviour))"""
    import unittest
    cases = {}
    for name in names:
        def set_up(cls, name=name):
            if factories:
                cls.server = factories[name](temporary_folder(name.lower() + "-")).start()
            else:
                cls.server = start_server(name)

        def tear_down(cls):
            cls.server.stop()

        case = name + behaviour.__name__.removesuffix("Behaviour")
        cases[case] = type(case, (behaviour, unittest.TestCase), {
            "setUpClass": classmethod(set_up), "tearDownClass": classmethod(tear_down),
            "server_name": name})
    return cases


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
