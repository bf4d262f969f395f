// Blocks skip their layout and paint while far from the view
// (content-visibility: auto, in the style sheet). Drawn on the CPU, the
// engine does not find out that a block made after the note was shown (the
// next item of a list, a line split off, blocks a rewrite or a summary put
// in) lies in the view: once it no longer holds the caret it stays
// skipped, and its place blank. So the blocks around the caret, and those
// the latest change made, are marked never to skip: a change happens there,
// and that is where the user looks.
import { Plugin, PluginKey } from "prosemirror-state";
import { Decoration, DecorationSet } from "prosemirror-view";
import { changedStretch } from "./changes.js";

// More blocks than a screen holds either way, at the smallest line height.
const AROUND_CARET = 60;
// A change larger than this (a whole rewrite) keeps its first blocks only:
// the caret's neighbours cover where the view is.
const CHANGED_KEPT = 200;

const key = new PluginKey("nearby");

export const nearbyPlugin = new Plugin({
  key,
  state: {
    init: () => null,
    apply(tr, changed, before, after) {
      if (!tr.docChanged) return changed;
      const { start, afterEnd } = changedStretch(before.doc, after.doc);
      return afterEnd > start ? { start, end: Math.min(afterEnd, start + CHANGED_KEPT) } : changed;
    },
  },
  props: {
    decorations(state) {
      const doc = state.doc;
      const caret = doc.resolve(state.selection.from).index(0);
      const changed = key.getState(state);
      const near = (i) => (i >= caret - AROUND_CARET && i <= caret + AROUND_CARET) ||
          (changed !== null && i >= changed.start && i < changed.end);
      const decorations = [];
      let offset = 0;
      for (let i = 0; i < doc.childCount; i++) {
        const node = doc.child(i);
        if (near(i)) decorations.push(Decoration.node(offset, offset + node.nodeSize, { class: "block-near" }));
        offset += node.nodeSize;
      }
      return DecorationSet.create(doc, decorations);
    },
  },
});
