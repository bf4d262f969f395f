// The folder tree beside the folders screen, and the list the navigation
// popup shows: top-level folders with their toggles, the children of the
// expanded ones, paging, a retry for a list that failed, and the way back.
// It draws only the "folderNavigationState" slot it is sent: folders, pages
// and rows are named by the slot's tokens, and every command echoes the
// slot's epoch and revision so that native code refuses one made from an
// older state. Folder names are shown as text.
import { element, isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { button, revisedButton, spinner, textOf } from "./controls.js";
import { state } from "./session.js";

const list = (value) => (Array.isArray(value) ? value : []);

export function navigationSlot() {
  const s = isObject(state) && isObject(state.folderNavigationState) ? state.folderNavigationState : null;
  return s && s.active === true ? s : null;
}

const echo = (s) => ({navigationEpoch: s.epoch, projectionRevision: s.revision});

function navButton(s, label, action, payload) {
  const node = button(label, action, {...echo(s), ...payload});
  node.disabled = s.canInteract !== true;
  return node;
}

// One list: its rows (through `row`), its loading and failure, and paging.
function pageOf(s, page, row, paging) {
  const box = element("div", "folder-nav-page");
  if (!isObject(page)) return box;
  box.dataset.phase = textOf(page.phase);
  if (page.phase === "LOADING" || page.phase === "IDLE") {
    const loading = element("p", "folder-nav-loading", "読み込み中");
    loading.prepend(spinner());
    box.append(loading);
    return box;
  }
  if (page.phase === "FAILED") {
    box.append(element("p", "folder-nav-message", textOf(page.message)));
    if (isText(page.scopeToken)) box.append(navButton(s, "再試行", "FOLDER_NAV_RETRY", {scopeToken: page.scopeToken}));
    return box;
  }
  const rows = element("ul", "folder-nav-rows");
  for (const item of list(page.items)) {
    if (isObject(item) && isText(item.rowToken)) rows.append(row(item));
  }
  box.append(rows);
  if (list(page.items).length === 0) box.append(element("p", "folder-nav-empty", "フォルダーはありません。"));
  if (isText(page.previousPageToken) || isText(page.nextPageToken)) {
    const bar = element("div", "folder-nav-paging");
    for (const [label, token] of [["前へ", page.previousPageToken], ["次へ", page.nextPageToken]]) {
      const node = navButton(s, label, paging.action, {...paging.payload, scopeToken: page.scopeToken, pageToken: token});
      if (!isText(token)) node.disabled = true;
      bar.append(node);
    }
    box.append(bar);
  }
  return box;
}

// A row keeps its token while the tree around it changes; it stays the same
// control across such pushes.
function openButton(s, item) {
  const open = revisedButton("", "FOLDER_NAV_OPEN", {...echo(s), rowToken: item.rowToken}, "projectionRevision");
  open.disabled = s.canInteract !== true;
  open.classList.add("folder-nav-open");
  open.dataset.row = item.rowToken;
  if (isText(item.icon) && item.icon) open.append(element("span", "folder-nav-icon", item.icon));
  open.append(element("span", "folder-nav-label", textOf(item.label)));
  if (item.isCurrent === true) open.setAttribute("aria-current", "true");
  return open;
}

// The control that opens the popup of the current top-level folder's
// subfolders, with their count once known.
export function childrenOpener() {
  const s = navigationSlot();
  if (!s || !isText(s.childrenPopupOpenToken)) return null;
  const count = isObject(s.currentChildrenCount) && Number.isSafeInteger(s.currentChildrenCount.value)
    ? s.currentChildrenCount.value : null;
  const label = count === null ? "サブフォルダー" : `サブフォルダー (${count})`;
  const node = navButton(s, label, "FOLDER_NAV_POPUP_OPEN", {openToken: s.childrenPopupOpenToken});
  node.classList.add("folder-navigation-opener");
  node.dataset.openToken = s.childrenPopupOpenToken;
  node.setAttribute("aria-haspopup", "listbox");
  if (count === 0) node.disabled = true;
  return node;
}

// The control that opens the popup of the top-level folders, beside the
// folders screen's own opener on the screens a folder may be entered from.
export function rootsOpener() {
  const s = navigationSlot();
  if (!s || !isText(s.rootsPopupOpenToken)) return null;
  const node = navButton(s, "フォルダーを選ぶ", "FOLDER_NAV_POPUP_OPEN", {openToken: s.rootsPopupOpenToken});
  node.append(element("span", "glyph", "▾"));
  node.classList.add("folder-navigation-opener", "folder-roots-opener");
  node.dataset.openToken = s.rootsPopupOpenToken;
  node.setAttribute("aria-haspopup", "listbox");
  return node;
}

// The tree on the folders screen.
export function navigationColumn() {
  const s = navigationSlot();
  if (!s) return null;
  const column = element("nav", "folder-nav");
  column.setAttribute("aria-label", "フォルダー一覧");
  const head = element("div", "folder-nav-head");
  head.append(element("h2", "folder-nav-title", textOf(isObject(s.roots) ? s.roots.scopeLabel : null, "フォルダー一覧")));
  if (isText(s.backToken)) head.append(navButton(s, "戻る", "FOLDER_NAV_BACK", {backToken: s.backToken}));
  column.append(head);
  const branches = new Map();
  for (const branch of list(s.branches)) {
    if (isObject(branch) && isText(branch.rootToken)) branches.set(branch.rootToken, branch);
  }
  const rootRow = (item) => {
    const node = element("li", "folder-nav-row");
    node.dataset.level = "ROOT";
    const branch = branches.get(item.rowToken);
    const expanded = !!branch && branch.expanded === true;
    const toggle = navButton(s, expanded ? "▾" : "▸", "FOLDER_NAV_TOGGLE", {rowToken: item.rowToken, expanded: !expanded});
    toggle.classList.add("folder-nav-toggle");
    toggle.dataset.row = item.rowToken;
    toggle.setAttribute("aria-expanded", String(expanded));
    toggle.setAttribute("aria-label", `${textOf(item.label)}を${expanded ? "閉じる" : "開く"}`);
    node.append(toggle, openButton(s, item));
    if (expanded) {
      const childRow = (child) => {
        const leaf = element("li", "folder-nav-row");
        leaf.dataset.level = "CHILD";
        leaf.append(openButton(s, child));
        return leaf;
      };
      node.append(pageOf(s, branch.page, childRow,
                         {action: "FOLDER_NAV_CHILDREN_PAGE", payload: {rootToken: item.rowToken}}));
    }
    return node;
  };
  column.append(pageOf(s, s.roots, rootRow, {action: "FOLDER_NAV_ROOTS_PAGE", payload: {}}));
  return column;
}

// The popup's page: its rows, paging and retry. Escape closes it, the
// arrows move between its rows.
export function navigationPopup() {
  const s = navigationSlot();
  const popup = s && isObject(s.popup) && s.popup.status === "OPEN" ? s.popup : null;
  const box = element("section", "folder-nav-popup");
  if (popup) {
    const page = popup.page;
    const row = (item) => {
      const node = element("li", "folder-nav-row");
      node.append(openButton(s, item));
      return node;
    };
    box.append(pageOf(s, page, row, {action: "FOLDER_NAV_POPUP_PAGE",
                                     payload: {openToken: popup.openToken, popupRevision: popup.revision}}));
  }
  return box;
}

// Arrows and Escape in the popup.
export function popupKey(event, post) {
  const s = navigationSlot();
  const popup = s && isObject(s.popup) && s.popup.status === "OPEN" ? s.popup : null;
  if (!popup || !event.isTrusted) return;
  if (event.key === "Escape") {
    event.preventDefault();
    post("FOLDER_NAV_POPUP_CLOSE", {...echo(s), openToken: popup.openToken, popupRevision: popup.revision});
    return;
  }
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const rows = [...document.querySelectorAll(".folder-nav-popup .folder-nav-open")];
  if (rows.length === 0) return;
  event.preventDefault();
  const at = rows.indexOf(document.activeElement);
  const next = event.key === "ArrowDown" ? Math.min(rows.length - 1, at + 1) : Math.max(0, at - 1);
  rows[at < 0 ? 0 : next].focus();
}

// Whether `value` names the popup this state shows open.
export function popupIs(value) {
  const s = navigationSlot();
  const popup = s && isObject(s.popup) && s.popup.status === "OPEN" ? s.popup : null;
  return !!popup && isObject(value) && value.openToken === popup.openToken &&
      value.popupRevision === popup.revision && value.contextEpoch === state.contextEpoch;
}

// The popup's page takes the keyboard on its first row.
export function focusPopup(value) {
  if (!popupIs(value)) return false;
  const first = document.querySelector(".folder-nav-popup .folder-nav-open:not([disabled])") ||
      document.querySelector(".folder-nav-popup button");
  if (!first) return false;
  first.focus();
  return document.activeElement === first;
}

// A focus request is acted on once per revision.
let focusedRevision = 0;
export function applyFocusRequest() {
  const s = navigationSlot();
  const request = s && isObject(s.focusRequest) ? s.focusRequest : null;
  if (!request || !isSafeCount(request.revision) || request.revision <= focusedRevision) return;
  focusedRevision = request.revision;
  if (request.kind === "DISCLOSURE" && isText(request.targetToken)) {
    const toggle = document.querySelector(`.folder-nav-toggle[data-row="${CSS.escape(request.targetToken)}"]`);
    if (toggle) toggle.focus();
  }
}
