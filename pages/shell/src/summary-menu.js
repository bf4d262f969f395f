// The summary menu: the page drawn as the popup's content, its items and
// its keys.
import { element, isObject, trusted } from "../../shared/bridge.js";
import { focusFirst } from "./focus.js";
import { openingModality, post, presentation, state } from "./session.js";

let summaryMenuFocused = false;

// Summary-menu mode: the page is the popup's content. Keys stay here;
// native code only relays the commands. Escape asks to close (and give the
// focus back), arrows move between the enabled items.
function summaryMenuItem(item, menuRevision) {
  const node = element("button", "summary-menu-item", typeof item.label === "string" ? item.label : "");
  node.type = "button";
  node.setAttribute("role", "menuitemradio");
  node.setAttribute("aria-checked", String(item.templateId === state.summaryMenu.activeTemplateId));
  node.disabled = item.enabled !== true;
  node.addEventListener("click", trusted(() => post("SELECT_NOTE_SUMMARY_TEMPLATE", {
    menuRevision,
    templateId: item.templateId,
    templateVersion: item.templateVersion,
  })));
  return node;
}

export function renderSummaryMenu(container) {
  const menu = isObject(state.summaryMenu) ? state.summaryMenu : null;
  const items = menu && Array.isArray(menu.items) ? menu.items.filter(isObject) : [];
  const loading = menu ? menu.loading === true : true;
  const message = menu && typeof menu.message === "string" ? menu.message : "";
  const revision = menu && Number.isSafeInteger(menu.revision) ? menu.revision : 0;
  const list = element("div", "summary-menu");
  list.setAttribute("role", "menu");
  list.setAttribute("aria-busy", String(loading));
  for (const item of items) list.append(summaryMenuItem(item, revision));
  if (loading) list.append(element("div", "summary-menu-loading"));
  if (message !== "") list.append(element("p", "summary-menu-message", message));
  const hadFocus = container.contains(document.activeElement);
  container.replaceChildren(list);
  if (hadFocus || (!summaryMenuFocused && openingModality === "KEYBOARD")) focusFirst(".summary-menu-item:enabled");
  summaryMenuFocused = true;
}

function moveSummaryMenuFocus(step) {
  const items = [...document.querySelectorAll(".summary-menu-item:enabled")];
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement);
  const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
  items[next].focus();
}

document.addEventListener("keydown", trusted((event) => {
  if (presentation !== "summary-menu") return;
  if (event.key === "Escape") {
    event.preventDefault();
    post("CLOSE_SUMMARY_MENU", {});
  } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
    event.preventDefault();
    moveSummaryMenuFocus(event.key === "ArrowDown" ? 1 : -1);
  }
}));
