// The transfers' base64 reader: canonical standard base64 in, bytes out;
// anything another encoder might also produce is refused.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { fromBase64, sha256HexSync, toBase64, utf8 } from "../src/bytes.js";

test("canonical base64 decodes to its bytes", () => {
  const cases = [
    ["", []],
    ["AA==", [0]],
    ["AAE=", [0, 1]],
    ["AAEC", [0, 1, 2]],
    ["+/+/", [0xfb, 0xff, 0xbf]],
    ["5pel5pys6Kqe", [...utf8("日本語")]],
  ];
  for (const [text, bytes] of cases) assert.deepEqual(fromBase64(text), new Uint8Array(bytes), text);
});

test("anything but canonical standard base64 is refused", () => {
  const cases = [
    ["AA", "missing padding"],
    ["AAE", "missing padding"],
    ["AA=", "short padding"],
    ["AA===", "too much padding"],
    ["A===", "three padding characters"],
    ["AB==", "stray bits after the last byte"],
    ["AAF=", "stray bits after the last byte"],
    ["AA==AAAA", "padding inside the text"],
    ["AA=A", "padding inside a quad"],
    ["AA AA", "whitespace"],
    ["AAAA\n", "trailing newline"],
    ["-_-_", "URL-safe alphabet"],
    ["AAA*", "character outside the alphabet"],
    ["ＡＡＡＡ", "full-width letters"],
  ];
  for (const [text, why] of cases) assert.equal(fromBase64(text), null, `${JSON.stringify(text)}: ${why}`);
  for (const value of [null, undefined, 4, ["AAAA"], { base64: "AAAA" }]) assert.equal(fromBase64(value), null);
});

test("a full chunk round-trips through the writer and the reader", () => {
  const bytes = new Uint8Array(65536);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7919) & 0xff;
  const text = toBase64(bytes);
  assert.deepEqual(fromBase64(text), bytes);
  assert.equal(fromBase64(text.slice(0, -4)).length, bytes.length - 1);
  assert.equal(fromBase64(`${text.slice(0, -1)}A`), null);
});

// The page's own SHA-256, used where the engine's is out of reach: lengths
// around the padding boundaries of a 64-byte block, and one of several
// blocks, against Node's.
test("the page's own SHA-256 matches the standard one", () => {
  for (const length of [0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 65536 + 7]) {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 31 + 7) & 0xff;
    assert.equal(sha256HexSync(bytes), createHash("sha256").update(bytes).digest("hex"), `length ${length}`);
  }
  assert.equal(sha256HexSync(utf8("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
});
