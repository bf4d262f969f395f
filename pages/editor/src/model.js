// Conversion between the note's block document and the editor's document,
// and the block operations that turn one list of blocks into another.
import { Fragment, Mark, Node } from "prosemirror-model";
import { KIND_OF_NODE, MARK_NAMES, MARK_OF_NAME, NODE_OF_KIND, isSafeLink, schema } from "./schema.js";
import { isUUID, randomUUID } from "./ids.js";
import { changedStretch, keptOutline } from "./changes.js";
import { isObject } from "../../shared/bridge.js";

const MAX_RUN_SCALARS = 100000;
const MAX_SAFE = Number.MAX_SAFE_INTEGER;

export class NoteFormatError extends Error {}

const isCount = (value, min) => Number.isSafeInteger(value) && value >= min && value <= MAX_SAFE;
const hasExactly = (object, keys) => {
  const own = Object.keys(object);
  return own.length === keys.length && keys.every((key) => Object.prototype.hasOwnProperty.call(object, key));
};

function fail(why) {
  throw new NoteFormatError(why);
}

// Whether `object` has exactly the own keys `keys` (none missing, none
// more), without building anything per call: notes are read block by block.
function hasOwnKeys(object, keys) {
  let count = 0;
  for (const key in object) {
    if (!Object.prototype.hasOwnProperty.call(object, key)) continue;
    count += 1;
  }
  if (count !== keys.length) return false;
  for (let i = 0; i < keys.length; i++) if (!Object.prototype.hasOwnProperty.call(object, keys[i])) return false;
  return true;
}

const RUN_KEYS = ["text", "marks", "href"];
const ENTRY_KEYS = ["block", "version"];
const BLOCK_KEYS = ["id", "parent_id", "kind", "level", "checked", "inlines", "image_attachment_id"];

function marksOf(run) {
  const names = run.marks;
  if (!Array.isArray(names)) fail("marks");
  if (!names.length) {
    if (run.href !== null) fail("href without link");
    return Mark.none;
  }
  if (new Set(names).size !== names.length) fail("marks");
  const marks = [];
  for (const name of MARK_NAMES) {
    if (!names.includes(name)) continue;
    if (name === "LINK") {
      if (!isSafeLink(run.href)) fail("href");
      marks.push(MARK_OF_NAME.LINK.create({ href: run.href }));
    } else {
      marks.push(MARK_OF_NAME[name].create());
    }
  }
  if (marks.length !== names.length) fail("mark name");
  if (!names.includes("LINK") && run.href !== null) fail("href without link");
  return marks;
}

function inlineNodes(inlines, out) {
  for (const run of inlines) {
    if (!isObject(run) || !hasOwnKeys(run, RUN_KEYS)) fail("inline run");
    const text = run.text;
    if (typeof text !== "string" || text.includes("\u0000")) fail("run text");
    const marks = marksOf(run);
    if (!text.includes("\n")) {
      if (text) out.push(schema.text(text, marks));
      continue;
    }
    const pieces = text.split("\n");
    for (let index = 0; index < pieces.length; index++) {
      if (index > 0) out.push(schema.nodes.hard_break.create());
      if (pieces[index]) out.push(schema.text(pieces[index], marks));
    }
  }
  return out;
}

// The editor document of a note ({"blocks": [...], ...}). Throws
// NoteFormatError for a document outside the block model. The nodes are
// made with their whole attributes at once (the ones each type declares, in
// its order) rather than through the types' checking constructors: a long
// note is read while the user waits for it.
export function noteToDoc(note) {
  if (!isObject(note) || !Array.isArray(note.blocks)) fail("note");
  if (!isCount(note.revision, 0) || !isCount(note.order_version, 0)) fail("revision");
  const seen = new Set();
  const children = [];
  for (const entry of note.blocks) {
    if (!isObject(entry) || !hasOwnKeys(entry, ENTRY_KEYS)) fail("entry");
    if (!isCount(entry.version, 1)) fail("version");
    const block = entry.block;
    if (!isObject(block) || !hasOwnKeys(block, BLOCK_KEYS)) fail("block");
    if (!isUUID(block.id) || seen.has(block.id)) fail("id");
    if (block.parent_id !== null && !seen.has(block.parent_id)) fail("parent");
    const type = typeof block.kind === "string" && Object.prototype.hasOwnProperty.call(NODE_OF_KIND, block.kind) ? NODE_OF_KIND[block.kind] : null;
    if (!type) fail("kind");
    if (!Array.isArray(block.inlines)) fail("inlines");
    const heading = block.kind === "HEADING";
    if (heading ? !(isCount(block.level, 1) && block.level <= 3) : block.level !== null) fail("level");
    const checkbox = block.kind === "CHECKBOX";
    if (checkbox ? typeof block.checked !== "boolean" : block.checked !== null) fail("checked");
    const image = block.kind === "IMAGE";
    if (image ? !isUUID(block.image_attachment_id) || block.inlines.length : block.image_attachment_id !== null)
      fail("image");
    let attrs;
    if (heading) attrs = { id: block.id, parentId: block.parent_id, version: entry.version, level: block.level };
    else if (checkbox) attrs = { id: block.id, parentId: block.parent_id, version: entry.version, checked: block.checked };
    else if (image)
      attrs = { id: block.id, parentId: block.parent_id, version: entry.version, attachment: block.image_attachment_id };
    else attrs = { id: block.id, parentId: block.parent_id, version: entry.version };
    const inline = image ? null : inlineNodes(block.inlines, []);
    const content = !inline || !inline.length ? Fragment.empty : inline.length === 1 ? Fragment.from(inline[0]) : Fragment.fromArray(inline);
    children.push(new Node(type, attrs, content, Mark.none));
    seen.add(block.id);
  }
  if (!children.length) children.push(emptyParagraph(null));
  return new Node(schema.nodes.doc, schema.nodes.doc.defaultAttrs, Fragment.fromArray(children), Mark.none);
}

export function emptyParagraph(parentId) {
  return schema.nodes.paragraph.create({ id: randomUUID(), parentId, version: 0 });
}

function splitLongRun(run, out) {
  // A text of no more UTF-16 units than the limit has no more scalars.
  if (run.text.length <= MAX_RUN_SCALARS) {
    out.push(run);
    return;
  }
  const scalars = [...run.text];
  if (scalars.length <= MAX_RUN_SCALARS) {
    out.push(run);
    return;
  }
  for (let at = 0; at < scalars.length; at += MAX_RUN_SCALARS)
    out.push({ ...run, text: scalars.slice(at, at + MAX_RUN_SCALARS).join("") });
}

function runsOf(node) {
  const runs = [];
  let current = null;
  node.forEach((child) => {
    let text;
    let names = [];
    let href = null;
    if (child.isText) {
      text = child.text.includes("\u0000") ? child.text.replaceAll("\u0000", "") : child.text;
      for (const name of MARK_NAMES) {
        const mark = child.marks.find((m) => m.type === MARK_OF_NAME[name]);
        if (!mark) continue;
        if (name === "LINK") {
          if (!isSafeLink(mark.attrs.href)) continue;
          href = mark.attrs.href;
        }
        names.push(name);
      }
    } else if (child.type === schema.nodes.hard_break) {
      text = "\n";
      if (current) {
        current.text += text;
        return;
      }
    } else {
      return;
    }
    if (!text) return;
    const key = names.join(",") + "|" + (href ?? "");
    if (current && current.key === key) {
      current.text += text;
      return;
    }
    current = { key, text, marks: names, href };
    runs.push(current);
  });
  const out = [];
  for (const { text, marks, href } of runs) splitLongRun({ text, marks, href }, out);
  return out;
}

const serialised = new WeakMap();

// One editor block as the note's block object and its JSON text, both made
// when first read: a block that is the very node the stored list had is
// never written out to be compared.
class BlockEntry {
  constructor(node) {
    this.node = node;
    this.id = node.attrs.id;
    this.version = node.attrs.version;
    this.madeBlock = null;
    this.madeJSON = null;
  }

  get block() {
    if (this.madeBlock === null) {
      const node = this.node;
      const kind = KIND_OF_NODE.get(node.type);
      this.madeBlock = {
        id: node.attrs.id,
        parent_id: node.attrs.parentId,
        kind,
        level: kind === "HEADING" ? node.attrs.level : null,
        checked: kind === "CHECKBOX" ? node.attrs.checked === true : null,
        inlines: kind === "IMAGE" ? [] : runsOf(node),
        image_attachment_id: kind === "IMAGE" ? node.attrs.attachment : null,
      };
    }
    return this.madeBlock;
  }

  get json() {
    if (this.madeJSON === null) this.madeJSON = JSON.stringify(this.block);
    return this.madeJSON;
  }
}

// The entry of one editor block (cached per node: unchanged nodes are shared
// between editor states, and so are their entries).
export function blockOf(node) {
  let known = serialised.get(node);
  if (!known) {
    known = new BlockEntry(node);
    serialised.set(node, known);
  }
  return known;
}

// Whether two block nodes hold the same content whatever their versions:
// the same kind, attributes and inlines. Everything a block's JSON is made
// from is among these, so equal nodes always have equal JSON.
function sameNodeContent(a, b) {
  if (a === b) return true;
  if (a.type !== b.type || !a.content.eq(b.content)) return false;
  for (const key in a.attrs) if (key !== "version" && a.attrs[key] !== b.attrs[key]) return false;
  return true;
}

// Whether two entries' blocks have the same JSON. Nodes that compare equal
// answer without either block being written out (a stored copy of a long
// note is otherwise serialised whole to be compared); others are compared
// by their JSON, which some different nodes share (a dropped unsafe link).
export function sameBlock(a, b) {
  return a === b || (a.node !== undefined && b.node !== undefined && sameNodeContent(a.node, b.node)) || a.json === b.json;
}

// The document's blocks in order. A document that is nothing but the one
// empty paragraph made for an empty note counts as no blocks.
export function blocksOf(doc) {
  const list = [];
  doc.forEach((node) => list.push(blockOf(node)));
  if (list.length === 1 && list[0].version === 0 && list[0].block.kind === "PARAGRAPH" &&
      !list[0].block.inlines.length && list[0].block.parent_id === null)
    return [];
  return list;
}

// Does any block's text or image make the document worth keeping?
export function meaningful(doc) {
  let found = false;
  doc.forEach((node) => {
    if (found) return;
    if (node.type === schema.nodes.image) found = true;
    else if (node.textContent.trim()) found = true;
  });
  return found;
}

// Positions of the longest run of `values` that is increasing.
function longestIncreasing(values) {
  const tails = [];
  const tailIndex = [];
  const previous = new Array(values.length).fill(-1);
  values.forEach((value, i) => {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tails[mid] < value) lo = mid + 1;
      else hi = mid;
    }
    tails[lo] = value;
    tailIndex[lo] = i;
    previous[i] = lo > 0 ? tailIndex[lo - 1] : -1;
  });
  const keep = new Set();
  for (let i = tailIndex[tails.length - 1] ?? -1; i >= 0; i = previous[i]) keep.add(i);
  return keep;
}

// The block operations that turn `base` (the stored blocks, each with its
// version) into `current`, in the order the service applies them: deletions
// first, then the current blocks from top to bottom, each inserted or moved
// right after its predecessor and then updated. Only blocks outside the
// longest run that kept its order are moved.
export function operationsBetween(base, current) {
  const positions = positionsOf(base);
  const ops = [];
  if (base.length > current.length || current.some((entry) => !positions.has(entry.id))) {
    const currentIDs = new Set(current.map((entry) => entry.id));
    for (const entry of base) {
      if (!currentIDs.has(entry.id))
        ops.push({ block_id: entry.id, base_block_version: entry.version, action: "DELETE", block: null, after_block_id: null });
    }
  } else if (base.length === current.length) {
    // The common case while typing: same blocks in the same order, so only
    // changed blocks need a look.
    let sameOrder = true;
    for (let i = 0; i < base.length && sameOrder; i++) sameOrder = base[i].id === current[i].id;
    if (sameOrder) {
      current.forEach((entry, i) => {
        if (!sameBlock(entry, base[i]))
          ops.push({ block_id: entry.id, base_block_version: base[i].version, action: "UPDATE", block: entry.block,
            after_block_id: i > 0 ? current[i - 1].id : null });
      });
      return ops;
    }
  }
  const keptPositions = [];
  const keptOrder = [];
  current.forEach((entry, i) => {
    const index = positions.get(entry.id);
    if (index !== undefined) {
      keptPositions.push(i);
      keptOrder.push(index);
    }
  });
  const stableRuns = longestIncreasing(keptOrder);
  const stable = new Set([...stableRuns].map((k) => keptPositions[k]));
  current.forEach((entry, i) => {
    const after = i > 0 ? current[i - 1].id : null;
    const index = positions.get(entry.id);
    if (index === undefined) {
      ops.push({ block_id: entry.id, base_block_version: 0, action: "INSERT", block: entry.block, after_block_id: after });
      return;
    }
    const known = base[index];
    let version = known.version;
    if (!stable.has(i)) {
      ops.push({ block_id: entry.id, base_block_version: version, action: "MOVE", block: null, after_block_id: after });
      version += 1;
    }
    if (!sameBlock(known, entry))
      ops.push({ block_id: entry.id, base_block_version: version, action: "UPDATE", block: entry.block, after_block_id: after });
  });
  return ops;
}

// The operations of operationsBetween(base.blocks, blocksOf(doc)). When the
// base names a document whose blocks hold, one for one, the content of
// base.blocks (base.doc), and the change since then kept every block in its
// place, only the blocks that are not the very nodes of that document are
// read: after typing into one block of a long note, that one block.
export function operationsSince(base, doc) {
  const known = base.doc;
  const count = doc.childCount;
  if (known && count > 1 && known.childCount === count && base.blocks.length === count) {
    const stretch = changedStretch(known, doc);
    if (keptOutline(known, doc, stretch, false)) {
      const ops = [];
      for (let i = stretch.start; i < stretch.afterEnd; i++) {
        const entry = blockOf(doc.child(i));
        const stored = base.blocks[i];
        if (!sameBlock(entry, stored))
          ops.push({ block_id: entry.id, base_block_version: stored.version, action: "UPDATE", block: entry.block,
            after_block_id: i > 0 ? doc.child(i - 1).attrs.id : null });
      }
      return ops;
    }
  }
  return operationsBetween(base.blocks, blocksOf(doc));
}

const positionCache = new WeakMap();

// Where each id stands in a stored block list (kept per list: the base
// changes only when a snapshot is applied).
function positionsOf(list) {
  let positions = positionCache.get(list);
  if (!positions) {
    positions = new Map(list.map((entry, index) => [entry.id, index]));
    positionCache.set(list, positions);
  }
  return positions;
}

// Gives every block without an id, or with an id an earlier block already
// has, a fresh one (a split copies its node's attributes), and points every
// parent link that no longer names an earlier block at the nearest ancestor
// that still does (or none). `oldParents` maps ids to their parents before
// the change, so a deleted parent's own parent can take its place.
export function normaliseBlocks(tr, oldParents) {
  const seen = new Set();
  let changed = false;
  tr.doc.forEach((node, offset) => {
    let { id, parentId, version } = node.attrs;
    let attrs = null;
    if (!isUUID(id) || seen.has(id)) {
      id = randomUUID();
      attrs = { ...node.attrs, id, version: 0 };
    }
    if (parentId !== null && !seen.has(parentId)) {
      let candidate = oldParents.get(parentId) ?? null;
      const visited = new Set();
      while (candidate !== null && !seen.has(candidate) && !visited.has(candidate)) {
        visited.add(candidate);
        candidate = oldParents.get(candidate) ?? null;
      }
      parentId = candidate !== null && seen.has(candidate) ? candidate : null;
      attrs = { ...(attrs ?? node.attrs), parentId };
    }
    if (attrs) {
      tr.setNodeMarkup(offset, null, { ...attrs, version: attrs.version ?? version });
      changed = true;
    }
    seen.add(id);
  });
  return changed;
}

export function parentsOf(doc) {
  const parents = new Map();
  doc.forEach((node) => {
    if (node.attrs.id) parents.set(node.attrs.id, node.attrs.parentId);
  });
  return parents;
}
