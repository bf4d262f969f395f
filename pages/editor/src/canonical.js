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

export function canonicalJSON(value) {
  if (Array.isArray(value)) return `[${value.map(canonicalJSON).join(",")}]`;
  if (value !== null && typeof value === "object") {
    const keys = Object.keys(value).sort(byBytes);
    return `{${keys.map((key) => `${JSON.stringify(key)}:${canonicalJSON(value[key])}`).join(",")}}`;
  }
  if (typeof value === "number" && Object.is(value, -0)) return "0";
  return JSON.stringify(value);
}

// The content digest of a note's blocks: the block objects without their
// versions, as the service computes it for undo and redo.
export function contentDigest(blocks) {
  return sha256HexSync(utf8(canonicalJSON(blocks.map((entry) => entry.block))));
}
