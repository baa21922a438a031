#!/usr/bin/python3
"""What a sync with nothing to do costs at the size of a large calendar: a calendar of
RECORDS events (default 32767) on Radicale, put there in one PUT of the whole collection,
a first sync of it into an empty events.dat, then a sync with nothing changed, whose peak
memory (the process's maximum resident set, by GNU time) is set against the state file's
size, and which must leave the state file as it was (the same inode and time of change: it
writes nothing).

    /usr/bin/python3 bench/sync_state_bench.py [EVCONVERT...]   (default build/evconvert)

Several programs (an older build, say) are measured one after the other, each with a
calendar of its own."""

import os
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sync", "servers"))
from sync_support import PASSWORD, USER, Radicale, Workspace, write_events  # noqa: E402

RECORDS = int(os.environ.get("RECORDS", "32767"))


def seed(server, ws, evconvert):
    """A new calendar of RECORDS events, as export ics writes them, in one PUT."""
    import requests
    write_events(ws.events, [(1 + i % 28, 1 + (i // 28) % 12, f"Event number {i}")
                             for i in range(RECORDS)])
    ics = subprocess.run([evconvert, "export", "ics", ws.events], capture_output=True,
                         check=True).stdout
    os.remove(ws.events)
    server.client().principal()
    url = server.base + USER + "/seed" + uuid.uuid4().hex[:8] + "/"
    requests.put(url, data=ics, auth=(USER, PASSWORD),
                 headers={"Content-Type": "text/calendar; charset=utf-8"}).raise_for_status()
    # Radicale's cache of the items is built at the first listing: untimed.
    requests.request("PROPFIND", url, auth=(USER, PASSWORD), headers={"Depth": "1"},
                     data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
    return url


def run(args, env):
    """The seconds and the peak resident set (KiB, by GNU time, which forks no larger
    process than itself) of one run."""
    report = tempfile.NamedTemporaryFile(prefix="time-", delete=False).name
    start = time.monotonic()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, *args], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.monotonic() - start
    if r.returncode != 0:
        raise SystemExit(f"{args[0]} failed ({r.returncode}): {r.stderr.decode()}")
    with open(report) as f:
        peak = int(f.read().split()[-1])
    os.remove(report)
    return seconds, peak


def main():
    programs = sys.argv[1:] or [os.path.join(HERE, "..", "build", "evconvert")]
    root = tempfile.mkdtemp(prefix="sync-state-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
    server = Radicale(root).start()
    try:
        print(f"{RECORDS} events on Radicale; a sync with nothing changed")
        print("| program | state (KiB) | peak memory (KiB) | memory / state | time (s) | state written |")
        print("|---|---:|---:|---:|---:|---|", flush=True)
        for evconvert in programs:
            evconvert = os.path.abspath(evconvert)
            ws = Workspace(server)
            url = seed(server, ws, evconvert)
            env = dict(os.environ, HOME=ws.home)
            sync = [evconvert, "sync", "--timeout", "900", url, ws.events]
            run(sync, env)
            state = ws.events + "-sync"
            before = os.stat(state)
            seconds, peak = run(sync, env)
            after = os.stat(state)
            written = (before.st_ino, before.st_mtime_ns) != (after.st_ino, after.st_mtime_ns)
            size = before.st_size // 1024
            print(f"| {evconvert} | {size} | {peak} | {peak / size:.2f} | {seconds:.2f} | "
                  f"{'yes' if written else 'no'} |", flush=True)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
