// Editing commands over the flat block list: splitting with a fresh id,
// changing a block's kind, indenting through the parent link, moving a block
// and ticking a checkbox.
import { TextSelection, NodeSelection } from "prosemirror-state";
import { NODE_OF_KIND, schema } from "./schema.js";
import { randomUUID } from "./ids.js";

const LISTISH = new Set([schema.nodes.bullet, schema.nodes.numbered, schema.nodes.checkbox]);

// The top-level block around the selection's head: its node, index and start.
export function currentBlock(state) {
  const $head = state.selection.$head;
  if (state.selection instanceof NodeSelection && state.selection.node.isBlock) {
    const index = state.doc.resolve(state.selection.from).index(0);
    return { node: state.selection.node, index, pos: state.selection.from };
  }
  const index = $head.index(0);
  if (index >= state.doc.childCount) return null;
  let pos = 0;
  for (let i = 0; i < index; i++) pos += state.doc.child(i).nodeSize;
  return { node: state.doc.child(index), index, pos };
}

function freshAttrs(node, type) {
  const attrs = { id: randomUUID(), parentId: node.attrs.parentId, version: 0 };
  if (type === schema.nodes.heading) attrs.level = node.attrs.level;
  if (type === schema.nodes.checkbox) attrs.checked = false;
  return attrs;
}

// Enter: an empty list-like block turns into a paragraph; otherwise the block
// splits and the new part gets an id of its own. At the very start of a
// non-empty block a new empty block goes above, so the text keeps its id.
export function splitBlockWithFreshID(state, dispatch) {
  const { $from, $to } = state.selection;
  if (!$from.parent.isTextblock || $from.depth !== 1) return false;
  const block = $from.parent;
  if (LISTISH.has(block.type) && block.content.size === 0 && $from.sameParent($to)) {
    if (dispatch) {
      const pos = $from.before(1);
      dispatch(state.tr.setNodeMarkup(pos, schema.nodes.paragraph, {
        id: block.attrs.id, parentId: block.attrs.parentId, version: block.attrs.version,
      }).scrollIntoView());
    }
    return true;
  }
  if (!dispatch) return true;
  let tr = state.tr;
  if (!state.selection.empty) tr = tr.deleteSelection();
  const $pos = tr.selection.$from;
  const atStart = $pos.parentOffset === 0 && $pos.parent.content.size > 0;
  const atEnd = $pos.parentOffset === $pos.parent.content.size;
  const node = $pos.parent;
  if (atStart) {
    const type = node.type === schema.nodes.heading ? schema.nodes.paragraph : node.type;
    tr.insert($pos.before(1), type.create(freshAttrs(node, type)));
    dispatch(tr.scrollIntoView());
    return true;
  }
  const type = atEnd && node.type === schema.nodes.heading ? schema.nodes.paragraph
    : node.type === schema.nodes.quote && atEnd ? schema.nodes.paragraph : node.type;
  tr.split($pos.pos, 1, [{ type, attrs: freshAttrs(node, type) }]);
  dispatch(tr.scrollIntoView());
  return true;
}

// Turns the blocks in the selection into `kind`, keeping ids and versions.
export function setKind(kind, extra = {}) {
  const type = NODE_OF_KIND[kind];
  return (state, dispatch) => {
    const { from, to } = state.selection;
    const targets = [];
    state.doc.nodesBetween(from, to, (node, pos) => {
      if (node.isTextblock) targets.push({ node, pos });
      return false;
    });
    if (!targets.length) return false;
    if (dispatch) {
      const tr = state.tr;
      for (const { node, pos } of targets) {
        const attrs = { id: node.attrs.id, parentId: node.attrs.parentId, version: node.attrs.version, ...extra };
        if (type === schema.nodes.checkbox && attrs.checked === undefined) attrs.checked = false;
        if (type === schema.nodes.heading && attrs.level === undefined) attrs.level = 1;
        tr.setNodeMarkup(pos, type, attrs);
      }
      dispatch(tr);
    }
    return true;
  };
}

// Backspace at the start of a heading, list item or quote makes it a
// paragraph first, as word processors do; a second Backspace joins.
export function plainAtStart(state, dispatch) {
  const { $cursor } = state.selection;
  if (!$cursor || $cursor.parentOffset !== 0 || $cursor.depth !== 1) return false;
  if ($cursor.parent.type === schema.nodes.paragraph) return false;
  return setKind("PARAGRAPH")(state, dispatch);
}

function depthOf(doc) {
  const depth = new Map();
  doc.forEach((node) => {
    const parent = node.attrs.parentId;
    depth.set(node.attrs.id, parent !== null && depth.has(parent) ? depth.get(parent) + 1 : 0);
  });
  return depth;
}

// Tab: the block becomes a child of the nearest earlier block on its level.
export function indent(state, dispatch) {
  const here = currentBlock(state);
  if (!here) return false;
  const depth = depthOf(state.doc);
  const mine = depth.get(here.node.attrs.id) ?? 0;
  for (let i = here.index - 1; i >= 0; i--) {
    const candidate = state.doc.child(i);
    const level = depth.get(candidate.attrs.id) ?? 0;
    if (level < mine) return false;
    if (level === mine) {
      if (dispatch)
        dispatch(state.tr.setNodeMarkup(here.pos, null, { ...here.node.attrs, parentId: candidate.attrs.id }));
      return true;
    }
  }
  return false;
}

// Shift-Tab: the block moves up to its parent's level.
export function outdent(state, dispatch) {
  const here = currentBlock(state);
  if (!here || here.node.attrs.parentId === null) return false;
  let grandparent = null;
  state.doc.forEach((node) => {
    if (node.attrs.id === here.node.attrs.parentId) grandparent = node.attrs.parentId;
  });
  if (dispatch) dispatch(state.tr.setNodeMarkup(here.pos, null, { ...here.node.attrs, parentId: grandparent }));
  return true;
}

// Alt-Shift-Up/Down: the block trades places with its neighbour.
export function moveBlock(direction) {
  return (state, dispatch) => {
    const here = currentBlock(state);
    if (!here) return false;
    const target = here.index + direction;
    if (target < 0 || target >= state.doc.childCount) return false;
    if (!dispatch) return true;
    const neighbour = state.doc.child(target);
    const offset = state.selection.head - here.pos;
    const tr = state.tr.delete(here.pos, here.pos + here.node.nodeSize);
    const insertAt = direction < 0 ? here.pos - neighbour.nodeSize : here.pos + neighbour.nodeSize;
    tr.insert(insertAt, here.node);
    const head = Math.min(insertAt + Math.max(offset, 1), insertAt + here.node.nodeSize - 1);
    tr.setSelection(here.node.isTextblock ? TextSelection.create(tr.doc, head) : NodeSelection.create(tr.doc, insertAt));
    dispatch(tr.scrollIntoView());
    return true;
  };
}

export function toggleCheckAt(state, dispatch, pos) {
  const node = state.doc.nodeAt(pos);
  if (!node || node.type !== schema.nodes.checkbox) return false;
  if (dispatch) dispatch(state.tr.setNodeMarkup(pos, null, { ...node.attrs, checked: !node.attrs.checked }));
  return true;
}

// Mod-Enter ticks or unticks the checkbox the cursor is in.
export function toggleCheck(state, dispatch) {
  const here = currentBlock(state);
  if (!here) return false;
  return toggleCheckAt(state, dispatch, here.pos);
}

export { depthOf };
