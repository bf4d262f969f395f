// The chat pane's renderer: for now it draws the conversation handed to
// window.norvaleChatReceive (messages and the input's placeholder) and
// nothing else. The chat pane proper replaces it.
"use strict";

import { element, isText } from "../../shared/bridge.js";

(() => {
  function render(state) {
    const root = document.getElementById("chat-root");
    if (!root) return false;
    const nodes = [];
    for (const message of state.messages) {
      if (message === null || typeof message !== "object" || !isText(message.text)) return false;
      const node = element("div", "chat-message", message.text);
      node.dataset.role = message.role === "user" ? "user" : "assistant";
      nodes.push(node);
    }
    nodes.push(element("div", "chat-input", isText(state.placeholder) ? state.placeholder : ""));
    root.replaceChildren(...nodes);
    return true;
  }

  window.norvaleChatReceive = (state) =>
    state !== null && typeof state === "object" && Array.isArray(state.messages) && render(state);
})();
