// The rendering aids the flat block list needs: each block's depth through
// its parent links (as --depth) and the numbers of numbered lists, as node
// decorations. Recomputed over the whole note only when a change altered
// ids, parents or kinds; typing into a block only renews that block's.
import { Decoration, DecorationSet } from "prosemirror-view";
import { depthOf } from "./commands.js";
import { changedStretch, keptOutline, offsetOf } from "./changes.js";
import { schema } from "./schema.js";

const MAX_DEPTH = 8;

function decorationOf(node, offset, layout) {
  const level = Math.min(layout.depth.get(node.attrs.id) ?? 0, MAX_DEPTH);
  const attrs = {};
  if (level) attrs.style = `--depth: ${level}`;
  const number = layout.numbers.get(node.attrs.id);
  if (number !== undefined) attrs["data-number"] = String(number);
  return Object.keys(attrs).length ? Decoration.node(offset, offset + node.nodeSize, attrs) : null;
}

// The layout of a whole document: { depth, numbers, decorations }.
export function layoutOf(doc) {
  const layout = { depth: depthOf(doc), numbers: new Map(), decorations: null };
  const counters = new Map();
  doc.forEach((node) => {
    if (node.type === schema.nodes.numbered) {
      const number = (counters.get(node.attrs.parentId) ?? 0) + 1;
      counters.set(node.attrs.parentId, number);
      layout.numbers.set(node.attrs.id, number);
    } else {
      counters.delete(node.attrs.parentId);
    }
  });
  const decorations = [];
  doc.forEach((node, offset) => {
    const decoration = decorationOf(node, offset, layout);
    if (decoration) decorations.push(decoration);
  });
  layout.decorations = DecorationSet.create(doc, decorations);
  return layout;
}

// Whether every range the steps of `tr` replaced lies, in the final
// document, within [from, to].
function stepsWithin(tr, from, to) {
  const maps = tr.mapping.maps;
  for (let i = 0; i < maps.length; i++) {
    const rest = tr.mapping.slice(i + 1);
    let inside = true;
    maps[i].forEach((_oldStart, _oldEnd, newStart, newEnd) => {
      if (rest.map(newStart, -1) < from || rest.map(newEnd, 1) > to) inside = false;
    });
    if (!inside) return false;
  }
  return true;
}

// The layout after `tr` turned `before` into `after`, from `old`, the
// layout of `before`.
export function nextLayout(old, tr, before, after) {
  if (!tr.docChanged) return old;
  const stretch = changedStretch(before, after);
  if (!keptOutline(before, after, stretch, true)) return layoutOf(after);
  const from = offsetOf(after, stretch.start);
  let to = from;
  const fresh = [];
  for (let i = stretch.start; i < stretch.afterEnd; i++) {
    const node = after.child(i);
    const decoration = decorationOf(node, to, old);
    if (decoration) fresh.push(decoration);
    to += node.nodeSize;
  }
  // Mapping drops the decoration of a block a step replaced, even when the
  // same block went back in its place: such a change is laid out anew.
  if (!stepsWithin(tr, from, to)) return layoutOf(after);
  let decorations = old.decorations.map(tr.mapping, after);
  if (to > from) decorations = decorations.remove(decorations.find(from + 1, to - 1));
  if (fresh.length) decorations = decorations.add(after, fresh);
  return { depth: old.depth, numbers: old.numbers, decorations };
}
