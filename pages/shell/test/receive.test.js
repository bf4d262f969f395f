// The shell page's pushes in Node: the nonce and revision rules, the patches
// applied by the page's own code, and which pushes redraw what. The patches
// are the ones the host makes (state-patch-cases.json, which the host's
// test checks against what it makes now); the drawing is a double that
// records what was asked of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadPage } from "../../shared/testing/page-modules.js";

const CASES = JSON.parse(readFileSync(new URL("./state-patch-cases.json", import.meta.url), "utf8"));
const NONCE = "cd".repeat(32);
const fresh = (value) => JSON.parse(JSON.stringify(value));
const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

const DOUBLES = {
  "render.js": "export function render() { globalThis.drawn.push('screen'); }",
  "rows.js": "export function redrawSelection() { globalThis.drawn.push('selection'); return globalThis.selectionRedrawn; }",
  "titlebar.js": "export function reportTitlebarNow() { globalThis.bandReports.push([...globalThis.drawn]); }",
};

// A page just loaded, bound by its first push of `state`; `drawn` then
// lists what later pushes drew.
async function boundPage(state) {
  globalThis.drawn = [];
  globalThis.bandReports = [];
  globalThis.selectionRedrawn = true;
  const screen = { dataset: {} };
  globalThis.document = {
    documentElement: { dataset: {} },
    querySelector: (selector) => (selector === ".shell-screen" ? screen : null),
  };
  const page = { screen, ...await loadPage("shell",
    'export { accept } from "./src/receive.js"; export * as session from "./src/session.js";', DOUBLES) };
  if (state !== undefined) {
    assert.equal(page.accept({ nonce: NONCE, revision: 1, state: fresh(state) }, true), true, "the first push");
    assert.deepEqual(globalThis.bandReports, [["screen"]], "the first push's band, once drawn");
    globalThis.drawn = [];
    globalThis.bandReports = [];
  }
  return page;
}

const patchPush = (revision, patch) => ({ nonce: NONCE, revision, patch: fresh(patch) });

test("each patch the host makes gives the page the host's next state", async () => {
  const { patched } = await loadPage("shell", 'export { patched } from "./src/patch.js";');
  assert.ok(CASES.changes.length >= 10);
  for (const change of CASES.changes) {
    assert.deepEqual(patched(fresh(change.before), fresh(change.patch)), change.after, change.name);
    // A state is always an object: the others are for the patching alone.
    if (!isObject(change.before) || !isObject(change.after)) continue;
    const page = await boundPage(change.before);
    assert.equal(page.accept(patchPush(2, change.patch), false), true, change.name);
    assert.deepEqual(page.session.state, change.after, change.name);
    assert.equal(page.session.revision, 2, change.name);
  }
});

test("rows put one past the end grow the list, and a put further off is refused", async () => {
  const { appends } = CASES;
  const page = await boundPage(appends.state);
  appends.patches.forEach((patch, index) => assert.equal(page.accept(patchPush(2 + index, patch), false), true));
  assert.deepEqual(page.session.state, appends.after);
  assert.equal(page.accept(patchPush(2 + appends.patches.length, appends.refused), false), false);
});

test("a patch that does not fit is refused, and nothing of it is shown", async () => {
  const { state, patches } = CASES.refused;
  // The first operation fits and the second does not: the page must not
  // keep the half-changed state.
  const halfway = { name: "refused after one operation fitted", patch: [[["s"], "changed"], [["x", "y"], 1]] };
  for (const { name, patch } of [...patches, halfway]) {
    const page = await boundPage(state);
    assert.equal(page.accept(patchPush(2, patch), false), false, name);
    assert.deepEqual(globalThis.drawn, [], name);
    const kept = page.session.state;
    assert.ok(kept === null || JSON.stringify(kept) === JSON.stringify(state), `${name}: ${JSON.stringify(kept)}`);
    if (kept === null)
      assert.equal(page.accept(patchPush(2, [[["s"], "next"]]), false), false, `${name}: a patch on nothing`);
    // A whole state starts over.
    assert.equal(page.accept({ nonce: NONCE, revision: 3, state: { s: "whole" } }, false), true, name);
    assert.deepEqual(page.session.state, { s: "whole" }, name);
    assert.deepEqual(globalThis.drawn, ["screen"], name);
  }
  const page = await boundPage(state);
  assert.equal(page.accept(patchPush(2, halfway.patch), false), false);
  assert.equal(page.session.state, null, "the half-changed state is dropped");
});

test("pushes are bound to the first push's nonce and move on in revision", async () => {
  const state = { s: "shown" };
  const cases = [
    // [name, first push or later, push, accepted]
    ["a first push", true, { nonce: NONCE, revision: 1, state }, true],
    ["a nonce in capitals", true, { nonce: NONCE.toUpperCase(), revision: 1, state }, false],
    ["a short nonce", true, { nonce: NONCE.slice(2), revision: 1, state }, false],
    ["a first push past revision one", true, { nonce: NONCE, revision: 2, state }, false],
    ["a first push without a state", true, { nonce: NONCE, revision: 1 }, false],
    ["a first push with only a patch", true, { nonce: NONCE, revision: 1, patch: [] }, false],
    ["a state that is a list", true, { nonce: NONCE, revision: 1, state: [state] }, false],
    ["a later push before any first", false, { nonce: NONCE, revision: 2, state }, false],
  ];
  for (const [name, first, push, accepted] of cases) {
    const page = await boundPage();
    assert.equal(page.accept(push, first), accepted, name);
    assert.equal(page.session.nonce, accepted ? NONCE : null, name);
  }
  const later = [
    ["a second first push", true, { nonce: NONCE, revision: 2, state }, false],
    ["another page's nonce", false, { nonce: "ef".repeat(32), revision: 2, state }, false],
    ["the same revision again", false, { nonce: NONCE, revision: 1, state }, false],
    ["a revision not a count", false, { nonce: NONCE, revision: 2.5, state }, false],
    ["a patch that skips a revision", false, patchPush(3, [[["s"], "x"]]), false],
    ["a whole state that skips revisions", false, { nonce: NONCE, revision: 7, state }, true],
  ];
  for (const [name, first, push, accepted] of later) {
    const page = await boundPage({ s: "first" });
    assert.equal(page.accept(push, first), accepted, name);
    assert.equal(page.session.revision, accepted ? push.revision : 1, name);
    assert.deepEqual(page.session.state, accepted ? state : { s: "first" }, name);
  }
});

// What a push drew, the band is measured for right after it, before the
// frame is shown: the title-bar band must never drag from a control it has
// not been told of yet.
test("only what a push changed is drawn again, and the band is measured after each drawing", async () => {
  const state = { recording: { elapsedSeconds: 1, phase: "RECORDING" }, noteSelection: { count: 0 }, screen: "LIST" };
  const cases = [
    // [name, patch, whether the selection draws it, drawn]
    ["the recording clock alone", [[["recording", "elapsedSeconds"], 2]], true, []],
    ["the selection alone", [[["noteSelection", "count"], 1]], true, ["selection"]],
    ["the selection, which cannot draw it alone", [[["noteSelection", "count"], 1]], false, ["selection", "screen"]],
    ["the whole selection slot", [[["noteSelection"], { count: 1 }]], true, ["screen"]],
    ["the clock and the screen", [[["recording", "elapsedSeconds"], 2], [["screen"], "SEARCH"]], true, ["screen"]],
    ["another member of the recording", [[["recording", "phase"], "PAUSED"]], true, ["screen"]],
    ["nothing", [], true, ["screen"]],
  ];
  for (const [name, patch, selectionRedrawn, drawn] of cases) {
    const page = await boundPage(state);
    globalThis.selectionRedrawn = selectionRedrawn;
    assert.equal(page.accept(patchPush(2, patch), false), true, name);
    assert.deepEqual(globalThis.drawn, drawn, name);
    // Measured once, after all of the push was drawn; a push that drew no
    // control (the clock) leaves the band's report as it was.
    assert.deepEqual(globalThis.bandReports, drawn.length > 0 ? [drawn] : [], name);
  }
  // The clock's push still tells which revision the screen shows.
  const page = await boundPage(state);
  page.accept(patchPush(2, [[["recording", "elapsedSeconds"], 2]]), false);
  assert.equal(page.screen.dataset.revision, "2");
  assert.equal(page.session.state.recording.elapsedSeconds, 2);
});
