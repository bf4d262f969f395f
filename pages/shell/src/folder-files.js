// The documents tab of an open folder: the folder's documents a page at a
// time with their state, the search of the shown page, the documents chosen
// for the folder chat, and the dialogs that show, write, edit and delete
// one. It draws only the "folderFiles" slot it is sent; every command names
// the slot's folder, epoch and revision so that native code can refuse one
// made from an older state. The editor's text is the page's own until it is
// saved: it goes to native code on its own channel, and only its status
// (revision, changed, composing) is reported while the user types. Service
// texts are shown as text.
import { element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { button, closeWaitsFor, spinner, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { post, postFolderText, state } from "./session.js";

const slot = () => (isObject(state) && isObject(state.folderFiles) ? state.folderFiles : null);
const list = (value) => (Array.isArray(value) ? value : []);
const ids = (s) => ({folderID: s.folderID, epoch: s.epoch, revision: s.revision});

const STATES = {UPLOADING: "アップロード中", SCANNING: "確認中", PROCESSING: "処理中",
                AVAILABLE: "利用可能", REJECTED: "拒否", FAILED: "失敗", DELETED: "削除済み"};
const KINDS = {FILE: "ファイル", TEXT: "テキスト"};

function size(bytes) {
  if (!isSafeCount(bytes)) return "";
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function command(label, action, payload, primary = false, off = false) {
  const node = button(label, action, payload);
  if (primary) node.classList.add("primary");
  node.disabled = off;
  return node;
}

// Whether the tab strip shows the documents.
export function filesShown() {
  const s = slot();
  return !!s && s.tab === "FILES";
}

// "ノート" and "資料" over the open folder; nothing without a documents slot.
export function filesTabs() {
  const s = slot();
  const tabs = element("div", "folder-tabs");
  tabs.setAttribute("role", "tablist");
  if (!s) return tabs;
  const busy = s.phase === "SAVING" || s.phase === "UNKNOWN" || s.loading === true;
  const notes = command("ノート", "FILES_CLOSE", ids(s), false, busy && s.tab === "FILES");
  const files = command("資料", "FILES_OPEN", ids(s), false, busy || s.modal !== "NONE");
  for (const [node, on] of [[notes, s.tab !== "FILES"], [files, s.tab === "FILES"]]) {
    node.setAttribute("role", "tab");
    node.setAttribute("aria-selected", on ? "true" : "false");
    node.classList.add("folder-tab");
    tabs.append(node);
  }
  return tabs;
}

// What the chat will read, by name: the chosen documents listed on the
// page shown, in the order chosen, and how many more were chosen on other
// pages, whose titles the page does not have.
export function chosenDocumentsText(selectedIDs, items) {
  const chosen = list(selectedIDs).filter(isText);
  const titles = new Map(list(items).filter((item) => isObject(item) && isText(item.id))
    .map((item) => [item.id, isText(item.title) && item.title.trim() !== "" ? item.title : "無題"]));
  const names = chosen.filter((id) => titles.has(id)).map((id) => titles.get(id));
  const others = chosen.length - names.length;
  if (names.length === 0) return `AIで参照: ${chosen.length} 件`;
  return `AIで参照: ${names.join("、")}${others > 0 ? ` ほか${others}件` : ""}`;
}

// The documents of the page shown.
export function filesPanel() {
  const s = slot();
  const box = element("div", "folder-files");
  if (!s) return box;
  const tools = element("div", "folder-files-tools");
  const idle = s.phase === "IDLE" && s.loading !== true;
  if (s.canManage === true) {
    tools.append(command("資料を追加", "FILES_IMPORT", ids(s), true, !idle),
                 command("新しいテキスト", "FILES_NEW_TEXT", ids(s), false, !idle));
  }
  tools.append(command("更新", "FILES_REFRESH", ids(s), false, !idle));
  tools.append(searchField(s));
  box.append(tools);
  box.append(statusBand(s));
  const chosen = list(s.selectedDocumentIDs).length;
  if (chosen > 0) {
    const selection = element("div", "folder-files-selection");
    const named = element("span", "folder-files-chosen", chosenDocumentsText(s.selectedDocumentIDs, s.items));
    named.title = named.textContent;
    selection.append(named, command("選択を解除", "FILES_CLEAR_SELECTION", ids(s), false, !idle));
    box.append(selection);
  }
  const rows = element("ul", "folder-files-rows");
  for (const item of list(s.items)) {
    if (isObject(item) && isText(item.id)) rows.append(fileRow(s, item, idle));
  }
  box.append(rows);
  if (list(s.items).length === 0 && s.loading !== true) {
    box.append(element("p", "folders-empty",
                       s.query ? "タイトルに一致する資料はこのページにありません。" : "このフォルダーに資料はありません。"));
  }
  // Paging only where there is another page.
  if (s.hasPrevious === true || s.hasNext === true) {
    const paging = element("div", "folders-paging");
    const page = (label, direction, on) =>
      command(label, "FILES_PAGE", {...ids(s), direction}, false, !on || !idle);
    paging.append(page("最初へ", "FIRST", s.hasPrevious === true),
                  page("前へ", "PREVIOUS", s.hasPrevious === true),
                  page("次へ", "NEXT", s.hasNext === true));
    box.append(paging);
  }
  return box;
}

let searchComposing = false;

function searchField(s) {
  const input = element("input", "folder-files-search");
  input.type = "search";
  input.placeholder = "このページのタイトルを検索";
  input.setAttribute("aria-label", "このページのタイトルを検索");
  input.value = textOf(s.query);
  input.disabled = s.modal !== "NONE";
  const send = () => post("FILES_SEARCH", {...ids(slot() || s), query: input.value.slice(0, 200)});
  input.addEventListener("compositionstart", trusted(() => { searchComposing = true; }));
  input.addEventListener("compositionend", trusted(() => {
    searchComposing = false;
    send();
  }));
  input.addEventListener("input", trusted((event) => {
    if (event.isComposing || searchComposing) return;
    send();
  }));
  return input;
}

function statusBand(s) {
  const band = element("div", "folder-files-status");
  band.dataset.phase = textOf(s.phase);
  if (s.loading === true || s.phase === "SAVING") band.append(spinner());
  // An open dialog shows the message itself, where the user is looking.
  if (isText(s.message) && s.message && s.modal === "NONE")
    band.append(element("p", "folder-files-message", s.message));
  if (s.phase === "UNKNOWN" && s.modal === "NONE") {
    band.append(command("保存結果を確認する", "FILES_RECONCILE", ids(s), true));
  }
  return band;
}

function fileRow(s, item, idle) {
  const row = element("li", "folder-files-row");
  row.dataset.id = item.id;
  row.dataset.state = textOf(item.state);
  if (item.state === "AVAILABLE") {
    const chosen = list(s.selectedDocumentIDs).includes(item.id);
    // The choice is named beside its box: what it does is not guessed.
    const label = element("label", "folder-files-choose-label");
    const box = element("input", "folder-files-choose");
    box.type = "checkbox";
    box.checked = chosen;
    box.disabled = !idle;
    box.dataset.id = item.id;
    means(box, "FILES_SELECT", item.id, chosen);
    box.addEventListener("change", trusted(() => {
      post("FILES_SELECT", {...ids(slot() || s), id: item.id, selected: box.checked});
    }));
    label.append(box, element("span", "folder-files-choose-text", "AIで参照"));
    row.append(label);
  } else {
    row.append(element("span", "folder-files-choose-none"));
  }
  const open = command("", "FILES_OPEN_SOURCE", {...ids(s), id: item.id}, false, !idle);
  open.classList.add("folder-files-open");
  open.dataset.id = item.id;
  open.append(element("span", "folder-files-title", textOf(item.title, "無題")),
              element("span", "folder-files-kind", KINDS[item.kind] || ""),
              element("span", "folder-files-state", STATES[item.state] || ""),
              element("span", "folder-files-size", size(item.bytes)));
  row.append(open);
  const actions = element("span", "folder-files-actions");
  const act = (label, action) => {
    const node = command(label, action, {...ids(s), id: item.id}, false, !idle);
    node.dataset.id = item.id;
    actions.append(node);
  };
  if (item.kind === "TEXT" && item.canManage === true) act("編集", "FILES_EDIT_TEXT");
  if (item.kind === "FILE" && item.state === "AVAILABLE") act("ダウンロード", "FILES_DOWNLOAD");
  if (item.state === "FAILED" && item.canManage === true) act("再読み取り", "FILES_RETRY");
  if (item.canManage === true) act("削除", "FILES_DELETE");
  row.append(actions);
  return row;
}

// The dialog of the documents tab, or null.
export function filesModal() {
  const s = slot();
  if (!s || s.tab !== "FILES" || s.modal === "NONE") return null;
  const overlay = element("div", "modal-overlay");
  const panel = element("section", "modal-panel folder-files-modal");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-modal", "true");
  panel.dataset.modal = s.modal;
  if (s.modal === "TEXT") textEditor(s, panel);
  else if (s.modal === "DELETE") deleter(s, panel);
  else detail(s, panel);
  overlay.append(panel);
  return overlay;
}

function modalStatus(s, panel) {
  if (s.loading === true || s.phase === "SAVING") panel.append(spinner());
  if (isText(s.message) && s.message) panel.append(element("p", "modal-message", s.message));
  if (s.phase === "UNKNOWN") {
    panel.append(command("保存結果を確認する", "FILES_RECONCILE", ids(s), true));
  }
}

function detail(s, panel) {
  const item = isObject(s.selected) ? s.selected : {};
  panel.append(element("h2", "modal-title", textOf(item.title, "資料")));
  const facts = element("p", "folder-files-facts",
                        [KINDS[item.kind], STATES[item.state], size(item.bytes)].filter(Boolean).join(" · "));
  panel.append(facts);
  if (isText(s.content)) {
    const text = element("pre", "folder-files-content", s.content);
    text.tabIndex = 0;
    panel.append(text);
  } else {
    panel.append(element("p", "folders-empty", "表示できる本文はありません。"));
  }
  modalStatus(s, panel);
  const buttons = element("div", "modal-actions");
  const idle = s.phase === "IDLE" && s.loading !== true;
  const id = {...ids(s), id: item.id};
  if (item.kind === "FILE" && item.state === "AVAILABLE") {
    buttons.append(command("ダウンロード", "FILES_DOWNLOAD", id, false, !idle));
  }
  if (item.kind === "TEXT" && item.canManage === true) {
    buttons.append(command("編集", "FILES_EDIT_TEXT", id, false, !idle));
  }
  if (item.canManage === true) buttons.append(command("削除", "FILES_DELETE", id, false, !idle));
  const close = command("閉じる", "FILES_CANCEL_MODAL", {...ids(s), modalToken: s.modalToken}, true);
  const waits = closeWaitsFor(close, s.phase === "SAVING" || s.phase === "UNKNOWN" ? s.phase : "IDLE");
  if (waits) panel.append(waits);
  buttons.append(close);
  panel.append(buttons);
}

function deleter(s, panel) {
  const item = isObject(s.selected) ? s.selected : {};
  panel.append(element("h2", "modal-title", "資料を削除"));
  panel.append(element("p", "modal-message", `「${textOf(item.title, "無題")}」を削除しますか？`));
  modalStatus(s, panel);
  const buttons = element("div", "modal-actions");
  const busy = s.phase === "SAVING" || s.phase === "UNKNOWN";
  const token = {...ids(s), modalToken: s.modalToken};
  buttons.append(command("キャンセル", "FILES_CANCEL_MODAL", token, false, busy),
                 command("削除", "FILES_DELETE_CONFIRM", token, true, busy));
  panel.append(buttons);
}

// The editor's draft as the page holds it, for the editor session (token)
// it was typed in.
let draft = null;
let views = 0;

function draftFor(editor) {
  if (!draft || draft.token !== editor.token) {
    const title = textOf(editor.title);
    const text = textOf(editor.text);
    // A new session over the same text (a save confirmed while nothing was
    // typed) keeps the fields, and with them the focus and the caret.
    const same = !!draft && draft.title === title && draft.text === text;
    draft = {token: editor.token, revision: editor.draftRevision, title, text, dirty: false,
             composing: false, view: same ? draft.view : (views += 1)};
  }
  draft.revision = Math.max(draft.revision, editor.draftRevision);
  return draft;
}

function nextRevision(editor) {
  draft.revision = Math.max(draft.revision, editor.draftRevision) + 1;
  return draft.revision;
}

function textEditor(s, panel) {
  const editor = isObject(s.editor) ? s.editor : null;
  if (!editor) return;
  const own = draftFor(editor);
  panel.append(element("h2", "modal-title", editor.documentID ? "テキストを編集" : "新しいテキスト"));
  // A field kept by a later render keeps these listeners: they act on the
  // draft of the editor shown then, never on the one captured here.
  const reportStatus = () => {
    const now = slot();
    if (!now || !isObject(now.editor) || !draft || now.editor.token !== draft.token) return;
    post("FILES_TEXT_STATUS", {...ids(now), token: draft.token,
                               draftRevision: nextRevision(now.editor), dirty: draft.dirty,
                               composing: draft.composing});
  };
  const field = (label, tag, key, limit) => {
    const wrapper = element("label", "folders-field");
    wrapper.append(element("span", "folders-field-label", label));
    const input = element(tag, "folders-input");
    if (input instanceof HTMLInputElement) input.type = "text";
    input.dataset.field = key;
    input.maxLength = limit;
    means(input, "folder-files-editor", own.view, key);
    input.value = own[key];
    input.addEventListener("compositionstart", trusted(() => {
      if (!draft) return;
      draft.composing = true;
      reportStatus();
    }));
    input.addEventListener("compositionend", trusted(() => {
      if (!draft) return;
      draft.composing = false;
      draft[key] = input.value;
      draft.dirty = true;
      reportStatus();
    }));
    input.addEventListener("input", trusted((event) => {
      if (!draft) return;
      draft[key] = input.value;
      if (event.isComposing || draft.composing) return;
      draft.dirty = true;
      reportStatus();
    }));
    wrapper.append(input);
    panel.append(wrapper);
    return input;
  };
  field("タイトル", "input", "title", 200);
  const body = field("本文", "textarea", "text", 100000);
  body.rows = 12;
  const conflict = isObject(editor.conflict) ? editor.conflict : null;
  if (conflict) {
    const box = element("div", "folder-files-conflict");
    box.append(element("h3", "folder-files-conflict-title", "現在の内容"),
               element("p", "folder-files-conflict-name", textOf(conflict.serverTitle)),
               element("pre", "folder-files-content", textOf(conflict.serverText)));
    panel.append(box);
  }
  modalStatus(s, panel);
  const buttons = element("div", "modal-actions");
  const token = {...ids(s), modalToken: s.modalToken};
  const saveWith = (action) => {
    const now = slot();
    if (!now || !isObject(now.editor) || !draft || now.editor.token !== draft.token ||
        draft.composing) {
      return;
    }
    postFolderText(action, {
      ...ids(now), token: draft.token, draftRevision: nextRevision(now.editor),
      title: draft.title, text: draft.text, composing: false});
  };
  const textButton = (label, action, primary, off) => {
    const node = element("button", primary ? "primary" : null, label);
    node.type = "button";
    node.dataset.action = action;
    node.disabled = off;
    node.addEventListener("click", trusted(() => saveWith(action)));
    return node;
  };
  const busy = s.phase === "SAVING" || s.phase === "UNKNOWN";
  if (s.phase === "CONFLICT") {
    if (conflict) {
      buttons.append(command("自分の変更を保持", "FILES_TEXT_RESOLVE", {...token, choice: "KEEP_LOCAL"}, true),
                     command("最新の内容を使う", "FILES_TEXT_RESOLVE", {...token, choice: "USE_CURRENT"}));
    } else {
      buttons.append(command("現在の内容を確認", "FILES_RECONCILE", ids(s), true, s.loading === true));
    }
  } else if (editor.closeRequested === true) {
    panel.append(element("p", "modal-message", "保存していない変更があります。"));
    buttons.append(command("破棄", "FILES_TEXT_DISCARD", token, false, busy),
                   textButton("保存", "FILES_TEXT_SAVE", true, busy));
  } else {
    const close = textButton("閉じる", "FILES_TEXT_CLOSE", false, false);
    const waits = closeWaitsFor(close, busy ? s.phase : "IDLE");
    if (waits) panel.append(waits);
    buttons.append(close, textButton("保存", "FILES_TEXT_SAVE", true, busy || s.canManage !== true));
  }
  panel.append(buttons);
}
