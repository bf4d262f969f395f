// Collects REWRITE_TRANSFER_BEGIN, _CHUNK and _END of one rewrite payload
// (a proposal to hold, or a saved note to show). The begin frame names the
// transfer, its operation and candidate; every chunk must name the same
// transfer and operation and come in order, and the whole must have the
// announced length and SHA-256 before it is read as JSON.
import { base64Into, sha256Hex } from "./bytes.js";
import { isUUID } from "./ids.js";
import { CHUNK_BYTES, MAX_CHUNKS, MAX_TRANSFER_BYTES } from "./bridge.js";
import { isObject } from "../../shared/bridge.js";

const STAGES = ["PREPARE", "COMMITTED"];

export class IncomingRewrite {
  // Null unless the begin frame is well formed.
  static begin(payload) {
    const { operation_id: operation, transfer, stage, candidate_id: candidate, candidate_version: version, bytes, sha256, chunks } = payload;
    if (!isUUID(operation) || !isUUID(transfer) || !STAGES.includes(stage)) return null;
    // Native code takes receipts only for candidates it could have sent.
    if (!isUUID(candidate) || !Number.isSafeInteger(version) || version < 1) return null;
    if (!Number.isSafeInteger(bytes) || bytes < 1 || bytes > MAX_TRANSFER_BYTES) return null;
    if (!Number.isSafeInteger(chunks) || chunks !== Math.ceil(bytes / CHUNK_BYTES) || chunks > MAX_CHUNKS) return null;
    if (typeof sha256 !== "string" || !/^[0-9a-f]{64}$/.test(sha256)) return null;
    const incoming = new IncomingRewrite();
    Object.assign(incoming, {
      operation, transfer, stage, candidate, version, bytes, sha256, chunks,
      all: new Uint8Array(bytes), count: 0, received: 0, broken: false,
      decoder: new TextDecoder("utf-8", { fatal: true }), pieces: [], notUTF8: false,
    });
    return incoming;
  }

  // Whether a chunk or end frame belongs to this transfer.
  names(payload) {
    return isObject(payload) && payload.transfer === this.transfer && payload.operation_id === this.operation;
  }

  append(payload) {
    if (this.broken) return;
    const room = this.all.subarray(this.received, Math.min(this.received + CHUNK_BYTES, this.bytes));
    const written = this.names(payload) && payload.index === this.count ? base64Into(payload.base64, room) : -1;
    // Every chunk but the last is full.
    if (written < 1 || (written < CHUNK_BYTES && this.received + written !== this.bytes)) {
      this.broken = true;
      return;
    }
    this.count += 1;
    this.received += written;
    if (this.notUTF8) return;
    // Read while the next chunk is on its way; a character cut by the
    // chunk's end waits for the next one.
    try {
      this.pieces.push(this.decoder.decode(room.subarray(0, written), { stream: true }));
    } catch {
      this.notUTF8 = true;
    }
  }

  // The payload object when every byte arrived and the digest matches;
  // null otherwise.
  async finish(payload) {
    if (this.broken || !this.names(payload) || this.count !== this.chunks || this.received !== this.bytes) return null;
    if (this.notUTF8 || (await sha256Hex(this.all)) !== this.sha256) return null;
    let value;
    try {
      this.pieces.push(this.decoder.decode());
      value = JSON.parse(this.pieces.join(""));
    } catch {
      return null;
    }
    this.all = null;
    this.pieces = [];
    return isObject(value) ? value : null;
  }
}
