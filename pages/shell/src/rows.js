// The note list's rows: drawn in a window around the view for long lists,
// and redrawn in place when only the selection changed.
import { element, isObject, isText } from "../../shared/bridge.js";
import { noteZoneMark } from "../../shared/dates.js";
import { button, textOf } from "./controls.js";
import { OWN_CHILDREN, drawnNode, placeChildren } from "./drawing.js";
import { selectionBox, selectionSlot, selectionToolbar } from "./selection.js";
import { presentation, revision, startupPending, state } from "./session.js";

// Long lists draw only the rows near the window's view, between two
// spacers that keep the scroll height; each row is built once per content
// and kept by its id while it stays in reach.
const ROW_WINDOW_MAX = 200;
const ROW_OVERSCAN = 80;
let rowHeight = 52;
let virtualList = null;
let rowCache = new Map();
// The list whose rows a render draws once the page is in place.
let pendingRows = null;

function rowKey(item, slot, entry, trash) {
  return JSON.stringify([item.title, item.subtitle, item.timezone, item.occurredAt, item.createdAt, item.author, trash, slot ? slot.epoch : 0,
                         entry ? entry.token : null, entry ? entry.selected === true : null]);
}

function noteRow(item, slot, entry, trash) {
  const row = element("li", "note-row");
  row.dataset.id = item.id;
  if (slot && entry) {
    row.append(selectionBox(item, slot, entry));
    if (entry.selected === true) row.classList.add("selected");
  }
  const open = trash ? element("div", "note-open note-static") : button("", "OPEN_NOTE", {id: item.id});
  open.classList.add("note-open");
  open.append(element("span", "note-title", textOf(item.title)));
  const meta = element("span", "note-meta");
  if (isText(item.subtitle) && item.subtitle !== "") {
    meta.append(element("span", "note-date", item.subtitle));
    const zone = noteZoneMark(item);
    if (zone !== "") meta.append(element("span", "note-zone", zone));
  }
  if (isText(item.author) && item.author !== "") meta.append(element("span", "note-author", item.author));
  open.append(meta);
  row.append(open);
  if (trash && item.canManage === true) {
    const restore = button("復元", "RESTORE_NOTE", {id: item.id});
    restore.classList.add("note-restore");
    row.append(restore);
  }
  return row;
}

// The rows [start, end) to draw for `count` rows, from where the list sits
// in the document now (its previous drawing, if any).
function rowRange(count) {
  if (count <= ROW_WINDOW_MAX) return [0, count];
  const current = document.querySelector(".shell-rows.virtual");
  const top = current ? current.getBoundingClientRect().top + window.scrollY : 0;
  const first = Math.max(0, Math.floor((window.scrollY - top) / rowHeight));
  const visible = Math.ceil(window.innerHeight / rowHeight) + 1;
  const start = Math.min(Math.max(0, first - ROW_OVERSCAN), Math.max(0, count - ROW_WINDOW_MAX));
  const end = Math.min(count, start + Math.min(ROW_WINDOW_MAX, visible + 2 * ROW_OVERSCAN));
  return [start, end];
}

function spacer(rowsHidden) {
  const node = element("li", "row-spacer");
  node.setAttribute("aria-hidden", "true");
  node.style.height = `${rowsHidden * rowHeight}px`;
  return node;
}

// Draws the rows of `view` into its list for the range in reach.
function fillRows(view) {
  const [start, end] = rowRange(view.shown.length);
  view.start = start;
  view.end = end;
  const kept = new Map();
  const nodes = [];
  if (start > 0) nodes.push(spacer(start));
  for (let i = start; i < end; i += 1) {
    const item = view.shown[i];
    const entry = view.entries.get(item.id);
    const key = rowKey(item, view.slot, entry, view.trash);
    const cached = rowCache.get(item.id);
    const row = cached && cached.key === key ? cached.row : noteRow(item, view.slot, entry, view.trash);
    kept.set(item.id, {key, row, item});
    nodes.push(row);
  }
  if (end < view.shown.length) nodes.push(spacer(view.shown.length - end));
  rowCache = kept;
  placeChildren(view.list, nodes);
}

// After a drawing: learn the rows' height, and draw again when the rows in
// reach are no longer the ones drawn.
let rowFrame = null;
function followScroll() {
  rowFrame = null;
  const view = virtualList;
  if (!view || !view.list.isConnected) return;
  const drawn = view.list.querySelectorAll(".note-row");
  if (drawn.length > 0) {
    const span = drawn[drawn.length - 1].getBoundingClientRect().bottom - drawn[0].getBoundingClientRect().top;
    const measured = span / drawn.length;
    // The spacers were sized with the old guess: draw again with the
    // measured height so that the scroll height is true.
    if (measured > 8 && Math.abs(measured - rowHeight) > 0.5) {
      rowHeight = measured;
      if (view.shown.length > ROW_WINDOW_MAX) {
        fillRows(view);
        return;
      }
    }
  }
  const [start, end] = rowRange(view.shown.length);
  if (start !== view.start || end !== view.end) fillRows(view);
}
// The rows of the list a render just put into the document, drawn into it.
export function drawPendingRows() {
  const view = pendingRows;
  pendingRows = null;
  if (!view) return;
  view.list = drawnNode(view.list);
  fillRows(view);
  scheduleRows();
}

const scheduleRows = () => {
  if (rowFrame === null && virtualList) rowFrame = requestAnimationFrame(followScroll);
};
window.addEventListener("scroll", scheduleRows, {passive: true});
window.addEventListener("resize", scheduleRows, {passive: true});

// The last selection order worked out: the ids it was worked out from and
// the order, as indices into the shown rows. A push that changes neither
// the rows nor the selection's rows (a checkbox, the toolbar) reuses it.
let rowOrder = null;
const sameTexts = (a, b) => a.length === b.length && a.every((text, i) => text === b[i]);

export function rows(items) {
  const list = element("ul", "shell-rows");
  const slot = selectionSlot();
  const entries = new Map();
  const positions = new Map();
  const slotIds = [];
  if (slot) {
    slot.visibleRows.forEach((entry, index) => {
      const usable = isObject(entry) && isText(entry.rowId) && isText(entry.token);
      slotIds.push(usable ? entry.rowId : null);
      if (!usable) return;
      entries.set(entry.rowId, entry);
      positions.set(entry.rowId, index);
    });
  }
  let shown = (Array.isArray(items) ? items : []).filter((item) => isObject(item) && isText(item.id));
  // The selection's row order is the order a range covers; the list
  // follows it so that a shift-click selects what lies in between.
  if (positions.size > 0) {
    const itemIds = shown.map((item) => item.id);
    if (!rowOrder || !sameTexts(rowOrder.itemIds, itemIds) || !sameTexts(rowOrder.slotIds, slotIds)) {
      const at = (item) => (positions.has(item.id) ? positions.get(item.id) : Number.MAX_SAFE_INTEGER);
      const order = shown.map((item, index) => index)
          .sort((a, b) => at(shown[a]) - at(shown[b]) || a - b);
      rowOrder = {itemIds, slotIds, order};
    }
    const unordered = shown;
    shown = rowOrder.order.map((index) => unordered[index]);
  }
  const view = {list, shown, entries, slot, slotIds, trash: state.view === "TRASH", start: 0, end: 0};
  if (shown.length > ROW_WINDOW_MAX) list.classList.add("virtual");
  // The rows go into the list once it is in the document, so that the
  // rows kept from the last drawing never leave it.
  list[OWN_CHILDREN] = true;
  pendingRows = view;
  virtualList = view;
  return list;
}

// The rows of a selection-only patch that changed only their checkbox, by
// index; null when the patch changed anything else of the rows (their ids,
// tokens or number) or the selection's epoch.
const SELECTION_COUNTERS = new Set(["revision", "count", "maximum", "message", "canAsk"]);
function flagChanges(patch) {
  const changed = [];
  for (const [path] of patch) {
    if (path.length === 2 && SELECTION_COUNTERS.has(path[1])) continue;
    if (path.length === 4 && path[1] === "visibleRows" && Number.isSafeInteger(path[2]) && path[3] === "selected") {
      changed.push(path[2]);
      continue;
    }
    return null;
  }
  return changed;
}

// Only checkboxes changed: the patch put the new flags into the very
// entries the drawn list holds, so the rows in reach among the changed
// ones and the toolbar are all that is drawn again.
function redrawFlags(changed) {
  const view = virtualList;
  const slot = selectionSlot();
  if (!view || !slot || view.slot !== slot || !view.list.isConnected) return false;
  for (const index of changed) {
    const entry = slot.visibleRows[index];
    if (!isObject(entry) || view.entries.get(entry.rowId) !== entry) return false;
  }
  if (!redrawToolbar(view)) return false;
  for (const index of changed) {
    const entry = slot.visibleRows[index];
    const cached = rowCache.get(entry.rowId);
    if (!cached) continue;
    const key = rowKey(cached.item, slot, entry, view.trash);
    if (key === cached.key) continue;
    const row = noteRow(cached.item, slot, entry, view.trash);
    cached.row.replaceWith(row);
    cached.row = row;
    cached.key = key;
  }
  return true;
}

function redrawToolbar(view) {
  const panel = view.list.closest(".list-panel");
  const body = panel ? panel.querySelector(":scope > .list-body") : null;
  const screen = view.list.closest(".shell-screen");
  if (!body || !screen) return false;
  const drawn = panel.querySelector(":scope > .selection-bar");
  const bar = selectionToolbar();
  if (drawn && bar) drawn.replaceWith(bar);
  else if (drawn) drawn.remove();
  else if (bar) panel.insertBefore(bar, body);
  screen.dataset.revision = String(revision);
  return true;
}

// A push that changed only the selection of the list drawn: the rows in
// reach whose drawing changed and the toolbar are redrawn in place, and
// the rest of the page stays as it is. False when the page must be drawn
// whole (another screen, other rows, or no selection).
export function redrawSelection(patch) {
  if (presentation !== null || state.screen !== "LIST" || state.active !== true || startupPending()) return false;
  const changed = flagChanges(patch);
  if (changed !== null && redrawFlags(changed)) return true;
  const view = virtualList;
  if (!view || !view.slot || !view.list.isConnected) return false;
  const slot = selectionSlot();
  if (!slot) return false;
  const entries = new Map();
  const slotIds = [];
  for (const entry of slot.visibleRows) {
    const usable = isObject(entry) && isText(entry.rowId) && isText(entry.token);
    slotIds.push(usable ? entry.rowId : null);
    if (usable) entries.set(entry.rowId, entry);
  }
  if (!sameTexts(slotIds, view.slotIds)) return false;
  if (!view.list.closest(".list-panel") || !view.list.closest(".shell-screen")) return false;
  view.slot = slot;
  view.entries = entries;
  for (const [id, cached] of rowCache) {
    const entry = entries.get(id);
    const key = rowKey(cached.item, slot, entry, view.trash);
    if (key === cached.key) continue;
    const row = noteRow(cached.item, slot, entry, view.trash);
    cached.row.replaceWith(row);
    cached.row = row;
    cached.key = key;
  }
  return redrawToolbar(view);
}
