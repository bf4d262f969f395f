// A snapshot arriving in chunks: the document comes out whole only when every
// byte arrived in order, the digest matches and the bytes are UTF-8; what
// the page reads from the text meanwhile is dropped otherwise.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { CHUNK_BYTES, IncomingSnapshot } from "../src/bridge.js";
import { toBase64, utf8 } from "../src/bytes.js";


// Over two chunk boundaries, each of which cuts a three-byte character.
const TEXT = JSON.stringify({ note: "会議".repeat(25000) + "end" });
const BYTES = utf8(TEXT);

function framesOf(bytes, { id = "t1", digest, bytesDeclared = bytes.length } = {}) {
  const chunks = [];
  for (let at = 0; at < bytes.length; at += CHUNK_BYTES) chunks.push(bytes.subarray(at, at + CHUNK_BYTES));
  return {
    begin: {
      transfer_id: id, bytes: bytesDeclared, chunks: Math.ceil(bytesDeclared / CHUNK_BYTES), reason: "INITIAL",
      sha256: digest ?? createHash("sha256").update(bytes).digest("hex"),
    },
    chunks: chunks.map((piece, index) => ({ transfer_id: id, index, base64: toBase64(piece) })),
    end: { transfer_id: id },
  };
}

async function receive(frames, prepare) {
  const snapshot = IncomingSnapshot.begin(frames.begin);
  assert.ok(snapshot, "begin refused");
  for (const chunk of frames.chunks) snapshot.append(chunk);
  return snapshot.finish(frames.end, prepare);
}

test("chunks that cut characters come together into the sent text", async () => {
  const frames = framesOf(BYTES);
  assert.ok(frames.chunks.length >= 3);
  assert.notEqual(CHUNK_BYTES % 3, 0);
  assert.equal(await receive(frames), TEXT);
  let seen = null;
  assert.deepEqual(await receive(framesOf(BYTES), (text) => ((seen = text), { read: text.length })), { read: TEXT.length });
  assert.equal(seen, TEXT);
});

test("a transfer that is not exactly the sent bytes gives nothing", async () => {
  const good = () => framesOf(BYTES);
  const invalid = new Uint8Array([...utf8("{\"a\":\""), 0xe4, 0xbc, 0x22, 0x7d]);
  const cases = [
    ["another digest", () => framesOf(BYTES, { digest: "0".repeat(64) })],
    ["a chunk missing", () => { const f = good(); f.chunks.splice(1, 1); return f; }],
    ["the last chunk missing", () => { const f = good(); f.chunks.pop(); return f; }],
    ["chunks swapped", () => { const f = good(); [f.chunks[0], f.chunks[1]] = [f.chunks[1], f.chunks[0]]; return f; }],
    ["a chunk twice", () => { const f = good(); f.chunks.splice(1, 0, f.chunks[1]); return f; }],
    ["a chunk of another transfer", () => { const f = good(); f.chunks[1] = { ...f.chunks[1], transfer_id: "t2" }; return f; }],
    ["an end of another transfer", () => ({ ...good(), end: { transfer_id: "t2" } })],
    ["a chunk that is not base64", () => { const f = good(); f.chunks[1] = { ...f.chunks[1], base64: "%%%%" }; return f; }],
    ["fewer bytes than declared", () => framesOf(BYTES.subarray(0, BYTES.length - 1), { bytesDeclared: BYTES.length })],
    ["more bytes than declared", () => framesOf(BYTES, { bytesDeclared: BYTES.length - 1 })],
    ["a chunk of more than 64 KiB", () => {
      const f = good();
      f.chunks[0] = { ...f.chunks[0], base64: toBase64(BYTES.subarray(0, CHUNK_BYTES + 3)) };
      f.chunks[1] = { ...f.chunks[1], base64: toBase64(BYTES.subarray(CHUNK_BYTES + 3, 2 * CHUNK_BYTES)) };
      return f;
    }],
    ["bytes that are not UTF-8, digest matching", () => framesOf(invalid)],
    // The reader holds a character cut by a chunk's end for the next chunk:
    // what follows must finish it, and the bytes must not end inside one.
    ["a cut character the next chunk does not finish, digest matching", () => {
      const bytes = BYTES.slice();
      assert.equal(bytes[CHUNK_BYTES] & 0xc0, 0x80);
      bytes[CHUNK_BYTES] = 0x41;
      return framesOf(bytes);
    }],
    ["bytes that end inside a character, digest matching", () => framesOf(BYTES.subarray(0, BYTES.length - "end\"}".length - 1))],
  ];
  for (const [name, make] of cases) {
    let prepared = 0;
    assert.equal(await receive(make(), () => (prepared += 1, "read")), null, name);
    assert.ok(prepared <= 1, name);
  }
});

test("what the text reads into counts only once the digest matched", async () => {
  const failing = () => { throw new SyntaxError("not a note"); };
  await assert.rejects(receive(framesOf(BYTES), failing), SyntaxError);
  assert.equal(await receive(framesOf(BYTES, { digest: "f".repeat(64) }), failing), null);
});
