// The block model in Node: conversion of notes and the block operations,
// replayed the way the service applies them (in order; an insert or move
// goes right after its anchor, or first; each update or move needs the
// block's current version and raises it).
import { test } from "node:test";
import assert from "node:assert/strict";
import { blockOf, blocksOf, noteToDoc, operationsBetween, sameBlock, NoteFormatError } from "../src/model.js";
import { isSafeLink, schema } from "../src/schema.js";

const id = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const paragraph = (n, text, parent = null) => ({
  id: id(n), parent_id: parent, kind: "PARAGRAPH", level: null, checked: null,
  inlines: text ? [{ text, marks: [], href: null }] : [], image_attachment_id: null,
});
const note = (blocks) => ({ revision: 1, order_version: 1, blocks });
const listOf = (doc) => blocksOf(doc);

function replay(base, operations) {
  const entries = base.map((entry) => ({ id: entry.id, version: entry.version, json: entry.json }));
  const indexOf = (blockID) => entries.findIndex((entry) => entry.id === blockID);
  const place = (after) => {
    if (after === null) return 0;
    const anchor = indexOf(after);
    assert.notEqual(anchor, -1, `anchor ${after} missing`);
    return anchor + 1;
  };
  for (const op of operations) {
    assert.deepEqual(Object.keys(op).sort(), ["action", "after_block_id", "base_block_version", "block", "block_id"]);
    const at = indexOf(op.block_id);
    if (op.action === "INSERT") {
      assert.equal(at, -1);
      assert.equal(op.base_block_version, 0);
      entries.splice(place(op.after_block_id), 0, { id: op.block_id, version: 1, json: JSON.stringify(op.block) });
      continue;
    }
    assert.notEqual(at, -1, `${op.action} of a missing block`);
    assert.equal(entries[at].version, op.base_block_version, `${op.action} with a stale version`);
    if (op.action === "UPDATE") {
      entries[at] = { id: op.block_id, version: op.base_block_version + 1, json: JSON.stringify(op.block) };
      continue;
    }
    assert.equal(op.block, null);
    const [moved] = entries.splice(at, 1);
    if (op.action === "MOVE") entries.splice(place(op.after_block_id), 0, { ...moved, version: moved.version + 1 });
  }
  return entries;
}

// A small deterministic random source, so a failing case can be replayed.
function random(seed) {
  let state = seed >>> 0;
  return (limit) => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state % limit;
  };
}

test("any change of order, content and membership replays to the edited list", () => {
  for (let seed = 1; seed <= 300; seed++) {
    const next = random(seed);
    const count = next(12);
    const stored = note(Array.from({ length: count }, (_, i) => ({ block: paragraph(i, `b${i}`), version: 1 + next(3) })));
    const base = listOf(noteToDoc(stored));
    let edited = stored.blocks.map((entry) => ({ ...entry, block: { ...entry.block } }));
    edited = edited.filter(() => next(5) !== 0);
    for (const entry of edited) if (next(4) === 0) entry.block.inlines = [{ text: `changed${seed}`, marks: [], href: null }];
    for (let i = edited.length - 1; i > 0; i--) {
      if (next(3) !== 0) continue;
      const j = next(i + 1);
      [edited[i], edited[j]] = [edited[j], edited[i]];
    }
    const inserts = next(3);
    for (let k = 0; k < inserts; k++)
      edited.splice(next(edited.length + 1), 0, { block: paragraph(100 + k, `new${k}`), version: 1 });
    const current = listOf(noteToDoc(note(edited)));
    const operations = operationsBetween(base, current);
    const result = replay(base, operations);
    assert.deepEqual(result.map((entry) => entry.id), current.map((entry) => entry.id), `seed ${seed}`);
    assert.deepEqual(result.map((entry) => entry.json), current.map((entry) => entry.json), `seed ${seed}`);
    // The stored note itself, read again, differs in nothing.
    assert.deepEqual(operationsBetween(base, listOf(noteToDoc(stored))), [], `seed ${seed}`);
  }
});

test("moving one block costs one move", () => {
  const stored = note([0, 1, 2, 3, 4].map((n) => ({ block: paragraph(n, `b${n}`), version: 1 })));
  const base = listOf(noteToDoc(stored));
  const moved = [1, 2, 3, 0, 4].map((n) => stored.blocks[n]);
  const operations = operationsBetween(base, listOf(noteToDoc(note(moved))));
  assert.deepEqual(operations, [
    { block_id: id(0), base_block_version: 1, action: "MOVE", block: null, after_block_id: id(3) },
  ]);
});

test("an emptied note and a note with nothing typed", () => {
  // The one empty paragraph shown for a note without blocks is not a block.
  assert.deepEqual(operationsBetween([], listOf(noteToDoc(note([])))), []);
  const base = listOf(noteToDoc(note([{ block: paragraph(1, "x"), version: 2 }])));
  const cleared = listOf(noteToDoc(note([{ block: paragraph(1, ""), version: 2 }])));
  assert.deepEqual(operationsBetween(base, cleared).map((op) => op.action), ["UPDATE"]);
});

test("documents outside the block model are refused", () => {
  const good = { block: paragraph(1, "x"), version: 1 };
  const cases = [
    ["a parent that comes later", [{ block: paragraph(1, "x", id(2)), version: 1 }, { block: paragraph(2, "y"), version: 1 }]],
    ["a repeated id", [good, good]],
    ["version 0", [{ block: paragraph(1, "x"), version: 0 }]],
    ["an upper-case id", [{ block: { ...paragraph(1, "x"), id: "ABCDEF00-0000-4000-8000-000000000001" }, version: 1 }]],
    ["a heading without level", [{ block: { ...paragraph(1, "x"), kind: "HEADING" }, version: 1 }]],
    ["a checkbox checked as 1", [{ block: { ...paragraph(1, "x"), kind: "CHECKBOX", checked: 1 }, version: 1 }]],
    ["a link without href", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: ["LINK"], href: null }] }, version: 1 }]],
    ["a javascript link", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: ["LINK"], href: "javascript:alert(1)" }] }, version: 1 }]],
    ["a repeated mark", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: ["BOLD", "BOLD"], href: null }] }, version: 1 }]],
    ["an extra key", [{ block: { ...paragraph(1, "x"), extra: 1 }, version: 1 }]],
    ["an image with text", [{ block: { ...paragraph(1, "x"), kind: "IMAGE", image_attachment_id: id(9) }, version: 1 }]],
    ["a kind named like an object member", [{ block: { ...paragraph(1, "x"), kind: "constructor" }, version: 1 }]],
    ["a kind that is not a string", [{ block: { ...paragraph(1, "x"), kind: ["PARAGRAPH"] }, version: 1 }]],
    ["an unknown mark", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: ["CODE"], href: null }] }, version: 1 }]],
    ["an href on an unmarked run", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: [], href: "https://example.com/" }] }, version: 1 }]],
    ["an href on a bold run", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: ["BOLD"], href: "https://example.com/" }] }, version: 1 }]],
    ["a run without href", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: [] }] }, version: 1 }]],
    ["marks that are not a list", [{ block: { ...paragraph(1, ""), inlines: [{ text: "a", marks: "BOLD", href: null }] }, version: 1 }]],
  ];
  for (const [name, blocks] of cases)
    assert.throws(() => noteToDoc(note(blocks)), NoteFormatError, name);
});

// The document is built without ProseMirror's checking constructors; it
// must be the very document they build, attributes and marks included.
test("a note reads into the document the checking constructors make", () => {
  const { nodes, marks } = schema;
  const run = (text, names = [], href = null) => ({ text, marks: names, href });
  const block = (n, kind, extra, inlines = []) => ({ ...paragraph(n, ""), kind, ...extra, inlines });
  const blocks = [
    { block: block(1, "HEADING", { level: 2 }, [run("見出し")]), version: 3 },
    { block: block(2, "PARAGRAPH", {}, [run("a\nb"), run("太字", ["BOLD", "ITALIC"]), run("c", ["LINK"], "https://example.com/")]), version: 1 },
    { block: block(3, "CHECKBOX", { parent_id: id(2), checked: true }, [run("done")]), version: 2 },
    { block: block(4, "IMAGE", { image_attachment_id: id(9) }), version: 1 },
    { block: block(5, "BULLET", {}, []), version: 1 },
  ];
  const attrs = (n, version, extra = {}, parent = null) => ({ id: id(n), parentId: parent, version, ...extra });
  const expected = nodes.doc.createChecked(null, [
    nodes.heading.createChecked(attrs(1, 3, { level: 2 }), schema.text("見出し")),
    nodes.paragraph.createChecked(attrs(2, 1), [
      schema.text("a"), nodes.hard_break.create(), schema.text("b"),
      schema.text("太字", [marks.bold.create(), marks.italic.create()]),
      schema.text("c", [marks.link.create({ href: "https://example.com/" })]),
    ]),
    nodes.checkbox.createChecked(attrs(3, 2, { checked: true }, id(2)), schema.text("done")),
    nodes.image.createChecked(attrs(4, 1, { attachment: id(9) })),
    nodes.bullet.createChecked(attrs(5, 1)),
  ]);
  const doc = noteToDoc(note(blocks));
  doc.check();
  assert.ok(doc.eq(expected), JSON.stringify(doc.toJSON()));
  doc.forEach((node, _, i) => assert.deepEqual(Object.keys(node.attrs), Object.keys(expected.child(i).attrs)));
});

test("only http and https links with a host and no credentials are safe", () => {
  const cases = [
    ["https://example.com/a?b=c#d", true],
    ["http://例え.jp/", true],
    ["HTTPS://EXAMPLE.COM", true],
    ["javascript:alert(1)", false],
    ["data:text/html,x", false],
    ["https://user:pw@example.com/", false],
    ["https://exa mple.com/", false],
    ["https://example.com/\\x", false],
    ["https://example.com/%0a", false],
    ["https://example.com/%7F", false],
    ["https:///path", false],
    ["https://[::1]:8080/", true],
    ["https://example.com:80a/", false],
    ["https://exa<mple.com/", false],
    ["https:example.com", false],
    ["https://example.com/" + "a".repeat(2030), false],
    [null, false],
  ];
  for (const [href, safe] of cases) assert.equal(isSafeLink(href), safe, String(href));
});

test("ids stay unique and parents stay earlier after any change", async () => {
  const { EditorState } = await import("prosemirror-state");
  const { normaliseBlocks, parentsOf } = await import("../src/model.js");
  // 1 > 2 > 3 (each the child of the one before) and 4 on its own.
  const doc = noteToDoc(note([
    { block: paragraph(1, "a"), version: 1 },
    { block: paragraph(2, "b", id(1)), version: 1 },
    { block: paragraph(3, "c", id(2)), version: 1 },
    { block: paragraph(4, "d"), version: 1 },
  ]));
  const state = EditorState.create({ doc });
  const second = doc.child(0).nodeSize;
  const normalised = (tr) => {
    normaliseBlocks(tr, parentsOf(state.doc));
    return listOf(tr.doc).map((entry) => [entry.id, entry.block.parent_id]);
  };

  // Deleting block 2 hands its child to block 1.
  const deleted = normalised(state.tr.delete(second, second + doc.child(1).nodeSize));
  assert.deepEqual(deleted, [[id(1), null], [id(3), id(1)], [id(4), null]]);

  // A split copies the node's attributes: the second half gets a fresh id.
  const split = normalised(state.tr.split(second + 2));
  assert.equal(split.length, 5);
  assert.deepEqual(split[1], [id(2), id(1)]);
  assert.notEqual(split[2][0], id(2));
  assert.match(split[2][0], /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(new Set(split.map(([blockID]) => blockID)).size, 5);

  // Moving block 3 above both its ancestors leaves it at the top level.
  const node3 = doc.child(2);
  const start3 = second + doc.child(1).nodeSize;
  const moved = normalised(state.tr.delete(start3, start3 + node3.nodeSize).insert(0, node3));
  assert.deepEqual(moved[0], [id(3), null]);
});

test("blocks compare equal exactly when their JSON does, whatever their versions", () => {
  const p = schema.nodes.paragraph;
  const attrs = (version, extra = {}) => ({ id: id(1), parentId: null, version, ...extra });
  const text = (value, marks = []) => schema.text(value, marks);
  const link = (href) => schema.marks.link.create({ href });
  const block = (type, extra, content, version = 1) => blockOf(type.create(attrs(version, extra), content));
  const cases = [
    // [what, first, second, same]
    ["the same text, another version", block(p, {}, text("会議"), 1), block(p, {}, text("会議"), 7), true],
    ["another text", block(p, {}, text("会議"), 1), block(p, {}, text("会議x"), 1), false],
    ["no text and text", block(p, {}, null), block(p, {}, text("a")), false],
    ["another parent", block(p, {}, text("a")), block(p, { parentId: id(9) }, text("a")), false],
    ["another id", blockOf(p.create({ id: id(2), parentId: null, version: 1 }, text("a"))), block(p, {}, text("a")), false],
    ["another kind", block(p, {}, text("a")), block(schema.nodes.quote, {}, text("a")), false],
    ["another heading level", block(schema.nodes.heading, { level: 1 }, text("a")), block(schema.nodes.heading, { level: 2 }, text("a")), false],
    ["ticked and not", block(schema.nodes.checkbox, { checked: true }, text("a")), block(schema.nodes.checkbox, { checked: false }, text("a")), false],
    ["another attachment", block(schema.nodes.image, { attachment: id(5) }, null), block(schema.nodes.image, { attachment: id(6) }, null), false],
    ["a mark", block(p, {}, text("a", [schema.marks.bold.create()])), block(p, {}, text("a")), false],
    ["another link", block(p, {}, text("a", [link("https://a.example/")])), block(p, {}, text("a", [link("https://b.example/")])), false],
    ["a line break", block(p, {}, [text("a"), schema.nodes.hard_break.create(), text("b")]), block(p, {}, text("ab")), false],
    // Different nodes that are written out alike.
    ["an unsafe link is not kept", block(p, {}, text("a", [link("javascript:alert(1)")])), block(p, {}, text("a"), 3), true],
    ["a NUL is not kept", block(p, {}, text("a\u0000b")), block(p, {}, text("ab")), true],
  ];
  for (const [what, first, second, same] of cases) {
    assert.equal(first.json === second.json, same, `${what}: JSON`);
    assert.equal(sameBlock(first, second), same, what);
    assert.equal(sameBlock(second, first), same, `${what}, reversed`);
  }
});
