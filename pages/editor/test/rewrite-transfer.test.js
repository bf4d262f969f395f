// A rewrite payload arriving in chunks: it comes out whole only when the
// begin frame is well formed, every chunk of the same transfer and
// operation came in order, and the bytes match the announced digest.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { CHUNK_BYTES } from "../src/bridge.js";
import { toBase64, utf8 } from "../src/bytes.js";
import { IncomingRewrite } from "../src/rewrite-transfer.js";

const OPERATION = "0b1c2d3e-4f5a-4b6c-8d7e-8f9a0b1c2d3e";
const TRANSFER = "1c2d3e4f-5a6b-4c7d-8e8f-9a0b1c2d3e4f";
const CANDIDATE = "2d3e4f5a-6b7c-4d8e-8f9a-0b1c2d3e4f5a";
// Over a chunk boundary that cuts a three-byte character.
const PAYLOAD = { proposed_note: { text: "改稿".repeat(12000) } };

function framesOf(value, begin = {}) {
  const bytes = utf8(JSON.stringify(value));
  const chunks = [];
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) chunks.push(bytes.subarray(at, at + CHUNK_BYTES));
  return {
    begin: {
      operation_id: OPERATION, transfer: TRANSFER, stage: "PREPARE", candidate_id: CANDIDATE, candidate_version: 1,
      bytes: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex"), chunks: chunks.length, ...begin,
    },
    chunks: chunks.map((piece, index) => ({ operation_id: OPERATION, transfer: TRANSFER, index, base64: toBase64(piece) })),
    end: { operation_id: OPERATION, transfer: TRANSFER },
  };
}

async function receive(frames) {
  const incoming = IncomingRewrite.begin(frames.begin);
  if (!incoming) return "refused at the start";
  for (const chunk of frames.chunks) incoming.append(chunk);
  return incoming.finish(frames.end);
}

test("a payload sent in order comes out whole", async () => {
  const frames = framesOf(PAYLOAD);
  assert.ok(frames.chunks.length >= 2);
  assert.deepEqual(await receive(frames), PAYLOAD);
});

test("a transfer that does not add up gives nothing", async () => {
  const cases = {
    "another digest": (f) => { f.begin.sha256 = "0".repeat(64); },
    "an upper-case digest": (f) => { f.begin.sha256 = f.begin.sha256.toUpperCase(); },
    "chunks swapped": (f) => { [f.chunks[0], f.chunks[1]] = [f.chunks[1], f.chunks[0]]; },
    "a chunk missing": (f) => { f.chunks.pop(); },
    "a chunk of another operation": (f) => { f.chunks[1].operation_id = CANDIDATE; },
    "a short chunk before the last": (f) => { f.chunks[0].base64 = toBase64(utf8("x")); },
    "chunks announced wrongly": (f) => { f.begin.chunks += 1; },
    "an unknown stage": (f) => { f.begin.stage = "HISTORY"; },
    "a candidate that is no id": (f) => { f.begin.candidate_id = "c"; },
    "candidate version 0": (f) => { f.begin.candidate_version = 0; },
    "an end of another transfer": (f) => { f.end.transfer = CANDIDATE; },
  };
  for (const [name, spoil] of Object.entries(cases)) {
    const frames = framesOf(PAYLOAD);
    spoil(frames);
    const result = await receive(frames);
    assert.ok(result === null || result === "refused at the start", name);
  }
});

test("text that is not a JSON object gives nothing", async () => {
  assert.equal(await receive(framesOf([1, 2, 3])), null);
});
