// The home chat area's layout as the page reports it to native code, and
// the shortcuts typed in the home chat.
import { element, isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { focusFirst } from "./focus.js";
import { post, startupPending, state } from "./session.js";

// The home chat area: laid out as a sidebar by the user's shortcut, and
// the last layout reported for a context epoch.
let homeChatSidebar = false;
let reportedHomeLayout = null;

// Tells native code how the home list lays out its chat area, once per
// context epoch and whenever the layout changes: beside the list or
// under it, and whether a panel covers it.
export function reportHomeChatLayout(obscured) {
  reportMineChatLayout();
  const home = state.screen === "LIST" && state.view === "ALL" && !startupPending();
  // The page lays the list out beside the chat (shell.css) while native
  // code lays the chat out beside the list.
  document.documentElement.dataset.homeChat = home && homeChatSidebar ? "sidebar" : "";
  if (!home) return;
  const key = `${state.contextEpoch}|${homeChatSidebar}|${obscured}`;
  if (key === reportedHomeLayout) return;
  if (post("HOME_CHAT_LAYOUT", {sidebar: homeChatSidebar, obscured})) reportedHomeLayout = key;
}

// A shortcut typed in the home chat: "SEARCH" focuses the list's search
// field, "SIDEBAR" moves the chat area beside the list or back under it.
export function homeShortcut(kind) {
  if (!state || state.screen !== "LIST") return false;
  if (kind === "SEARCH") return focusFirst(".list-panel .search-field");
  if (kind !== "SIDEBAR") return false;
  homeChatSidebar = !homeChatSidebar;
  reportHomeChatLayout(isObject(state.noteTrashAction));
  return true;
}

// The slot of the chat over the user's own notes, below the list of the
// "MINE" view: native code lays its chat pane over this place.
function mineChatSlot() {
  const slot = state && state.screen === "LIST" && state.view === "MINE" && isObject(state.mineChatSlot)
    ? state.mineChatSlot : null;
  if (!slot || !isText(slot.token) || !isSafeCount(slot.revision) || !Number.isFinite(slot.height) ||
      slot.height <= 0) return null;
  return slot;
}

export function mineChatArea() {
  const slot = mineChatSlot();
  if (!slot) return null;
  const area = element("div", "folder-chat-control mine-chat-area");
  area.dataset.token = slot.token;
  area.dataset.mode = isText(slot.mode) ? slot.mode : "";
  area.setAttribute("aria-hidden", "true");
  return area;
}

// The slot last reported as laid out; a window resize moves it, so the
// next render reports it again.
let reportedMineLayout = null;
window.addEventListener("resize", () => {
  reportedMineLayout = null;
  reportMineChatLayout();
}, {passive: true});

// Sizes the drawn slot and tells native code where to look for it, once
// per slot revision, context epoch and window size.
function reportMineChatLayout() {
  const slot = mineChatSlot();
  const area = slot ? document.querySelector(".list-panel .mine-chat-area") : null;
  if (!area || startupPending()) {
    reportedMineLayout = null;
    return;
  }
  // Through the style object: the page's policy refuses style attributes.
  area.style.height = `${Math.min(slot.height, 600)}px`;
  const payload = {folderEpoch: state.contextEpoch, projectionRevision: slot.revision,
    slotToken: slot.token, slotRevision: slot.revision};
  const key = JSON.stringify(payload);
  if (key === reportedMineLayout) return;
  if (post("FOLDER_CHAT_LAYOUT", payload)) reportedMineLayout = key;
}
