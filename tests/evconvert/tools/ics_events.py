"""Reads an iCalendar file with the icalendar package (an independent parser) and prints one
line per VEVENT: month, day, the DTSTART's kind (date or datetime), the rule's FREQ, the years
from 2001 to 2030 in which the event falls, its UID, and its SUMMARY as hexadecimal UTF-8."""
import datetime
import sys

import icalendar
from dateutil.rrule import rrulestr

with open(sys.argv[1], "rb") as f:
    calendar = icalendar.Calendar.from_ical(f.read())
for event in calendar.walk("VEVENT"):
    start = event.decoded("DTSTART")
    kind = "datetime" if isinstance(start, datetime.datetime) else "date"
    rule = event.get("RRULE")
    first = datetime.datetime(start.year, start.month, start.day)
    years = sorted({d.year for d in rrulestr(rule.to_ical().decode(), dtstart=first).between(
        datetime.datetime(2001, 1, 1), datetime.datetime(2030, 12, 31), inc=True)})
    print(start.month, start.day, kind, ",".join(rule.get("FREQ")),
          ",".join(str(y) for y in years), str(event["UID"]),
          str(event.get("SUMMARY", "")).encode("utf-8").hex() or "-")
