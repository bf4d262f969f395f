// The review lists every block a proposal changes, each once: the same
// blocks the note's own diff turns into operations.
import { test } from "node:test";
import assert from "node:assert/strict";
import { changedBlocks } from "../src/review.js";
import { operationsBetween } from "../src/model.js";

const A = "11111111-1111-4111-8111-111111111111";
const B = "22222222-2222-4222-8222-222222222222";
const C = "33333333-3333-4333-8333-333333333333";
const D = "44444444-4444-4444-8444-444444444444";

const block = (id, text, change = {}) => ({
  id, parent_id: null, kind: "PARAGRAPH", level: null, checked: null,
  inlines: [{ text, marks: [], href: null }], image_attachment_id: null, ...change,
});
const note = (blocks) => ({ blocks: blocks.map((b) => ({ block: b, version: 1 })) });
const entries = (blocks) => blocks.map((b) => ({ id: b.id, version: 1, block: b, json: JSON.stringify(b) }));
const shown = [block(A, "一"), block(B, "二"), block(C, "三")];

const cases = [
  { name: "one paragraph deleted, another made a heading",
    proposed: [block(A, "一", { kind: "HEADING", level: 2 }), block(C, "三")],
    expected: [[A, "UPDATE", ["段落から見出し2に変更"]], [B, "DELETE", ["削除"]]] },
  { name: "text rewritten", proposed: [block(A, "一"), block(B, "二（改稿）"), block(C, "三")],
    expected: [[B, "UPDATE", []]] },
  { name: "a block moved to the top", proposed: [block(C, "三"), block(A, "一"), block(B, "二")],
    expected: [[C, "UPDATE", ["移動"]]] },
  { name: "a block added between", proposed: [block(A, "一"), block(D, "四"), block(B, "二"), block(C, "三")],
    expected: [[D, "INSERT", ["追加"]]] },
  { name: "a checkbox checked and a paragraph indented",
    proposed: [block(A, "一", { kind: "CHECKBOX", checked: false }), block(B, "二", { parent_id: A }), block(C, "三")],
    expected: [[A, "UPDATE", ["段落からチェックボックスに変更"]], [B, "UPDATE", ["階層を変更"]]] },
  { name: "only the marks changed", proposed: [block(A, "一", { inlines: [{ text: "一", marks: ["BOLD"], href: null }] }), block(B, "二"), block(C, "三")],
    expected: [[A, "UPDATE", ["書式を変更"]]] },
  { name: "all deleted, one new", proposed: [block(D, "四")],
    expected: [[D, "INSERT", ["追加"]], [A, "DELETE", ["削除"]], [B, "DELETE", ["削除"]], [C, "DELETE", ["削除"]]] },
  { name: "nothing changed", proposed: shown, expected: [] },
];

test("every change of a proposal is listed once, where the note shows it", () => {
  for (const c of cases) {
    const changes = changedBlocks(shown, note(c.proposed));
    const marks = (change) => change.action === "DELETE" ? ["削除"] : change.action === "INSERT" ? ["追加"]
      : [...(change.moved ? ["移動"] : []), ...change.notes];
    assert.deepEqual(changes.map((change) => [change.id, change.action, marks(change)]), c.expected, c.name);
    // What the review counts is what applying the proposal changes.
    const applied = new Set(operationsBetween(entries(shown), entries(c.proposed)).map((op) => op.block_id));
    assert.deepEqual(new Set(changes.map((change) => change.id)), applied, c.name);
  }
});

test("a deleted block is shown struck through whole, a checked box by its check", () => {
  const [deleted] = changedBlocks(shown, note([block(A, "一"), block(C, "三")]));
  assert.deepEqual([deleted.before, deleted.after], ["二", ""]);
  const checked = [block(A, "一", { kind: "CHECKBOX", checked: false })];
  const [toggled] = changedBlocks(checked, note([block(A, "一", { kind: "CHECKBOX", checked: true })]));
  assert.deepEqual(toggled.notes, ["チェックを付ける"]);
});
