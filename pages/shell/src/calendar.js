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
  keyFormat = new Intl.DateTimeFormat("en-CA", { year: "numeric", month: "2-digit", day: "2-digit", timeZone: wanted });
  allDayFormat = new Intl.DateTimeFormat("ja-JP", { month: "long", day: "numeric", weekday: "short", timeZone: "UTC" });
}

function dayOf(event) {
  return new Date(event.allDay === true ? `${event.start.slice(0, 10)}T00:00:00Z` : event.start);
}

function dayKey(event) {
  return event.allDay === true ? event.start.slice(0, 10) : keyFormat.format(dayOf(event));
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

function ended(event) {
  if (event.allDay === true) return false;
  const end = Date.parse(event.end);
  return !Number.isNaN(end) && end <= Date.now();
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

function eventDays(events) {
  const days = element("div", "calendar-days");
  let list = null;
  let current = null;
  for (const event of events) {
    if (dayKey(event) !== current) {
      current = dayKey(event);
      const group = element("section", "calendar-day");
      group.append(element("h3", "calendar-day-heading", dayHeading(event)));
      list = element("ul", "calendar-event-list");
      group.append(list);
      days.append(group);
    }
    list.append(eventRow(event));
  }
  return days;
}

// The day list last built, what it shows and what it was built from. A
// connected calendar is read again every minute and each refresh pushes the
// block three times (loading, the events, loaded): building and pairing a
// thousand rows each time cost the page well over a second of CPU a minute
// for a list that had not changed. An unchanged list keeps its rows as drawn.
let built = null;

function dayList(events) {
  const key = JSON.stringify([zone, events, events.map(ended)]);
  if (built && built.key === key && drawnNode(built.node).isConnected) {
    const kept = element("div", "calendar-days");
    kept[OWN_CHILDREN] = true;
    built = { key, node: kept, events };
    return kept;
  }
  built = { key, node: eventDays(events), events };
  return built.node;
}

// After a render: a kept list that found no drawn list to stand for (the
// page was drawn anew) is built where it was put.
export function completeCalendarDays() {
  if (!built || !built.node[OWN_CHILDREN] || drawnNode(built.node) !== built.node) return;
  if (built.node.isConnected && !built.node.hasChildNodes())
    built.node.replaceChildren(...eventDays(built.events).childNodes);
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
  if (events.length === 0) {
    block.append(element("p", "calendar-empty", "今後の予定はありません"));
    return block;
  }
  block.append(dayList(events));
  return block;
}
