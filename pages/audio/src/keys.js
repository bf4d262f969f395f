// Escape closes what the panel has open, the innermost first: the
// question before a template is deleted (its cancel), then the sheet of
// the summary and its templates. The docked panel itself stays: it is the
// recording's, not a dialog. A key a field or a composition took is left.
import { activateFor } from "../../shared/bridge.js";

document.addEventListener("keydown", (event) => {
  if (event.key !== "Escape" || !event.isTrusted || event.defaultPrevented || event.isComposing ||
      event.keyCode === 229 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey)
    return;
  const shown = (selector) => {
    const node = document.querySelector(selector);
    return node && !node.disabled && node.getClientRects().length > 0 ? node : null;
  };
  const target = shown("[data-key=template-delete-cancel]") || shown("#summary-modal [data-key=close]");
  if (target && activateFor(event, target)) event.preventDefault();
});
