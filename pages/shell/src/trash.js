// The modal panel of a run that moves notes to the trash or restores them.
import { element, isObject, isSafeCount } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { state } from "./session.js";

// The modal panel of a trash or restore run, drawn over the page.
export function trashPanel() {
  const action = state.noteTrashAction;
  if (!isObject(action) || !isSafeCount(action.epoch) || !isSafeCount(action.revision)) return null;
  const counters = {epoch: action.epoch, revision: action.revision};
  const restore = action.operation === "RESTORE";
  const overlay = element("div", "modal-overlay");
  const panel = element("section", "modal-panel trash-panel");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-modal", "true");
  panel.dataset.phase = textOf(action.phase);
  panel.append(element("h2", "modal-title", restore ? "ノートを復元" : "ノートをゴミ箱に移動"));
  const total = Number.isSafeInteger(action.total) ? action.total : 0;
  const completed = Number.isSafeInteger(action.completed) ? Math.min(action.completed, total) : 0;
  const progress = element("div", "modal-progress");
  const bar = element("div", "modal-progress-bar");
  bar.style.width = total > 0 ? `${Math.round((completed / total) * 100)}%` : "0%";
  progress.append(bar);
  panel.append(progress, element("p", "modal-count", `${completed} / ${total} 件`));
  const busy = action.phase === "LOADING" || action.phase === "SAVING";
  const message = element("p", "modal-message", textOf(action.message));
  if (busy) message.prepend(spinner());
  panel.append(message);
  const buttons = element("div", "modal-actions");
  if (action.phase === "UNKNOWN" || action.phase === "REFRESH") {
    // The panel's warning names this button by its text.
    buttons.append(button("確認せずに閉じる", "NOTE_TRASH_ABANDON", counters));
    const reconcile = button("結果を確認", "NOTE_TRASH_RECONCILE", counters);
    reconcile.classList.add("primary");
    buttons.append(reconcile);
  } else if (action.phase === "ERROR") {
    buttons.append(button("閉じる", "NOTE_TRASH_CLOSE", counters));
    const retry = button("再試行", "NOTE_TRASH_RETRY", counters);
    retry.classList.add("primary");
    buttons.append(retry);
  } else if (!busy) {
    const close = button("閉じる", "NOTE_TRASH_CLOSE", counters);
    close.classList.add("primary");
    buttons.append(close);
  }
  panel.append(buttons);
  overlay.append(panel);
  return overlay;
}
