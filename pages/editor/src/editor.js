// The note editor page. Native code injects this script into the top frame
// in the editor's private content world, calls window.norvaleBootstrap once
// per session and hands frames to window.norvaleReceive; the page renders the
// note it is sent, reports selection, history and drafts, and sends the
// user's changes back as block operations. Native code owns the note: the
// page keeps the stored blocks (the base) beside what the user sees and
// sends only the difference.
import { EditorState, Plugin, TextSelection } from "prosemirror-state";
import { EditorView } from "prosemirror-view";
import { DOMParser, Fragment } from "prosemirror-model";
import { keymap } from "prosemirror-keymap";
import { baseKeymap, chainCommands, toggleMark } from "prosemirror-commands";
import { history, redo, undo, undoDepth, redoDepth } from "prosemirror-history";
import { InputRule, inputRules } from "prosemirror-inputrules";
import { dropCursor } from "prosemirror-dropcursor";
import { gapCursor } from "prosemirror-gapcursor";
import { schema } from "./schema.js";
import { Bridge, IncomingSnapshot } from "./bridge.js";
import { NoteFormatError, blockOf, blocksOf, meaningful, noteToDoc, normaliseBlocks, operationsSince, parentsOf, sameBlock } from "./model.js";
import { indent, moveBlock, outdent, plainAtStart, setKind, splitBlockWithFreshID, toggleCheck, toggleCheckAt } from "./commands.js";
import { isUUID, randomUUID } from "./ids.js";
import { layoutOf, nextLayout } from "./layout.js";
import { nearbyPlugin } from "./nearby.js";
import { changedStretch, keptOutline } from "./changes.js";
import { isObject } from "../../shared/bridge.js";
import { canonicalJSON, contentDigest } from "./canonical.js";
import { IncomingRewrite } from "./rewrite-transfer.js";
import { sha256Hex, utf8 } from "./bytes.js";
import { imageNodeViews, imageResultReceived, imageRevoked, installImages } from "./images.js";
import { changedBlocks, showReview } from "./review.js";
import { IncomingPlacement, applyOperations, insertedImages } from "./placement.js";

const EDITOR_BUILD = "norvale-jp-editor 1";
const IDLE_BEFORE_SAVE_MS = 500;
const REPORT_EVERY_MS = 100;
const MAX_OPERATIONS = 500;
const MAX_HREF = 2048;

const hasExactly = (object, keys) => isObject(object) && Object.keys(object).length === keys.length &&
  keys.every((key) => Object.prototype.hasOwnProperty.call(object, key));
const IDENTITY = ["session_id", "document_handle", "nonce"];

// A transaction that brings a stored document into the editor: it is not
// the user's change, so it neither counts as a revision nor becomes a save.
const FROM_NOTE = "norvaleFromNote";

const page = {
  binding: null,
  readOnly: true,
  revealSummary: false,
  bridge: null,
  view: null,
  stopped: false,
  applied: false,
  // { revision, orderVersion, blocks, doc }: doc, when not null, is a
  // document whose blocks hold the content of blocks, one for one.
  base: null,
  localRevision: 0,
  composition: null,
  inFlight: null, // { editID, localRevision, doc, blocks, saved }
  heldEdits: new Map(), // edits whose save ended unconfirmed, by id
  saveHold: false,
  recoveryHold: null,
  released: new Map(),
  incoming: null,
  deferred: [],
  touched: new Set(),
  reported: { revision: -1, canUndo: null, canRedo: null },
  cleanReported: -1,
  flushTimer: null,
  reportTimer: null,
  // The rewrite the page holds its input for: { operation, identity, token,
  // state } with state "PREPARED" or "APPLIED".
  rewrite: null,
  // Applied rewrites the page can undo or redo, by candidate id.
  rewriteSteps: new Map(),
  rewriteTop: null, // { candidate_id, candidate_version, depth }
  rewriteIncoming: null, // the rewrite payload on its way in
  // The stored blocks of the note last shown, as native code sent them.
  noteBlocks: [],
  review: null, // { id, panel }
};

const root = () => document.getElementById("editor-root");

function stop() {
  page.stopped = true;
  if (page.bridge) page.bridge.stop();
  clearTimeout(page.flushTimer);
  clearTimeout(page.reportTimer);
  if (page.view) page.view.setProps({ editable: () => false });
}

function send(type, payload) {
  return !page.stopped && page.bridge !== null && page.bridge.send(type, payload);
}

const editable = () => !page.stopped && !page.readOnly && page.applied && page.rewrite === null;

// ---- Rendering aids: depth through the parent links, list numbers, links.

const layoutPlugin = new Plugin({
  state: {
    init: (_, state) => layoutOf(state.doc),
    apply: (tr, old, oldState, state) => nextLayout(old, tr, oldState.doc, state.doc),
  },
  props: { decorations: (state) => layoutPlugin.getState(state).decorations },
});

// Ids stay unique and parent links keep pointing at earlier blocks after
// every change, whatever command or paste made it.
const normalisePlugin = new Plugin({
  appendTransaction(transactions, oldState, newState) {
    if (!transactions.some((tr) => tr.docChanged)) return null;
    // Blocks that kept their ids and parents need no look: the document
    // before was already in order.
    if (keptOutline(oldState.doc, newState.doc, changedStretch(oldState.doc, newState.doc), false)) return null;
    const tr = newState.tr;
    if (!normaliseBlocks(tr, parentsOf(oldState.doc))) return null;
    if (transactions.some((t) => t.getMeta(FROM_NOTE))) tr.setMeta(FROM_NOTE, true).setMeta("addToHistory", false);
    return tr;
  },
});

// Undo and redo belong to native code (its Edit menu and key equivalents
// send HISTORY_ACTION); the engine's own history input is not taken.
const historyInputPlugin = new Plugin({
  props: {
    handleDOMEvents: {
      beforeinput(view, event) {
        if (event.inputType === "historyUndo" || event.inputType === "historyRedo") {
          event.preventDefault();
          return true;
        }
        return typedOutsideText(view, event);
      },
      paste(_, event) {
        if (!pastedImage(event)) return false;
        // Native code reads the image from the clipboard itself: the page
        // never touches its bytes.
        event.preventDefault();
        if (!editable()) return true;
        // Native code judges later edits against the revision it last heard
        // of: it hears of the latest typing before the command, not after.
        reportNow(false);
        send("COMMAND", { name: "REQUEST_IMAGE_PASTE", selection_revision: page.localRevision, href: null });
        return true;
      },
      compositionstart() {
        if (editable() && page.composition === null) {
          page.composition = randomUUID();
          send("COMPOSITION", { state: "START", composition_id: page.composition });
        }
        return false;
      },
      compositionend(_, event) {
        if (page.composition !== null) {
          const id = page.composition;
          page.composition = null;
          reportNow();
          send("COMPOSITION", { state: event.data ? "END" : "CANCEL", composition_id: id });
          runDeferred();
          scheduleFlush();
        }
        return false;
      },
    },
    handleClickOn(view, _pos, node, nodePos, event, direct) {
      if (!direct || !event.isTrusted || node.type !== schema.nodes.checkbox) return false;
      if (!(event.target instanceof Element) || !event.target.classList.contains("check-box")) return false;
      if (!editable()) return true;
      return toggleCheckAt(view.state, view.dispatch, nodePos);
    },
  },
});

// A check item's text sits in a wrapper beside its box. The engine can
// place typed text in the item itself, before the box, where the editor
// never reads it: the character would be shown but never saved. Such text
// goes in at the editor's own caret instead.
function typedOutsideText(view, event) {
  if (event.inputType !== "insertText" || event.isComposing || typeof event.data !== "string" || !event.data) return false;
  if (!editable() || view.composing || typeof event.getTargetRanges !== "function") return false;
  const [target] = event.getTargetRanges();
  if (!target || !outsideBlockText(target.startContainer)) return false;
  event.preventDefault();
  view.dispatch(view.state.tr.insertText(event.data).scrollIntoView());
  return true;
}

function outsideBlockText(node) {
  const element = node instanceof Element ? node : node.parentElement;
  const block = element && element.closest(".note-body > .block");
  const text = block && block.querySelector(":scope > .check-text");
  return Boolean(text) && !text.contains(node);
}

function blockInputRule(pattern, kind, attrs) {
  return new InputRule(pattern, (state, match, start, end) => {
    const $start = state.doc.resolve(start);
    if ($start.depth !== 1 || $start.parent.type === schema.nodes[kind]) return null;
    const node = $start.parent;
    const tr = state.tr.delete(start, end);
    tr.setNodeMarkup($start.before(1), schema.nodes[kind], {
      id: node.attrs.id, parentId: node.attrs.parentId, version: node.attrs.version, ...(attrs ? attrs(match) : {}),
    });
    return tr;
  });
}

const rules = inputRules({
  rules: [
    blockInputRule(/^(#{1,3})\s$/, "heading", (match) => ({ level: match[1].length })),
    blockInputRule(/^[-*・]\s$/, "bullet"),
    blockInputRule(/^1[.．]\s$/, "numbered"),
    blockInputRule(/^\[( |x)\]\s$/, "checkbox", (match) => ({ checked: match[1] === "x" })),
    blockInputRule(/^>\s$/, "quote"),
  ],
});

// WebKit ends a composition by deleting its text before it inserts the
// committed text. When that text was all its block held, the deletion
// takes the block's element out and leaves a bare line break in the note's
// body where it stood, which the editor would read as a new paragraph in
// the block's place (a new list item turned plain by the first word typed
// in it). The break is read as the block it stands for, emptied: the
// committed text then goes into that block, with its kind, attributes and
// place.
class NoteDOMParser extends DOMParser {
  parse(dom, options = {}) {
    const inner = options.ruleFromNode;
    return super.parse(dom, { ...options, ruleFromNode: (node) => removedBlockRule(node) || (inner ? inner(node) : null) });
  }
}

const noteDOMParser = new NoteDOMParser(schema, DOMParser.fromSchema(schema).rules);

function removedBlockRule(node) {
  const view = page.view;
  if (!view || node.nodeName !== "BR" || node.parentNode !== view.dom || node.pmViewDesc) return null;
  let pos;
  try {
    pos = view.posAtDOM(view.dom, Array.prototype.indexOf.call(view.dom.childNodes, node));
  } catch {
    return null;
  }
  const block = view.state.doc.resolve(pos).nodeAfter;
  if (!block || !block.isTextblock) return null;
  const shown = view.nodeDOM(pos);
  if (!shown || shown.isConnected) return null;
  return { node: block.type.name, attrs: block.attrs, getContent: () => Fragment.empty };
}

const hardBreak = (state, dispatch) => {
  if (dispatch) dispatch(state.tr.replaceSelectionWith(schema.nodes.hard_break.create()).scrollIntoView());
  return true;
};

// The list shortcuts go by the key pressed, not by the character it gives:
// with Shift, a digit key gives another character on many layouts (「(」 for
// Shift+8 on a Japanese keyboard), and the engine's key code for that
// character can name another digit (9 for 「(」), which the keymap would take.
const KIND_OF_DIGIT_KEY = { Digit7: setKind("NUMBERED"), Digit8: setKind("BULLET"), Digit9: setKind("CHECKBOX") };

const digitKeys = new Plugin({
  props: {
    handleKeyDown(view, event) {
      if (!event.ctrlKey || !event.shiftKey || event.altKey || event.metaKey) return false;
      const command = KIND_OF_DIGIT_KEY[event.code];
      return command ? command(view.state, view.dispatch, view) : false;
    },
  },
});

const keys = keymap({
  Enter: splitBlockWithFreshID,
  "Shift-Enter": hardBreak,
  Backspace: plainAtStart,
  Tab: (state, dispatch) => (indent(state, dispatch), true),
  "Shift-Tab": (state, dispatch) => (outdent(state, dispatch), true),
  "Alt-Shift-ArrowUp": moveBlock(-1),
  "Alt-Shift-ArrowDown": moveBlock(1),
  "Mod-b": toggleMark(schema.marks.bold),
  "Mod-i": toggleMark(schema.marks.italic),
  "Mod-u": toggleMark(schema.marks.underline),
  "Mod-Shift-x": toggleMark(schema.marks.strikethrough),
  "Mod-Alt-0": setKind("PARAGRAPH"),
  "Mod-Alt-1": setKind("HEADING", { level: 1 }),
  "Mod-Alt-2": setKind("HEADING", { level: 2 }),
  "Mod-Alt-3": setKind("HEADING", { level: 3 }),
  "Mod-Shift-7": setKind("NUMBERED"),
  "Mod-Shift-8": setKind("BULLET"),
  "Mod-Shift-9": setKind("CHECKBOX"),
  "Mod-Shift-b": setKind("QUOTE"),
  "Mod-Enter": toggleCheck,
});

function makeState(doc) {
  return EditorState.create({
    doc,
    plugins: [historyInputPlugin, rules, digitKeys, keys, keymap(baseKeymap), history(), normalisePlugin, layoutPlugin, nearbyPlugin, dropCursor(), gapCursor()],
  });
}

// ---- Local changes: revisions, touched blocks, reports and saves.

// The page's handling of the latest user change and of the latest edit it
// sent, as User Timing measures (one of each name): where an edit's way to
// native code is timed from, and how long the page's own part took. Taken
// after the work, so they add nothing to it.
const CHANGE_SPAN = "norvale-edit-change";
const FLUSH_SPAN = "norvale-edit-flush";

function measureSpan(name, start) {
  performance.clearMeasures(name);
  performance.measure(name, { start, end: performance.now() });
}

// The moments of the latest snapshot on its way into the editor, as User
// Timing marks (one of each name), for the same readers: its first and its
// last frame handled, its text read and parsed, its document built, its
// digest checked, the editor showing it, and the first frame painted after
// that.
const MOMENT = {
  begin: "norvale-snapshot-begin",
  end: "norvale-snapshot-end",
  parsed: "norvale-snapshot-parsed",
  built: "norvale-snapshot-built",
  read: "norvale-snapshot-read",
  shown: "norvale-snapshot-shown",
  painted: "norvale-snapshot-painted",
};

// The same for the latest rewrite transfer: its first and last frame
// handled, its payload read (digest checked, parsed), and, for a
// preparation, the proposal's own digest taken.
const REWRITE_MOMENT = {
  begin: "norvale-rewrite-begin",
  end: "norvale-rewrite-end",
  read: "norvale-rewrite-read",
  digested: "norvale-rewrite-digested",
};

function markMoment(name) {
  performance.clearMarks(name);
  performance.mark(name);
}

// Every block outside the changed stretch is the node it was, under the
// same id (ids are unique in both documents), so only the stretch is read.
function touchedBlocks(before, after) {
  const { start, beforeEnd, afterEnd } = changedStretch(before, after);
  const old = new Map();
  for (let i = start; i < beforeEnd; i++) old.set(before.child(i).attrs.id, before.child(i));
  for (let i = start; i < afterEnd; i++) {
    const node = after.child(i);
    if (old.get(node.attrs.id) !== node) page.touched.add(node.attrs.id);
    old.delete(node.attrs.id);
  }
  for (const id of old.keys()) page.touched.add(id);
}

function dispatchTransaction(tr) {
  const arrived = performance.now();
  const view = page.view;
  const before = view.state;
  const { state, transactions } = before.applyTransaction(tr);
  view.updateState(state);
  const docChanged = transactions.some((t) => t.docChanged);
  const fromNote = transactions.some((t) => t.getMeta(FROM_NOTE));
  if (docChanged && !fromNote) {
    page.localRevision += 1;
    touchedBlocks(before.doc, state.doc);
    scheduleFlush();
    measureSpan(CHANGE_SPAN, arrived);
  }
  if (docChanged || tr.selectionSet) scheduleReport();
}

function scheduleReport() {
  if (page.reportTimer !== null) return;
  page.reportTimer = setTimeout(() => {
    page.reportTimer = null;
    reportNow();
  }, REPORT_EVERY_MS);
}

function pointOf(doc, pos) {
  const $pos = doc.resolve(Math.max(0, Math.min(pos, doc.content.size)));
  const index = Math.min($pos.index(0), doc.childCount - 1);
  const node = doc.child(index);
  let start = 0;
  for (let i = 0; i < index; i++) start += doc.child(i).nodeSize;
  const offset = Math.max(0, Math.min(pos - start - 1, node.content.size));
  return { block_id: node.attrs.id, offset };
}

// Tells native code the current revision (through the selection) and the
// history's state, when either changed since the last report.
function reportNow(withHistory = true) {
  clearTimeout(page.reportTimer);
  page.reportTimer = null;
  if (!page.applied || page.stopped || !page.view) return;
  const { state } = page.view;
  send("SELECTION", {
    local_revision: page.localRevision,
    anchor: pointOf(state.doc, state.selection.anchor),
    focus: pointOf(state.doc, state.selection.head),
  });
  if (withHistory) reportHistory(null, false);
}

function reportHistory(requestID, always) {
  const state = page.view.state;
  const now = {
    revision: page.localRevision,
    canUndo: !page.readOnly && (undoDepth(state) > 0 || rewriteStepFor("UNDO") !== null),
    canRedo: !page.readOnly && (redoDepth(state) > 0 || rewriteStepFor("REDO") !== null),
  };
  const last = page.reported;
  if (!always && last.revision === now.revision && last.canUndo === now.canUndo && last.canRedo === now.canRedo) return;
  page.reported = now;
  send("HISTORY_STATE", { local_revision: now.revision, can_undo: now.canUndo, can_redo: now.canRedo, request_id: requestID });
}

function scheduleFlush() {
  clearTimeout(page.flushTimer);
  page.flushTimer = setTimeout(flush, IDLE_BEFORE_SAVE_MS);
}

const mayStartEdit = () => editable() && page.composition === null && !page.view.composing && page.inFlight === null &&
  !page.saveHold && page.recoveryHold === null && page.incoming === null && !page.deferred.length;

// Sends the user's changes as one edit, or says the draft is clean again.
function flush() {
  clearTimeout(page.flushTimer);
  page.flushTimer = null;
  if (!mayStartEdit()) return;
  const started = performance.now();
  const doc = page.view.state.doc;
  const operations = operationsSince(page.base, doc);
  if (!operations.length) {
    if (page.cleanReported !== page.localRevision) {
      reportNow();
      page.cleanReported = page.localRevision;
      send("DRAFT_CLEAN", { local_revision: page.localRevision, base_revision: page.base.revision, base_order_version: page.base.orderVersion });
    }
    return;
  }
  const editID = randomUUID();
  const complete = operations.length <= MAX_OPERATIONS;
  const text = JSON.stringify({
    edit_id: editID,
    local_revision: page.localRevision,
    request: {
      base_revision: page.base.revision,
      base_order_version: page.base.orderVersion,
      block_operations: operations.slice(0, MAX_OPERATIONS),
    },
  });
  reportNow();
  if (page.bridge.sendTransfer("EDIT", {}, text) === null) return;
  page.inFlight = sentEdit(editID, page.localRevision, doc, complete);
  page.cleanReported = -1;
  measureSpan(FLUSH_SPAN, started);
}

// An edit on its way: the document it was made from, and (when the edit
// carried every operation) that document's blocks, read when first needed.
function sentEdit(editID, localRevision, doc, complete) {
  let blocks = null;
  return {
    editID, localRevision, doc: complete ? doc : null, saved: false,
    get blocks() {
      return complete ? (blocks ??= blocksOf(doc)) : null;
    },
  };
}

// ---- Snapshots from native code.

function sameContent(a, b) {
  if (!a || !b || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (!sameBlock(a[i], b[i])) return false;
  return true;
}

function baseOf(note, doc) {
  const blocks = [];
  doc.forEach((node) => blocks.push(blockOf(node)));
  // A note without blocks shows one empty paragraph that is not stored.
  return { revision: note.revision, orderVersion: note.order_version, blocks: note.blocks.length ? blocks : [], doc: null };
}

// The same, with the blocks read when first needed: the first document is
// answered before its blocks are written out for comparison.
function lazyBaseOf(note, doc) {
  let blocks = null;
  const base = { revision: note.revision, orderVersion: note.order_version, doc };
  Object.defineProperty(base, "blocks", { get: () => (blocks ??= baseOf(note, doc).blocks) });
  return base;
}

function acknowledge(type, snapshot, note, extra = {}) {
  send(type, {
    transfer_id: snapshot.id,
    revision: note ? note.revision : page.base ? page.base.revision : 0,
    order_version: note ? note.order_version : page.base ? page.base.orderVersion : 0,
    ...extra,
  });
}

function reject(snapshot, note) {
  // Native code refuses a frame naming a transfer that cannot be its own.
  if (!isUUID(snapshot.id)) return;
  if (snapshot.reason === "COMMIT" && isUUID(snapshot.editID) && snapshot.submitted !== null)
    acknowledge("SNAPSHOT_REJECTED", snapshot, note, {
      edit_id: snapshot.editID, submitted_local_revision: snapshot.submitted, code: "NOTE_SAVE_RECONCILIATION_FAILED",
    });
  else acknowledge("SNAPSHOT_REJECTED", snapshot, note, { code: "NOTE_REMOTE_RECONCILIATION_FAILED" });
}

// Replaces the shown blocks with the note's, keeping the history mapped
// through the change instead of recording it as the user's step.
function showNote(doc) {
  const { state } = page.view;
  const tr = state.tr.replaceWith(0, state.doc.content.size, doc.content);
  tr.setMeta(FROM_NOTE, true).setMeta("addToHistory", false);
  const end = Math.min(state.selection.head, tr.doc.content.size);
  try {
    tr.setSelection(TextSelection.near(tr.doc.resolve(end)));
  } catch {
    // the default mapped selection stays
  }
  page.view.dispatch(tr);
}

// Replaces single blocks in place (same ids, same order).
function replaceBlocks(doc, changed) {
  const { state } = page.view;
  const tr = state.tr;
  const positions = new Map();
  state.doc.forEach((node, offset) => positions.set(node.attrs.id, { node, offset }));
  doc.forEach((node) => {
    if (!changed.has(node.attrs.id)) return;
    const at = positions.get(node.attrs.id);
    const from = tr.mapping.map(at.offset);
    tr.replaceWith(from, from + at.node.nodeSize, node);
  });
  tr.setMeta(FROM_NOTE, true).setMeta("addToHistory", false);
  page.view.dispatch(tr);
}

function afterApplied() {
  page.reported = { revision: -1, canUndo: null, canRedo: null };
  reportHistory(null, true);
  scheduleFlush();
}

function applyInitial(snapshot, note, doc) {
  const state = makeState(doc);
  page.applied = true;
  if (!page.view) {
    // The editor's elements are made off the page and put in at once: each
    // block added to a shown page would make the engine note a change to
    // its layout, a thousand times over.
    const mount = document.createElement("div");
    page.view = new EditorView({ mount }, {
      state,
      editable,
      dispatchTransaction,
      nodeViews: imageNodeViews,
      domParser: noteDOMParser,
      attributes: { class: "note-body", spellcheck: "false", "aria-multiline": "true", role: "textbox" },
    });
    root().appendChild(mount);
  } else {
    page.view.updateState(state);
  }
  markMoment(MOMENT.shown);
  requestAnimationFrame(() => setTimeout(() => markMoment(MOMENT.painted), 0));
  page.base = lazyBaseOf(note, doc);
  page.noteBlocks = note.blocks;
  page.touched.clear();
  page.cleanReported = page.localRevision;
  acknowledge("SNAPSHOT_APPLIED", snapshot, note);
  document.documentElement.dataset.state = page.readOnly ? "readonly" : "editing";
  afterApplied();
  // The stored blocks are written out for comparison before the first
  // keystroke needs them, but after the note's first frame is painted: a
  // timer set now would run before it.
  requestAnimationFrame(() => setTimeout(() => page.base && page.base.blocks, 0));
}

// The ids of the blocks `stored` changed from `sent`, when each of them is
// still in `current` exactly as it was sent (the user has not touched it
// since) and the stored version kept the sent blocks in their order; null
// otherwise.
function changedElsewhere(sent, stored, current) {
  if (sent.length !== stored.length) return null;
  const now = new Map(current.map((entry) => [entry.id, entry]));
  const changed = new Set();
  for (let i = 0; i < sent.length; i++) {
    if (sent[i].id !== stored[i].id) return null;
    if (sameBlock(sent[i], stored[i])) continue;
    const shown = now.get(sent[i].id);
    if (!shown || !sameBlock(shown, sent[i])) return null;
    changed.add(sent[i].id);
  }
  return changed;
}

function applyCommit(snapshot, note, doc) {
  const record = page.inFlight && page.inFlight.editID === snapshot.editID ? page.inFlight : page.heldEdits.get(snapshot.editID);
  const incoming = baseOf(note, doc);
  if (!record) {
    reject(snapshot, note);
    return;
  }
  if (record.blocks !== null && !sameContent(record.blocks, incoming.blocks)) {
    // The service stored something other than what was sent (another device
    // changed the note meanwhile). Nothing typed since: show it as stored.
    // Typed since: take its changes where they fall in blocks the user has
    // not touched since the edit went, and keep what was typed on top of
    // the stored version; anything else keeps the draft and says so.
    const current = blocksOf(page.view.state.doc);
    if (sameContent(current, record.blocks)) {
      showNote(doc);
      incoming.doc = page.view.state.doc;
    } else {
      const elsewhere = changedElsewhere(record.blocks, incoming.blocks, current);
      if (elsewhere === null) {
        reject(snapshot, note);
        return;
      }
      replaceBlocks(doc, elsewhere);
      // The page now holds the stored version plus what was typed since.
      incoming.doc = null;
    }
  } else {
    // Stored as sent: the document the edit was made from holds it.
    incoming.doc = record.doc;
  }
  page.base = incoming;
  page.noteBlocks = note.blocks;
  if (page.inFlight === record) page.inFlight = null;
  page.heldEdits.delete(snapshot.editID);
  page.saveHold = false;
  acknowledge("SNAPSHOT_APPLIED", snapshot, note);
  afterApplied();
}

function applyRemote(snapshot, note, doc) {
  const dirty = page.inFlight !== null || page.composition !== null || operationsSince(page.base, page.view.state.doc).length > 0;
  if (dirty) {
    reportNow();
    acknowledge("SNAPSHOT_PRESENTED", snapshot, note, { disposition: "CONFLICT" });
    return;
  }
  const incoming = baseOf(note, doc);
  const state = page.view.state;
  if (undoDepth(state) === 0 && redoDepth(state) === 0) {
    showNote(doc);
  } else {
    // Only edits to blocks that keep their place can be taken without
    // ending the history; edits to blocks the history changed cannot.
    const current = blocksOf(page.view.state.doc);
    const sameOrder = incoming.blocks.length === current.length &&
      incoming.blocks.every((entry, i) => entry.id === current[i].id);
    if (!sameOrder) {
      acknowledge("SNAPSHOT_PRESENTED", snapshot, note, { disposition: "HISTORY_UNSUPPORTED" });
      return;
    }
    const changed = new Set(incoming.blocks.filter((entry, i) => !sameBlock(entry, current[i])).map((entry) => entry.id));
    if ([...changed].some((id) => page.touched.has(id))) {
      acknowledge("SNAPSHOT_PRESENTED", snapshot, note, { disposition: "HISTORY_CONFLICT" });
      return;
    }
    if (changed.size) replaceBlocks(doc, changed);
  }
  // What is shown now is the note's content, block for block.
  incoming.doc = page.view.state.doc;
  page.base = incoming;
  page.noteBlocks = note.blocks;
  acknowledge("SNAPSHOT_APPLIED", snapshot, note);
  afterApplied();
}

// The note and its editor document from a snapshot's text; doc is null when
// the text is not a note of the block model.
function readNote(text) {
  let note = null;
  try {
    const parsed = JSON.parse(text);
    markMoment(MOMENT.parsed);
    if (hasExactly(parsed, ["note"])) note = parsed.note;
    const doc = noteToDoc(note);
    markMoment(MOMENT.built);
    return { note, doc };
  } catch (error) {
    if (!(error instanceof SyntaxError) && !(error instanceof NoteFormatError)) throw error;
    return { note, doc: null };
  }
}

async function finishSnapshot(snapshot, payload) {
  const read = await snapshot.finish(payload, readNote);
  markMoment(MOMENT.read);
  const note = read ? read.note : null;
  const doc = read ? read.doc : null;
  const known = note && Number.isSafeInteger(note.revision) && Number.isSafeInteger(note.order_version) ? note : null;
  if (!doc) {
    reject(snapshot, known);
    return;
  }
  if (snapshot.reason === "INITIAL" && !page.applied) applyInitial(snapshot, note, doc);
  else if (!page.applied) reject(snapshot, known);
  else if (snapshot.reason === "CONFLICT") {
    reportNow();
    acknowledge("SNAPSHOT_PRESENTED", snapshot, note, { disposition: "CONFLICT" });
  } else if (snapshot.reason === "COMMIT") applyCommit(snapshot, note, doc);
  else applyRemote(snapshot, note, doc);
}

// A snapshot whose start frame broke the rules: nothing of it is read, and
// its end is answered with a rejection (native code waits for an answer).
function refusedStart(payload) {
  const submitted = payload.submitted_local_revision;
  return {
    refused: true,
    id: payload.transfer_id,
    reason: payload.reason,
    editID: isUUID(payload.edit_id) ? payload.edit_id : null,
    submitted: Number.isSafeInteger(submitted) && submitted >= 0 ? submitted : null,
  };
}

// Frames from native code were lost. The snapshot on its way cannot arrive
// whole: it is rejected (the one this frame belongs to, when none was on its
// way), and the page stops rather than act on a partial exchange.
function channelBroken(frame) {
  const incoming = page.incoming;
  page.incoming = null;
  let named = incoming && isUUID(incoming.id) ? incoming : null;
  if (!named && typeof frame.type === "string" && frame.type.startsWith("SNAPSHOT_"))
    named = frame.type === "SNAPSHOT_BEGIN" ? refusedStart(frame.payload) : { id: frame.payload.transfer_id, reason: null };
  if (named) reject(named, null);
  stop();
}

// A snapshot that arrives while the user composes text waits for the end of
// the composition; nothing replaces the text under an input method.
function runDeferred() {
  while (page.deferred.length && page.composition === null && !page.stopped) {
    const [snapshot, payload] = page.deferred.shift();
    page.bridge.inbound = page.bridge.inbound.then(() => finishSnapshot(snapshot, payload)).catch(() => {});
  }
}

// ---- Frames from native code.

function historyAction(payload) {
  const action = payload.action === "UNDO" ? undo : payload.action === "REDO" ? redo : null;
  const requestID = typeof payload.request_id === "string" ? payload.request_id : null;
  const rewrite = rewriteStepFor(payload.action);
  if (action && editable() && page.composition === null && !page.view.composing &&
      payload.expected_local_revision === page.localRevision) {
    // The step on top of the history is an applied rewrite: it is undone
    // (or redone) through the service that saved it.
    if (rewrite) {
      undoRewrite({
        operation_id: randomUUID(), session_id: page.binding.session_id,
        document_handle: page.binding.document_handle, nonce: page.binding.nonce, ...rewrite,
        revision: page.base.revision, order_version: page.base.orderVersion, local_revision: page.localRevision,
      });
    }
    else action(page.view.state, page.view.dispatch);
  }
  reportNow(false);
  reportHistory(requestID, true);
}

function saveResult(payload) {
  const id = payload.edit_id;
  if (payload.status === "SAVED") {
    if (page.inFlight && page.inFlight.editID === id) page.inFlight.saved = true;
    return;
  }
  if (page.inFlight && page.inFlight.editID === id) {
    // Native code keeps the unconfirmed save and recovers it; no new edit
    // goes out until that recovery hands the page a document or releases it.
    page.heldEdits.set(id, page.inFlight);
    page.inFlight = null;
    page.saveHold = true;
  }
}

async function onFrame(frame) {
  const { type, payload } = frame;
  switch (type) {
    case "ACK":
      page.bridge.acknowledge(payload);
      return;
    case "ERROR":
      if (payload.reset_required === true) stop();
      return;
    case "REVOKE":
      stop();
      return;
    case "SNAPSHOT_BEGIN":
      markMoment(MOMENT.begin);
      page.incoming = IncomingSnapshot.begin(payload) ?? refusedStart(payload);
      return;
    case "SNAPSHOT_CHUNK":
      if (page.incoming && page.incoming.append) page.incoming.append(payload);
      return;
    case "SNAPSHOT_END": {
      markMoment(MOMENT.end);
      const snapshot = page.incoming;
      page.incoming = null;
      if (snapshot && snapshot.refused) {
        reject(snapshot, null);
        return;
      }
      if (!snapshot || !snapshot.finish) return;
      if (page.composition !== null || (page.view && page.view.composing)) {
        page.deferred.push([snapshot, payload]);
        return;
      }
      await finishSnapshot(snapshot, payload);
      return;
    }
    case "REWRITE_TRANSFER_BEGIN":
      markMoment(REWRITE_MOMENT.begin);
      // A transfer cut short by a newer one ends with the older unanswered.
      page.rewriteIncoming = IncomingRewrite.begin(payload);
      return;
    case "REWRITE_TRANSFER_CHUNK":
      if (page.rewriteIncoming) page.rewriteIncoming.append(payload);
      return;
    case "REWRITE_TRANSFER_END": {
      markMoment(REWRITE_MOMENT.end);
      const incoming = page.rewriteIncoming;
      page.rewriteIncoming = null;
      if (!incoming || !incoming.names(payload)) return;
      const read = await incoming.finish(payload);
      markMoment(REWRITE_MOMENT.read);
      await rewriteTransferEnded(incoming, read);
      return;
    }
    case "SAVE_RESULT":
      saveResult(payload);
      return;
    case "HISTORY_ACTION":
      if (page.applied) historyAction(payload);
      return;
    case "COMMAND_RESULT":
      if (payload.name === "REQUEST_IMAGE_PASTE" || payload.name === "REQUEST_IMAGE_IMPORT") imageResult(payload);
      return;
    case "NOTE_IMAGE_RESULT":
      imageResultReceived(payload);
      return;
    case "NOTE_IMAGE_REVOKED":
      imageRevoked(payload);
      return;
    default:
      // Command results and the frames of features not drawn here.
      return;
  }
}

// ---- New images.

const IMAGE_TYPES = ["image/png", "image/jpeg"];

// A paste that offers an image, or nothing the page can read: the engine
// does not always show an image on the clipboard to the page, and native
// code answers a paste without one itself.
function pastedImage(event) {
  const data = event.clipboardData;
  if (!data) return false;
  const types = Array.from(data.types || []);
  if (Array.from(data.items || []).some((item) => IMAGE_TYPES.includes(item.type))) return true;
  if (types.some((type) => IMAGE_TYPES.includes(type) || type === "Files")) return true;
  return !types.some((type) => type.startsWith("text/"));
}

// A staged image goes in as a block of its own after the block holding the
// selection; the next save carries it.
function imageResult(payload) {
  const attachment = payload.attachment;
  if (payload.status !== "SUCCESS" || !isObject(attachment) || !isUUID(attachment.id)) return;
  if (!editable() || !page.view) return;
  const { state } = page.view;
  const $to = state.selection.$to;
  const at = $to.depth > 0 ? $to.after(1) : $to.pos;
  page.view.dispatch(state.tr.insert(at, schema.nodes.image.create({ attachment: attachment.id })).scrollIntoView());
}

// ---- An earlier image's placement given back by native code.

// The placement on its way in, or null.
let placementIncoming = null;

// Whether the placement can go in now, and how: "placed" when the note
// already holds its images (its save reached the service), the document
// with them otherwise; null when it cannot.
function placementTarget(body) {
  if (!mayStartEdit() || page.heldEdits.size || operationsSince(page.base, page.view.state.doc).length) return null;
  const images = insertedImages(body);
  if (!images.length) return null;
  const shown = new Set();
  page.view.state.doc.forEach((node) => shown.add(node.attrs.id));
  // Already placed: sent again only while the note stands where that save
  // left it, so that its reply (the service answers a repeat with the reply
  // it kept) is the note shown and takes nothing typed since.
  if (images.every((id) => shown.has(id))) return page.base.revision === body.base_revision + 1 ? "placed" : null;
  if (body.base_revision !== page.base.revision || body.base_order_version !== page.base.orderVersion) return null;
  const blocks = applyOperations(page.base.blocks, body.block_operations);
  if (!blocks) return null;
  try {
    return noteToDoc({ revision: page.base.revision, order_version: page.base.orderVersion, blocks });
  } catch (error) {
    if (error instanceof NoteFormatError) return null;
    throw error;
  }
}

// Sends the placement as the very edit it was: same edit id, same request,
// so the service sees the save it may already hold once more.
function applyPlacement(placement, binding) {
  if (page.binding !== binding) return;
  const target = placementTarget(placement.body);
  if (target === null) return;
  if (target !== "placed") {
    const { state } = page.view;
    page.view.dispatch(state.tr.replaceWith(0, state.doc.content.size, target.content).setMeta("addToHistory", false));
  }
  clearTimeout(page.flushTimer);
  page.flushTimer = null;
  const text = JSON.stringify({ edit_id: placement.editID, local_revision: page.localRevision, request: placement.body });
  reportNow();
  if (page.bridge.sendTransfer("EDIT", {}, text) === null) return;
  page.inFlight = sentEdit(placement.editID, page.localRevision, page.view.state.doc, true);
  page.cleanReported = -1;
}

function placementRestore(request) {
  if (!isObject(request) || !sameIdentity(request) || !page.view || !editable()) {
    placementIncoming = null;
    return false;
  }
  switch (request.stage) {
    case "BEGIN":
      placementIncoming = IncomingPlacement.begin(request);
      return placementIncoming !== null;
    case "CHUNK":
      if (placementIncoming !== null && placementIncoming.append(request)) return true;
      placementIncoming = null;
      return false;
    case "END": {
      const incoming = placementIncoming;
      placementIncoming = null;
      const placement = incoming !== null ? incoming.finish(request) : null;
      if (placement === null || placementTarget(placement.body) === null) return false;
      // Applied once native code has its answer: a change made before it
      // would read to native code as the document moving under the restore.
      const binding = page.binding;
      setTimeout(() => applyPlacement(placement, binding), 0);
      return true;
    }
    default:
      placementIncoming = null;
      return false;
  }
}

// ---- Page functions native code calls.

function sameIdentity(request) {
  return page.binding !== null && IDENTITY.every((key) => request[key] === page.binding[key]);
}

function atBase(request) {
  return page.base !== null && request.revision === page.base.revision && request.order_version === page.base.orderVersion;
}

function dirty() {
  return operationsSince(page.base, page.view.state.doc).length > 0;
}

function summaryInput(request) {
  const keys = ["operation", ...IDENTITY, "mode", "local_revision"];
  if (!hasExactly(request, keys) || !page.applied || !page.view) return null;
  let state = "READY";
  if (!sameIdentity(request) || page.stopped) state = "STALE";
  else if (page.readOnly) state = "BLOCKED";
  else if (page.composition !== null || page.view.composing) state = "COMPOSING";
  else if (page.saveHold || page.recoveryHold !== null) state = "BLOCKED";
  else if (page.inFlight !== null || page.incoming !== null || page.deferred.length || dirty()) {
    state = "WAIT";
    if (request.mode === "PREPARE") flush();
  }
  if (state === "READY" && request.mode === "PREPARE") reportNow();
  return {
    state,
    local_revision: page.localRevision,
    revision: page.base.revision,
    order_version: page.base.orderVersion,
    meaningful_text: meaningful(page.view.state.doc),
  };
}

function settled() {
  return page.applied && !page.stopped && page.composition === null && !page.view.composing && page.inFlight === null &&
    page.incoming === null && !dirty();
}

function knownEdit(editID, submitted) {
  const record = page.inFlight && page.inFlight.editID === editID ? page.inFlight : page.heldEdits.get(editID);
  return Boolean(record) && record.localRevision === submitted;
}

const HOLD_IDENTITY = ["hold_id", "operation", "purpose", ...IDENTITY];

function recoveryPreflight(request) {
  const keys = ["operation", ...IDENTITY, "edit_id", "submitted_local_revision", "local_revision", "revision", "order_version", "note"];
  return hasExactly(request, keys) && sameIdentity(request) && page.applied && !page.stopped && !page.readOnly &&
    page.composition === null && request.local_revision === page.localRevision && atBase(request) &&
    knownEdit(request.edit_id, request.submitted_local_revision) && isObject(request.note);
}

function recoveryHold(request) {
  const delivery = ["hold_id", "operation", "purpose", ...IDENTITY, "edit_id", "submitted_local_revision", "local_revision",
    "revision", "order_version", "transfer_id", "server_revision", "server_order_version"];
  const latest = ["hold_id", "operation", "purpose", ...IDENTITY, "local_revision", "revision", "order_version", "pending_edit"];
  const shaped = (request.purpose === "DELIVERY" && hasExactly(request, delivery)) ||
    (request.purpose === "LATEST" && hasExactly(request, latest));
  if (!shaped || typeof request.hold_id !== "string" || !sameIdentity(request) || page.stopped || page.readOnly) return false;
  if (page.composition !== null || request.local_revision !== page.localRevision || !atBase(request)) return false;
  page.recoveryHold = { request };
  clearTimeout(page.flushTimer);
  return true;
}

function holdReply(identity, extra) {
  const reply = {};
  for (const key of HOLD_IDENTITY) reply[key] = identity[key];
  return { ...reply, ...extra, local_revision: page.localRevision, composing: page.composition !== null, ordinary_blocked: false };
}

function sameHold(request, hold) {
  return HOLD_IDENTITY.every((key) => request[key] === hold[key]);
}

function recoveryStatus(request) {
  if (!hasExactly(request, HOLD_IDENTITY) || !sameIdentity(request)) return null;
  if (page.recoveryHold && sameHold(request, page.recoveryHold.request))
    return holdReply(request, { state: "HELD", receipt: null });
  const receipt = page.released.get(request.hold_id);
  if (receipt && sameHold(request, receipt)) return holdReply(request, { state: "RELEASED", receipt });
  return null;
}

function recoveryRelease(request) {
  const keys = [...HOLD_IDENTITY, "edit_id", "submitted_local_revision", "transfer_id", "server_revision", "server_order_version", "outcome"];
  if (!hasExactly(request, keys) || !sameIdentity(request) || !["APPLIED", "REJECTED", "LATEST_FAILED"].includes(request.outcome))
    return null;
  if (!page.recoveryHold || !sameHold(request, page.recoveryHold.request)) return null;
  const receipt = { ...request, state: "RELEASED", released_local_revision: page.localRevision };
  page.released.set(request.hold_id, receipt);
  page.recoveryHold = null;
  page.saveHold = false;
  page.heldEdits.delete(request.edit_id);
  scheduleFlush();
  return { state: "RELEASED", receipt, local_revision: page.localRevision, composing: page.composition !== null, ordinary_blocked: false };
}

function historyComparisonPreflight(request) {
  const keys = ["operation", ...IDENTITY, "transfer_id", "local_revision", "revision", "order_version"];
  return hasExactly(request, keys) && sameIdentity(request) && request.local_revision === page.localRevision &&
    atBase(request) && settled();
}

// A summary operation takes the document only while it is exactly what was
// stored and nobody is typing; the modality hook then makes the page inert.
function acquireSummary(request, value) {
  const keys = ["operation", ...IDENTITY, "revision", "order_version", "local_revision"];
  if (!hasExactly(request, keys) || !sameIdentity(request) || page.readOnly) return false;
  if (request.local_revision !== page.localRevision || !atBase(request) || !settled()) return false;
  return typeof window.norvaleDocumentModality === "function" && window.norvaleDocumentModality(value) === true;
}

function bootstrap(binding, revealSummary) {
  const keys = [...IDENTITY, "readonly", "kind"];
  if (page.binding !== null || !hasExactly(binding, keys) || typeof binding.readonly !== "boolean") return false;
  if (!IDENTITY.every((key) => typeof binding[key] === "string") || typeof binding.kind !== "string") return false;
  page.binding = { ...binding };
  page.readOnly = binding.readonly;
  page.revealSummary = revealSummary === true;
  page.bridge = new Bridge(page.binding, onFrame, channelBroken);
  installImages({
    send,
    reportNow: () => reportNow(false),
    base: () => page.base,
    localRevision: () => page.localRevision,
    // Copies and downloads are offered for a writable written note only.
    writable: () => !page.readOnly && page.binding !== null && page.binding.kind === "RAW",
  });
  document.documentElement.dataset.state = "loading";
  return page.bridge.send("READY", { editor_build: EDITOR_BUILD, supported_version: 1 });
}

// Links never navigate the page; a deliberate click asks native code to
// open one (Ctrl-click while editing, a plain click when read-only).
function onLinkClick(event) {
  const target = event.target instanceof Element ? event.target.closest("a[href]") : null;
  if (!target) return;
  event.preventDefault();
  if (!event.isTrusted || !page.applied || page.stopped) return;
  if (!page.readOnly && !(event.ctrlKey || event.metaKey)) return;
  const href = target.getAttribute("href");
  if (typeof href !== "string" || href.length > MAX_HREF) return;
  send("COMMAND", { name: "OPEN_EXTERNAL_LINK", selection_revision: page.localRevision, href });
}

// One pass of the reveal's shimmer.
const SUMMARY_REVEAL_MS = 1600;
let summaryWritingTimer = 0;

// ---- Note rewrites: the review, the input hold, publication and undo.

const REWRITE_IDENTITY = [...IDENTITY, "local_revision", "selection_revision", "operation_id", "candidate_id", "candidate_version"];

function ownIdentity(identity) {
  return hasExactly(identity, REWRITE_IDENTITY) && sameIdentity(identity);
}

// Holds (or, with null, gives back) the user's input. The hold is
// `page.rewrite`, which every input handler reads at once; the view's look
// (not editable, the body dimmed) follows it, with `viewLater` only after
// the caller answered native code: in a long note it restyles the whole
// body, which the answer need not wait for, and no input is taken between
// the two (they run in one task).
function holdInput(hold, viewLater = false) {
  page.rewrite = hold;
  clearTimeout(page.flushTimer);
  if (!viewLater) showHold();
  if (hold) return;
  // What the history offers changed with the hold.
  if (page.applied && page.view) reportHistory(null, true);
  scheduleFlush();
}

function showHold() {
  document.documentElement.dataset.rewriteHold = page.rewrite ? "true" : "false";
  if (page.view) page.view.setProps({ editable });
}

function rewriteTarget(request) {
  if (!hasExactly(request, ["session", "operation_id"]) || !page.binding || request.session !== page.binding.session_id ||
      !page.applied || page.stopped || !page.view)
    return { refused: "BLOCKED" };
  if (page.composition !== null || page.view.composing) return { refused: "COMPOSING" };
  if (page.readOnly || page.rewrite !== null || page.saveHold || page.recoveryHold !== null) return { refused: "BLOCKED" };
  if (page.inFlight !== null || page.incoming !== null || dirty()) {
    flush();
    return { refused: "BLOCKED" };
  }
  const { selection, doc } = page.view.state;
  const target = selection.empty
    ? { mode: "WHOLE_NOTE" }
    : { mode: "RANGE", anchor: pointOf(doc, selection.anchor), focus: pointOf(doc, selection.head) };
  return {
    session_id: page.binding.session_id,
    document_handle: page.binding.document_handle,
    nonce: page.binding.nonce,
    local_revision: page.localRevision,
    selection_revision: page.localRevision,
    revision: page.base.revision,
    order_version: page.base.orderVersion,
    target,
  };
}

function rewriteStatus(request) {
  const hold = page.rewrite;
  return {
    state: hold ? hold.state : "ABSENT",
    operation_id: hold ? hold.operation : null,
    prepared_token: hold ? hold.token : null,
    local_revision: page.localRevision,
    composing: page.composition !== null || Boolean(page.view && page.view.composing),
    ordinary_blocked: page.saveHold || page.recoveryHold !== null,
  };
}

// A rewrite payload arrived whole (or not: `payload` null). The page
// answers every transfer with a receipt naming it.
async function rewriteTransferEnded(incoming, payload) {
  const receipt = { operation_id: incoming.operation, transfer_id: incoming.transfer, candidate_id: incoming.candidate, candidate_version: incoming.version };
  const answer = incoming.stage === "PREPARE"
    ? payload && (await prepareRewrite(incoming, payload))
    : payload && publishRewrite(incoming, payload);
  if (answer) {
    send("REWRITE_RECEIPT", { ...receipt, ...answer });
    if (incoming.stage === "PREPARE") showHold();
    return;
  }
  const committed = incoming.stage === "COMMITTED";
  send("REWRITE_RECEIPT", {
    ...receipt,
    disposition: "REJECTED",
    stage: incoming.stage,
    publication: "UNPUBLISHED",
    code: committed ? "NOTE_REWRITE_PUBLICATION_UNCONFIRMED" : "NOTE_REWRITE_PREPARATION_FAILED",
  });
}

// Holds the input for a proposal made from the note as shown now; the
// receipt's digest tells native code which proposal the page holds.
async function prepareRewrite(incoming, payload) {
  const keys = ["identity", "expected_note_revision", "expected_order_version", "target", "proposed_note"];
  if (!hasExactly(payload, keys) || !ownIdentity(payload.identity) || !isObject(payload.proposed_note)) return null;
  const identity = payload.identity;
  if (identity.operation_id !== incoming.operation || identity.candidate_id !== incoming.candidate ||
      identity.candidate_version !== incoming.version)
    return null;
  if (page.stopped || page.readOnly || page.rewrite !== null || !page.view || !settled()) return null;
  if (identity.local_revision !== page.localRevision || payload.expected_note_revision !== page.base.revision ||
      payload.expected_order_version !== page.base.orderVersion)
    return null;
  let prospective;
  try {
    prospective = await sha256Hex(utf8(canonicalJSON(payload.proposed_note)));
  } catch {
    return null;
  }
  markMoment(REWRITE_MOMENT.digested);
  // The user may have typed while the digest was taken.
  if (page.rewrite !== null || !settled() || identity.local_revision !== page.localRevision) return null;
  closeReview();
  const token = randomUUID();
  holdInput({ operation: identity.operation_id, identity, token, state: "PREPARED" }, true);
  return { disposition: "PREPARED", prepared_token: token, local_revision: page.localRevision, prospective_sha256: prospective };
}

// Shows exactly the saved note as one step of the history; the page
// remembers what the rewrite changed so that it can be undone and redone.
function publishRewrite(incoming, payload) {
  const hold = page.rewrite;
  const history = payload.type === "HISTORY";
  const keys = history
    ? ["type", "identity", "prepared_token", "apply_request_sha256", "note", "history"]
    : ["identity", "prepared_token", "apply_request_sha256", "note"];
  if (!hasExactly(payload, keys) || !hold || payload.prepared_token !== hold.token || !ownIdentity(payload.identity) ||
      payload.identity.operation_id !== hold.operation || payload.identity.operation_id !== incoming.operation ||
      payload.identity.candidate_id !== incoming.candidate || typeof payload.apply_request_sha256 !== "string" ||
      !isObject(payload.note) || (history && !isObject(payload.history)))
    return null;
  const note = payload.note;
  const count = (value) => Number.isSafeInteger(value) && value >= 0;
  if (!count(note.revision) || !count(note.order_version)) return null;
  let doc;
  try {
    doc = noteToDoc(note);
  } catch (error) {
    if (error instanceof NoteFormatError) return null;
    throw error;
  }
  const previous = page.noteBlocks;
  showNote(doc);
  const shown = baseOf(note, doc);
  shown.doc = page.view.state.doc;
  page.base = shown;
  page.noteBlocks = note.blocks;
  const id = incoming.candidate;
  if (!history) {
    page.rewriteSteps.set(id, { version: incoming.version, before: previous, after: note.blocks, historyVersion: 1, applied: true });
  } else if (page.rewriteSteps.has(id)) {
    const step = page.rewriteSteps.get(id);
    step.historyVersion = payload.history.history_version;
    step.applied = payload.history.direction === "REDO";
  }
  hold.state = "APPLIED";
  // Until the user changes the note again, this rewrite is the step an
  // undo (or, once undone, a redo) takes.
  page.rewriteTop = { candidate_id: id, candidate_version: incoming.version, depth: undoDepth(page.view.state) };
  afterApplied();
  return {
    disposition: "APPLIED", prepared_token: hold.token, local_revision: page.localRevision,
    revision: note.revision, order_version: note.order_version,
  };
}

// Gives back the input held for the rewrite named by its identity and
// token; an open composition or the page's own save-failure hold keeps it.
function rewriteRelease(request) {
  if (!hasExactly(request, ["identity", "prepared_token", "reason"]) || !ownIdentity(request.identity)) return null;
  const hold = page.rewrite;
  if (hold !== null && (hold.operation !== request.identity.operation_id || hold.token !== request.prepared_token)) return null;
  const composing = page.composition !== null || Boolean(page.view && page.view.composing);
  const blocked = page.saveHold || page.recoveryHold !== null;
  if (!composing && !blocked) holdInput(null);
  return {
    released: !composing && !blocked,
    operation_id: request.identity.operation_id,
    prepared_token: request.prepared_token,
    local_revision: page.localRevision,
    composing,
    ordinary_blocked: blocked,
  };
}

// Undoes (or redoes) an applied rewrite: the page holds its input and asks
// native code to save the restored blocks.
function undoRewrite(request) {
  if (!hasExactly(request, ["operation_id", "session_id", "document_handle", "nonce", "candidate_id",
                            "candidate_version", "revision", "order_version", "local_revision"]) ||
      !page.binding || request.session_id !== page.binding.session_id ||
      request.document_handle !== page.binding.document_handle || request.nonce !== page.binding.nonce)
    return false;
  // An undo asked for another state of the note than the one shown undoes nothing.
  if (request.local_revision !== page.localRevision || request.revision !== page.base.revision ||
      request.order_version !== page.base.orderVersion)
    return false;
  const step = page.rewriteSteps.get(request.candidate_id);
  if (!step || step.version !== request.candidate_version || page.rewrite !== null || !settled() || page.readOnly) return false;
  const undoing = step.applied;
  const from = undoing ? step.after : step.before;
  const to = undoing ? step.before : step.after;
  const before = new Map(step.before.map((entry) => [entry.block.id, canonicalBlock(entry.block)]));
  const pairs = step.after
    .filter((entry) => before.has(entry.block.id) && before.get(entry.block.id) !== canonicalBlock(entry.block))
    .map((entry) => ({ source_block_id: entry.block.id, restored_block_id: entry.block.id }));
  const token = randomUUID();
  const identity = {
    session_id: page.binding.session_id, document_handle: page.binding.document_handle, nonce: page.binding.nonce,
    local_revision: page.localRevision, selection_revision: page.localRevision, operation_id: request.operation_id,
    candidate_id: request.candidate_id, candidate_version: request.candidate_version,
  };
  holdInput({ operation: request.operation_id, identity, token, state: "PREPARED" });
  return send("REWRITE_HISTORY_REQUEST", {
    operation_id: request.operation_id,
    candidate_id: request.candidate_id,
    candidate_version: request.candidate_version,
    history_version: step.historyVersion,
    direction: undoing ? "UNDO" : "REDO",
    local_revision: page.localRevision,
    selection_revision: page.localRevision,
    revision: page.base.revision,
    order_version: page.base.orderVersion,
    prepared_token: token,
    source_content_sha256: contentDigest(from),
    target_content_sha256: contentDigest(to),
    restored_block_ids: pairs,
  });
}

const canonicalBlock = (block) => JSON.stringify(block);

// The applied rewrite an undo (or a redo) from the history takes now: only
// while nothing was typed since it was shown.
function rewriteStepFor(direction) {
  const top = page.rewriteTop;
  if (!top || !page.view || page.rewrite !== null || undoDepth(page.view.state) !== top.depth) return null;
  if (redoDepth(page.view.state) !== 0) return null;
  const step = page.rewriteSteps.get(top.candidate_id);
  if (!step || step.applied !== (direction === "UNDO")) return null;
  return { candidate_id: top.candidate_id, candidate_version: top.candidate_version };
}

// The chat over the note covers the view's bottom (--chat-cover); what floats
// over the note keeps above it. Room given back waits for the pointer's
// release: a press that sent the chat away must not move what it pressed.
const cover = { height: 0, pending: null, held: false };

function applyChatCover(height) {
  cover.height = height;
  cover.pending = null;
  document.documentElement.style.setProperty("--chat-cover", `${height}px`);
}

function chatCover(height) {
  if (typeof height !== "number" || !Number.isFinite(height) || height < 0) return false;
  if (cover.held && height < cover.height) cover.pending = height;
  else applyChatCover(height);
  return true;
}

function pointerReleased() {
  cover.held = false;
  if (cover.pending !== null) applyChatCover(cover.pending);
}

function closeReview() {
  if (page.review) page.review.panel.close();
  page.review = null;
}

function showRewriteReview(review) {
  const keys = ["id", "session", "handle", "nonce", "localRevision", "selectionRevision", "revision", "orderVersion", "remainingMs", "proposed"];
  if (!hasExactly(review, keys) || !page.binding || review.session !== page.binding.session_id ||
      review.handle !== page.binding.document_handle || review.nonce !== page.binding.nonce || !page.applied || !page.view)
    return Promise.resolve(null);
  closeReview();
  // The note's blocks as the proposal is written: what it deletes, moves or
  // re-kinds shows as well as what it rewrites.
  const current = blocksOf(page.view.state.doc).map((entry) => entry.block);
  const changes = changedBlocks(current, review.proposed);
  return new Promise((resolve) => {
    const panel = showReview(root(), changes, review.remainingMs, (decision) => {
      page.review = null;
      resolve(decision);
    });
    page.review = { id: review.id, panel };
    panel.focus();
  });
}

// The key presses the page has taken since it loaded: native code counts
// the ones it handed over, and waits before a quit until the page has them.
let keysTaken = 0;

export function install() {
  document.addEventListener("keydown", (event) => {
    if (event.isTrusted) keysTaken += 1;
  }, true);
  document.addEventListener("click", onLinkClick, true);
  document.addEventListener("pointerdown", () => { cover.held = true; }, true);
  document.addEventListener("pointerup", pointerReleased, true);
  document.addEventListener("pointercancel", pointerReleased, true);
  window.norvaleChatCover = chatCover;
  window.norvaleBootstrap = bootstrap;
  window.norvaleReceive = (frame) => (page.bridge ? page.bridge.receive(frame) : false);
  window.norvaleSummaryInput = summaryInput;
  window.norvaleSummaryWriting = (session, visible) => {
    if (!page.binding || session !== page.binding.session_id || !page.revealSummary) return false;
    // The summary is already in the note when this is shown: the dimmed,
    // shimmering body is a short reveal that ends by itself, never a state
    // the note stays in.
    clearTimeout(summaryWritingTimer);
    summaryWritingTimer = 0;
    document.documentElement.dataset.summaryWriting = visible === true ? "true" : "false";
    if (visible === true) {
      summaryWritingTimer = setTimeout(() => {
        summaryWritingTimer = 0;
        document.documentElement.dataset.summaryWriting = "false";
      }, SUMMARY_REVEAL_MS);
    }
    return true;
  };
  window.norvaleRecoveryPreflight = recoveryPreflight;
  window.norvaleRecoveryDeliveryHold = recoveryHold;
  window.norvaleRecoveryDeliveryStatus = recoveryStatus;
  window.norvaleRecoveryDeliveryRelease = recoveryRelease;
  window.norvaleHistoryComparisonPreflight = historyComparisonPreflight;
  window.norvaleAcquireSummary = acquireSummary;
  // A dropped image file goes in where the selection is, as a paste would:
  // the answer is the revision native code judges the import against.
  window.norvalePrepareImageDrop = (session, id) => {
    if (!page.binding || session !== page.binding.session_id || typeof id !== "string") return null;
    if (!editable() || !page.view) return null;
    reportNow(false);
    return page.localRevision;
  };
  window.norvaleImagePlacementRestore = placementRestore;
  // Native code asks before a quit: what was typed is reported at once and
  // its save starts, without waiting for the pause in typing.
  window.norvaleSettleInput = (session) => {
    if (!page.binding || session !== page.binding.session_id) return null;
    reportNow();
    flush();
    return keysTaken;
  };
  window.norvaleNoteRewriteTarget = rewriteTarget;
  window.norvaleNoteRewriteStatus = rewriteStatus;
  window.norvaleNoteRewriteRelease = rewriteRelease;
  window.norvaleUndoRewrite = undoRewrite;
  window.norvaleShowRewriteReview = showRewriteReview;
  window.norvaleFocusRewriteReview = (session, id) => {
    if (!page.binding || session !== page.binding.session_id || !page.review || page.review.id !== id) return false;
    page.review.panel.focus();
    return true;
  };
  window.norvaleHideRewriteReview = (session, id) => {
    if (!page.binding || session !== page.binding.session_id || !page.review || page.review.id !== id) return false;
    closeReview();
    return true;
  };
}
