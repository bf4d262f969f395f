// The modal panel that puts the selected notes into a folder: an existing
// folder chosen from the user's folders, or a new one made under a typed
// name. It draws only the "noteFolderAction" slot it is sent; every command
// names the panel's epoch and revision. Folder names are shown as text.
import { element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { post, state } from "./session.js";

const list = (value) => (Array.isArray(value) ? value : []);

function primary(node) {
  node.classList.add("primary");
  return node;
}

export function noteFolderPanel() {
  const action = state.noteFolderAction;
  if (!isObject(action) || !isSafeCount(action.epoch) || !isSafeCount(action.revision)) return null;
  const counters = {epoch: action.epoch, revision: action.revision};
  const overlay = element("div", "modal-overlay");
  const panel = element("section", "modal-panel note-folder-panel");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-modal", "true");
  panel.dataset.phase = textOf(action.phase);
  panel.dataset.mode = textOf(action.mode);
  panel.append(element("h2", "modal-title", "フォルダーに追加"));
  const choosing = action.phase === "READY" || action.phase === "ERROR";
  const started = Number.isSafeInteger(action.completed) && action.completed > 0;
  const modes = element("div", "note-folder-modes");
  for (const [label, mode] of [["既存のフォルダー", "PICKER"], ["新しいフォルダー", "CREATE"]]) {
    const node = button(label, "NOTE_FOLDER_MODE", {...counters, mode});
    node.setAttribute("aria-pressed", String(action.mode === mode));
    node.disabled = !choosing || started || action.mode === mode;
    modes.append(node);
  }
  panel.append(modes);
  if (action.mode === "PICKER" && action.phase === "READY") {
    const rows = element("ul", "note-folder-rows");
    for (const item of list(action.items)) {
      if (!isObject(item) || !isText(item.token)) continue;
      const row = element("li", "note-folder-row");
      const choose = button(textOf(item.label), "NOTE_FOLDER_CHOOSE", {...counters, token: item.token});
      choose.dataset.token = item.token;
      row.append(choose);
      rows.append(row);
    }
    panel.append(rows);
    const paging = element("div", "note-folder-paging");
    const previous = button("前へ", "NOTE_FOLDER_PAGE", {...counters, direction: "PREVIOUS"});
    previous.disabled = action.hasPrevious !== true;
    const next = button("次へ", "NOTE_FOLDER_PAGE", {...counters, direction: "NEXT"});
    next.disabled = action.hasNext !== true;
    paging.append(previous, next);
    panel.append(paging);
  }
  if (action.mode === "CREATE" && action.phase === "READY") {
    const field = element("input", "note-folder-name");
    field.type = "text";
    field.maxLength = 100;
    field.placeholder = "フォルダー名";
    field.setAttribute("aria-label", "フォルダー名");
    field.dataset.field = "name";
    const create = primary(element("button", null, "作成して追加"));
    create.type = "button";
    create.dataset.action = "NOTE_FOLDER_CREATE";
    means(create, "NOTE_FOLDER_CREATE", counters);
    create.addEventListener("click", trusted(() => post("NOTE_FOLDER_CREATE", {...counters, name: field.value})));
    const row = element("div", "note-folder-create");
    row.append(field, create);
    panel.append(row);
  }
  const total = Number.isSafeInteger(action.total) ? action.total : 0;
  const completed = Number.isSafeInteger(action.completed) ? Math.min(action.completed, total) : 0;
  const progress = element("div", "modal-progress");
  const bar = element("div", "modal-progress-bar");
  bar.style.width = total > 0 ? `${Math.round((completed / total) * 100)}%` : "0%";
  progress.append(bar);
  panel.append(progress, element("p", "modal-count", `${completed} / ${total} 件`));
  const busy = action.phase === "LOADING" || action.phase === "SAVING";
  if (busy || (isText(action.message) && action.message)) {
    const message = element("p", "modal-message", textOf(action.message));
    if (busy) message.prepend(spinner());
    panel.append(message);
  }
  const buttons = element("div", "modal-actions");
  if (action.phase === "UNKNOWN" || action.phase === "REFRESH") {
    buttons.append(primary(button("再確認", "NOTE_FOLDER_RECONCILE", counters)));
  } else if (action.phase === "ERROR") {
    buttons.append(button("閉じる", "NOTE_FOLDER_CLOSE", counters));
    buttons.append(primary(button("再試行", "NOTE_FOLDER_RETRY", counters)));
  } else if (!busy) {
    const close = button("閉じる", "NOTE_FOLDER_CLOSE", counters);
    if (action.phase === "DONE") close.classList.add("primary");
    buttons.append(close);
  }
  panel.append(buttons);
  overlay.append(panel);
  return overlay;
}
