// The shell page's script, bundled from these modules into the one script
// native code injects into the top frame, in a content world of its own;
// the page's main world never sees these functions, the nonce or the
// message handlers. It renders only the state it is sent and posts commands
// to the "shell" handler as JSON text. Commands start only from events the
// user caused (isTrusted), so a script in the main world cannot click its
// way into a command. Here are the functions native code calls.
"use strict";

import { isObject, isSafeCount } from "../../shared/bridge.js";
import { focusFirst, focusKey, restoreFocus } from "./focus.js";
import { homeShortcut } from "./home-chat.js";
import { focusPopup, popupIs, popupKey } from "./folder-navigation.js";
import { accept } from "./receive.js";
import { restoreRecipeEditorOpener } from "./recipes.js";
import { selectionSlot } from "./selection.js";
import { post, presentation } from "./session.js";
import "./keys.js";
import "./titlebar.js";

let audioOpener = null;

window.norvaleShellBootstrap = (value) => accept(value, true);
window.norvaleShellReceive = (value) => accept(value, false);
window.norvaleShellRebindAudioOpener = (rebind) => {
  if (audioOpener && isObject(rebind) && rebind.capturedEpoch === audioOpener.epoch &&
      rebind.opening === audioOpener.opening && isSafeCount(rebind.nextEpoch))
    audioOpener = {...audioOpener, epoch: rebind.nextEpoch};
  return true;
};
// The key presses the page has taken since it loaded: native code counts
// the ones it handed over, and waits before a quit until the page has them.
let keysTaken = 0;
document.addEventListener("keydown", (event) => {
  if (event.isTrusted) keysTaken += 1;
}, true);
window.norvaleShellSettleInput = () => keysTaken;
window.norvaleShellFocusMetadata = () => focusFirst(".note-page[data-active=true] .metadata-pill");
// Shortcuts typed in the home chat: the list's search field, or the chat
// area beside the list instead of under it.
window.norvaleShellHomeShortcut = homeShortcut;
// After the chat over the selected notes closed: focus back on the
// control that opened it, when the selection is still the one asked about.
window.norvaleShellRestoreNoteSelectionOpener = (value) => {
  const slot = selectionSlot();
  if (!isObject(value) || !slot || slot.canAsk !== true || slot.epoch !== value.epoch ||
      slot.revision !== value.revision)
    return false;
  return focusFirst(".selection-bar [data-action=OPEN_SELECTED_CHAT]");
};
window.norvaleShellCaptureAudioOpener = (value) => {
  if (!isObject(value)) return false;
  const control = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  audioOpener = {epoch: value.epoch, opening: value.opening, kind: value.kind, control,
                 key: control ? focusKey(control) : null};
  return true;
};
window.norvaleShellRestoreAudioOpener = (value) => {
  if (!isObject(value) || !audioOpener || audioOpener.opening !== value.opening) return false;
  const {control, key} = audioOpener;
  audioOpener = null;
  if (!value.restoreFocus || !control) return false;
  // A push while the panel was open drew the page again: the same control
  // is found by its action.
  if (control.isConnected) {
    control.focus();
    return document.activeElement === control;
  }
  if (!key) return false;
  restoreFocus(key);
  const active = document.activeElement;
  return active instanceof HTMLElement && active.dataset.action === key.action;
};
window.norvaleShellSummaryMenuClosed = (value) => isObject(value) && value.restoreFocus === true &&
    focusFirst(".summary-menu-opener");
window.norvaleShellRestoreRecipeEditorOpener = restoreRecipeEditorOpener;
const openerOf = (value) => (isObject(value) && typeof value.openToken === "string"
  ? shownControl(`.folder-navigation-opener[data-open-token="${CSS.escape(value.openToken)}"]`) : null);
window.norvaleShellRestoreFolderNavigationOpener = async (value) => {
  const node = openerOf(value);
  if (!node) return false;
  node.focus();
  return document.activeElement === node;
};
// The popup may close on a press outside it while it shows that popup.
window.norvaleShellFolderNavigationMayClose = (value) => popupIs(value);
window.norvaleShellFocusFolderNavigationPopup = async (value) => focusPopup(value);
document.addEventListener("keydown", (event) => {
  if (presentation === "folder-navigation-popup") popupKey(event, post);
});
const boxOf = (node) => {
  const r = node.getBoundingClientRect();
  return {x: r.x, y: r.y, w: r.width, h: r.height};
};
const shownControl = (selector) => {
  const node = document.querySelector(selector);
  return node && !node.disabled && node.getClientRects().length > 0 ? node : null;
};
window.norvaleShellFolderNavigationAnchor = async (value) => {
  const node = openerOf(value);
  if (!node) return null;
  return {openToken: value.openToken, contextEpoch: value.contextEpoch,
          popupRevision: value.popupRevision, ...boxOf(node)};
};
window.norvaleShellFolderChatAnchor = (value) => {
  const node = isObject(value) ? shownControl(".folder-chat-control") : null;
  return node ? {...value, ...boxOf(node)} : null;
};
