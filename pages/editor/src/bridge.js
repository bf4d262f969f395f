// The page's end of the frame channel: numbered frames out to the "editor"
// handler at a bounded rate, checked frames in from native code, and the
// chunked transfers in both directions.
import { randomUUID } from "./ids.js";
import { base64Into, sha256Hex, sha256HexSync, toBase64, utf8 } from "./bytes.js";
import { isObject, messageHandler } from "../../shared/bridge.js";

export const CHUNK_BYTES = 65536;
export const MAX_TRANSFER_BYTES = 33554432;
export const MAX_CHUNKS = 512;

// Native code admits 240 frames at once and 120 a second; staying below both
// leaves room for a resend.
const RATE_PER_SECOND = 100;
const BURST = 100;
const RESEND_AFTER_MS = 5000;

const ENVELOPE_KEYS = ["protocol_version", "session_id", "document_handle", "nonce", "seq", "message_id", "direction", "type", "payload"];
const hasExactly = (object, keys) => {
  const own = Object.keys(object);
  return own.length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(object, key));
};

export class Bridge {
  constructor(binding, onFrame, onBroken) {
    this.binding = binding;
    this.onFrame = onFrame;
    this.onBroken = onBroken;
    this.outSeq = 0;
    this.inSeq = 0;
    this.queue = [];
    this.tokens = BURST;
    this.refilledAt = performance.now();
    this.unacked = new Map();
    this.stopped = false;
    this.pumpTimer = null;
    this.resendTimer = null;
    this.inbound = Promise.resolve();
  }

  stop() {
    this.stopped = true;
    this.queue.length = 0;
    this.unacked.clear();
    clearTimeout(this.pumpTimer);
    clearTimeout(this.resendTimer);
  }

  send(type, payload) {
    if (this.stopped) return false;
    this.outSeq += 1;
    const text = JSON.stringify({
      protocol_version: 1,
      session_id: this.binding.session_id,
      document_handle: this.binding.document_handle,
      nonce: this.binding.nonce,
      seq: this.outSeq,
      message_id: randomUUID(),
      direction: "EDITOR_TO_NATIVE",
      type,
      payload,
    });
    this.queue.push({ seq: this.outSeq, text });
    this.pump();
    return true;
  }

  pump() {
    if (this.stopped) return;
    const now = performance.now();
    this.tokens = Math.min(BURST, this.tokens + ((now - this.refilledAt) / 1000) * RATE_PER_SECOND);
    this.refilledAt = now;
    while (this.queue.length && this.tokens >= 1) {
      const { seq, text, resend } = this.queue.shift();
      this.tokens -= 1;
      if (!resend) this.unacked.set(seq, { text, postedAt: now, resent: false });
      post(text);
    }
    clearTimeout(this.pumpTimer);
    if (this.queue.length) this.pumpTimer = setTimeout(() => this.pump(), 20);
    this.armResend();
  }

  // A frame native code has not acknowledged after a while goes again, once,
  // byte for byte (it is then acknowledged as a duplicate).
  armResend() {
    if (this.resendTimer !== null || !this.unacked.size) return;
    this.resendTimer = setTimeout(() => {
      this.resendTimer = null;
      if (this.stopped) return;
      const now = performance.now();
      for (const [seq, entry] of this.unacked) {
        if (entry.resent) {
          if (now - entry.postedAt > RESEND_AFTER_MS * 2) this.unacked.delete(seq);
          continue;
        }
        if (now - entry.postedAt < RESEND_AFTER_MS) continue;
        entry.resent = true;
        this.queue.push({ seq, text: entry.text, resend: true });
      }
      this.pump();
    }, RESEND_AFTER_MS);
  }

  acknowledge(payload) {
    if (isObject(payload) && Number.isSafeInteger(payload.received_seq)) this.unacked.delete(payload.received_seq);
  }

  // A frame from native code. Frames of another binding, malformed ones and
  // repeats are dropped; a gap in the numbering means frames were lost, and
  // onBroken(frame) hears of it with the frame that showed the gap (the page
  // then says so and stops rather than act on a partial exchange). Accepted
  // frames are handled one after the other, in order, even when a handler
  // waits.
  receive(frame) {
    if (this.stopped || !isObject(frame) || !hasExactly(frame, ENVELOPE_KEYS)) return false;
    if (frame.protocol_version !== 1 || frame.direction !== "NATIVE_TO_EDITOR") return false;
    if (frame.session_id !== this.binding.session_id || frame.document_handle !== this.binding.document_handle ||
        frame.nonce !== this.binding.nonce)
      return false;
    if (!Number.isSafeInteger(frame.seq) || frame.seq < 1 || typeof frame.type !== "string" || !isObject(frame.payload))
      return false;
    if (frame.seq <= this.inSeq) return false;
    if (frame.seq !== this.inSeq + 1) {
      this.onBroken(frame);
      return false;
    }
    this.inSeq = frame.seq;
    this.inbound = this.inbound.then(() => (this.stopped ? undefined : this.onFrame(frame))).catch(() => {});
    return true;
  }

  // Sends a whole document as BEGIN, 64 KiB chunks and END, queued at once
  // so no other frame of the page comes between them.
  sendTransfer(prefix, beginExtra, text) {
    const bytes = utf8(text);
    if (!bytes.length || bytes.length > MAX_TRANSFER_BYTES) return null;
    const transferID = randomUUID();
    const chunks = Math.ceil(bytes.length / CHUNK_BYTES);
    this.send(`${prefix}_BEGIN`, { transfer_id: transferID, bytes: bytes.length, sha256: sha256HexSync(bytes), chunks, ...beginExtra });
    for (let index = 0; index < chunks; index++) {
      const piece = bytes.subarray(index * CHUNK_BYTES, (index + 1) * CHUNK_BYTES);
      this.send(`${prefix}_CHUNK`, { transfer_id: transferID, index, base64: toBase64(piece) });
    }
    this.send(`${prefix}_END`, { transfer_id: transferID });
    return transferID;
  }
}

function post(text) {
  try {
    messageHandler("editor").postMessage(text);
  } catch {
    // The handler is gone with the session; nothing to tell anyone.
  }
}

// Collects SNAPSHOT_BEGIN, SNAPSHOT_CHUNK and SNAPSHOT_END of one transfer.
// Each chunk's base64 is decoded as it comes, straight into its place in the
// whole, and its UTF-8 is read into text right then: the page waits for the
// next chunk anyway, while after the last one every step delays the note. A
// 2 MiB note's text took 12 to 40 ms to read in one pass at the end; the
// pieces are joined in about a millisecond. The digest needs the whole and
// is taken at the end.
export class IncomingSnapshot {
  // Null unless the begin frame is well formed.
  static begin(payload) {
    const { transfer_id: id, bytes, sha256, chunks, reason } = payload;
    if (typeof id !== "string" || !Number.isSafeInteger(bytes) || bytes < 1 || bytes > MAX_TRANSFER_BYTES) return null;
    if (!Number.isSafeInteger(chunks) || chunks !== Math.ceil(bytes / CHUNK_BYTES) || chunks > MAX_CHUNKS) return null;
    if (typeof sha256 !== "string" || !/^[0-9a-f]{64}$/.test(sha256)) return null;
    if (!["INITIAL", "COMMIT", "REMOTE", "CONFLICT"].includes(reason)) return null;
    const snapshot = new IncomingSnapshot();
    Object.assign(snapshot, {
      id, bytes, sha256, chunks, reason,
      editID: typeof payload.edit_id === "string" ? payload.edit_id : null,
      submitted: Number.isSafeInteger(payload.submitted_local_revision) ? payload.submitted_local_revision : null,
      all: new Uint8Array(bytes), count: 0, received: 0, broken: false,
      decoder: new TextDecoder("utf-8", { fatal: true }), pieces: [], notUTF8: false,
    });
    return snapshot;
  }

  append(payload) {
    if (this.broken) return;
    // A chunk holds at most CHUNK_BYTES and never more than is still owed.
    const room = this.all.subarray(this.received, Math.min(this.received + CHUNK_BYTES, this.bytes));
    const written = payload.transfer_id === this.id && payload.index === this.count ? base64Into(payload.base64, room) : -1;
    if (written < 1) {
      this.broken = true;
      return;
    }
    this.count += 1;
    this.received += written;
    if (this.notUTF8) return;
    try {
      // A character cut by the chunk's end is held back for the next one.
      this.pieces.push(this.decoder.decode(room.subarray(0, written), { stream: true }));
    } catch {
      this.notUTF8 = true;
    }
  }

  // prepare(text) of the document text when every byte arrived, the text is
  // UTF-8 and the digest matches; null otherwise. prepare runs while the
  // digest is being taken, and what it made is dropped unless the digest
  // matches; an exception it throws ends the transfer the same way, after
  // the digest (so bytes that do not match are refused as such).
  async finish(payload, prepare = (text) => text) {
    if (this.broken || payload.transfer_id !== this.id || this.count !== this.chunks || this.received !== this.bytes)
      return null;
    const digest = sha256Hex(this.all);
    let text = null;
    if (!this.notUTF8) {
      try {
        // The last call says the bytes ended: a character left cut is refused.
        this.pieces.push(this.decoder.decode());
        text = this.pieces.join("");
      } catch {
        text = null;
      }
    }
    this.pieces = [];
    let prepared = null;
    let failure = null;
    if (text !== null) {
      try {
        prepared = { value: prepare(text) };
      } catch (error) {
        failure = { error };
      }
    }
    if ((await digest) !== this.sha256 || text === null) return null;
    if (failure) throw failure.error;
    return prepared.value;
  }
}
