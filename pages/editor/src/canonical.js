// Canonical JSON text, byte for byte as native code writes it: object keys
// sorted by their UTF-8 bytes, no whitespace, strings with only the quote,
// the backslash and control characters escaped (JSON.stringify's escapes),
// integers as integers. Digests of it compare across the page and native
// code.
import { sha256HexSync, utf8 } from "./bytes.js";

function byBytes(a, b) {
  const x = utf8(a);
  const y = utf8(b);
  const n = Math.min(x.length, y.length);
  for (let i = 0; i < n; i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

// UTF-16 code unit order is UTF-8 byte order for every pair of keys but
// those where a character from U+D800 on decides (a surrogate sorts below
// U+E000 ... U+FFFF in UTF-16, above them in UTF-8): only then are the
// keys compared by their bytes, which is far slower.
const UNLIKE_IN_UTF16 = /[\uD800-\uFFFF]/;

function sortedKeys(object) {
  const keys = Object.keys(object);
  return keys.some((key) => UNLIKE_IN_UTF16.test(key)) ? keys.sort(byBytes) : keys.sort();
}

function writtenPiecewise(value) {
  if (Array.isArray(value)) return `[${value.map(writtenPiecewise).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const keys = sortedKeys(value);
    return `{${keys.map((key) => `${JSON.stringify(key)}:${writtenPiecewise(value[key])}`).join(",")}}`;
  }
  if (typeof value === "number" && Object.is(value, -0)) return "0";
  return JSON.stringify(value);
}

// A key the engine keeps in numeric order ahead of the others, whatever
// order it was set in.
const INDEX_LIKE = /^(?:0|[1-9][0-9]*)$/;

// The engine's own writer does the work (a proposal is megabytes), handed
// each object as a copy with its keys set in canonical order; an object
// with a key that reads as an array index cannot be ordered that way, and
// the whole value is then written piece by piece.
export function canonicalJSON(value) {
  let indexKeys = false;
  const text = JSON.stringify(value, (key, item) => {
    if (item === null || typeof item !== "object" || Array.isArray(item)) return item;
    const ordered = {};
    for (const name of sortedKeys(item)) {
      if (INDEX_LIKE.test(name)) indexKeys = true;
      ordered[name] = item[name];
    }
    return ordered;
  });
  return indexKeys ? writtenPiecewise(value) : text;
}

// The content digest of a note's blocks: the block objects without their
// versions, as the service computes it for undo and redo.
export function contentDigest(blocks) {
  return sha256HexSync(utf8(canonicalJSON(blocks.map((entry) => entry.block))));
}
