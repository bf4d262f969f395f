// The folders screen: the folder list, an open folder with its path and
// notes, and the dialogs that create, rename, configure, fill, move and
// delete folders. It draws only the folder slot it is sent; every command
// names the slot's epoch and revision so that native code can refuse one
// made from an older state. Service texts are shown as text.
import { element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { noteCaption, noteZoneMark } from "../../shared/dates.js";
import { button, closeWaitsFor, revisedButton, spinner, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { filesPanel, filesShown, filesTabs } from "./folder-files.js";
import { childrenOpener } from "./folder-navigation.js";
import { selectionBox, selectionSlot, selectionToolbar } from "./selection.js";
import { post, state } from "./session.js";

const slot = () => (isObject(state.folderState) ? state.folderState : null);
const list = (value) => (Array.isArray(value) ? value : []);
const counters = (s) => ({folderEpoch: s.epoch, projectionRevision: s.revision});

// The page's own draft numbering: every edit is one revision above the
// last the page posted or was sent.
let lastDraft = {modal: 0, revision: 0};
let lastQuery = {modal: 0, revision: 0};
let queryTimer = null;

function nextDraftRevision(s) {
  const sent = isObject(s.draft) && isSafeCount(s.draft.revision) ? s.draft.revision : 1;
  const base = lastDraft.modal === s.modalRevision ? Math.max(lastDraft.revision, sent) : sent;
  lastDraft = {modal: s.modalRevision, revision: base + 1};
  return lastDraft.revision;
}

function commandButton(label, action, payload, primary = false) {
  const node = button(label, action, payload);
  if (primary) node.classList.add("primary");
  return node;
}

function disabled(node, off) {
  node.disabled = off;
  return node;
}

// The screen beside the title band.
export function foldersPanel() {
  const s = slot();
  const panel = element("section", "folders-panel");
  if (!s || s.active !== true) {
    panel.append(element("p", "folders-message", "読み込み中"));
    return panel;
  }
  const header = element("div", "folders-header");
  // The way back to the notes, as on the note screen.
  const home = button("ノート一覧", "HOME");
  home.classList.add("folders-home");
  home.prepend(element("span", "glyph", "‹"));
  const heading = element("div", "folders-heading");
  heading.append(home, element("h1", "shell-heading", "フォルダー"));
  header.append(heading);
  const create = commandButton("新しいフォルダー", "NEW_FOLDER", {}, true);
  header.append(disabled(create, s.canCreate !== true));
  panel.append(header);
  // With a dialog open the dialog shows the message and the band: it is
  // where the user is looking, and the screen behind it is dimmed.
  if (isText(s.message) && s.message !== "" && s.modal === "NONE")
    panel.append(element("p", "folders-message", s.message));
  const band = s.modal === "NONE" ? pendingBand(s) : null;
  if (band) panel.append(band);
  if (s.currentID === null) {
    panel.append(folderList(s));
  } else {
    panel.append(openFolder(s));
  }
  return panel;
}

function pendingBand(s) {
  const pending = isObject(s.pending) ? s.pending : null;
  if (!pending || pending.phase === "IDLE") return null;
  const band = element("div", "folders-pending");
  band.dataset.phase = textOf(pending.phase);
  const text = element("p", "folders-pending-message", textOf(pending.message));
  if (pending.phase === "SAVING") text.prepend(spinner());
  band.append(text);
  if (Number.isSafeInteger(pending.total) && pending.total > 1) {
    band.append(element("span", "folders-progress", `${pending.completed} / ${pending.total} 件`));
  }
  if (pending.phase === "UNKNOWN" || pending.phase === "ACK_REFRESH") {
    band.append(commandButton("再確認", "FOLDER_RECONCILE", counters(s), true));
  }
  if (pending.phase === "CONFLICT") {
    band.append(commandButton("最新の状態に更新", "FOLDER_REFRESH", counters(s), true));
  }
  return band;
}

function folderList(s) {
  const box = element("div", "folders-list");
  if (s.loading === true) box.append(element("p", "folders-loading", "読み込み中"));
  const rows = element("ul", "folders-rows");
  for (const item of list(s.items)) {
    if (!isObject(item) || !isText(item.id)) continue;
    const row = element("li", "folders-row");
    // The rows' paths are read one by one after the list; a row stays the
    // same control while they arrive.
    const open = revisedButton("", "OPEN_FOLDER", {...counters(s), id: item.id,
                                                   navigationToken: s.navigationToken},
                               "projectionRevision");
    open.dataset.id = item.id;
    open.classList.add("folders-open");
    open.append(element("span", "folders-icon", isText(item.icon) ? item.icon : ""),
                element("span", "folders-name", textOf(item.name)));
    if (isText(item.description) && item.description) {
      open.append(element("span", "folders-description", item.description));
    }
    const hierarchy = isObject(item.hierarchy) ? item.hierarchy : null;
    if (hierarchy) {
      const path = hierarchy.pathLoading === true ? "読み込み中" : textOf(hierarchy.pathLabel);
      open.append(element("span", "folders-path", path));
    }
    row.append(open);
    rows.append(row);
  }
  box.append(rows);
  if (list(s.items).length === 0 && s.loading !== true) {
    box.append(element("p", "folders-empty", "フォルダーはまだありません。"));
  }
  // Paging only where there is another page.
  if (s.hasPrevious === true || s.hasNext === true) {
    const paging = element("div", "folders-paging");
    paging.append(disabled(button("前へ", "FOLDER_PAGE", {...counters(s), target: "FOLDERS", direction: "PREVIOUS"}),
                           s.hasPrevious !== true),
                  disabled(button("次へ", "FOLDER_PAGE", {...counters(s), target: "FOLDERS", direction: "NEXT"}),
                           s.hasNext !== true));
    box.append(paging);
  }
  return box;
}

function currentRow(s) {
  const hierarchy = isObject(s.hierarchy) ? s.hierarchy : null;
  if (hierarchy && isObject(hierarchy.current)) return hierarchy.current;
  return list(s.items).find((item) => isObject(item) && item.id === s.currentID) || null;
}

function deletable(s, id) {
  const deletion = isObject(s.deletion) ? s.deletion : null;
  return !!deletion && list(deletion.capabilities).some((entry) => isObject(entry) &&
      entry.id === id && entry.canDelete === true);
}

function openFolder(s) {
  const box = element("div", "folders-open-folder");
  const hierarchy = isObject(s.hierarchy) ? s.hierarchy : null;
  const crumbs = element("nav", "folders-breadcrumbs");
  crumbs.append(button("フォルダー一覧", "OPEN_FOLDERS", {}));
  for (const crumb of list(hierarchy ? hierarchy.breadcrumbs : [])) {
    if (!isObject(crumb)) continue;
    crumbs.append(element("span", "folders-separator", "›"));
    if (crumb.isCurrent === true) {
      crumbs.append(element("span", "folders-crumb-current", textOf(crumb.label)));
    } else {
      const node = button(textOf(crumb.label), "FOLDER_BREADCRUMB", {...counters(s), pathToken: crumb.pathToken});
      node.dataset.token = textOf(crumb.pathToken);
      crumbs.append(node);
    }
  }
  box.append(crumbs);
  const row = currentRow(s);
  if (!row) {
    box.append(element("p", "folders-loading", "読み込み中"));
    return box;
  }
  const title = element("h2", "folders-title");
  title.append(element("span", "folders-icon", isText(row.icon) ? row.icon : ""),
               element("span", "folders-name", textOf(row.name)));
  // A top-level folder lists its subfolders in the navigation popup.
  const opener = childrenOpener();
  if (opener) title.append(opener);
  box.append(title);
  if (isText(row.description) && row.description) {
    box.append(element("p", "folders-description", row.description));
  }
  const tools = element("div", "folders-tools");
  const id = {...counters(s), id: row.id};
  const modal = {...id, modalRevision: s.modalRevision};
  const level = isObject(row.hierarchy) ? row.hierarchy : {};
  if (row.canRename === true) tools.append(button("名前を変更", "RENAME_FOLDER", id));
  if (row.canAdd === true) tools.append(button("ノートを追加", "ADD_FOLDER_NOTES", id));
  if (hierarchy && (row.canRename === true || level.canUpdateMetadata === true)) {
    tools.append(button("設定", "OPEN_FOLDER_SETTINGS", modal));
  }
  if (hierarchy && level.canMove === true) tools.append(button("移動", "OPEN_FOLDER_MOVE", modal));
  if (hierarchy && level.level === "ROOT" && level.canCreateChild === true) {
    tools.append(button("サブフォルダーを作成", "NEW_CHILD_FOLDER", modal));
  }
  if (deletable(s, row.id)) tools.append(button("削除", "OPEN_FOLDER_DELETE", modal));
  box.append(tools);
  box.append(filesTabs());
  box.append(filesShown() ? filesPanel() : noteList(s));
  const chat = chatArea(s);
  if (!chat) return box;
  // With its chat the folder scrolls in a body of its own above the chat's
  // region, so that no control of the page lies under the chat's pane.
  const body = element("div", "folders-open-body");
  body.append(...box.childNodes);
  // What the chat reads stays in sight above it, however far the chat's
  // slot leaves the body to scroll in.
  const chosen = body.querySelector(".folder-files-selection");
  box.append(body, ...(chosen ? [chosen] : []), chat);
  return box;
}

// The window's back key (Alt+← or the keyboard's back key) goes back to the
// notes from the folders screen, as ノート一覧 does, while no dialog is open.
document.addEventListener("keydown", trusted((event) => {
  const s = slot();
  if (!s || state.screen !== "FOLDERS" || s.modal !== "NONE" || event.defaultPrevented) return;
  const back = (event.altKey && !event.ctrlKey && !event.shiftKey && event.key === "ArrowLeft") ||
      event.key === "BrowserBack";
  if (!back || document.querySelector(".modal-overlay")) return;
  event.preventDefault();
  post("HOME", {});
}));

// The place kept free for the folder's chat, which native code lays over
// it; sized once drawn (reportFolderChatLayout).
function chatArea(s) {
  const chat = isObject(s.chatSlot) ? s.chatSlot : null;
  if (!chat || !Number.isFinite(chat.height) || chat.height <= 0) return null;
  const node = element("div", "folder-chat-control");
  node.dataset.token = textOf(chat.token);
  node.dataset.mode = textOf(chat.mode);
  node.setAttribute("aria-hidden", "true");
  return node;
}

// The chat area last reported as laid out: its slot, folder state and
// place in the window; native code places the chat after each report.
let reportedChatLayout = null;
window.addEventListener("resize", () => reportFolderChatLayout(), {passive: true});
// A change of the area's size that no render made (fonts, the tree beside
// the folder loading) moves the area too.
const areaObserver = typeof ResizeObserver === "function"
    ? new ResizeObserver(() => reportFolderChatLayout()) : null;
let observedArea = null;

// Sizes the drawn chat area of the open folder and tells native code where
// it is laid out, once per slot revision, folder state and place.
export function reportFolderChatLayout() {
  const s = slot();
  const area = document.querySelector(".folder-chat-control");
  if (!s || state.screen !== "FOLDERS" || !isObject(s.chatSlot) || !area) {
    reportedChatLayout = null;
    return;
  }
  if (areaObserver && observedArea !== area) {
    if (observedArea) areaObserver.unobserve(observedArea);
    areaObserver.observe(area);
    observedArea = area;
  }
  // Through the style object: the page's policy refuses style attributes,
  // which is how a render would carry it over to the drawn node.
  area.style.height = `${Math.min(s.chatSlot.height, 600)}px`;
  const payload = {...counters(s), slotToken: s.chatSlot.token, slotRevision: s.chatSlot.revision};
  const box = area.getBoundingClientRect();
  const place = [box.x, box.y, box.width, box.height].map(Math.round);
  const key = JSON.stringify([payload, place]);
  if (key === reportedChatLayout) return;
  if (post("FOLDER_CHAT_LAYOUT", payload)) reportedChatLayout = key;
}

function noteList(s) {
  const box = element("div", "folders-notes");
  if (s.notesLoading === true) box.append(element("p", "folders-loading", "読み込み中"));
  // The folder's notes can be selected as the list's can.
  const toolbar = selectionToolbar();
  if (toolbar) box.append(toolbar);
  const slot = selectionSlot();
  const entries = new Map();
  if (slot) for (const entry of slot.visibleRows) if (isObject(entry)) entries.set(entry.rowId, entry);
  const rows = element("ul", "folders-note-rows");
  for (const note of list(s.notes)) {
    if (!isObject(note) || !isText(note.id)) continue;
    const row = element("li", "folders-note");
    const entry = entries.get(note.id);
    if (slot && entry && isText(entry.token)) {
      row.append(selectionBox(note, slot, entry));
      if (entry.selected === true) row.classList.add("selected");
    }
    const open = button("", "OPEN_FOLDER_NOTE", {...counters(s), id: note.id});
    open.dataset.id = note.id;
    open.classList.add("folders-note-open");
    const details = isObject(note.details) ? note.details : {};
    // The caption as the list rows write it, the zone's name beside it.
    const when = element("span", "folders-note-when");
    when.append(element("span", "folders-note-date", noteCaption(details)));
    const zone = noteZoneMark(details);
    if (zone !== "") when.append(" ", element("span", "note-zone", zone));
    open.append(element("span", "folders-note-title", textOf(note.title, "無題")), when,
                element("span", "folders-note-author", textOf(details.author)));
    row.append(open);
    if (note.canRemove === true) {
      const remove = button("外す", "REMOVE_FOLDER_NOTE", {...counters(s), id: note.id});
      remove.dataset.id = note.id;
      row.append(remove);
    }
    rows.append(row);
  }
  box.append(rows);
  if (list(s.notes).length === 0 && s.notesLoading !== true) {
    box.append(element("p", "folders-empty", "このフォルダーにノートはありません。"));
  }
  const paging = element("div", "folders-paging");
  const page = (label, direction, on) =>
    disabled(button(label, "FOLDER_PAGE", {...counters(s), target: "NOTES", direction}), !on);
  if (isObject(s.notesPaging)) {
    const first = s.notesPaging.canReturnToFirst === true;
    const previous = s.notesPaging.hasPrevious === true;
    const next = s.hasMoreNotes === true;
    if (first || previous || next) {
      paging.append(page("最初へ", "FIRST", first), page("前へ", "PREVIOUS", previous),
                    page("次へ", "NEXT", next));
    }
  } else if (s.hasMoreNotes === true) {
    paging.append(button("さらに表示", "FOLDER_MORE_NOTES", counters(s)));
  }
  box.append(paging);
  return box;
}

// The open dialog drawn over the screen, or null.
export function foldersModal() {
  const s = slot();
  if (!s || s.active !== true || !isText(s.modal) || s.modal === "NONE") return null;
  const overlay = element("div", "modal-overlay");
  const panel = element("section", "modal-panel folders-modal");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-modal", "true");
  panel.dataset.modal = s.modal;
  if (s.modal === "CREATE" || s.modal === "RENAME" || s.modal === "SETTINGS") editor(s, panel);
  else if (s.modal === "ADD") adder(s, panel);
  else if (s.modal === "MOVE") mover(s, panel);
  else if (s.modal === "DELETE") deleter(s, panel);
  // The screen behind the dialog is inert: what the pane says, and a change
  // whose outcome is to be confirmed, are shown and confirmed from here.
  if (isText(s.message) && s.message !== "") {
    const message = element("p", "modal-message folders-modal-message", s.message);
    message.setAttribute("role", "status");
    panel.insertBefore(message, panel.querySelector(".modal-actions"));
  }
  const band = pendingBand(s);
  if (band) panel.append(band);
  overlay.append(panel);
  return overlay;
}

const RESULT_LABELS = {UNSAVED: "未保存", SAVING: "保存中", SAVED: "保存済み", UNKNOWN: "確認中",
                       FAILED: "保存できませんでした"};

function editor(s, panel) {
  const titles = {CREATE: "新しいフォルダー", RENAME: "名前を変更", SETTINGS: "フォルダーの設定"};
  panel.append(element("h2", "modal-title", titles[s.modal]));
  const draft = isObject(s.draft) ? s.draft : {};
  const results = isObject(s.hierarchy) && isObject(s.hierarchy.settings) &&
      isObject(s.hierarchy.settings.fieldResults) ? s.hierarchy.settings.fieldResults : {};
  const fields = s.modal === "RENAME" ? ["name"] : ["name", "icon", "description"];
  const labels = {name: "名前", icon: "アイコン", description: "説明"};
  let composing = false;
  const read = () => {
    const value = (field) => {
      const node = panel.querySelector(`[data-field=${field}]`);
      return node ? node.value : textOf(draft[field]);
    };
    return {name: value("name"), icon: value("icon"), description: value("description")};
  };
  const send = (action) => post(action, {folderEpoch: s.epoch, modalRevision: s.modalRevision,
                                          draftRevision: nextDraftRevision(s), ...read(), composing});
  for (const field of fields) {
    const label = element("label", "folders-field");
    label.append(element("span", "folders-field-label", labels[field]));
    const input = element(field === "description" ? "textarea" : "input", "folders-input");
    if (input instanceof HTMLInputElement) input.type = "text";
    input.dataset.field = field;
    means(input, "folder-draft", s.modalRevision, field);
    input.value = textOf(draft[field]);
    input.addEventListener("compositionstart", trusted(() => { composing = true; }));
    input.addEventListener("compositionend", trusted(() => {
      composing = false;
      send("FOLDER_DRAFT");
    }));
    // Nothing is posted while an input method composes: the push it would
    // bring redraws the dialog under the composition, and the engine then
    // keeps the composition's reading as typed text. Its end posts the text.
    input.addEventListener("input", trusted((event) => {
      if (event.isComposing || composing) return;
      send("FOLDER_DRAFT");
    }));
    label.append(input);
    if (s.modal !== "CREATE" && isText(results[field]) && RESULT_LABELS[results[field]]) {
      const badge = element("span", "folders-badge", RESULT_LABELS[results[field]]);
      badge.dataset.result = results[field];
      label.append(badge);
    }
    panel.append(label);
  }
  const buttons = element("div", "modal-actions");
  const closeRequested = isObject(s.hierarchy) && isObject(s.hierarchy.settings) &&
      s.hierarchy.settings.closeRequested === true;
  const modalOnly = {folderEpoch: s.epoch, modalRevision: s.modalRevision};
  if (closeRequested) {
    panel.append(element("p", "modal-message", "保存していない変更があります。"));
    buttons.append(button("破棄", "FOLDER_ABANDON", modalOnly),
                   commandButton("編集を続ける", "FOLDER_KEEP_EDITING",
                                 {...counters(s), modalRevision: s.modalRevision}, true));
  } else {
    if (s.modal === "CREATE") {
      buttons.append(button("キャンセル", "FOLDER_CANCEL", modalOnly));
    } else {
      const close = element("button", null, "閉じる");
      close.type = "button";
      close.dataset.action = "FOLDER_CLOSE";
      close.addEventListener("click", trusted(() => send("FOLDER_CLOSE")));
      // The dialog closes only once its change settled: until then its way
      // out is grey and says what it waits for.
      const waits = closeWaitsFor(close, isObject(s.pending) ? s.pending.phase : "IDLE");
      if (waits) panel.append(waits);
      buttons.append(close);
    }
    const save = element("button", "primary", "保存");
    save.type = "button";
    save.dataset.action = s.modal === "SETTINGS" ? "FOLDER_SETTINGS_SAVE" : "FOLDER_COMMIT";
    const saving = isObject(s.pending) && s.pending.phase !== "IDLE";
    const canSave = s.modal === "SETTINGS" ? isObject(s.hierarchy) &&
        isObject(s.hierarchy.settings) && s.hierarchy.settings.canSave === true : !saving;
    save.disabled = !canSave;
    save.addEventListener("click", trusted(() => {
      if (s.modal === "SETTINGS") {
        post("FOLDER_SETTINGS_SAVE", {...counters(s), modalRevision: s.modalRevision,
                                      draftRevision: nextDraftRevision(s), ...read(), composing: false});
      } else {
        send("FOLDER_COMMIT");
      }
    }));
    buttons.append(save);
  }
  panel.append(buttons);
}

function adder(s, panel) {
  panel.append(element("h2", "modal-title", "ノートを追加"));
  const candidates = isObject(s.candidates) ? s.candidates : {};
  const search = element("input", "folders-input");
  search.type = "search";
  search.placeholder = "ノートを検索";
  search.dataset.field = "query";
  means(search, "folder-query", s.modalRevision);
  search.value = textOf(candidates.query);
  search.addEventListener("input", trusted((event) => {
    if (event.isComposing) return;
    clearTimeout(queryTimer);
    queryTimer = setTimeout(() => post("FOLDER_QUERY", {folderEpoch: s.epoch, query: search.value}), 300);
  }));
  search.addEventListener("compositionend", trusted(() => {
    clearTimeout(queryTimer);
    queryTimer = setTimeout(() => post("FOLDER_QUERY", {folderEpoch: s.epoch, query: search.value}), 300);
  }));
  panel.append(search);
  if (isText(candidates.message) && candidates.message) {
    panel.append(element("p", "modal-message", candidates.message));
  }
  if (candidates.loading === true) panel.append(element("p", "folders-loading", "読み込み中"));
  const selected = new Set(list(s.selectedCandidateIDs));
  const rows = element("ul", "folders-candidates");
  for (const item of list(candidates.items)) {
    if (!isObject(item) || !isText(item.id)) continue;
    const row = element("li", "folders-candidate");
    const label = element("label");
    const box = element("input");
    box.type = "checkbox";
    box.dataset.id = item.id;
    box.checked = item.isMember === true || selected.has(item.id);
    box.disabled = item.isMember === true || candidates.loading === true;
    means(box, "folder-candidate", item.id, s.revision);
    box.addEventListener("change", trusted(() => post("FOLDER_SELECT",
        {...counters(s), id: item.id, selected: box.checked})));
    label.append(box, element("span", "folders-candidate-label", textOf(item.label)));
    if (item.isMember === true) label.append(element("span", "folders-badge", "追加済み"));
    row.append(label);
    rows.append(row);
  }
  panel.append(rows);
  const paging = element("div", "folders-paging");
  paging.append(button("すべて選択", "FOLDER_SELECT_PAGE", {...counters(s), selected: true}));
  if (candidates.hasPrevious === true || candidates.hasNext === true) {
    paging.append(disabled(button("前へ", "FOLDER_PAGE", {...counters(s), target: "CANDIDATES", direction: "PREVIOUS"}),
                           candidates.hasPrevious !== true),
                  disabled(button("次へ", "FOLDER_PAGE", {...counters(s), target: "CANDIDATES", direction: "NEXT"}),
                           candidates.hasNext !== true));
  }
  panel.append(paging);
  const buttons = element("div", "modal-actions");
  buttons.append(button("キャンセル", "FOLDER_CANCEL", {folderEpoch: s.epoch, modalRevision: s.modalRevision}),
                 disabled(commandButton("追加", "FOLDER_ADD_SELECTED", counters(s), true),
                          selected.size === 0));
  panel.append(buttons);
}

function mover(s, panel) {
  panel.append(element("h2", "modal-title", "フォルダーを移動"));
  const move = isObject(s.hierarchy) && isObject(s.hierarchy.move) ? s.hierarchy.move : {};
  const base = {...counters(s), modalRevision: s.modalRevision};
  const search = element("input", "folders-input");
  search.type = "search";
  search.placeholder = "移動先を検索";
  search.dataset.field = "move-query";
  means(search, "folder-move-query", s.modalRevision);
  search.value = textOf(move.query);
  const sendQuery = (composing) => {
    const sent = isSafeCount(move.queryRevision) ? move.queryRevision : 1;
    const baseRevision = lastQuery.modal === s.modalRevision ? Math.max(lastQuery.revision, sent) : sent;
    lastQuery = {modal: s.modalRevision, revision: baseRevision + 1};
    post("FOLDER_MOVE_QUERY", {...base, queryRevision: lastQuery.revision, query: search.value, composing});
  };
  search.addEventListener("input", trusted((event) => {
    if (!event.isComposing) sendQuery(false);
  }));
  search.addEventListener("compositionend", trusted(() => sendQuery(false)));
  panel.append(search);
  if (isText(move.message) && move.message) panel.append(element("p", "modal-message", move.message));
  if (move.loading === true) panel.append(element("p", "folders-loading", "読み込み中"));
  const rows = element("ul", "folders-destinations");
  for (const item of list(move.items)) {
    if (!isObject(item) || !isText(item.destinationToken)) continue;
    const row = element("li", "folders-destination");
    const choose = button(textOf(item.label), "FOLDER_MOVE_SELECT",
                          {...base, previewRevision: move.previewRevision,
                           destinationToken: item.destinationToken});
    choose.dataset.token = item.destinationToken;
    choose.disabled = item.isCurrent === true;
    if (move.selectedToken === item.destinationToken) choose.classList.add("selected");
    if (item.isCurrent === true) choose.append(element("span", "folders-badge", "現在の場所"));
    row.append(choose);
    rows.append(row);
  }
  panel.append(rows);
  if (move.hasPrevious === true || move.hasNext === true) {
    const paging = element("div", "folders-paging");
    paging.append(disabled(button("前へ", "FOLDER_MOVE_PAGE", {...base, queryRevision: move.queryRevision, direction: "PREVIOUS"}),
                           move.hasPrevious !== true),
                  disabled(button("次へ", "FOLDER_MOVE_PAGE", {...base, queryRevision: move.queryRevision, direction: "NEXT"}),
                           move.hasNext !== true));
    panel.append(paging);
  }
  if (isText(move.warning) && move.warning) panel.append(element("p", "folders-warning", move.warning));
  if (move.previewPhase === "EXPIRED") {
    panel.append(element("p", "modal-message", "確認の有効期限が切れました。もう一度確認してください。"));
  }
  const target = {...base, previewRevision: move.previewRevision,
                  destinationToken: textOf(move.selectedToken)};
  const buttons = element("div", "modal-actions");
  buttons.append(button("キャンセル", "FOLDER_CANCEL", {folderEpoch: s.epoch, modalRevision: s.modalRevision}),
                 disabled(button("確認", "FOLDER_MOVE_PREVIEW", target), move.canPreview !== true),
                 disabled(commandButton("移動する", "FOLDER_MOVE_CONFIRM", target, true),
                          move.canConfirm !== true));
  panel.append(buttons);
}

function deleter(s, panel) {
  panel.append(element("h2", "modal-title", "フォルダーを削除"));
  const deletion = isObject(s.deletion) ? s.deletion : {};
  panel.append(element("p", "folders-delete-target", textOf(deletion.targetLabel)));
  if (isText(deletion.warning) && deletion.warning) {
    panel.append(element("p", "folders-warning", deletion.warning));
  }
  if (isText(deletion.message) && deletion.message) {
    panel.append(element("p", "modal-message", deletion.message));
  }
  if (deletion.previewPhase === "EXPIRED") {
    panel.append(element("p", "modal-message", "確認の有効期限が切れました。もう一度確認してください。"));
  }
  const target = {...counters(s), modalRevision: s.modalRevision,
                  previewRevision: deletion.previewRevision, targetToken: textOf(deletion.targetToken)};
  const buttons = element("div", "modal-actions");
  buttons.append(button("キャンセル", "FOLDER_DELETE_CANCEL", target),
                 disabled(button("確認", "FOLDER_DELETE_PREVIEW", target), deletion.canPreview !== true),
                 disabled(commandButton("削除する", "FOLDER_DELETE_CONFIRM", target, true),
                          deletion.canConfirm !== true));
  panel.append(buttons);
}
