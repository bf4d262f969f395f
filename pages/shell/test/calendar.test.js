// The home calendar's filing in Node: an event stays under the days to come
// (with its 参加) until it has ended, whatever day it started on; only an
// event that is over goes behind 「過去の予定」.
import { test } from "node:test";
import assert from "node:assert/strict";
import { eventEnded, fileCalendarEvents } from "../src/calendar.js";

const timed = (id, start, end) => ({ id, allDay: false, start, end, timezone: "Asia/Tokyo" });
const allDay = (id, start, end, timezone = "Asia/Tokyo") => ({ id, allDay: true, start, end, timezone });

test("an event is filed by its end, in its own zone for whole days", () => {
  const cases = [
    // [what, event, now, ended]
    ["a meeting across midnight, seen at 00:10", timed("a", "2026-12-31T14:30:00Z", "2026-12-31T15:30:00Z"),
     "2026-12-31T15:10:00Z", false],
    ["the same meeting at its end", timed("a", "2026-12-31T14:30:00Z", "2026-12-31T15:30:00Z"),
     "2026-12-31T15:30:00Z", true],
    ["a meeting that ended this morning", timed("b", "2027-01-01T00:00:00Z", "2027-01-01T01:00:00Z"),
     "2027-01-01T03:00:00Z", true],
    ["a meeting later today", timed("c", "2027-01-01T05:00:00Z", "2027-01-01T06:00:00Z"),
     "2027-01-01T03:00:00Z", false],
    ["all day 12/30-1/2 seen on 12/31", allDay("d", "2026-12-30", "2027-01-02"), "2026-12-31T03:00:00Z", false],
    ["all day 12/30-1/2 seen on 1/1", allDay("d", "2026-12-30", "2027-01-02"), "2027-01-01T03:00:00Z", false],
    ["all day 12/30-1/2 on its (exclusive) end day", allDay("d", "2026-12-30", "2027-01-02"),
     "2027-01-02T03:00:00Z", true],
    // 2027-01-01T20:00Z is already the 2nd in Tokyo, still the 1st in New York.
    ["the end day counted in Tokyo", allDay("e", "2027-01-01", "2027-01-02"), "2027-01-01T20:00:00Z", true],
    ["the end day counted in New York", allDay("e", "2027-01-01", "2027-01-02", "America/New_York"),
     "2027-01-01T20:00:00Z", false],
    ["an all-day event in a zone nobody knows", allDay("f", "2027-01-01", "2027-01-03", "Mars/Olympus"),
     "2027-01-01T03:00:00Z", true],
    ["a timed end that does not parse", timed("g", "2027-01-01T00:00:00Z", "soon"), "2027-01-01T03:00:00Z", true],
  ];
  for (const [what, event, now, ended] of cases) assert.equal(eventEnded(event, new Date(now)), ended, what);
});

test("the filing keeps the service's order on each side", () => {
  const events = [
    allDay("multi", "2026-12-30", "2027-01-02"),
    timed("over", "2026-12-31T01:00:00Z", "2026-12-31T02:00:00Z"),
    timed("midnight", "2026-12-31T14:30:00Z", "2026-12-31T15:30:00Z"),
    timed("yesterday", "2026-12-30T01:00:00Z", "2026-12-30T02:00:00Z"),
  ];
  const { upcoming, past } = fileCalendarEvents(events, new Date("2026-12-31T15:10:00Z"));
  assert.deepEqual(upcoming.map((event) => event.id), ["multi", "midnight"]);
  assert.deepEqual(past.map((event) => event.id), ["over", "yesterday"]);
});
