// The home list's calendar block: the connection's state, the upcoming
// events by day with their join and note buttons, and the connect, reopen
// and refresh commands. Service texts are shown as text only.
import { element, isObject, isText } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { OWN_CHILDREN, drawnNode } from "./drawing.js";
import { state } from "./session.js";

const PROVIDERS = { MEET: "Google Meet", ZOOM: "Zoom", TEAMS: "Microsoft Teams" };

// Times and days in the application's zone (the page's own may differ);
// an all-day event's civil date is read as a UTC day and shown as one.
let zone = "UTC";
let dayFormat = null;
let allDayFormat = null;
let keyFormat = null;
let timeFormat = null;

function useZone(name) {
  const wanted = isText(name) && name !== "" ? name : undefined;
  if (timeFormat && wanted === zone) return;
  try {
    timeFormat = new Intl.DateTimeFormat("ja-JP", { hour: "2-digit", minute: "2-digit", hour12: false, timeZone: wanted });
  } catch {
    return useZone(undefined);
  }
  zone = wanted;
  dayFormat = new Intl.DateTimeFormat("ja-JP", { month: "long", day: "numeric", weekday: "short", timeZone: wanted });
  keyFormat = new Intl.DateTimeFormat("en-US", { year: "numeric", month: "2-digit", day: "2-digit", timeZone: wanted });
  allDayFormat = new Intl.DateTimeFormat("ja-JP", { month: "long", day: "numeric", weekday: "short", timeZone: "UTC" });
}

function dayOf(event) {
  return new Date(event.allDay === true ? `${event.start.slice(0, 10)}T00:00:00Z` : event.start);
}

// The civil day of an instant in the zone as "yyyy-MM-dd", the form of an
// all-day event's date, so that both kinds of one day share a key. Written
// from the parts: how a locale orders and punctuates a formatted date is
// the engine's choice (en-CA gives "12/29/2026" on some).
function zonedKey(date) {
  const parts = {};
  for (const part of keyFormat.formatToParts(date)) parts[part.type] = part.value;
  return `${parts.year}-${parts.month}-${parts.day}`;
}

function dayKey(event) {
  return event.allDay === true ? event.start.slice(0, 10) : zonedKey(dayOf(event));
}

function dayHeading(event) {
  return (event.allDay === true ? allDayFormat : dayFormat).format(dayOf(event));
}

function shown(event) {
  if (!isObject(event) || !isText(event.id) || !isText(event.start) || !isText(event.end)) return false;
  if (Number.isNaN(dayOf(event).getTime())) return false;
  const zeroShown = !isObject(state.settings) || state.settings.calendarShowZeroParticipants !== false;
  return zeroShown || event.participantCount !== 0;
}

// "yyyy-MM-dd" of `date` in `zone`, or null when the engine knows no such zone.
const civilFormats = new Map();
function civilDay(date, zone) {
  if (!civilFormats.has(zone)) {
    let format = null;
    try {
      format = new Intl.DateTimeFormat("en-US", { year: "numeric", month: "2-digit", day: "2-digit", timeZone: zone });
    } catch {
      format = null;
    }
    civilFormats.set(zone, format);
  }
  const format = civilFormats.get(zone);
  if (!format) return null;
  const parts = {};
  for (const part of format.formatToParts(date)) parts[part.type] = part.value;
  return `${parts.year}-${parts.month}-${parts.day}`;
}

// Whether an event has ended at `now`: a timed one once its end is not
// later than now; an all-day one on its end day (exclusive) as its own
// zone counts days. An end or a zone that cannot be read counts as ended,
// as the native calendar counts it.
export function eventEnded(event, now = new Date()) {
  if (event.allDay === true) {
    if (!isText(event.end) || !isText(event.timezone)) return true;
    const today = civilDay(now, event.timezone);
    return today === null || !(today < event.end);
  }
  const end = Date.parse(event.end);
  return Number.isNaN(end) || end <= now.getTime();
}

const ended = (event) => eventEnded(event);

// The events still to come or going on at `now`, and those that are over:
// what decides is the end, not the start day, so a meeting that crossed
// midnight or an all-day event of several days stays with its 参加 until
// it ends.
export function fileCalendarEvents(events, now = new Date()) {
  const upcoming = [];
  const past = [];
  for (const event of events) (eventEnded(event, now) ? past : upcoming).push(event);
  return { upcoming, past };
}

function eventRow(event) {
  const row = element("li", "calendar-event");
  row.dataset.id = event.id;
  if (event.cancelled === true) row.classList.add("cancelled");
  const time = event.allDay === true ? "終日"
      : `${timeFormat.format(new Date(event.start))}–${timeFormat.format(new Date(event.end))}`;
  row.append(element("span", "calendar-event-time", time));
  const body = element("div", "calendar-event-body");
  body.append(element("span", "calendar-event-title", textOf(event.title, "無題の予定")));
  const details = [textOf(event.calendarName), PROVIDERS[event.provider] || ""].filter((part) => part !== "");
  if (event.cancelled === true) details.push("キャンセル");
  if (details.length > 0) body.append(element("span", "calendar-event-details", details.join(" · ")));
  row.append(body);
  const actions = element("div", "calendar-event-actions");
  if (event.canJoin === true && !ended(event)) {
    const join = button("参加", "JOIN_CALENDAR_EVENT", { id: event.id });
    join.classList.add("primary");
    actions.append(join);
  }
  if (event.cancelled !== true || isText(event.meetingID))
    actions.append(button("ノートを開く", "OPEN_CALENDAR_EVENT", { id: event.id }));
  row.append(actions);
  return row;
}

// One group per day, the days in order (the latest first when `newestFirst`),
// in each day its all-day events first, then the rest in the service's order.
function eventDays(events, newestFirst) {
  const byDay = new Map();
  for (const event of events) {
    const key = dayKey(event);
    if (!byDay.has(key)) byDay.set(key, []);
    byDay.get(key).push(event);
  }
  const days = element("div", "calendar-days");
  const keys = [...byDay.keys()].sort();
  if (newestFirst) keys.reverse();
  for (const key of keys) {
    const day = byDay.get(key);
    const group = element("section", "calendar-day");
    group.dataset.day = key;
    group.append(element("h3", "calendar-day-heading", dayHeading(day[0])));
    const list = element("ul", "calendar-event-list");
    const ordered = [...day.filter((event) => event.allDay === true),
                     ...day.filter((event) => event.allDay !== true)];
    for (const event of ordered) list.append(eventRow(event));
    group.append(list);
    days.append(group);
  }
  return days;
}

// The day lists last built, what each shows and what it was built from. A
// connected calendar is read again every minute and each refresh pushes the
// block three times (loading, the events, loaded): building and pairing a
// thousand rows each time cost the page well over a second of CPU a minute
// for a list that had not changed. An unchanged list keeps its rows as drawn.
const built = { upcoming: null, past: null };

function dayList(which, events) {
  const key = JSON.stringify([zone, events, events.map(ended)]);
  const last = built[which];
  if (last && last.key === key && drawnNode(last.node).isConnected) {
    const kept = element("div", "calendar-days");
    kept[OWN_CHILDREN] = true;
    built[which] = { key, node: kept, events };
    return kept;
  }
  built[which] = { key, node: eventDays(events, which === "past"), events };
  return built[which].node;
}

// After a render: a kept list that found no drawn list to stand for (the
// page was drawn anew) is built where it was put.
export function completeCalendarDays() {
  for (const [which, last] of Object.entries(built)) {
    if (!last || !last.node[OWN_CHILDREN] || drawnNode(last.node) !== last.node) continue;
    if (last.node.isConnected && !last.node.hasChildNodes())
      last.node.replaceChildren(...eventDays(last.events, which === "past").childNodes);
  }
}

// Whether the user opened the past days, and what the last render put
// behind the fold. The page's own choice: it lasts while the page does and
// is drawn into every render of the block.
let pastOpen = false;
let pastShown = [];

// The events that are over behind a fold, opened by the user, the latest
// first; closed, only its count is drawn. Opening or closing it draws or
// drops the days at once.
function pastDays(events) {
  pastShown = events;
  const fold = element("details", "calendar-past");
  if (pastOpen) fold.open = true;
  fold.addEventListener("toggle", () => {
    if (pastOpen === fold.open) return;
    pastOpen = fold.open;
    const drawn = fold.querySelector(":scope > .calendar-days");
    if (pastOpen && !drawn) {
      built.past = null;
      fold.append(dayList("past", pastShown));
    } else if (!pastOpen && drawn) {
      drawn.remove();
      built.past = null;
    }
  });
  const summary = element("summary", "calendar-past-summary", `過去の予定（${events.length}件）`);
  summary.dataset.count = String(events.length);
  fold.append(summary);
  if (pastOpen) fold.append(dayList("past", events));
  else built.past = null;
  return fold;
}

// The block, or nothing when the state carries no calendar.
export function calendarBlock() {
  const calendar = isObject(state.calendar) ? state.calendar : null;
  if (!calendar) return null;
  useZone(calendar.timeZone);
  const block = element("section", "calendar-block");
  block.dataset.status = textOf(calendar.status);
  const header = element("div", "calendar-header");
  header.append(element("h2", "calendar-heading", "予定"));
  if (calendar.loading === true) header.append(spinner());
  const tools = element("div", "calendar-tools");
  if (calendar.status === "CONNECTED") {
    const refresh = button("更新", "REFRESH_CALENDAR");
    refresh.prepend(element("span", "glyph", "↻"));
    tools.append(refresh);
  }
  header.append(tools);
  block.append(header);
  const message = textOf(calendar.message);
  if (message !== "") {
    const notice = element("p", "calendar-message", message);
    notice.setAttribute("role", "status");
    block.append(notice);
  }
  if (calendar.status === "CONNECTING") {
    block.append(element("p", "calendar-hint", "ブラウザで接続を完了してください。"));
    block.append(button("ブラウザをもう一度開く", "REOPEN_CALENDAR_AUTHORIZATION"));
    return block;
  }
  if (calendar.status !== "CONNECTED") {
    const connect = button("Googleカレンダーを接続", "CONNECT_CALENDAR");
    connect.classList.add("primary");
    block.append(connect);
    return block;
  }
  const events = Array.isArray(calendar.events) ? calendar.events.filter(shown) : [];
  // What has not ended first, by day; a day keys as "yyyy-MM-dd", so text order is time order.
  const { upcoming, past } = fileCalendarEvents(events);
  if (upcoming.length === 0) {
    block.append(element("p", "calendar-empty", "今後の予定はありません"));
    built.upcoming = null;
  } else {
    block.append(dayList("upcoming", upcoming));
  }
  if (past.length > 0) block.append(pastDays(past));
  else built.past = null;
  return block;
}
