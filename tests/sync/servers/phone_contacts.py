"""An address book as a phone keeps it: 30 contacts rich in properties (a PHOTO, several TEL
and EMAIL, X- properties of Android and Apple, grouped properties as item1.X-ABDATE with its
item1.X-ABLabel), 20 of them with a BDAY (two without a year, one as a vCard 3.0 date-time,
one in a vCard 2.1 card in ISO-8859-2 quoted-printable), 3 with an anniversary (vCard 4.0's
ANNIVERSARY, X-ANNIVERSARY, Apple's labelled X-ABDATE), and the rest with none or with a date
that is no birthday (a BDAY given as text, an X-ABDATE labelled otherwise). CARDS maps each
card's name to its text; RECORDS to the records it gives the file (day, month, text in code
page 437, as the import makes them with its default templates)."""

PHOTO = ("PHOTO;ENCODING=b;TYPE=JPEG:/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////\n"
         " ////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QA\n"
         " FBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=\n")


def card(uid, lines, version="3.0"):
    text = ("BEGIN:VCARD\nVERSION:" + version + "\nPRODID:-//Phone//Contacts 14.2//HR\nUID:" + uid
            + "\n" + lines + "END:VCARD\n")
    return text.replace("\n", "\r\n")


def person(uid, given, family, extra="", version="3.0", phones=2):
    """A contact with its name, phones and e-mail as a phone writes them, and `extra`."""
    tels = "".join(f"TEL;TYPE={kind}:+385 91 {100 + i} {len(given)}{len(family)}{i}\n"
                   for i, kind in enumerate(["CELL", "HOME", "WORK"][:phones]))
    return card(uid, (f"N:{family};{given};;;\nFN:{given} {family}\n" + tels
                      + f"EMAIL;TYPE=INTERNET:{uid}@example.org\n"
                      + "X-ANDROID-CUSTOM:vnd.android.cursor.item/nickname;;1;;;;;;;;;;;;;\n"
                      + extra), version)


BIRTHDAYS = {
    # name: (given, family, BDAY line, the day and month it gives, extra lines)
    "ana": ("Ana", "Kovač", "BDAY:1985-04-12\n", (12, 4), PHOTO
            + "EMAIL;TYPE=WORK:ana.kovac@posao.hr\nX-PHONETIC-FIRST-NAME:Ana\n"),
    "marko": ("Marko", "Horvat", "BDAY:19791102\n", (2, 11), "ORG:Horvat d.o.o.\n"),
    "djurdjica": ("Đurđica", "Šimić-Žužić", "BDAY;VALUE=date:1945-03-12\n", (12, 3),
                  "NOTE:Baka iz Čakovca\\, zove nedjeljom\nX-PHONETIC-LAST-NAME:Simic\n"),
    "ivan": ("Ivan", "Babić", "BDAY:--0507\n", (7, 5), ""),  # no year, 3.0 style
    "petra": ("Petra", "Jurić", "BDAY:--12-24\n", (24, 12), ""),  # no year, with dashes
    "tomislav": ("Tomislav", "Novak", "BDAY:1988-07-01T00:00:00Z\n", (1, 7),  # a date-time
                 "item1.URL:https\\://tomislav.example.org\nitem1.X-ABLabel:_$!<HomePage>!$_\n"),
    "mia": ("Mia", "Perić", "BDAY:1987-01-30\n", (30, 1), ""),
    "luka": ("Luka", "Marić", "BDAY:1982-02-14\n", (14, 2),
             "item1.X-ABDATE;type=pref:2012-09-08\nitem1.X-ABLabel:_$!<Anniversary>!$_\n"
             "item2.X-ABDATE:2015-06-01\nitem2.X-ABLabel:_$!<Other>!$_\n"),
    "sara": ("Sara", "Knežević", "BDAY:1983-10-10\n", (10, 10), "X-ANNIVERSARY:2005-05-21\n"),
    "josip": ("Josip", "Vuković", "BDAY:1970-06-15\n", (15, 6), "TITLE:Inženjer\n"),
    "maja": ("Maja", "Pavlović", "BDAY:1992-08-03\n", (3, 8), PHOTO),
    "ante": ("Ante", "Božić", "BDAY:1965-12-25\n", (25, 12), "ADR;TYPE=HOME:;;Ilica 1;Zagreb;;10000;Hrvatska\n"),
    "katarina": ("Katarina", "Radić", "BDAY:1999-02-28\n", (28, 2), ""),
    "nikola": ("Nikola", "Tomić", "BDAY:1996-02-29\n", (29, 2), ""),
    "lucija": ("Lucija", "Grgić", "BDAY:2001-09-09\n", (9, 9), "X-SOCIALPROFILE;type=twitter:x\n"),
    "filip": ("Filip", "Matić", "BDAY:1975-03-21\n", (21, 3), ""),
    "ivana": ("Ivana", "Lovrić", "BDAY:1980-11-30\n", (30, 11), "CATEGORIES:Obitelj,Prijatelji\n"),
    "dario": ("Dario", "Šarić", "BDAY:1978-05-05\n", (5, 5), ""),
}

CARDS = {name: person("phone-" + name, g, f, bday + extra)
         for name, (g, f, bday, _, extra) in BIRTHDAYS.items()}
# vCard 4.0 with its ANNIVERSARY.
CARDS["mia"] = person("phone-mia", "Mia", "Perić", "BDAY:1987-01-30\nANNIVERSARY:20100612\n",
                      version="4.0")
# A card of an old phone: vCard 2.1, the name in ISO-8859-2 quoted-printable.
CARDS["stari"] = (
    "BEGIN:VCARD\r\nVERSION:2.1\r\nUID:phone-stari\r\n"
    "N;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:=A9ari=E6;Stjepan;;;\r\n"
    "FN;CHARSET=ISO-8859-2;ENCODING=QUOTED-PRINTABLE:Stjepan =A9ari=E6\r\n"
    "TEL;CELL:+385981234567\r\nTEL;HOME:+38512345678\r\n"
    "BDAY:19600920\r\nEND:VCARD\r\n")
CARDS["marta"] = person("phone-marta", "Marta", "Ilić", "BDAY:1989-04-01\n", version="4.0")
# Contacts without a birthday: phones and e-mail only, a BDAY that is text, a date that is
# no birthday or anniversary.
for name, given, family in [("zoran", "Zoran", "Kralj"), ("vesna", "Vesna", "Barić"),
                            ("goran", "Goran", "Pranjić"), ("helena", "Helena", "Vidović"),
                            ("bruno", "Bruno", "Jelić"), ("tina", "Tina", "Šimunović"),
                            ("karlo", "Karlo", "Buljan")]:
    CARDS[name] = person("phone-" + name, given, family, phones=3)
CARDS["text"] = person("phone-text", "Neven", "Zec", "BDAY;VALUE=text:oko 1970.\n")
CARDS["other"] = person("phone-other", "Lana", "Cvitan",
                        "item1.X-ABDATE:2019-03-03\nitem1.X-ABLabel:_$!<Other>!$_\n")
CARDS["firm"] = card("phone-firm", "N:;;;;\nFN:Servis Auto Zagreb\nORG:Servis Auto Zagreb\n"
                     "TEL;TYPE=WORK:+38514444444\n")


def ascii_text(text):
    """The text as the import writes it into code page 437 for these names."""
    table = str.maketrans({"č": "c", "ć": "c", "š": "s", "ž": "z", "Č": "C", "Ć": "C", "Š": "S",
                           "Ž": "Z"})
    return text.replace("Đ", "Dj").replace("đ", "dj").translate(table)


RECORDS = {name: [(d, m, ascii_text(f"Rodjendan - {g} {f}"))]
           for name, (g, f, _, (d, m), _) in BIRTHDAYS.items()}
RECORDS["stari"] = [(20, 9, "Rodjendan - Stjepan Saric")]
RECORDS["marta"] = [(1, 4, "Rodjendan - Marta Ilic")]
RECORDS["mia"].append((12, 6, "Godisnjica - Mia Peric"))
RECORDS["luka"].append((8, 9, "Godisnjica - Luka Maric"))
RECORDS["sara"].append((21, 5, "Godisnjica - Sara Knezevic"))

assert len(CARDS) == 30, len(CARDS)
assert sum(1 for c in CARDS.values() if "BDAY:" in c or "BDAY;VALUE=date:" in c) == 20
assert sum(len(r) for r in RECORDS.values()) == 23


def all_records():
    return [r for name in CARDS for r in RECORDS.get(name, [])]
