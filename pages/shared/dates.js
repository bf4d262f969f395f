// Dates for a person, in Japanese, as every pane writes them: a note's date
// in its meeting's own zone (as the native side captions list rows), a
// calendar day, and an instant in the user's zone.

const TOKYO = "Asia/Tokyo";
const formats = new Map();

function formatOf(zone, withYear) {
  const key = `${zone}|${withYear}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat("ja-JP", {
      timeZone: zone, year: withYear ? "numeric" : undefined, month: "numeric", day: "numeric",
      hour: "2-digit", minute: "2-digit", hourCycle: "h23",
    });
    // A handful of zones in practice; odd input cannot grow the set.
    if (formats.size >= 32) formats.clear();
    formats.set(key, format);
  }
  return format;
}

function knownZone(zone) {
  if (typeof zone !== "string" || zone === "") return false;
  try {
    new Intl.DateTimeFormat("en-US", {timeZone: zone});
    return true;
  } catch (error) {
    return false;
  }
}

function parts(date, zone, withYear) {
  const fields = {};
  for (const part of formatOf(zone, withYear).formatToParts(date)) fields[part.type] = part.value;
  // Some engines write midnight as 24 even on a 23-hour clock.
  if (fields.hour === "24") fields.hour = "00";
  return fields;
}

// An ISO 8601 date-time with or without fractional seconds; anything else
// is no date.
const DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/;

function dateOf(text) {
  if (typeof text !== "string" || !DATE_TIME.test(text)) return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

// "M月d日 HH:mm" in the meeting's zone (Tokyo's when unknown), from the
// occurrence, else from the creation behind "作成日 "; "日時未設定" with
// neither.
export function noteCaption(details) {
  const zone = details && knownZone(details.timezone) ? details.timezone : TOKYO;
  const occurred = details ? dateOf(details.occurredAt) : null;
  const created = details ? dateOf(details.createdAt) : null;
  const date = occurred || created;
  if (!date) return "日時未設定";
  const p = parts(date, zone, false);
  const text = `${p.month}月${p.day}日 ${p.hour}:${p.minute}`;
  return occurred ? text : `作成日 ${text}`;
}

// The short name of the note's zone ("JST", "GMT-8") when its clock at the
// note's time reads otherwise than `machineZone`'s (the page's own zone
// when not given), so that a caption in the meeting's zone is not taken
// for the machine's time; the empty string when both read the same or the
// note has no date.
export function noteZoneMark(details, machineZone) {
  const zone = details && knownZone(details.timezone) ? details.timezone : TOKYO;
  const date = details ? dateOf(details.occurredAt) || dateOf(details.createdAt) : null;
  if (!date) return "";
  const here = knownZone(machineZone) ? machineZone : Intl.DateTimeFormat().resolvedOptions().timeZone || TOKYO;
  const clock = (name) => {
    const p = parts(date, name, true);
    return `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}`;
  };
  if (clock(zone) === clock(here)) return "";
  const name = new Intl.DateTimeFormat("ja-JP", { timeZone: zone, timeZoneName: "short" })
    .formatToParts(date).find((part) => part.type === "timeZoneName");
  return name ? name.value : zone;
}

// A calendar day "yyyy-MM-dd" as "yyyy年M月d日"; the empty string for
// anything else.
export function dayText(day) {
  const match = typeof day === "string" ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(day) : null;
  if (!match) return "";
  return `${Number(match[1])}年${Number(match[2])}月${Number(match[3])}日`;
}

// An instant as "yyyy年M月d日 HH:mm" in the user's own zone; the text as it
// is when it is no date.
export function instantText(text) {
  const date = dateOf(text);
  if (!date) return typeof text === "string" ? text : "";
  const zone = Intl.DateTimeFormat().resolvedOptions().timeZone || TOKYO;
  const p = parts(date, zone, true);
  return `${p.year}年${p.month}月${p.day}日 ${p.hour}:${p.minute}`;
}
