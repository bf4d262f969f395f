// The controls every screen draws: command buttons, the spinner, and text
// read from the state with a fallback.
import { element, isText, trusted } from "../../shared/bridge.js";
import { means } from "./drawing.js";
import { post } from "./session.js";

export function button(label, action, payload) {
  const node = element("button", null, label);
  node.type = "button";
  node.dataset.action = action;
  means(node, action, payload || {});
  node.addEventListener("click", trusted(() => post(action, payload || {})));
  return node;
}

export const textOf = (value, fallback = "") => (isText(value) ? value : fallback);

export function spinner() {
  const node = element("span", "spinner");
  node.setAttribute("aria-hidden", "true");
  return node;
}
