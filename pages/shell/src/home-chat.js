// The home chat area's layout as the page reports it to native code, and
// the shortcuts typed in the home chat.
import { isObject } from "../../shared/bridge.js";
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
  if (state.screen !== "LIST" || state.view !== "ALL" || startupPending()) return;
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
