// Bytes of the frame transfers: UTF-8, base64 and SHA-256. The digest uses
// the engine's own when the page may reach it (WebKitGTK counts pages of our
// private scheme as secure contexts) and a small implementation of its own
// otherwise.
const encoder = new TextEncoder();
const decoder = new TextDecoder("utf-8", { fatal: true });

export const utf8 = (text) => encoder.encode(text);
export const fromUTF8 = (bytes) => decoder.decode(bytes);

export function toBase64(bytes) {
  if (typeof bytes.toBase64 === "function") return bytes.toBase64();
  let binary = "";
  for (let at = 0; at < bytes.length; at += 0x8000)
    binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 0x8000));
  return btoa(binary);
}

// Only a first sieve: the round trip below is what proves the text
// canonical. A repeated group here (quads, then padding) made the engine
// keep backtracking state for every quad, about 100 ms per 64 KiB chunk.
const BASE64_ALPHABET = /^[A-Za-z0-9+/]*={0,2}$/;

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Canonical standard base64 only; null for anything else. The engine's own
// decoder, where it has one, refuses stray bits after the last byte in its
// strict mode; otherwise those bits are checked here, which is all that
// separates canonical text from other text the sieve and atob accept.
export function fromBase64(text) {
  if (typeof text !== "string" || text.length % 4 !== 0 || !BASE64_ALPHABET.test(text)) return null;
  if (typeof Uint8Array.fromBase64 === "function") {
    try {
      return Uint8Array.fromBase64(text, { alphabet: "base64", lastChunkHandling: "strict" });
    } catch {
      return null;
    }
  }
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  if (padding && ALPHABET.indexOf(text[text.length - padding - 1]) & (padding === 2 ? 0x0f : 0x03)) return null;
  let binary;
  try {
    binary = atob(text);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The number of bytes canonical base64 `text` stands for; -1 when its length
// or padding cannot be canonical.
function decodedLength(text) {
  if (typeof text !== "string" || text.length % 4 !== 0) return -1;
  const padding = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  return (text.length / 4) * 3 - padding;
}

// Decodes canonical standard base64 straight into `target` (from its
// start): the number of bytes written, or -1 for text that is not
// canonical or does not fit. The engine's reader, where it has one, writes
// in place without a buffer of its own; it skips ASCII whitespace, which
// canonical text never holds, so the bytes it wrote must be exactly what
// the text's length stands for (whitespace costs at least a quad of them).
export function base64Into(text, target) {
  const length = decodedLength(text);
  if (length < 0 || length > target.length) return -1;
  if (typeof target.setFromBase64 === "function") {
    try {
      const { read, written } = target.setFromBase64(text, { alphabet: "base64", lastChunkHandling: "strict" });
      return read === text.length && written === length ? written : -1;
    } catch {
      return -1;
    }
  }
  const bytes = fromBase64(text);
  if (bytes === null) return -1;
  target.set(bytes);
  return bytes.length;
}

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

// Words are kept as signed 32-bit integers (`| 0`) throughout, which engines
// run as plain integer arithmetic; unsigned reads from typed arrays would
// turn every word above 2^31 into a floating-point value.
export function sha256HexSync(bytes) {
  const length = bytes.length;
  const padded = new Uint8Array(((length + 9 + 63) >> 6) << 6);
  padded.set(bytes);
  padded[length] = 0x80;
  const bits = padded.length - 8;
  const high = Math.floor(length / 0x20000000);
  const low = (length << 3) >>> 0;
  padded[bits] = high >>> 24;
  padded[bits + 1] = high >>> 16;
  padded[bits + 2] = high >>> 8;
  padded[bits + 3] = high;
  padded[bits + 4] = low >>> 24;
  padded[bits + 5] = low >>> 16;
  padded[bits + 6] = low >>> 8;
  padded[bits + 7] = low;
  const w = new Int32Array(64);
  let h0 = 0x6a09e667 | 0, h1 = 0xbb67ae85 | 0, h2 = 0x3c6ef372 | 0, h3 = 0xa54ff53a | 0;
  let h4 = 0x510e527f | 0, h5 = 0x9b05688c | 0, h6 = 0x1f83d9ab | 0, h7 = 0x5be0cd19 | 0;
  for (let block = 0; block < padded.length; block += 64) {
    for (let i = 0, at = block; i < 16; i++, at += 4)
      w[i] = (padded[at] << 24) | (padded[at + 1] << 16) | (padded[at + 2] << 8) | padded[at + 3];
    for (let i = 16; i < 64; i++) {
      const x = w[i - 15];
      const y = w[i - 2];
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    let a = h0, b = h1, c = h2, d = h3, e = h4, f = h5, g = h6, h = h7;
    for (let i = 0; i < 64; i++) {
      const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const ch = (e & f) ^ (~e & g);
      const t1 = (h + S1 + ch + K[i] + w[i]) | 0;
      const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const maj = (a & b) ^ (a & c) ^ (b & c);
      const t2 = (S0 + maj) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0; h1 = (h1 + b) | 0; h2 = (h2 + c) | 0; h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0; h5 = (h5 + f) | 0; h6 = (h6 + g) | 0; h7 = (h7 + h) | 0;
  }
  let hex = "";
  for (const word of [h0, h1, h2, h3, h4, h5, h6, h7]) hex += (word >>> 0).toString(16).padStart(8, "0");
  return hex;
}

export async function sha256Hex(bytes) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (subtle && globalThis.isSecureContext) {
    try {
      const digest = new Uint8Array(await subtle.digest("SHA-256", bytes));
      return [...digest].map((b) => b.toString(16).padStart(2, "0")).join("");
    } catch {
      // fall through to our own
    }
  }
  return sha256HexSync(bytes);
}
