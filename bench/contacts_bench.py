#!/usr/bin/python3
"""evconvert sync of an address book against Radicale and Xandikos on this machine, one
server after the other, side by side with the server's own export of the address book
followed by `evconvert import vcard` of it: the first sync of CONTACTS contacts (default 1000,
nine in ten with a birthday, one in ten with an anniversary too) into an empty events.dat,
against Radicale's GET of the collection (its whole address book as one vCard file) or, on
Xandikos, which has no such export, one addressbook-query REPORT whose cards are taken out
of the answer, each followed by the import of the file; then the sync after the first (which
lists every card once, as the first took no sync token) and a sync with nothing changed.
Each row gives the median wall time of ROUNDS runs (default 5), the HTTP requests the server
logged for one run (a 401 that asks for the password counts) and those evconvert counted.

    /usr/bin/python3 bench/contacts_bench.py [EVCONVERT]     (default build/evconvert)

SERVERS="Radicale" or "Xandikos" runs one of them.
"""

import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "sync", "servers"))
from phone_contacts import person  # noqa: E402
from sync_bench import run  # noqa: E402
from sync_support import PASSWORD, USER, Radicale, Workspace, Xandikos  # noqa: E402

CONTACTS = int(os.environ.get("CONTACTS", "1000"))
ROUNDS = int(os.environ.get("ROUNDS", "5"))
SERVERS = os.environ.get("SERVERS", "Radicale Xandikos").split()
EVCONVERT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                            os.path.join(HERE, "..", "build", "evconvert"))


def cards(n):
    out = []
    for i in range(n):
        extra = ""
        if i % 10:
            extra += f"BDAY:19{50 + i % 50}-{1 + i % 12:02d}-{1 + i % 28:02d}\n"
        if i % 10 == 1:
            extra += f"X-ANNIVERSARY:20{10 + i % 10}-{1 + (i + 5) % 12:02d}-{1 + i % 27:02d}\n"
        out.append(person(f"bench-{i}", f"Ime{i}", f"Prezime{i}", extra))
    return out


def seed(server, ws):
    """A new address book holding the cards (not part of what is timed): on Radicale one PUT
    of the whole collection, which it takes, and one listing so that its cache is built; on
    Xandikos one git commit of one file per card into the address book's repository."""
    import requests
    url = server.new_address_book()
    if isinstance(server, Xandikos):
        folder = os.path.join(server.root, "data") + url.split(f":{server.port}", 1)[1]
        for n, text in enumerate(cards(CONTACTS)):
            with open(os.path.join(folder, f"{n}.vcf"), "w", newline="") as f:
                f.write(text)
        git = ["git", "-C", folder, "-c", "user.name=bench", "-c", "user.email=bench@localhost"]
        subprocess.run(git + ["add", "-A"], check=True)
        subprocess.run(git + ["commit", "-qm", "seed"], check=True)
    else:
        r = requests.put(url, data="".join(cards(CONTACTS)).encode(), auth=(USER, PASSWORD),
                         headers={"Content-Type": "text/vcard; charset=utf-8"})
        r.raise_for_status()
    r = requests.request("PROPFIND", url, auth=server.auth_for_requests(),
                         headers={"Depth": "1", "Content-Type": "application/xml"},
                         data='<propfind xmlns="DAV:"><prop><getetag/></prop></propfind>')
    r.raise_for_status()
    return url


def export_and_import(server, url, ws):
    """The server's export of the address book into a file, and its import."""
    vcf = os.path.join(ws.dir, "book.vcf")
    netrc = os.path.join(ws.home, ".netrc")
    curl = ["curl", "-sS", "--fail", "--netrc-file", netrc, "-o", vcf]
    if isinstance(server, Xandikos):
        query = ('<C:addressbook-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav">'
                 '<D:prop><C:address-data/></D:prop><C:filter test="allof"/>'
                 '</C:addressbook-query>')
        script = (f"{' '.join(curl)} -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' "
                  f"--data '{query}' {url} && /usr/bin/python3 -c '{EXTRACT}' {vcf}")
    else:
        script = f"{' '.join(curl)} {url}"
    return ["sh", "-c", f"{script} && {EVCONVERT} import vcard {vcf} {ws.events}"]


# The cards of an addressbook-query answer, taken out into a vCard file in its place.
EXTRACT = ("import sys, xml.etree.ElementTree as E; p = sys.argv[1]; "
           "t = [e.text or \"\" for e in "
           "E.parse(p).iter(\"{urn:ietf:params:xml:ns:carddav}address-data\")]; "
           "open(p, \"w\", newline=\"\").write(\"\".join(t))")


def fresh(ws):
    for name in ("events.dat", "events.dat-sync"):
        if os.path.exists(os.path.join(ws.dir, name)):
            os.remove(os.path.join(ws.dir, name))


def median_row(label, what, runs):
    times = [t for t, _, _ in runs]
    logged = runs[0][1]
    counted = re.findall(r"\((\d+) requests?\)", runs[0][2])
    print(f"| {label} | {what} | {statistics.median(times):.3f} | {logged} | "
          f"{counted[-1] if counted else '-'} |", flush=True)


def server_named(name, root):
    if name == "Xandikos":
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", "xandikos"],
                                 capture_output=True, text=True).stdout
        return Xandikos(root, auth="basic", faults=["logrequests"]), f"Xandikos {version}"
    version = subprocess.run(["/usr/bin/radicale", "--version"], capture_output=True,
                             text=True).stdout.strip()
    return Radicale(root, log_requests=True), f"Radicale {version}"


def main():
    print("| server | run | time (s) | HTTP requests logged | requests evconvert counted |")
    print("|---|---|---:|---:|---:|", flush=True)
    for name in SERVERS:
        root = tempfile.mkdtemp(prefix="contacts-bench-", dir=os.environ.get("TMPDIR", "/tmp"))
        server, label = server_named(name, root)
        server.start()
        try:
            ws = Workspace(server)
            import requests
            requests.request("PROPFIND", server.base + USER + "/", auth=server.auth_for_requests())
            url = seed(server, ws)
            env = dict(os.environ, HOME=ws.home)
            export = "GET of the collection" if name == "Radicale" else "addressbook-query REPORT"
            runs = []
            for _ in range(ROUNDS):
                fresh(ws)
                runs.append(run(server, export_and_import(server, url, ws), env, ws.dir))
            median_row(label, f"{export}, then import vcard, {CONTACTS} contacts", runs)
            runs = []
            for _ in range(ROUNDS):
                fresh(ws)
                runs.append(run(server, [EVCONVERT, "sync", url, ws.events], env, ws.dir))
            median_row(label, f"first sync, {CONTACTS} contacts", runs)
            # The first sync takes no token: the next one lists every card once.
            median_row(label, "the sync after the first, nothing changed",
                       [run(server, [EVCONVERT, "sync", url, ws.events], env, ws.dir)])
            runs = [run(server, [EVCONVERT, "sync", url, ws.events], env, ws.dir)
                    for _ in range(ROUNDS)]
            median_row(label, "sync, nothing changed", runs)
        finally:
            server.stop()
            if not os.environ.get("KEEP"):
                shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
