// What every pane's page needs at its end of the bridge: the checks of the
// values native code pushes, the page's message handler, the command
// envelope, listeners that act only on what the user did, and elements built
// with their text as text. Each page bundles its own copy of this module
// into its one injected script, so no page shares state with another.

export const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
export const isSafeCount = (value) => Number.isSafeInteger(value) && value >= 1;
export const isText = (value) => typeof value === "string";

// The handler native code registered under `name` in the page's content
// world; undefined where there is none (the page shown outside its host).
export function messageHandler(name) {
  return window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[name];
}

// A poster of commands to the handler `name`, in the envelope the panes'
// validators admit: JSON text numbered by a counter of its own (or by
// `counter`, shared with the posters of a pane whose handlers number their
// messages as one sequence), bound to the
// nonce and context epoch of the push the page shows. Nothing goes out (and
// false comes back) without a nonce, a usable epoch or the handler.
export function commandPoster(name, counter = {seq: 0}) {
  return (nonce, epoch, action, payload) => {
    if (nonce === null || !isSafeCount(epoch)) return false;
    const handler = messageHandler(name);
    if (!handler) return false;
    counter.seq += 1;
    handler.postMessage(JSON.stringify({
      protocol_version: 1,
      nonce,
      seq: counter.seq,
      context_epoch: epoch,
      action,
      payload,
    }));
    return true;
  };
}

// Commands start only from events the user caused (isTrusted), so a script
// in the page's main world cannot click its way into a command.
export function trusted(listener) {
  return (event) => {
    if (!event.isTrusted && activating === null) return;
    listener(event);
  };
}

// A control that the user's own key press stands for (Escape for a dialog's
// cancel, Enter for its default button) is clicked while that trusted key
// event is handled, and its listeners take the click as the user's. Only
// this page's script can reach it: the main world's clicks stay untrusted.
let activating = null;
export function activateFor(event, node) {
  if (!event.isTrusted || activating !== null || !(node instanceof HTMLElement) || node.disabled)
    return false;
  activating = event;
  try {
    node.click();
  } finally {
    activating = null;
  }
  return true;
}

// Service and AI text goes into the page as text, never as markup.
export function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}
