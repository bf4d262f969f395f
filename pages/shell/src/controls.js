// The controls every screen draws: command buttons, the spinner, and text
// read from the state with a fallback.
import { element, isText, trusted } from "../../shared/bridge.js";
import { LATEST, means } from "./drawing.js";
import { post } from "./session.js";

export function button(label, action, payload) {
  const node = element("button", null, label);
  node.type = "button";
  node.dataset.action = action;
  means(node, action, payload || {});
  node.addEventListener("click", trusted(() => post(action, payload || {})));
  return node;
}

// A command button whose payload names the revision of the state it was
// drawn from under `revisionKey`: a push that moves only that revision
// keeps the button in place (a press across it still clicks, as on an
// unchanged button) and its click names the revision now on screen.
export function revisedButton(label, action, payload, revisionKey) {
  const node = element("button", null, label);
  node.type = "button";
  node.dataset.action = action;
  const {[revisionKey]: _revision, ...meaning} = payload;
  means(node, action, meaning);
  node[LATEST] = payload;
  node.addEventListener("click", trusted(() => post(action, node[LATEST])));
  return node;
}

export const textOf = (value, fallback = "") => (isText(value) ? value : fallback);

// A status line; one that ends a meeting offer's road (its sentence ends
// with a MEETING_INVITATION_* code) is announced and marked with its code.
export function statusLine(className, text) {
  const node = element("p", className, text);
  const code = /（(MEETING_INVITATION_[A-Z_]+)）$/.exec(text);
  if (code) {
    node.dataset.code = code[1];
    node.setAttribute("role", "status");
  }
  return node;
}

export function spinner() {
  const node = element("span", "spinner");
  node.setAttribute("aria-hidden", "true");
  return node;
}

// What a dialog's way out waits for while the outcome of its change is not
// settled; the way out is greyed then, in every dialog alike.
const CLOSE_WAITS = {
  SAVING: "保存が終わるまで閉じられません。",
  UNKNOWN: "保存の結果を確かめるまで閉じられません。",
  ACK_REFRESH: "最新の状態を読み込むまで閉じられません。",
  CONFLICT: "最新の状態に更新するまで閉じられません。",
};

// Greys `close` while `phase` is not "IDLE" and answers the line that says
// why (none when idle).
export function closeWaitsFor(close, phase) {
  const waits = isText(phase) && phase !== "IDLE" ? CLOSE_WAITS[phase] || CLOSE_WAITS.UNKNOWN : null;
  if (!waits) return null;
  close.disabled = true;
  const line = element("p", "modal-close-wait", waits);
  line.setAttribute("role", "status");
  return line;
}
