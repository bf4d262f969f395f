// The page's binding to its host: the nonce of the first push, the state
// and revision of the push shown now, and how the host presents the page.
// Only the pushes change them (receive.js); every screen reads them.
import { commandPoster, isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { FOLDER_TEXT_ACTIONS, SHELL_ACTIONS } from "./actions.js";

export let nonce = null;
export let revision = 0;
export let state = null;

export let presentation = null;
export let openingModality = null;

// The first push binds the page: its nonce, and the presentation and
// opening modality it may name.
export function bind(value) {
  nonce = value.nonce;
  if (typeof value.presentation === "string") {
    presentation = value.presentation;
    document.documentElement.dataset.presentation = value.presentation;
  }
  if (typeof value.openingModality === "string") openingModality = value.openingModality;
}

export function adopt(nextRevision, next) {
  revision = nextRevision;
  state = next;
}

// A patch that did not fit left the state partly changed: nothing is shown
// from it, and only a whole state is taken next.
export function dropState() {
  state = null;
}

// The shell's two handlers number their messages as one sequence.
const sequence = {seq: 0};
const send = commandPoster("shell", sequence);
const sendFolderText = commandPoster("folderFilesText", sequence);
// The title-bar reports carry no command and are numbered apart.
const sendTitlebar = commandPoster("titlebar");

// Only the actions of the application's table go out, each on its own
// channel: the bridge would drop any other without a trace.
export function post(action, payload) {
  if (!state || !SHELL_ACTIONS.has(action)) return false;
  return send(nonce, state.contextEpoch, action, payload);
}

// A folder text document's save or close, on its own channel.
export function postFolderText(action, payload) {
  if (!state || !FOLDER_TEXT_ACTIONS.has(action)) return false;
  return sendFolderText(nonce, state.contextEpoch, action, payload);
}

// Where the page's controls lie in the window's title-bar band, on the
// channel that carries nothing else.
export function postTitlebar(controls) {
  if (!state) return false;
  return sendTitlebar(nonce, state.contextEpoch, "TITLEBAR_CONTROLS", {controls});
}

// The start-up has not reached the list yet: its card shows instead.
export function startupPending() {
  const startup = isObject(state.startup) ? state.startup : null;
  return !!startup && isText(startup.phase) && startup.phase !== "READY";
}
