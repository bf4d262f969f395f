// The keyboard focus across renders: a control is found again by what it
// does, and a control is focused only where it can take the focus.

// A control is found again after a render by its action and payload, so
// the keyboard focus stays where the user left it.
export function focusKey(node) {
  return node.dataset && node.dataset.action ? {action: node.dataset.action, view: node.dataset.view || null} : null;
}

export function restoreFocus(key) {
  for (const node of document.querySelectorAll("[data-action]")) {
    if (node.dataset.action === key.action && (node.dataset.view || null) === key.view) {
      node.focus();
      return;
    }
  }
}

export const focusFirst = (selector) => {
  const node = document.querySelector(selector);
  if (!node || node.disabled || node.closest("[inert]")) return false;
  node.focus();
  return document.activeElement === node;
};
