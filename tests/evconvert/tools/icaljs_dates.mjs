// Reads an iCalendar file with ical.js (the parser of Thunderbird) and prints, for each
// VEVENT, its UID and the dates on which ical.js expands it in the years FROM to TO:
//   node icaljs_dates.mjs ICAL_JS FILE FROM TO
import fs from "node:fs";
import { pathToFileURL } from "node:url";

const [icalPath, file, from, to] = process.argv.slice(2);
const ICAL = (await import(pathToFileURL(icalPath).href)).default;
const calendar = new ICAL.Component(ICAL.parse(fs.readFileSync(file, "utf8")));
for (const component of calendar.getAllSubcomponents("vevent")) {
  const event = new ICAL.Event(component);
  const iterator = event.iterator();
  const dates = [];
  // Bounded: a yearly event has one date a year, and the first is in 2000 or later.
  for (let i = 0, next = iterator.next(); next && i < 1000; ++i, next = iterator.next()) {
    if (next.year > Number(to)) break;
    if (next.year >= Number(from)) dates.push(next.toString().slice(0, 10));
  }
  console.log(`${event.uid} ${dates.join(",")}`);
}
