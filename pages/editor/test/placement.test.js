// An earlier image's placement given back in pieces, and its block
// operations applied to the stored blocks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { CHUNK_BYTES } from "../src/bridge.js";
import { toBase64, utf8 } from "../src/bytes.js";
import { IncomingPlacement, applyOperations, insertedImages } from "../src/placement.js";

const TRANSFER = "1c2d3e4f-5a6b-4c7d-8e8f-9a0b1c2d3e4f";
const EDIT = "2d3e4f5a-6b7c-4d8e-8f9a-0b1c2d3e4f5a";
const A = "3e4f5a6b-7c8d-4e9f-8a0b-1c2d3e4f5a6b";
const B = "4f5a6b7c-8d9e-4f0a-8b1c-2d3e4f5a6b7c";
const IMAGE = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
const ATTACHMENT = "6b7c8d9e-0f1a-4b2c-8d3e-4f5a6b7c8d9e";

const paragraph = (id, text) => ({ id, parent_id: null, kind: "PARAGRAPH", level: null, checked: null,
  inlines: [{ text, marks: [], href: null }], image_attachment_id: null });
const image = { id: IMAGE, parent_id: null, kind: "IMAGE", level: null, checked: null, inlines: [], image_attachment_id: ATTACHMENT };

function bodyOf(operations) {
  return { base_revision: 4, base_order_version: 2, block_operations: operations };
}

const INSERT_IMAGE = { block_id: IMAGE, base_block_version: 0, action: "INSERT", block: image, after_block_id: A };

function messagesOf(value, text = JSON.stringify(value)) {
  const bytes = utf8(text);
  const pieces = [];
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) pieces.push(bytes.subarray(at, at + CHUNK_BYTES));
  return {
    begin: { transfer_id: TRANSFER, stage: "BEGIN", edit_id: EDIT, bytes: bytes.length, chunks: pieces.length,
      sha256: createHash("sha256").update(bytes).digest("hex") },
    chunks: pieces.map((piece, index) => ({ transfer_id: TRANSFER, stage: "CHUNK", index, base64: toBase64(piece) })),
    end: { transfer_id: TRANSFER, stage: "END" },
  };
}

function receive(messages) {
  const incoming = IncomingPlacement.begin(messages.begin);
  if (!incoming) return "refused at BEGIN";
  for (const chunk of messages.chunks) if (!incoming.append(chunk)) return "refused at a CHUNK";
  return incoming.finish(messages.end);
}

test("a placement over several pieces comes out whole with its edit id", () => {
  // Long enough text for two pieces, the second one short.
  const body = bodyOf([{ ...INSERT_IMAGE }, { block_id: A, base_block_version: 1, action: "UPDATE",
    block: paragraph(A, "あ".repeat(30000)), after_block_id: null }]);
  const messages = messagesOf(body);
  assert.equal(messages.chunks.length, 2);
  assert.deepEqual(receive(messages), { editID: EDIT, body });
});

test("a placement that does not add up is refused", () => {
  const body = bodyOf([INSERT_IMAGE]);
  const cases = {
    "another digest": (m) => { m.begin.sha256 = "0".repeat(64); },
    "announced too many chunks": (m) => { m.begin.chunks += 1; },
    "an edit id that is no id": (m) => { m.begin.edit_id = "edit"; },
    "a chunk of another transfer": (m) => { m.chunks[0].transfer_id = EDIT; },
    "a chunk with another index": (m) => { m.chunks[0].index = 1; },
    "an end of another transfer": (m) => { m.end.transfer_id = EDIT; },
  };
  for (const [name, spoil] of Object.entries(cases)) {
    const messages = messagesOf(body);
    spoil(messages);
    assert.ok(typeof receive(messages) === "string" || receive(messages) === null, name);
  }
  const notRequests = {
    "an extra key": { ...body, note: {} },
    "no operations": bodyOf([]),
    "a negative revision": { ...body, base_revision: -1 },
    "an operation without its after key": bodyOf([{ block_id: IMAGE, base_block_version: 0, action: "INSERT", block: image }]),
  };
  for (const [name, value] of Object.entries(notRequests)) assert.equal(receive(messagesOf(value)), null, name);
  assert.equal(receive(messagesOf(null, "{not json")), null, "not JSON");
});

test("operations apply as the service applies them, or not at all", () => {
  const stored = [{ block: paragraph(A, "a"), version: 1 }, { block: paragraph(B, "b"), version: 3 }];
  assert.deepEqual(insertedImages(bodyOf([INSERT_IMAGE, { ...INSERT_IMAGE, block: paragraph(IMAGE, "x") }])), [IMAGE]);
  const placed = applyOperations(stored, [INSERT_IMAGE]);
  assert.deepEqual(placed.map((entry) => entry.block.id), [A, IMAGE, B]);
  assert.equal(placed[1].version, 1);
  const moved = applyOperations(stored, [{ block_id: B, base_block_version: 3, action: "MOVE", block: null, after_block_id: null },
    { block_id: B, base_block_version: 4, action: "UPDATE", block: paragraph(B, "bb"), after_block_id: null }]);
  assert.deepEqual(moved.map((entry) => [entry.block.id, entry.version]), [[B, 5], [A, 1]]);
  const deleted = applyOperations(stored, [{ block_id: A, base_block_version: 1, action: "DELETE", block: null, after_block_id: null }]);
  assert.deepEqual(deleted.map((entry) => entry.block.id), [B]);
  const refused = {
    "an insert of a block already there": [{ ...INSERT_IMAGE, block_id: A, block: paragraph(A, "a") }],
    "an insert after an unknown block": [{ ...INSERT_IMAGE, after_block_id: IMAGE }],
    "an update of another version": [{ block_id: B, base_block_version: 2, action: "UPDATE", block: paragraph(B, "c"), after_block_id: A }],
    "a delete of an unknown block": [{ block_id: IMAGE, base_block_version: 1, action: "DELETE", block: null, after_block_id: null }],
    "an unknown action": [{ ...INSERT_IMAGE, action: "REPLACE" }],
  };
  for (const [name, operations] of Object.entries(refused)) assert.equal(applyOperations(stored, operations), null, name);
  // The stored list itself is left as it was.
  assert.deepEqual(stored.map((entry) => entry.block.id), [A, B]);
});
