// The work after a change that stays inside the changed blocks: it must
// give what a pass over the whole note gives, for any change.
import { test } from "node:test";
import assert from "node:assert/strict";
import { EditorState } from "prosemirror-state";
import { blocksOf, noteToDoc, normaliseBlocks, operationsBetween, operationsSince, parentsOf } from "../src/model.js";
import { layoutOf, nextLayout } from "../src/layout.js";
import { schema } from "../src/schema.js";

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const KINDS = ["PARAGRAPH", "NUMBERED", "BULLET", "CHECKBOX", "HEADING"];

function block(n, kind, parent, text) {
  return {
    id: id(n), parent_id: parent, kind, level: kind === "HEADING" ? 1 : null,
    checked: kind === "CHECKBOX" ? false : null,
    inlines: text ? [{ text, marks: [], href: null }] : [], image_attachment_id: null,
  };
}

// A note of `count` blocks of mixed kinds, some nested under earlier ones.
function noteOf(count, next) {
  const blocks = [];
  for (let n = 1; n <= count; n++) {
    const parent = n > 1 && next(3) === 0 ? id(1 + next(n - 1)) : null;
    blocks.push({ block: block(n, KINDS[next(KINDS.length)], parent, `block ${n}`), version: 1 + next(3) });
  }
  return { revision: 1, order_version: 1, blocks };
}

function random(seed) {
  let state = seed >>> 0;
  return (limit) => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state % limit;
  };
}

const startOf = (doc, index) => {
  let offset = 0;
  for (let i = 0; i < index; i++) offset += doc.child(i).nodeSize;
  return offset;
};

// One random change of the kinds an editor makes: typing, a kind change,
// a new parent, a split, a deleted or a moved block.
function change(state, next) {
  const doc = state.doc;
  const index = next(doc.childCount);
  const node = doc.child(index);
  const at = startOf(doc, index);
  const tr = state.tr;
  switch (next(6)) {
    case 0:
      return tr.insertText("x", at + 1 + next(node.content.size + 1));
    case 1:
      return tr.setNodeMarkup(at, schema.nodes.numbered, { id: node.attrs.id, parentId: node.attrs.parentId, version: node.attrs.version });
    case 2:
      return tr.setNodeMarkup(at, null, { ...node.attrs, parentId: index > 0 ? doc.child(next(index)).attrs.id : null });
    case 3:
      return tr.split(at + 1 + next(node.content.size + 1));
    case 4:
      return doc.childCount > 1 ? tr.delete(at, at + node.nodeSize) : tr.insertText("y", at + 1);
    default: {
      const moved = tr.delete(at, at + node.nodeSize);
      return moved.insert(startOf(moved.doc, next(moved.doc.childCount + 1)), node);
    }
  }
}

// Applies `tr` with the normalisation the editor appends.
function apply(state, tr) {
  const after = state.apply(tr);
  const fix = after.tr;
  return normaliseBlocks(fix, parentsOf(state.doc)) ? after.apply(fix) : after;
}

const decorationsOf = (layout, doc) =>
  layout.decorations.find(0, doc.content.size).map((d) => [d.from, d.to, JSON.stringify(d.type.attrs)]).sort();

test("the layout kept over changes is the layout of the changed note", () => {
  for (let seed = 1; seed <= 150; seed++) {
    const next = random(seed);
    let state = EditorState.create({ doc: noteToDoc(noteOf(12, next)) });
    let layout = layoutOf(state.doc);
    for (let step = 0; step < 25; step++) {
      const tr = change(state, next);
      const after = state.apply(tr);
      layout = nextLayout(layout, tr, state.doc, after.doc);
      state = after;
      assert.deepEqual(decorationsOf(layout, state.doc), decorationsOf(layoutOf(state.doc), state.doc), `seed ${seed} step ${step}`);
    }
  }
});

test("operations read from the changed blocks are those of the whole note", () => {
  for (let seed = 1; seed <= 200; seed++) {
    const next = random(seed);
    const start = EditorState.create({ doc: noteToDoc(noteOf(10, next)) });
    const base = { blocks: blocksOf(start.doc), doc: start.doc };
    let state = start;
    for (let step = 1 + next(3); step > 0; step--) state = apply(state, change(state, next));
    assert.deepEqual(operationsSince(base, state.doc), operationsBetween(base.blocks, blocksOf(state.doc)), `seed ${seed}`);
  }
  // A base whose document holds its content in other nodes (a stored copy
  // with raised versions) is compared by content.
  const next = random(7);
  const note = noteOf(6, next);
  const shown = EditorState.create({ doc: noteToDoc(note) });
  const stored = noteToDoc({ ...note, blocks: note.blocks.map((entry) => ({ ...entry, version: entry.version + 4 })) });
  const base = { blocks: blocksOf(stored), doc: shown.doc };
  const typed = shown.apply(shown.tr.insertText("z", startOf(shown.doc, 3) + 1));
  const operations = operationsSince(base, typed.doc);
  assert.deepEqual(operations, operationsBetween(base.blocks, blocksOf(typed.doc)));
  assert.equal(operations.length, 1);
  assert.equal(operations[0].base_block_version, note.blocks[3].version + 4);
});
