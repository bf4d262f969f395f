// Escape and Enter as in GNOME applications. Escape closes what is open,
// the innermost first: a dialog (its cancel, or the choice that keeps
// editing), then a panel over the screen, then the settings screen. Enter in
// a dialog presses its default button. A key that something else takes is
// left to it: an input method's composition, a popup's or a field's own
// handling (which marks it handled), a focused button, link or list (Enter
// presses those themselves) and a text area's new line. Escape in a
// settings field holding typing not saved yet only leaves the field: the
// screen's 閉じる closes at once, so the next Escape is the one that closes.
import { activateFor } from "../../shared/bridge.js";
import { presentation, state } from "./session.js";
import { homeShortcut } from "./home-chat.js";
import { holdsUnsavedTyping } from "./settings.js";

// What Escape presses, innermost first; the first shown and usable one.
const ESCAPE_ACTIONS = [
  // Dialogs: a close that asks first comes back to keep editing.
  "FOLDER_KEEP_EDITING", "FOLDER_DELETE_CANCEL", "FOLDER_CANCEL", "FOLDER_CLOSE",
  "FILES_CANCEL_MODAL", "FILES_TEXT_CLOSE",
  // Panels over the screen.
  "NOTE_FOLDER_CLOSE", "NOTE_TRASH_CLOSE", "SEARCH_SCOPE_CLOSE",
  // The settings screen.
  "CLOSE_SETTINGS",
];

function usable(node) {
  return node instanceof HTMLElement && !node.disabled && !node.closest("[inert]") &&
      node.getClientRects().length > 0;
}

function escapeTarget() {
  for (const action of ESCAPE_ACTIONS) {
    for (const node of document.querySelectorAll(`[data-action="${action}"]`))
      if (usable(node)) return node;
  }
  return null;
}

// The default button of the dialog that holds the focus.
function defaultButton(event) {
  const target = event.target instanceof HTMLElement ? event.target : null;
  const dialog = target ? target.closest("[role=dialog]") : null;
  if (!dialog || target.closest("button, a[href], select, textarea, [role=listbox], [contenteditable]"))
    return null;
  const primary = dialog.querySelector("button.primary");
  return primary && usable(primary) ? primary : null;
}

document.addEventListener("keydown", (event) => {
  if (!event.isTrusted || event.defaultPrevented || event.isComposing || event.keyCode === 229 ||
      presentation !== null || !state)
    return;
  // GNOME's Ctrl+F: the home list's search, as the home chat's shortcut.
  if (event.ctrlKey && !event.altKey && !event.metaKey && !event.shiftKey && (event.key === "f" || event.key === "F")) {
    if (homeShortcut("SEARCH")) event.preventDefault();
    return;
  }
  if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
  if (event.key === "Escape" && holdsUnsavedTyping(event.target)) {
    event.preventDefault();
    event.target.blur();
    return;
  }
  const target = event.key === "Escape" ? escapeTarget() : event.key === "Enter" ? defaultButton(event) : null;
  if (target && activateFor(event, target)) event.preventDefault();
});
