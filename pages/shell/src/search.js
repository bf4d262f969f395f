// Search: the list's search box with its palette of hits, and the results
// screen with its filters, hits and pages.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { dayText } from "../../shared/dates.js";
import { button, spinner, textOf } from "./controls.js";
import { rootsOpener } from "./folder-navigation.js";
import { scopeChooser, scopePicker } from "./search-scope.js";
import { selectionBox, selectionSlot, selectionToolbar } from "./selection.js";
import { post, state } from "./session.js";

// The search box: Enter shows the results screen for the words typed. On
// the list, typing asks for a palette of hits a moment after the last
// keystroke (not while a composition is open); Escape closes it.
let listQuery = "";
let listQueryTimer = null;

function postListQuery() {
  if (listQueryTimer !== null) clearTimeout(listQueryTimer);
  listQueryTimer = null;
  post(listQuery.trim() === "" ? "SEARCH_CLEAR" : "SEARCH_QUERY",
       listQuery.trim() === "" ? {} : {query: listQuery});
}

export function searchField(value, palette) {
  const field = element("input", "search-field");
  field.type = "search";
  field.placeholder = "ノートを検索";
  field.setAttribute("aria-label", "ノートを検索");
  field.maxLength = 1000;
  field.value = palette ? listQuery : value;
  if (palette) {
    field.dataset.action = "SEARCH_QUERY";
    field.addEventListener("input", trusted((event) => {
      listQuery = field.value;
      if (event.isComposing) return;
      if (listQueryTimer !== null) clearTimeout(listQueryTimer);
      listQueryTimer = setTimeout(postListQuery, 250);
    }));
    field.addEventListener("compositionend", trusted(() => {
      listQuery = field.value;
      if (listQueryTimer !== null) clearTimeout(listQueryTimer);
      listQueryTimer = setTimeout(postListQuery, 250);
    }));
  }
  field.addEventListener("keydown", trusted((event) => {
    if (event.isComposing) return;
    if (palette && event.key === "Escape") {
      event.preventDefault();
      if (listQueryTimer !== null) clearTimeout(listQueryTimer);
      listQueryTimer = null;
      listQuery = "";
      field.value = "";
      post("SEARCH_CLOSE_PALETTE", {});
      return;
    }
    if (event.key !== "Enter") return;
    event.preventDefault();
    if (listQueryTimer !== null) clearTimeout(listQueryTimer);
    listQueryTimer = null;
    if (field.value.trim() !== "") post("SEARCH_SHOW_RESULTS", {query: field.value});
  }));
  return field;
}

// The user left the list's search (for its results, a note, another
// screen): the field is empty when the list shows again, and a query still
// waiting to be sent is dropped.
export function forgetListQuery() {
  if (listQueryTimer !== null) clearTimeout(listQueryTimer);
  listQueryTimer = null;
  listQuery = "";
}

// The hits of the query typed on the list, under the search box.
export function searchPalette() {
  const search = isObject(state.search) ? state.search : null;
  if (!search || listQuery.trim() === "" || search.query !== listQuery) return null;
  const palette = element("div", "search-palette");
  palette.setAttribute("role", "listbox");
  palette.setAttribute("aria-label", "検索候補");
  if (search.loading === true) {
    palette.append(element("p", "palette-status", "検索しています…"));
    return palette;
  }
  const items = Array.isArray(search.items) ? search.items : [];
  const message = isText(search.message) ? search.message : "";
  if (items.length === 0) {
    palette.append(element("p", "palette-status", message !== "" ? message : "一致するノートはありません"));
    return palette;
  }
  for (const hit of items.slice(0, 8)) {
    if (!isObject(hit) || !isText(hit.id)) continue;
    const open = button("", "OPEN_SEARCH_RESULT", {id: hit.id});
    open.classList.add("palette-hit");
    open.append(element("span", "note-title", textOf(hit.title)));
    open.append(snippet(hit));
    palette.append(open);
  }
  if (message !== "") palette.append(element("p", "palette-status", message));
  palette.append(button("すべての結果を表示", "SEARCH_SHOW_RESULTS", {query: listQuery}));
  return palette;
}

// The list's search box being typed in: a push draws the page again, and
// the caret stays where it was.
export function listFieldState() {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement) || field.dataset.action !== "SEARCH_QUERY") return null;
  return {start: field.selectionStart, end: field.selectionEnd};
}

export function restoreListField(saved) {
  if (!saved) return false;
  const field = document.querySelector("input[data-action=SEARCH_QUERY]");
  if (!field) return false;
  field.focus();
  field.setSelectionRange(saved.start, saved.end);
  return true;
}

// A hit's snippet with the matched words marked; the offsets count code
// points, as the service does.
function snippet(hit) {
  const node = element("span", "hit-snippet");
  const points = Array.from(textOf(hit.snippet));
  const start = Number.isSafeInteger(hit.matchStart) ? hit.matchStart : -1;
  const end = Number.isSafeInteger(hit.matchEnd) ? hit.matchEnd : -1;
  if (start < 0 || end <= start || end > points.length) {
    node.textContent = points.join("");
    return node;
  }
  node.append(document.createTextNode(points.slice(0, start).join("")));
  node.append(element("mark", null, points.slice(start, end).join("")));
  node.append(document.createTextNode(points.slice(end).join("")));
  return node;
}

const SOURCE_KINDS = [
  ["ALL", "すべて"], ["TITLE", "タイトル"], ["RAW", "メモ"], ["ENHANCED", "ノート"], ["TRANSCRIPT", "文字起こし"],
];
const SOURCE_LABELS = Object.fromEntries(SOURCE_KINDS);
const DATE_PRESETS = [
  ["TODAY", "今日"], ["LAST_7_DAYS", "過去7日"], ["LAST_30_DAYS", "過去30日"], ["THIS_MONTH", "今月"],
];

function chip(label, action, payload, selected) {
  const node = button(label, action, payload);
  node.classList.add("chip");
  node.dataset.choice = Object.values(payload)[0];
  node.setAttribute("aria-pressed", String(selected));
  return node;
}

export function searchPanel() {
  const search = isObject(state.search) ? state.search : {};
  const panel = element("section", "list-panel search-panel");
  const header = element("div", "list-header");
  header.append(element("h1", "shell-heading", "検索結果"));
  const tools = element("div", "list-tools");
  tools.append(searchField(textOf(search.committedQuery)));
  tools.append(button("一覧に戻る", "HOME"));
  const roots = rootsOpener();
  if (roots) tools.append(roots);
  header.append(tools);
  panel.append(header);

  const filters = element("div", "search-filters");
  const owners = element("div", "chip-group");
  for (const [filter, label] of [["ALL", "すべてのノート"], ["MINE", "自分のノート"]])
    owners.append(chip(label, "SEARCH_FILTER", {filter}, search.filter === filter));
  const kinds = element("div", "chip-group");
  for (const [kind, label] of SOURCE_KINDS)
    kinds.append(chip(label, "SEARCH_SOURCE_KIND", {sourceKind: kind}, search.sourceKind === kind));
  const dates = element("div", "chip-group");
  const dateFilter = isObject(search.dateFilter) ? search.dateFilter : {};
  for (const [preset, label] of DATE_PRESETS)
    dates.append(chip(label, "SEARCH_DATE_PRESET", {preset}, dateFilter.preset === preset));
  const bounded = textOf(dateFilter.fromDay) !== "" || textOf(dateFilter.toDay) !== "";
  if (bounded) {
    const from = dayText(dateFilter.fromDay);
    const to = dayText(dateFilter.toDay);
    dates.append(element("span", "date-range", [from, "〜", to].filter((part) => part !== "").join(" ")));
    dates.append(button("期間を解除", "SEARCH_DATES", {fromDay: "", toDay: ""}));
  }
  filters.append(owners, kinds, dates, scopeChooser(search));
  panel.append(filters);
  const picker = scopePicker(search);
  if (picker) panel.append(picker);
  const toolbar = selectionToolbar();
  if (toolbar) panel.append(toolbar);

  const body = element("div", "list-body");
  body.setAttribute("aria-busy", String(search.loading === true));
  const items = Array.isArray(search.items) ? search.items : [];
  if (search.loading === true) {
    const loading = element("div", "list-loading");
    loading.append(spinner(), element("span", null, "検索しています…"));
    body.append(loading);
  } else if (isText(search.message) && search.message !== "") {
    body.append(element("p", "search-message", search.message));
  }
  const slot = selectionSlot();
  const entries = new Map();
  if (slot) for (const entry of slot.visibleRows) if (isObject(entry)) entries.set(entry.rowId, entry);
  const list = element("ul", "shell-rows search-hits");
  for (const hit of items) {
    if (!isObject(hit) || !isText(hit.id)) continue;
    const row = element("li", "note-row hit-row");
    row.dataset.id = hit.id;
    const entry = entries.get(hit.id);
    if (slot && entry && isText(entry.token)) {
      row.append(selectionBox(hit, slot, entry));
      if (entry.selected === true) row.classList.add("selected");
    }
    const open = button("", "OPEN_SEARCH_RESULT", {id: hit.id});
    open.classList.add("note-open");
    open.append(element("span", "note-title", textOf(hit.title)));
    open.append(snippet(hit));
    const meta = element("span", "note-meta");
    meta.append(element("span", "hit-kind", SOURCE_LABELS[hit.sourceKind] || ""));
    // Captioned natively as list rows are, in the zone dates are read in.
    if (isText(hit.occurredCaption)) meta.append(element("span", "note-date", hit.occurredCaption));
    open.append(meta);
    row.append(open);
    list.append(row);
  }
  body.append(list);
  if (search.hasPrevious === true || search.hasNext === true) {
    const pages = element("div", "search-pages");
    const previous = button("前へ", "SEARCH_PAGE", {direction: "PREVIOUS"});
    previous.disabled = search.hasPrevious !== true;
    const next = button("次へ", "SEARCH_PAGE", {direction: "NEXT"});
    next.disabled = search.hasNext !== true;
    pages.append(previous, element("span", "search-page", `${Number.isSafeInteger(search.page) ? search.page : 1} ページ`), next);
    body.append(pages);
  }
  panel.append(body);
  return panel;
}

