// The open note's screen: its header (title field, kind switch, summary
// menu opener, pills) and the band of save and connection notices.
import { element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { button, spinner, statusLine, textOf } from "./controls.js";
import { means, replacing } from "./drawing.js";
import { rootsOpener } from "./folder-navigation.js";
import { localBackendPanel, localBackendSlot } from "./local-backend.js";
import { noteFooter } from "./note-footer.js";
import { post, state } from "./session.js";

const isUUID = (value) => isText(value) && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(value);

// What the page last sent of the title draft: the autosave keeps the
// newest revision, so every edit goes out with a higher one.
let titleDraft = {token: null, revision: 0};

function postTitle(field, title, flush) {
  if (!isUUID(title.token) || !isSafeCount(title.version)) return;
  if (titleDraft.token !== title.token) titleDraft = {token: title.token, revision: 0};
  const base = isSafeCount(title.revision) ? title.revision : 0;
  titleDraft.revision = Math.max(titleDraft.revision, base) + 1;
  post("DRAFT_NOTE_TITLE", {token: title.token, title: field.value, revision: titleDraft.revision,
                            version: title.version, flush});
}

// The open note's title: a field while it may be renamed ("noteTitle"),
// else the title as text.
function noteTitle() {
  const box = element("div", "note-title-box");
  const title = isObject(state.noteTitle) ? state.noteTitle : null;
  if (title && isUUID(title.token)) {
    const field = element("input", "note-title-field");
    field.type = "text";
    field.maxLength = 500;
    field.value = textOf(title.title);
    field.dataset.action = "DRAFT_NOTE_TITLE";
    field.dataset.token = title.token;
    field.setAttribute("aria-label", "ノートのタイトル");
    means(field, title.token, title.version, title.revision);
    // A composition in progress is not the title yet: each post comes back
    // as a push that draws the field again, which would end the input
    // method's composition at its first key. What it commits is posted.
    field.addEventListener("input", trusted((event) => {
      if (!event.isComposing) postTitle(field, title, false);
    }));
    field.addEventListener("compositionend", trusted(() => postTitle(field, title, false)));
    field.addEventListener("keydown", trusted((event) => {
      if (event.key !== "Enter" || event.isComposing) return;
      event.preventDefault();
      postTitle(field, title, true);
    }));
    field.addEventListener("blur", trusted(() => {
      if (!replacing && field.isConnected) postTitle(field, title, true);
    }));
    box.append(field);
    const message = textOf(title.message);
    if (message !== "") box.append(element("p", "note-title-message", message));
  } else {
    box.append(element("h1", "note-heading", textOf(state.title, "ノート")));
  }
  return box;
}

// The two notes of a meeting.
const KINDS = [["RAW", "自分のメモ"], ["ENHANCED", "共有ノート"]];

function kindSwitch() {
  const tabs = element("div", "kind-switch");
  tabs.setAttribute("role", "tablist");
  tabs.setAttribute("aria-label", "表示するノート");
  const current = state.kind === "ENHANCED" ? "ENHANCED" : "RAW";
  for (const [kind, label] of KINDS) {
    const tab = element("button", null, label);
    tab.type = "button";
    tab.dataset.action = "KIND";
    tab.dataset.view = kind;
    tab.setAttribute("role", "tab");
    tab.setAttribute("aria-selected", String(kind === current));
    means(tab, kind, current);
    tab.addEventListener("click", trusted(() => {
      if (kind !== current) post("KIND", {kind});
    }));
    tabs.append(tab);
  }
  return tabs;
}

// Opens the note's summary menu beside this control: the page numbers
// each opening, and says whether a pointer or the keyboard opened it.
let summaryMenuOpenings = 0;
function summaryMenuOpener() {
  const open = element("button", "summary-menu-opener", "要約 ▾");
  open.type = "button";
  open.dataset.action = "OPEN_SUMMARY_MENU";
  open.setAttribute("aria-haspopup", "menu");
  open.addEventListener("click", trusted((event) => {
    const box = open.getBoundingClientRect();
    summaryMenuOpenings += 1;
    post("OPEN_SUMMARY_MENU", {
      anchor: {x: Math.max(0, box.x), y: Math.max(0, box.y), width: Math.max(1, box.width),
               height: Math.max(1, box.height)},
      opening: summaryMenuOpenings,
      openingModality: event.detail === 0 ? "KEYBOARD" : "POINTER",
    });
  }));
  return open;
}

// The note's status line. A long failure wraps onto a second line, and its
// check code (with what follows it) is never cut off: it is what the user
// quotes. The whole sentence is the line's tooltip.
function noteStatus(text) {
  const node = statusLine("note-status", "");
  node.title = text;
  const at = text.indexOf("（確認コード: ");
  node.append(element("span", "note-status-text", at > 0 ? text.slice(0, at) : text));
  if (at > 0) node.append(element("span", "note-status-code", text.slice(at)));
  return node;
}

function noteHeader() {
  const header = element("header", "note-header");
  const band = element("div", "title-band");
  const leading = element("div", "band-leading");
  const home = button("ノート一覧", "HOME");
  home.prepend(element("span", "glyph", "‹"));
  leading.append(home, button("フォルダー", "OPEN_FOLDERS"));
  if (state.fixtureMode === true) leading.append(element("span", "badge badge-fixture", "検証モード"));
  const trailing = element("div", "band-trailing");
  if (state.canManage === true) trailing.append(button("共有", "SHARE"));
  band.append(leading, trailing);

  const titleRow = element("div", "note-title-row");
  titleRow.append(noteTitle(), kindSwitch(), summaryMenuOpener());

  const pills = element("div", "note-pills");
  const metadata = button(textOf(state.metadata), "EDIT_METADATA");
  metadata.classList.add("metadata-pill");
  // The note's chat: a speech bubble and its name, for the eye and for
  // screen readers.
  const chat = button("チャット", "CHAT");
  chat.classList.add("chat-pill");
  chat.prepend(element("span", "chat-pill-icon"));
  // The recipes screen opened from a note goes back to it with 戻る.
  const recipes = button("レシピ", "OPEN_RECIPES");
  recipes.classList.add("note-recipes");
  pills.append(metadata, chat, recipes);
  const roots = rootsOpener();
  if (roots) pills.append(roots);
  // Outside the window's drag band, so that the pointer reaches it.
  if (isObject(state.search) && state.search.canReturn === true) {
    const back = button("検索結果に戻る", "SEARCH_BACK");
    back.classList.add("search-back");
    back.prepend(element("span", "glyph", "‹"));
    pills.append(back);
  }
  const status = textOf(state.status);
  if (status !== "") pills.append(noteStatus(status));
  header.append(band, titleRow, pills);
  return header;
}

// The band under the header: the open note's save recovery, else (once
// the start-up is done) the server's reachability; its height is what
// native input pass-through leaves clear.
function noteNotices() {
  const band = element("div", "note-notices");
  const recovery = isObject(state.noteRecoveryState) ? state.noteRecoveryState : null;
  const connection = isObject(state.connectionState) ? state.connectionState : null;
  const startup = isObject(state.startup) ? state.startup : null;
  const startupReady = state.fixtureMode === true || (startup !== null && startup.phase === "READY");
  if (recovery && isText(recovery.phase) && recovery.phase !== "HIDDEN") {
    band.dataset.clearance = "160";
    const card = element("section", "notice note-recovery");
    card.setAttribute("role", "alert");
    card.dataset.phase = recovery.phase;
    if (recovery.busy === true) card.append(spinner());
    card.append(element("p", "notice-message", textOf(recovery.message)));
    const actions = element("div", "notice-actions");
    const operation = recovery.operation;
    const epoch = recovery.epoch;
    if (recovery.canRetry === true && isUUID(operation) && isSafeCount(epoch)) {
      if (recovery.phase === "INPUT_RELEASE")
        actions.append(button("操作の再開を確認", "RETRY_NOTE_INPUT_RELEASE", {operation, epoch}));
      else if (recovery.phase === "UNKNOWN")
        actions.append(button("同じ内容で再送", "RETRY_NOTE_SAVE", {operation, epoch}));
    }
    if (recovery.canLoadLatest === true && isUUID(operation) && isSafeCount(epoch))
      actions.append(button("最新の本文を開く", "LOAD_LATEST_NOTE", {operation, epoch}));
    if (actions.childElementCount > 0) card.append(actions);
    band.append(card);
  } else if (startupReady && localBackendSlot()) {
    band.dataset.clearance = "160";
    band.append(localBackendPanel(localBackendSlot()));
  } else if (startupReady && connection &&
             (connection.phase === "UNAVAILABLE" || connection.phase === "CHECKING")) {
    band.dataset.clearance = "96";
    const card = element("section", "notice note-connection");
    card.setAttribute("role", "status");
    card.dataset.phase = connection.phase;
    if (connection.busy === true) card.append(spinner());
    const fallback = connection.phase === "CHECKING" ? "サーバーへの接続を確認しています…" : "サーバーに接続できません。";
    const message = textOf(connection.message);
    card.append(element("p", "notice-message", message !== "" ? message : fallback));
    if (connection.canRetry === true && isSafeCount(connection.epoch))
      card.append(button("接続を再確認", "RETRY_CONNECTION", {epoch: connection.epoch}));
    band.append(card);
  } else {
    band.dataset.clearance = "0";
  }
  return band;
}

export function notePage() {
  const note = element("div", "note-page");
  const recording = isObject(state.recording) ? state.recording : null;
  const notes = recording && isObject(recording.notes) ? recording.notes : null;
  const footer = !!notes && typeof notes.phase === "string" && notes.phase !== "HIDDEN" &&
      notes.action !== "ENHANCE";
  note.dataset.active = String(state.screen === "NOTE" && state.active === true);
  note.dataset.recordingNotes = String(footer);
  if (note.dataset.active !== "true") return note;
  note.append(noteHeader(), noteNotices(), element("div", "note-body"), noteFooter());
  return note;
}

// The title field being edited: a push re-renders the page, and the text
// the user typed (newer than any pushed title) and the caret stay.
export function titleFieldState() {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement) || !field.classList.contains("note-title-field")) return null;
  return {token: field.dataset.token, value: field.value, start: field.selectionStart, end: field.selectionEnd};
}

export function restoreTitleField(saved) {
  if (!saved) return;
  const field = document.querySelector(".note-title-field");
  if (!field || field.dataset.token !== saved.token) return;
  field.value = saved.value;
  field.focus();
  field.setSelectionRange(saved.start, saved.end);
}
