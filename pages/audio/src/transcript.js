// The transcript tab, and the patching that keeps its rows' nodes across
// the live pushes that arrive several times a second while recording.
import { element, isText } from "../../shared/bridge.js";
import { button, clockText } from "./controls.js";
import { PLAYBACK_LABELS, SOURCE_LABELS } from "./labels.js";
import { playback, playbackLine, rowControl, rowPlayback } from "./playback.js";
import { busy, state } from "./session.js";

// What a row's nodes are built from: the row and the playback slot its
// control and badge read.
const rowKeys = new WeakMap();
// A row's key is its text with the playback it is drawn with. Rows are
// never changed in place and a live push keeps the row objects it does
// not replace, so each is written out once per playback state, not once
// per push: with a long transcript that was a string per row each second.
let keyedPlayback;
let keyCache = new WeakMap();
const rowKey = (row) => {
  const shown = playback();
  if (shown !== keyedPlayback) {
    keyedPlayback = shown;
    keyCache = new WeakMap();
  }
  let key = keyCache.get(row);
  if (key === undefined) {
    key = JSON.stringify([row, shown]);
    keyCache.set(row, key);
  }
  return key;
};

function transcriptRow(row, key) {
  const item = element("li");
  rowKeys.set(item, key);
  const own = rowPlayback(row);
  if (own) item.dataset.playback = own.phase;
  const head = element("div", "row-head");
  const speaker = isText(row.speakerLabel) ? row.speakerLabel : SOURCE_LABELS[row.source] || "";
  head.append(element("span", "speaker", `${speaker} ${clockText(Math.floor(row.startMs / 1000))}`));
  if (own && PLAYBACK_LABELS[own.phase]) head.append(element("span", "playing-badge", PLAYBACK_LABELS[own.phase]));
  const control = rowControl(row);
  if (control) head.append(control);
  item.append(head);
  item.append(element("span", "text", row.text));
  // What became of the play asked from this row, where it was asked.
  const line = own ? playbackLine("TRANSCRIPT") : null;
  if (line) item.append(line);
  return item;
}

// Brings the shown list to the state's rows, keeping the nodes of rows that
// did not change where they are: a live row arriving appends one node.
// The usual change while recording: rows gone from the front, rows added
// at the end, the rest in place. Done without building the key map and
// node lists below; false (nothing touched) for any other change.
function slideTranscript(list) {
  const rows = state.transcript;
  let node = list.firstElementChild;
  if (rows.length > 0) {
    const first = rowKey(rows[0]);
    let start = node;
    while (start && rowKeys.get(start) !== first) start = start.nextElementSibling;
    // The first row is new (or there is none shown): only appending fits.
    if (start) node = start;
    else if (node) return false;
  }
  let index = 0;
  const kept = node;
  while (node && index < rows.length && rowKeys.get(node) === rowKey(rows[index])) {
    node = node.nextElementSibling;
    index += 1;
  }
  if (node && index < rows.length) return false;
  while (list.firstElementChild && list.firstElementChild !== kept) list.firstElementChild.remove();
  if (!kept) list.replaceChildren();
  while (node) {
    const next = node.nextElementSibling;
    node.remove();
    node = next;
  }
  for (; index < rows.length; index += 1) list.append(transcriptRow(rows[index], rowKey(rows[index])));
  return true;
}

export function patchTranscript(root) {
  const list = root.querySelector("ol.transcript");
  if (!list) return false;
  if (!slideTranscript(list)) placeTranscriptRows(list);
  return patchTranscriptLines(root);
}

function placeTranscriptRows(list) {
  const unused = new Map();
  for (const node of [...list.children]) {
    const key = rowKeys.get(node);
    if (!unused.has(key)) unused.set(key, []);
    unused.get(key).push(node);
  }
  const wanted = state.transcript.map((row) => {
    const key = rowKey(row);
    const kept = unused.get(key);
    return kept && kept.length > 0 ? kept.shift() : transcriptRow(row, key);
  });
  // Rows leaving go first: the oldest row leaving the window must not
  // make every row after it move up a place (each move lays it out and
  // paints it again).
  for (const nodes of unused.values()) for (const node of nodes) node.remove();
  let position = list.firstElementChild;
  for (const node of wanted) {
    if (node === position) position = position.nextElementSibling;
    else list.insertBefore(node, position);
  }
}

function patchTranscriptLines(root) {
  const partial = root.querySelector("p.partial");
  const empty = root.querySelector("p.transcript-empty");
  if (!partial || !empty) return false;
  // Only what differs is written: setting the same text replaces the text
  // node all the same, and the card is laid out and painted again.
  if (partial.textContent !== state.partialText) partial.textContent = state.partialText;
  const partialHidden = state.partialText === "";
  if (partial.hidden !== partialHidden) partial.hidden = partialHidden;
  const emptyHidden = state.transcript.length > 0 || state.partialText !== "";
  if (empty.hidden !== emptyHidden) empty.hidden = emptyHidden;
  return true;
}

function selectionShown() {
  return state.transcript.some((row) => rowPlayback(row) !== null);
}

export function transcriptTab() {
  const box = element("div", "transcript-tab");
  if (state.transcriptHasGap === true) box.append(element("p", "notice", "一部の音声が不確かな区間があります。"));
  if (state.transcriptLoading === true) box.append(element("p", "muted", "文字起こしを読み込んでいます。"));
  if (isText(state.transcriptLoadError) && state.transcriptLoadError !== "")
    box.append(element("p", "notice", state.transcriptLoadError));
  const pager = element("div", "pager");
  pager.append(button("最初", "TRANSCRIPT_FIRST", {}, { disabled: state.transcriptCanBack !== true }));
  pager.append(button("前へ", "TRANSCRIPT_PREVIOUS", {}, { disabled: state.transcriptCanBack !== true }));
  pager.append(button("次へ", "TRANSCRIPT_NEXT", {}, { disabled: state.transcriptHasMore !== true }));
  pager.append(button("最新", "TRANSCRIPT_LATEST", {}));
  box.append(pager);
  // A play whose row is not shown (paged away) is told above the rows.
  const transcriptLine = selectionShown() ? null : playbackLine("TRANSCRIPT");
  if (transcriptLine) box.append(transcriptLine);
  const list = element("ol", "transcript");
  for (const row of state.transcript) list.append(transcriptRow(row, rowKey(row)));
  // The empty note and the partial line stay in place, hidden when they
  // say nothing, so that live text coming and going patches the tab.
  const empty = element("p", "muted transcript-empty", "まだ文字起こしはありません。");
  empty.hidden = state.transcript.length > 0 || state.partialText !== "";
  box.append(empty, list);
  const partial = element("p", "partial", state.partialText);
  partial.hidden = state.partialText === "";
  box.append(partial);
  if (state.recoveries.length > 0) {
    box.append(element("h2", null, "送信を待っている録音"));
    const rows = element("ul", "rows recoveries");
    for (const recovery of state.recoveries) {
      const item = element("li");
      const text = element("div", "grow");
      text.append(element("div", null, recovery.label));
      text.append(element("div", "muted", `未送信 ${recovery.pendingChunks} 件${recovery.expiresAt ? `・期限 ${recovery.expiresAt}` : ""}`));
      item.append(text, button("送信を再開", "RECOVER_PENDING", { sessionId: recovery.id }, { disabled: busy() }));
      rows.append(item);
    }
    box.append(rows);
  }
  return box;
}
