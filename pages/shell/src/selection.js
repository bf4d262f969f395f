// The selection of notes on the list and the results: each row's
// checkbox and the toolbar of what to do with the selected notes.
import { element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { button, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { post, state } from "./session.js";

// The selection slot, when the list shown may carry one.
export function selectionSlot() {
  const slot = state.noteSelection;
  if (!isObject(slot) || !isSafeCount(slot.epoch) || !isSafeCount(slot.revision)) return null;
  if (!Array.isArray(slot.visibleRows)) return null;
  return slot;
}

// The row a shift-click extends a range from: the last row clicked
// without Shift, by its token within one selection epoch.
let selectionAnchor = null;

export function selectionBox(item, slot, entry) {
  const box = element("input", "note-check");
  box.type = "checkbox";
  box.checked = entry.selected === true;
  box.setAttribute("aria-label", textOf(item.title, "ノート") + "を選択");
  means(box, slot.epoch, entry.token);
  box.addEventListener("click", trusted((event) => {
    event.stopPropagation();
    // A row is kept across pushes that leave it as it was, so the
    // selection's revision is read now, not when the row was built.
    const latest = selectionSlot();
    const counters = latest && latest.epoch === slot.epoch ? latest : slot;
    const anchor = selectionAnchor && selectionAnchor.epoch === slot.epoch ? selectionAnchor.token : null;
    if (event.shiftKey && anchor && anchor !== entry.token) {
      post("NOTE_SELECTION_RANGE", {epoch: counters.epoch, revision: counters.revision, anchorToken: anchor,
                                    token: entry.token});
    } else {
      selectionAnchor = {epoch: slot.epoch, token: entry.token};
      post("NOTE_SELECTION_SET", {epoch: counters.epoch, revision: counters.revision, token: entry.token,
                                  selected: box.checked});
    }
  }));
  return box;
}

// The bar over the list while notes are selected: how many, what to do.
export function selectionToolbar() {
  const slot = selectionSlot();
  if (!slot || !Number.isSafeInteger(slot.count) || slot.count < 1) return null;
  const bar = element("div", "selection-bar");
  bar.setAttribute("role", "toolbar");
  bar.setAttribute("aria-label", "選択したノート");
  const counters = {epoch: slot.epoch, revision: slot.revision};
  bar.append(element("span", "selection-count", `${slot.count}件を選択中`));
  if (isText(slot.message) && slot.message !== "") bar.append(element("span", "selection-message", slot.message));
  const actions = element("div", "selection-actions");
  actions.append(button("表示中をすべて選択", "NOTE_SELECTION_VISIBLE", {...counters, selected: true}));
  actions.append(button("選択を解除", "NOTE_SELECTION_CLEAR", counters));
  // Asking about the selected notes and filing them into a folder are
  // offered here; what they open is decided natively.
  if (slot.canAsk === true) actions.append(button("質問する", "OPEN_SELECTED_CHAT", counters));
  actions.append(button("フォルダーに追加", "ADD_SELECTED_TO_FOLDER", counters));
  actions.append(button("新規フォルダーへ", "CREATE_SELECTED_FOLDER", counters));
  const trash = button("ゴミ箱に移動", "TRASH_SELECTED_NOTES", counters);
  trash.classList.add("danger");
  actions.append(trash);
  bar.append(actions);
  return bar;
}
