// An earlier image's placement that native code gives back: the note save
// request that inserted the image, sent in pieces (BEGIN, CHUNK..., END)
// under one transfer id, and the block operations of that request applied
// to the stored blocks the page holds.
import { base64Into, fromUTF8, sha256HexSync } from "./bytes.js";
import { isUUID } from "./ids.js";
import { CHUNK_BYTES, MAX_CHUNKS, MAX_TRANSFER_BYTES } from "./bridge.js";
import { isObject } from "../../shared/bridge.js";

const REQUEST_KEYS = ["base_revision", "base_order_version", "block_operations"];
const OPERATION_KEYS = ["block_id", "base_block_version", "action", "block", "after_block_id"];

const hasExactly = (object, keys) => isObject(object) && Object.keys(object).length === keys.length &&
  keys.every((key) => Object.prototype.hasOwnProperty.call(object, key));
const isCount = (value, least) => Number.isSafeInteger(value) && value >= least;

export class IncomingPlacement {
  // Null unless the BEGIN message is well formed.
  static begin(request) {
    const { transfer_id: transfer, edit_id: editID, bytes, chunks, sha256 } = request;
    if (!isUUID(transfer) || !isUUID(editID)) return null;
    if (!isCount(bytes, 1) || bytes > MAX_TRANSFER_BYTES) return null;
    if (!isCount(chunks, 1) || chunks !== Math.ceil(bytes / CHUNK_BYTES) || chunks > MAX_CHUNKS) return null;
    if (typeof sha256 !== "string" || !/^[0-9a-f]{64}$/.test(sha256)) return null;
    const incoming = new IncomingPlacement();
    Object.assign(incoming, { transfer, editID, bytes, chunks, sha256, all: new Uint8Array(bytes), count: 0, received: 0 });
    return incoming;
  }

  names(request) {
    return isObject(request) && request.transfer_id === this.transfer;
  }

  // False when the chunk is not the next one, whole.
  append(request) {
    if (!this.names(request) || request.index !== this.count || this.count >= this.chunks) return false;
    const room = this.all.subarray(this.received, Math.min(this.received + CHUNK_BYTES, this.bytes));
    if (base64Into(request.base64, room) !== room.length) return false;
    this.count += 1;
    this.received += room.length;
    return true;
  }

  // { editID, body } when every byte came, the digest matches and the bytes
  // are a note save request; null otherwise.
  finish(request) {
    if (!this.names(request) || this.count !== this.chunks || this.received !== this.bytes) return null;
    if (sha256HexSync(this.all) !== this.sha256) return null;
    let body;
    try {
      body = JSON.parse(fromUTF8(this.all));
    } catch {
      return null;
    }
    if (!hasExactly(body, REQUEST_KEYS) || !isCount(body.base_revision, 0) || !isCount(body.base_order_version, 0)) return null;
    if (!Array.isArray(body.block_operations) || !body.block_operations.length) return null;
    if (!body.block_operations.every((op) => hasExactly(op, OPERATION_KEYS) && isUUID(op.block_id))) return null;
    return { editID: this.editID, body };
  }
}

// The ids of the image blocks the request inserts.
export function insertedImages(body) {
  return body.block_operations
    .filter((op) => op.action === "INSERT" && isObject(op.block) && op.block.kind === "IMAGE")
    .map((op) => op.block_id);
}

// The stored blocks ({ block, version } entries, in order) after the
// request's operations, as the service applies them; null when one of them
// does not fit the blocks (an unknown or repeated block, another version).
export function applyOperations(entries, operations) {
  const list = entries.map(({ block, version }) => ({ block, version }));
  const indexOf = (id) => list.findIndex((entry) => entry.block.id === id);
  const placeAfter = (entry, after) => {
    if (after === null) {
      list.unshift(entry);
      return true;
    }
    const at = indexOf(after);
    if (at < 0) return false;
    list.splice(at + 1, 0, entry);
    return true;
  };
  for (const op of operations) {
    const at = indexOf(op.block_id);
    switch (op.action) {
      case "INSERT":
        if (at >= 0 || !isObject(op.block) || op.block.id !== op.block_id) return null;
        if (!placeAfter({ block: op.block, version: 1 }, op.after_block_id)) return null;
        break;
      case "DELETE":
        if (at < 0 || list[at].version !== op.base_block_version) return null;
        list.splice(at, 1);
        break;
      case "MOVE": {
        if (at < 0 || list[at].version !== op.base_block_version || op.after_block_id === op.block_id) return null;
        const [entry] = list.splice(at, 1);
        if (!placeAfter({ block: entry.block, version: entry.version + 1 }, op.after_block_id)) return null;
        break;
      }
      case "UPDATE":
        if (at < 0 || list[at].version !== op.base_block_version || !isObject(op.block) || op.block.id !== op.block_id) return null;
        list[at] = { block: op.block, version: list[at].version + 1 };
        break;
      default:
        return null;
    }
  }
  return list;
}
