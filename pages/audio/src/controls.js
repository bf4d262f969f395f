// The panel's controls: buttons that post a command, buttons that change
// only what is chosen here, selects, and the clock's text.
import { element, trusted } from "../../shared/bridge.js";
import { inputReady, post } from "./session.js";

// A button posting `action`; `payload` may be a function read at click time.
export function button(label, action, payload, options = {}) {
  const node = element("button", options.className, label);
  node.type = "button";
  node.dataset.action = action;
  if (options.key) node.dataset.key = options.key;
  if (options.disabled === true) node.dataset.stateDisabled = "true";
  node.disabled = options.disabled === true || !inputReady;
  node.addEventListener("click", trusted(() => {
    const body = typeof payload === "function" ? payload() : payload;
    if (body) post(action, body);
  }));
  return node;
}

export function localButton(label, key, listener, pressed) {
  const node = element("button", null, label);
  node.type = "button";
  node.dataset.key = key;
  if (pressed !== undefined) node.setAttribute("aria-selected", String(pressed));
  node.addEventListener("click", trusted(listener));
  return node;
}

export function select(key, options, current, listener, disabled) {
  const node = element("select");
  node.dataset.key = key;
  for (const [value, label] of options) {
    const option = element("option", null, label);
    option.value = value;
    option.selected = value === current;
    node.append(option);
  }
  node.disabled = disabled === true;
  node.addEventListener("change", trusted(() => listener(node.value)));
  return node;
}

export function clockText(seconds) {
  const total = Number.isSafeInteger(seconds) && seconds >= 0 ? seconds : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const pad = (n) => String(n).padStart(2, "0");
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${pad(m)}:${pad(s)}`;
}
