"""A calendar as a phone keeps it: 21 resources, yearly birthdays rich in properties (alarms,
notes, places, categories, X- properties, a birth year, a time zone, long Croatian texts with
emoji, an EXDATE, a changed occurrence, 29 February) beside meetings, weekly and daily
series, a rule with an end, a to-do and a journal entry, which the sync must leave as they
are. RESOURCES maps each resource's name to its text; YEARLY to the record each yearly one
gives the file (day, month, text in code page 437, as the import cuts and transliterates it)."""

STAMP = "DTSTAMP:20250101T080000Z"

ZAGREB = """BEGIN:VTIMEZONE
TZID:Europe/Zagreb
BEGIN:DAYLIGHT
TZOFFSETFROM:+0100
TZOFFSETTO:+0200
TZNAME:CEST
DTSTART:19700329T020000
RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU
END:DAYLIGHT
BEGIN:STANDARD
TZOFFSETFROM:+0200
TZOFFSETTO:+0100
TZNAME:CET
DTSTART:19701025T030000
RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU
END:STANDARD
END:VTIMEZONE
"""

ALARM = """BEGIN:VALARM
ACTION:DISPLAY
DESCRIPTION:Reminder
TRIGGER:-P1D
END:VALARM
"""


def calendar(body, timezone=False):
    text = ("BEGIN:VCALENDAR\nVERSION:2.0\nPRODID:-//Phone//Calendar 14.2//HR\n"
            + (ZAGREB if timezone else "") + body + "END:VCALENDAR\n")
    return text.replace("\n", "\r\n")


def event(uid, lines, alarm=False):
    return ("BEGIN:VEVENT\nUID:" + uid + "\n" + STAMP + "\n" + lines
            + (ALARM if alarm else "") + "END:VEVENT\n")


RESOURCES = {
    # Yearly events: they come into the file.
    "baka": calendar(event("phone-baka", (
        "DTSTART;VALUE=DATE:19450312\nDTEND;VALUE=DATE:19450313\nRRULE:FREQ=YEARLY\n"
        "SUMMARY:Rođendan Đurđica Šimić-Žužić (baka iz Čakovca) 🎂🎉\n"
        "DESCRIPTION:Nazvati ujutro; poklon: šal i čokolada 🍫\\, cvijeće\n"
        "LOCATION:Čakovec\\, Ulica kralja Tomislava 5\n"
        "CATEGORIES:Rođendani,Obitelj\nCLASS:PRIVATE\nTRANSP:TRANSPARENT\n"
        "X-APPLE-TRAVEL-ADVISORY-BEHAVIOR:AUTOMATIC\nX-PHONE-BIRTH-YEAR:1945\n"), alarm=True)),
    "anna": calendar(event("phone-anna", (
        "DTSTART;VALUE=DATE:19900103\nRRULE:FREQ=YEARLY\nSUMMARY:Anna\n"
        "DESCRIPTION:Voli knjige\nCATEGORIES:Rođendani\n"), alarm=True)),
    "marko": calendar(event("phone-marko", (
        "DTSTART;TZID=Europe/Zagreb:19780621T090000\n"
        "DTEND;TZID=Europe/Zagreb:19780621T100000\nRRULE:FREQ=YEARLY\n"
        "SUMMARY:Marko Horvat - rođendan\nLOCATION:Zagreb\n"
        "X-MICROSOFT-CDO-BUSYSTATUS:FREE\n"), alarm=True), timezone=True),
    "ivana": calendar(event("phone-ivana", (
        "DTSTART;VALUE=DATE:19920229\nRRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29\n"
        "SUMMARY:Ivana (prijestupna godina)\nCATEGORIES:Rođendani\n"))),
    "tomislav": calendar(event("phone-tomislav", (
        "DTSTART;VALUE=DATE:19800910\nRRULE:FREQ=YEARLY\nEXDATE;VALUE=DATE:20200910\n"
        "SUMMARY:Tomislav\nDESCRIPTION:2020. nije slavio\n"))),
    "petra": calendar(
        event("phone-petra", "DTSTART;VALUE=DATE:19950415\nRRULE:FREQ=YEARLY\nSUMMARY:Petra\n")
        + event("phone-petra", ("RECURRENCE-ID;VALUE=DATE:20240415\nDTSTART;VALUE=DATE:20240416\n"
                                "SUMMARY:Petra (slavi dan kasnije)\n"))),
    "brak": calendar(event("phone-brak", (
        "DTSTART;VALUE=DATE:20100619\nRRULE:FREQ=YEARLY\n"
        "SUMMARY:Godišnjica braka 💍\nX-ANNIVERSARY-YEAR:2010\nPRIORITY:1\n"), alarm=True)),
    "luka": calendar(event("phone-luka", (
        "DTSTART;VALUE=DATE:20001018\nRRULE:FREQ=YEARLY\nSUMMARY:Imendan Luka\n"))),
    "tesla": calendar(event("phone-tesla", (
        "DTSTART;VALUE=DATE:18560710\nRRULE:FREQ=YEARLY\nSUMMARY:Nikola Tesla\n"
        "URL:https://example.org/tesla\n"))),
    "maja": calendar(event("phone-maja", (
        "DTSTART;VALUE=DATE:19881127\nRRULE:FREQ=YEARLY;WKST=MO\nSUMMARY:Maja Kovačević\n"
        "ATTENDEE;CN=Maja:mailto:maja@example.org\n"))),
    "ante": calendar(event("phone-ante", (
        "DTSTART;VALUE=DATE:19700501\nRRULE:FREQ=YEARLY\nSUMMARY:Ante\n"
        "COMMENT:Praznik rada\\, rođendan\n"))),
    # What the sync leaves alone: single events, other rules, other components.
    "sastanak": calendar(event("phone-sastanak", (
        "DTSTART:20250304T100000Z\nDTEND:20250304T110000Z\nSUMMARY:Sastanak s klijentom\n"
        "LOCATION:Ured\n"), alarm=True)),
    "zubar": calendar(event("phone-zubar", (
        "DTSTART;TZID=Europe/Zagreb:20250611T143000\nDURATION:PT45M\nSUMMARY:Zubar\n")),
        timezone=True),
    "trening": calendar(event("phone-trening", (
        "DTSTART;TZID=Europe/Zagreb:20250107T180000\nDTEND;TZID=Europe/Zagreb:20250107T193000\n"
        "RRULE:FREQ=WEEKLY;BYDAY=TU,TH\nSUMMARY:Trening\n")), timezone=True),
    "tecaj": calendar(event("phone-tecaj", (
        "DTSTART:20250106T170000Z\nDTEND:20250106T183000Z\n"
        "RRULE:FREQ=WEEKLY;UNTIL=20250630T170000Z\nSUMMARY:Tečaj njemačkog\n"))),
    "antibiotik": calendar(event("phone-antibiotik", (
        "DTSTART:20250210T070000Z\nDURATION:PT5M\nRRULE:FREQ=DAILY;COUNT=7\nSUMMARY:Antibiotik\n"))),
    "stanarina": calendar(event("phone-stanarina", (
        "DTSTART;VALUE=DATE:20250101\nRRULE:FREQ=MONTHLY;BYMONTHDAY=1\n"
        "EXDATE;VALUE=DATE:20250801\nSUMMARY:Stanarina\n"))),
    "zbor": calendar(
        event("phone-zbor", ("DTSTART:20250108T180000Z\nDTEND:20250108T200000Z\n"
                             "RRULE:FREQ=WEEKLY\nSUMMARY:Zbor\n"))
        + event("phone-zbor", ("RECURRENCE-ID:20250115T180000Z\nDTSTART:20250116T180000Z\n"
                               "DTEND:20250116T200000Z\nSUMMARY:Zbor (četvrtak)\n"))),
    "garancija": calendar(event("phone-garancija", (
        "DTSTART;VALUE=DATE:20240901\nRRULE:FREQ=YEARLY;COUNT=2\nSUMMARY:Garancija perilice\n"))),
    "poklon": calendar("BEGIN:VTODO\nUID:phone-poklon\n" + STAMP + "\n"
                       "SUMMARY:Kupiti poklon za baku\nDUE;VALUE=DATE:20250310\n"
                       "STATUS:NEEDS-ACTION\nEND:VTODO\n"),
    "dnevnik": calendar("BEGIN:VJOURNAL\nUID:phone-dnevnik\n" + STAMP + "\n"
                        "DTSTART;VALUE=DATE:20250102\nSUMMARY:Dnevnik\n"
                        "DESCRIPTION:Prvi dan nove godine.\nEND:VJOURNAL\n"),
}

# What the yearly ones give the file: the text as the import turns it into code page 437
# (đ as dj, emoji as "?"), cut to 40 characters.
YEARLY = {
    "baka": (12, 3, "Rodjendan Djurdjica Simic-Zuzic (baka iz"),
    "anna": (3, 1, "Anna"),
    "marko": (21, 6, "Marko Horvat - rodjendan"),
    "ivana": (29, 2, "Ivana (prijestupna godina)"),
    "tomislav": (10, 9, "Tomislav"),
    "petra": (15, 4, "Petra"),
    "brak": (19, 6, "Godisnjica braka ?"),
    "luka": (18, 10, "Imendan Luka"),
    "tesla": (10, 7, "Nikola Tesla"),
    "maja": (27, 11, "Maja Kovacevic"),
    "ante": (1, 5, "Ante"),
}
