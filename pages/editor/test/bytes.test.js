// The transfers' base64 reader: canonical standard base64 in, bytes out;
// anything another encoder might also produce is refused.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { base64Into, fromBase64, sha256HexSync, toBase64, utf8 } from "../src/bytes.js";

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

// Decoding into a transfer's buffer: the bytes land at the start of the
// target and nothing is written past what the text stands for; text that is
// not canonical or does not fit is refused. Run once with our own reader and
// once with a reader like the engine's, which skips ASCII whitespace and
// writes what it can, to show that whitespace is refused either way.
test("base64 decodes into place only when canonical and only when it fits", () => {
  const engineLike = (target) => {
    target.setFromBase64 = (text) => {
      const clean = text.replace(/[\t\n\f\r ]/g, "");
      const bytes = Buffer.from(clean, "base64");
      if (toBase64(bytes) !== clean) throw new SyntaxError("not strict base64");
      const written = Math.min(bytes.length, target.length);
      target.set(bytes.subarray(0, written));
      return { read: text.length, written };
    };
    return target;
  };
  const cases = [
    ["AAEC", 3, [0, 1, 2]],
    ["AAEC", 5, [0, 1, 2]],
    ["AA==", 2, [0]],
    ["5pel", 3, [...utf8("日")]],
    ["AAEC", 2, null, "longer than the target"],
    ["AAECAw==", 3, null, "longer than the target"],
    ["AAEC    ", 6, null, "whitespace"],
    ["AAEC\n\n\n\n", 6, null, "line breaks"],
    ["AA", 3, null, "missing padding"],
    ["AB==", 3, null, "stray bits after the last byte"],
    ["-_-_", 3, null, "URL-safe alphabet"],
  ];
  for (const reader of [(target) => target, engineLike]) {
    for (const [text, size, bytes, why] of cases) {
      const target = reader(new Uint8Array(size).fill(9));
      const written = base64Into(text, target);
      if (bytes === null) {
        assert.equal(written, -1, `${JSON.stringify(text)}: ${why}`);
        continue;
      }
      assert.equal(written, bytes.length, text);
      assert.deepEqual([...target.subarray(0, written)], bytes, text);
      assert.ok(target.subarray(written).every((b) => b === 9), `${text}: wrote past its bytes`);
    }
  }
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
