// The folder a search is narrowed to: the chooser among the filters and
// the picker that finds a folder by name.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { post } from "./session.js";

// The folder the results are narrowed to, and the control that opens the
// picker; the page never learns a folder's id, only its label.
export function scopeChooser(search) {
  const group = element("div", "chip-group scope-chooser");
  const scope = isObject(search.scope) ? search.scope : {};
  const folder = scope.kind === "FOLDER";
  const label = folder ? `フォルダー：${textOf(scope.label) !== "" ? scope.label : "選択中"}` : "すべてのフォルダー";
  group.append(element("span", "scope-label", label));
  const picker = isObject(search.scopePicker) ? search.scopePicker : {};
  if (picker.open !== true) {
    const open = button("フォルダーで絞り込む", "SEARCH_SCOPE_OPEN");
    open.classList.add("chip");
    group.append(open);
  }
  if (folder) {
    const clear = button("フォルダー指定を解除", "SEARCH_SCOPE_CLEAR");
    clear.classList.add("chip");
    group.append(clear);
  }
  return group;
}

// The typed query goes out a moment after the last keystroke, or at once
// on Enter.
let scopeQueryTimer = null;

function postScopeQuery(field) {
  if (scopeQueryTimer !== null) clearTimeout(scopeQueryTimer);
  scopeQueryTimer = null;
  post("SEARCH_SCOPE_QUERY", {query: field.value});
}

export function scopePicker(search) {
  const picker = isObject(search.scopePicker) ? search.scopePicker : null;
  if (!picker || picker.open !== true) return null;
  const panel = element("section", "scope-picker");
  panel.setAttribute("aria-label", "フォルダーを選択");
  const head = element("div", "scope-picker-head");
  const field = element("input", "scope-query");
  field.type = "search";
  field.placeholder = "フォルダー名で探す";
  field.setAttribute("aria-label", "フォルダー名で探す");
  field.maxLength = 200;
  field.value = textOf(picker.query);
  field.dataset.action = "SEARCH_SCOPE_QUERY";
  field.addEventListener("input", trusted(() => {
    if (scopeQueryTimer !== null) clearTimeout(scopeQueryTimer);
    scopeQueryTimer = setTimeout(() => postScopeQuery(field), 300);
  }));
  field.addEventListener("keydown", trusted((event) => {
    if (event.isComposing) return;
    if (event.key === "Enter") {
      event.preventDefault();
      postScopeQuery(field);
    } else if (event.key === "Escape") {
      event.preventDefault();
      post("SEARCH_SCOPE_CLOSE", {});
    }
  }));
  head.append(field);
  if (textOf(picker.query) !== "") head.append(button("条件を消去", "SEARCH_SCOPE_CLEAR_RESULTS"));
  head.append(button("閉じる", "SEARCH_SCOPE_CLOSE"));
  panel.append(head);
  const message = element("p", "scope-message", textOf(picker.message));
  message.dataset.status = textOf(picker.status);
  if (picker.loading === true) message.prepend(spinner());
  panel.append(message);
  const list = element("ul", "scope-items");
  for (const item of Array.isArray(picker.items) ? picker.items : []) {
    if (!isObject(item) || !isText(item.id)) continue;
    const row = element("li", "scope-item");
    const choose = button(textOf(item.label), "SEARCH_SCOPE_SELECT", {id: item.id});
    choose.dataset.id = item.id;
    row.append(choose);
    list.append(row);
  }
  panel.append(list);
  if (picker.hasPrevious === true || picker.hasNext === true) {
    const pages = element("div", "search-pages scope-pages");
    const previous = button("前へ", "SEARCH_SCOPE_PAGE", {direction: "PREVIOUS"});
    previous.disabled = picker.hasPrevious !== true || picker.loading === true;
    const next = button("次へ", "SEARCH_SCOPE_PAGE", {direction: "NEXT"});
    next.disabled = picker.hasNext !== true || picker.loading === true;
    pages.append(previous, element("span", "search-page", `${Number.isSafeInteger(picker.page) ? picker.page : 1} ページ`), next);
    panel.append(pages);
  }
  return panel;
}

// The picker's query field keeps what the user is typing (and the caret)
// across a push, which draws the page anew.
export function scopeFieldState() {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement) || !field.classList.contains("scope-query")) return null;
  return {value: field.value, start: field.selectionStart, end: field.selectionEnd};
}

export function restoreScopeField(saved) {
  if (!saved) return false;
  const field = document.querySelector(".scope-query");
  if (!field) return false;
  field.value = saved.value;
  field.focus();
  field.setSelectionRange(saved.start, saved.end);
  return true;
}
