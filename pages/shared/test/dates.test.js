// The pages' dates for a person, in Node (whose Intl is ICU's, as the web
// view's is): a note's caption follows the same rule as the list rows the
// native side captions, so one note reads the same on every screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { dayText, instantText, noteCaption, noteZoneMark } from "../dates.js";

test("a note's caption is written in its meeting's zone, Tokyo's when unknown", () => {
  const at = "2025-03-07T01:30:00Z";
  const cases = [
    [{occurredAt: at}, "3月7日 10:30"],
    [{occurredAt: at, timezone: "America/Los_Angeles"}, "3月6日 17:30"],
    [{occurredAt: at, timezone: "Europe/London"}, "3月7日 01:30"],
    [{occurredAt: at, timezone: "Mars/Base"}, "3月7日 10:30"],
    [{occurredAt: at, timezone: 9}, "3月7日 10:30"],
    [{occurredAt: "2025-03-07T01:30:00.123Z", timezone: "Asia/Tokyo"}, "3月7日 10:30"],
    [{occurredAt: "2025-03-07T10:30:00+09:00"}, "3月7日 10:30"],
    [{occurredAt: "2025-01-01T15:00:00Z"}, "1月2日 00:00"],
    [{occurredAt: null, createdAt: at}, "作成日 3月7日 10:30"],
    [{occurredAt: "2025-03-07", createdAt: at}, "作成日 3月7日 10:30"],
    [{occurredAt: null, createdAt: null}, "日時未設定"],
    [null, "日時未設定"],
  ];
  for (const [details, caption] of cases) assert.equal(noteCaption(details), caption, JSON.stringify(details));
});

test("a calendar day is written as a Japanese date", () => {
  assert.equal(dayText("2026-12-04"), "2026年12月4日");
  assert.equal(dayText(""), "");
  assert.equal(dayText("2026-1-04"), "");
});

test("an instant is written as a Japanese date, with or without microseconds", () => {
  const plain = instantText("2099-12-31T00:00:00Z");
  assert.match(plain, /^2099年12月3[01]日 \d{2}:\d{2}$/);
  assert.equal(instantText("2099-12-31T00:00:00.000000Z"), plain);
  assert.equal(instantText("unknown"), "unknown");
  assert.equal(instantText(null), "");
});

// Notes sorted by instant whose captions are written in their meetings'
// zones read out of order (05:40, 04:40, 03:40, 04:40) unless the ones
// whose clock is not the machine's say whose clock it is.
test("a caption in another zone than the machine's names that zone", () => {
  const cases = [
    // [machine, note, mark]
    ["Asia/Tokyo", {occurredAt: "2027-01-01T20:40:00Z", timezone: "Asia/Tokyo"}, ""],
    ["Asia/Tokyo", {occurredAt: "2027-01-01T20:40:00Z"}, ""],
    ["Asia/Tokyo", {occurredAt: "2027-01-01T20:40:00Z", timezone: "America/Los_Angeles"}, "GMT-8"],
    ["America/Los_Angeles", {occurredAt: "2027-01-01T20:40:00Z", timezone: "Asia/Tokyo"}, "JST"],
    // Another zone on the same clock at that time reads the same.
    ["Asia/Seoul", {occurredAt: "2027-01-01T20:40:00Z", timezone: "Asia/Tokyo"}, ""],
    ["UTC", {occurredAt: "2027-07-01T20:40:00Z", timezone: "Europe/London"}, "GMT+1"],
    ["UTC", {occurredAt: "2027-01-01T20:40:00Z", timezone: "Europe/London"}, ""],
    ["UTC", {occurredAt: null, createdAt: "2027-01-01T20:40:00Z", timezone: "Asia/Kolkata"}, "GMT+5:30"],
    ["UTC", {occurredAt: null, createdAt: null, timezone: "Asia/Tokyo"}, ""],
    ["UTC", {occurredAt: "2027-01-01T20:40:00Z", timezone: "Mars/Base"}, "JST"],
  ];
  for (const [machine, details, mark] of cases)
    assert.equal(noteZoneMark(details, machine), mark, `${machine} ${JSON.stringify(details)}`);

  const sorted = [
    {occurredAt: "2027-01-01T20:40:00Z", timezone: "Asia/Tokyo"},
    {occurredAt: "2027-01-01T19:40:00Z", timezone: "Asia/Tokyo"},
    {occurredAt: "2027-01-01T18:40:00Z", timezone: "Asia/Tokyo"},
    {occurredAt: "2027-01-01T12:40:00Z", timezone: "America/Los_Angeles"},
  ];
  assert.deepEqual(sorted.map((note) => [noteCaption(note), noteZoneMark(note, "Asia/Tokyo")]),
                   [["1月2日 05:40", ""], ["1月2日 04:40", ""], ["1月2日 03:40", ""], ["1月1日 04:40", "GMT-8"]]);
});
