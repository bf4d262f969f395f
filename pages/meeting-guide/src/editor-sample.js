// The practice guide's sample of a note: draws the note handed to
// window.norvaleBootstrap (title and plain blocks) the way the editor shows
// one, without being an editor.
"use strict";

import { element, isText } from "../../shared/bridge.js";

(() => {
  function render(note) {
    const root = document.getElementById("editor-root");
    if (!root) return false;
    const body = element("article", "editor-body");
    let list = null;
    for (const block of note.blocks) {
      if (block === null || typeof block !== "object" || !isText(block.text)) return false;
      if (block.kind === "bullet") {
        if (!list) {
          list = element("ul");
          body.append(list);
        }
        list.append(element("li", null, block.text));
        continue;
      }
      list = null;
      body.append(element(block.kind === "heading" ? "h2" : "p", null, block.text));
    }
    root.replaceChildren(element("h1", "editor-title", note.title), body);
    return true;
  }

  window.norvaleBootstrap = (note) =>
    note !== null && typeof note === "object" && isText(note.title) && Array.isArray(note.blocks) &&
    render(note);
})();
