#!/usr/bin/python3
"""evconvert sync against Radicale and Xandikos on this machine, one server after the
other, with vdirsyncer doing the same syncs as the comparator: a first sync of RECORDS
events (default 32767) from a calendar into an empty file, then
an incremental sync with one change on each side (a record changed in the file or in
vdirsyncer's folder, an event changed on the server by python3-caldav), and a sync with
nothing to do. The first sync brings RECORDS events from the calendar into an empty file
(an empty folder); a first sync the other way, UPLOAD events (default 1000) into an empty
calendar, is timed apart, as Radicale's time for one PUT grows with the calendar's size.
Each row gives the wall time and the HTTP requests the server logged for it (a 401 that
asks for the password counts).

    /usr/bin/python3 bench/sync_bench.py [EVCONVERT]     (default build/evconvert)

SERVERS="Radicale" or "Xandikos" runs one of them; CLIENTS=evconvert leaves the comparator
out.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sync", "servers"))
from sync_support import PASSWORD, USER, Radicale, Workspace, Xandikos, write_events  # noqa: E402

RECORDS = int(os.environ.get("RECORDS", "32767"))
UPLOAD = int(os.environ.get("UPLOAD", "1000"))
# CLIENTS=evconvert leaves the comparator out (its listing of a large calendar takes minutes).
CLIENTS = os.environ.get("CLIENTS", "evconvert vdirsyncer").split()
SERVERS = os.environ.get("SERVERS", "Radicale Xandikos").split()
EVCONVERT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(HERE, "..", "build", "evconvert"))


def requests(server):
    with open(os.path.join(server.root, "server.log"), errors="replace") as f:
        return len(re.findall(r"(?m)(^|\s)request for ", f.read()))


def run(server, args, env, cwd=None):
    """One run of `args`: its wall time, the requests the server logged, standard error."""
    before = requests(server)
    start = time.monotonic()
    r = subprocess.run(args, env=env, cwd=cwd, capture_output=True, text=True)
    elapsed = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f"{args[0]} failed ({r.returncode}):\n{r.stdout}\n{r.stderr}")
    time.sleep(0.2)  # the log's last lines
    return elapsed, requests(server) - before, r.stderr


def timed(server, args, env, cwd=None):
    return run(server, args, env, cwd)[:2]


def change_one_on_server(calendar):
    # The first event of a listing, changed and saved.
    for e in calendar.events():
        e.load()
        e.data = re.sub(r"SUMMARY:([^\r\n]*)", r"SUMMARY:\1 (phone)", e.data, count=1)
        e.save()
        return


def exported(events, ws):
    """The events as `export ics` writes them: the calendar's head and each VEVENT."""
    write_events(ws.events, events)
    ics = subprocess.run([EVCONVERT, "export", "ics", ws.events], capture_output=True,
                         check=True).stdout.decode()
    os.remove(ws.events)
    head = ics.split("BEGIN:VEVENT", 1)[0]
    return ics, head, re.findall(r"BEGIN:VEVENT\r\n.*?END:VEVENT\r\n", ics, re.S)


def seed(server, events, ws):
    """A new calendar holding `events` (not part of what is timed), and its python3-caldav
    handle: on Radicale one PUT of the whole collection, which it takes; on Xandikos one git
    commit of one file per event into the calendar's repository."""
    import uuid
    import requests
    ics, head, vevents = exported(events, ws)
    if isinstance(server, Xandikos):
        url, cal = server.new_calendar()
        folder = os.path.join(server.root, "data") + url.split(f":{server.port}", 1)[1]
        for n, event in enumerate(vevents):
            with open(os.path.join(folder, f"{n}.ics"), "w", newline="") as f:
                f.write(head + event + "END:VCALENDAR\r\n")
        git = ["git", "-C", folder, "-c", "user.name=bench", "-c", "user.email=bench@localhost"]
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-qm", "seed"], check=True)
        return url, cal
    server.client().principal()  # Radicale makes the user's home at the first request
    url = server.base + USER + "/seed" + uuid.uuid4().hex[:8] + "/"
    r = requests.put(url, data=ics.encode(), auth=(USER, PASSWORD),
                     headers={"Content-Type": "text/calendar; charset=utf-8"})
    r.raise_for_status()
    # Radicale builds its cache of the items at the first listing (minutes for 32767 events);
    # one listing here, untimed, so that neither client's first sync pays for it.
    r = requests.request("PROPFIND", url, auth=(USER, PASSWORD), headers={"Depth": "1"},
                         data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
    r.raise_for_status()
    return url, server.client().calendar(url=url)


def vdirsyncer_config(ws, url, folder):
    config = os.path.join(ws.dir, "vconfig-" + os.path.basename(folder))
    with open(config, "w") as f:
        f.write(f"""[general]
status_path = "{ws.dir}/vstatus-{os.path.basename(folder)}"
[pair cal]
a = "local"
b = "remote"
collections = null
conflict_resolution = "a wins"
[storage local]
type = "filesystem"
path = "{folder}"
fileext = ".ics"
[storage remote]
type = "caldav"
url = "{url}"
username = "{USER}"
password = "{PASSWORD}"
""")
    os.makedirs(folder, exist_ok=True)
    env = dict(os.environ, VDIRSYNCER_CONFIG=config, HOME=ws.home)
    subprocess.run(["/usr/bin/vdirsyncer", "discover"], env=env, check=True,
                   capture_output=True, input=b"y\n")
    return env


def change_one_file(folder):
    files = sorted(os.listdir(folder))
    name = os.path.join(folder, files[len(files) // 2])
    with open(name, newline="") as f:
        text = f.read()
    with open(name, "w", newline="") as f:
        f.write(re.sub(r"SUMMARY:[^\r\n]*", "SUMMARY:Changed here", text, count=1))


def split_export(ws, folder):
    """The events file as vdirsyncer's folder: one .ics file per event, as export writes it."""
    os.makedirs(folder)
    from sync_support import read_events
    _, head, vevents = exported(read_events(ws.events), ws)
    for n, event in enumerate(vevents):
        with open(os.path.join(folder, f"{n}.ics"), "w", newline="") as f:
            f.write(head + event + "END:VCALENDAR\r\n")


def events_of(n):
    return [(1 + i % 28, 1 + (i // 28) % 12, f"Event number {i}") for i in range(n)]


def print_row(client, what, seconds, count):
    # Each row as it is measured, so that a client that fails later costs no row before it.
    print(f"| {SERVER_NAME[0]} | {client} | {what} | {seconds:.2f} | {count} |", flush=True)


SERVER_NAME = [""]


def download_with_evconvert(server, events, sync):
    ws = Workspace(server)
    url, cal = seed(server, events, ws)
    env = dict(os.environ, HOME=ws.home)
    print_row("evconvert", f"first sync, {RECORDS} events from the server",
              *timed(server, sync(ws, url), env))
    changed = [tuple(e) for e in __import__("sync_support").read_events(ws.events)]
    changed[RECORDS // 2] = (changed[RECORDS // 2][0], changed[RECORDS // 2][1], "Changed here")
    write_events(ws.events, changed)
    change_one_on_server(cal)
    print_row("evconvert", "one change on each side", *timed(server, sync(ws, url), env))
    print_row("evconvert", "nothing changed", *timed(server, sync(ws, url), env))


def download_with_vdirsyncer(server, events, vdir):
    vws = Workspace(server)
    vurl, vcal = seed(server, events, vws)
    venv = vdirsyncer_config(vws, vurl, os.path.join(vws.dir, "vdir"))
    print_row("vdirsyncer", f"first sync, {RECORDS} events from the server",
              *timed(server, vdir, venv))
    change_one_file(os.path.join(vws.dir, "vdir"))
    change_one_on_server(vcal)
    print_row("vdirsyncer", "one change on each side", *timed(server, vdir, venv))
    print_row("vdirsyncer", "nothing changed", *timed(server, vdir, venv))


def upload(server, sync, vdir):
    # The file (the folder) holds the events, the calendar is empty. Radicale's cost of a PUT
    # grows with the calendar's size, so this runs on fewer events.
    up = events_of(UPLOAD)
    if "evconvert" in CLIENTS:
        uws = Workspace(server)
        uurl, _ = server.new_calendar()
        write_events(uws.events, up)
        print_row("evconvert", f"first sync, {UPLOAD} events to the server",
                  *timed(server, sync(uws, uurl), dict(os.environ, HOME=uws.home)))
    if "vdirsyncer" in CLIENTS:
        uvws = Workspace(server)
        write_events(uvws.events, up)
        split_export(uvws, os.path.join(uvws.dir, "vdir"))
        uvurl, _ = server.new_calendar()
        uvenv = vdirsyncer_config(uvws, uvurl, os.path.join(uvws.dir, "vdir"))
        print_row("vdirsyncer", f"first sync, {UPLOAD} events to the server",
                  *timed(server, vdir, uvenv))


def server_named(name, root):
    """Radicale or Xandikos, logging each request it is sent."""
    if name == "Xandikos":
        server = Xandikos(root, auth="basic")
        server.faults = ["logrequests"]
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "xandikos"],
                                 capture_output=True, text=True).stdout
        return server, f"Xandikos {version}"
    server = Radicale(root)
    with open(os.path.join(root, "config")) as f:
        config = f.read().replace("level = warning", "level = info")
    with open(os.path.join(root, "config"), "w") as f:
        f.write(config)
    version = subprocess.run(["/usr/bin/radicale", "--version"], capture_output=True,
                             text=True).stdout.strip()
    return server, f"Radicale {version}"


def main():
    print("| server | client | sync | time (s) | HTTP requests |")
    print("|---|---|---|---:|---:|", flush=True)
    # Radicale's first answers on a large calendar take longer than the 30 s default (it
    # builds its cache of the items first, and sends nothing meanwhile).
    sync = lambda ws, url: [EVCONVERT, "sync", "--timeout", "900", url, ws.events]
    vdir = ["/usr/bin/vdirsyncer", "sync"]
    for name in SERVERS:
        root = tempfile.mkdtemp(prefix="sync-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
        server, SERVER_NAME[0] = server_named(name, root)
        server.start()
        try:
            # Download: the calendar holds the events, the file and the folder are empty.
            events = events_of(RECORDS)
            if "evconvert" in CLIENTS:
                download_with_evconvert(server, events, sync)
            if "vdirsyncer" in CLIENTS:
                download_with_vdirsyncer(server, events, vdir)
            upload(server, sync, vdir)
        finally:
            server.stop()
            if not os.environ.get("KEEP"):
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
