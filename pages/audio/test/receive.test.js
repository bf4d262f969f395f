// The recording panel page's pushes in Node: the whole state, the live part
// of it (the clock, the partial line and the transcript rows that changed,
// as the host's live update makes them), the presentation and the clock.
// The drawing is a double that counts what was drawn.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { loadPage } from "../../shared/testing/page-modules.js";

// The host's live updates (its test reads this file too): each state shown,
// the next one, and what the update between them carries.
const LIVE = JSON.parse(readFileSync(new URL("./live-update-cases.json", import.meta.url), "utf8"));

const NONCE = "9f".repeat(32);
const row = (id, text) => ({ id, text, final: true, source: "MIC", startMs: 1000 });
const ROWS = [row("u1", "おはようございます"), row("u2", "始めます"), row("u3", "議題は二つです")];
const STATE = { epoch: 4, status: "録音中です", elapsedSeconds: 10, partialText: "", transcript: ROWS,
                models: [], assets: [], recoveries: [], preferredSources: ["MIC"] };
const PRESENTATION = { tab: "transcript", mode: "recording-details", revision: 1 };
const fresh = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));

// A panel just loaded and, unless `state` is null, bound by its first push.
async function boundPanel(state = STATE) {
  globalThis.drawn = 0;
  const clockNode = { textContent: "" };
  globalThis.document = {
    documentElement: { dataset: {} },
    querySelector: (selector) => (selector === ".recording-clock" ? clockNode : null),
  };
  const panel = { clockNode, ...await loadPage("audio", `export * from "./src/receive.js";
export * as session from "./src/session.js"; export * as choices from "./src/choices.js";`,
  { "render.js": "export function render() { globalThis.drawn += 1; return true; }\nexport function renderAfterComposition() {}" }) };
  if (state !== null) {
    assert.equal(panel.accept({ nonce: NONCE, revision: 1, presentation: PRESENTATION, state: fresh(state) }, true), true);
    globalThis.drawn = 0;
  }
  return panel;
}

test("a whole state binds the panel, then each one moves on in revision", async () => {
  const without = (key) => { const state = fresh(STATE); delete state[key]; return state; };
  const first = [
    ["a first push", { nonce: NONCE, revision: 1, presentation: PRESENTATION, state: STATE }, true],
    ["a nonce in capitals", { nonce: NONCE.toUpperCase(), revision: 1, presentation: PRESENTATION, state: STATE }, false],
    ["no presentation", { nonce: NONCE, revision: 1, state: STATE }, false],
    ["a tab the panel lacks", { nonce: NONCE, revision: 1, presentation: { ...PRESENTATION, tab: "notes" }, state: STATE }, false],
    ["a presentation revision of zero", { nonce: NONCE, revision: 1, presentation: { ...PRESENTATION, revision: 0 }, state: STATE }, false],
    ["a state without its epoch", { nonce: NONCE, revision: 1, presentation: PRESENTATION, state: without("epoch") }, false],
    ["a state without its rows", { nonce: NONCE, revision: 1, presentation: PRESENTATION, state: without("transcript") }, false],
    ["a state without its recoveries", { nonce: NONCE, revision: 1, presentation: PRESENTATION, state: without("recoveries") }, false],
  ];
  for (const [name, push, accepted] of first) {
    const panel = await boundPanel(null);
    assert.equal(panel.accept(fresh(push), true), accepted, name);
    assert.equal(panel.session.nonce, accepted ? NONCE : null, name);
    assert.equal(globalThis.drawn, accepted ? 1 : 0, name);
  }
  const later = [
    ["a second first push", true, { nonce: NONCE, revision: 2, presentation: PRESENTATION }, false],
    ["another page's nonce", false, { nonce: "ab".repeat(32), revision: 2 }, false],
    ["the same revision again", false, { nonce: NONCE, revision: 1 }, false],
    ["a higher revision", false, { nonce: NONCE, revision: 5 }, true],
  ];
  for (const [name, first, push, accepted] of later) {
    const panel = await boundPanel();
    const next = { ...fresh(STATE), status: "停止しました" };
    assert.equal(panel.accept({ ...push, state: next }, first), accepted, name);
    assert.equal(panel.session.state.status, accepted ? "停止しました" : STATE.status, name);
    assert.equal(panel.session.revision, accepted ? push.revision : 1, name);
  }
});

test("the sources chosen for one recording do not carry over to the next", async () => {
  const panel = await boundPanel();
  panel.choices.chooseSources(["SYSTEM"]);
  assert.equal(panel.accept({ nonce: NONCE, revision: 2, state: { ...fresh(STATE), status: "次" } }, false), true);
  assert.deepEqual(panel.choices.sourcesNow(), ["SYSTEM"], "the same recording");
  assert.equal(panel.accept({ nonce: NONCE, revision: 3, state: { ...fresh(STATE), epoch: 5 } }, false), true);
  assert.deepEqual(panel.choices.sourcesNow(), ["MIC"], "another recording starts from the preferred sources");
});

const livePush = (changes) => ({ nonce: NONCE, base: 1, revision: 2, epoch: 4, elapsedSeconds: 11, partialText: "え", ...changes });

test("each live update the host makes gives the panel the host's next state", async () => {
  const { shown, changes } = LIVE;
  const live = changes.filter((change) => change.live);
  assert.ok(live.length >= 8);
  for (const { name, next, transcriptChanged, drop, keep, rows } of live) {
    const panel = await boundPanel(shown);
    // As the host sends it: the rows only when they changed.
    const push = { nonce: NONCE, base: 1, revision: 2, epoch: shown.epoch, elapsedSeconds: next.elapsedSeconds,
                   partialText: next.partialText };
    if (transcriptChanged) push.transcript = { drop, keep, rows: fresh(rows) };
    assert.equal(panel.live(push), true, name);
    assert.deepEqual(panel.session.state, next, name);
    assert.equal(panel.session.revision, 2, name);
    assert.equal(globalThis.drawn, 1, name);
    // The next live push is made from this one.
    assert.equal(panel.live({ ...push, base: 2, revision: 3, transcript: undefined }), true, name);
  }
});

test("a live push made from another state is refused and changes nothing", async () => {
  const cases = [
    ["another base", { base: 0 }],
    ["a revision not past the base", { revision: 1 }],
    ["another recording", { epoch: 5 }],
    ["another page's nonce", { nonce: "ab".repeat(32) }],
    ["no partial line", { partialText: null }],
    ["a negative clock", { elapsedSeconds: -1 }],
    ["a fractional clock", { elapsedSeconds: 1.5 }],
    ["more rows kept than shown", { transcript: { drop: 1, keep: 3, rows: [] } }],
    ["a negative drop", { transcript: { drop: -1, keep: 1, rows: [] } }],
    ["a fractional keep", { transcript: { drop: 0, keep: 1.5, rows: [] } }],
    ["no rows", { transcript: { drop: 0, keep: 3 } }],
    ["a row not an object", { transcript: { drop: 0, keep: 3, rows: ["u4"] } }],
    ["a transcript not an object", { transcript: [] }],
  ];
  for (const [name, changes] of cases) {
    const panel = await boundPanel();
    assert.equal(panel.live(livePush(changes)), false, name);
    assert.deepEqual(panel.session.state, STATE, name);
    assert.equal(panel.session.revision, 1, name);
    assert.equal(globalThis.drawn, 0, name);
  }
  const unbound = await boundPanel(null);
  assert.equal(unbound.live(livePush({})), false, "before the first push");
});

test("the clock ticks only on the state and presentation it was made for", async () => {
  const tick = (changes) => ({ nonce: NONCE, epoch: 4, revision: 1, presentationRevision: 1, elapsedSeconds: 3725, ...changes });
  const cases = [
    ["the shown state", {}, true],
    ["another revision", { revision: 2 }, false],
    ["another presentation", { presentationRevision: 2 }, false],
    ["another recording", { epoch: 5 }, false],
    ["a negative clock", { elapsedSeconds: -5 }, false],
  ];
  for (const [name, changes, accepted] of cases) {
    const panel = await boundPanel();
    assert.equal(panel.clock(tick(changes)), accepted, name);
    assert.equal(panel.clockNode.textContent, accepted ? "1:02:05" : "", name);
    assert.equal(panel.session.elapsedShown, accepted ? 3725 : null, name);
  }
  // A push after the tick shows its own clock again.
  const panel = await boundPanel();
  panel.clock(tick({}));
  panel.live(livePush({}));
  assert.equal(panel.session.elapsedShown, null);
});

test("a presentation is taken only when newer, and a new tab forgets the one chosen here", async () => {
  const present = (presentation) => ({ nonce: NONCE, epoch: 4, presentation });
  const panel = await boundPanel();
  panel.choices.chooseTab("summary");
  assert.equal(panel.presentPanel(present({ ...PRESENTATION, revision: 2 })), true);
  assert.equal(panel.choices.localTab, "summary", "the same tab and mode");
  assert.equal(panel.presentPanel(present({ ...PRESENTATION, revision: 1 })), false, "an older one");
  assert.equal(panel.presentPanel(present({ tab: "audio", mode: "recording-details", revision: 3 })), true);
  assert.equal(panel.choices.localTab, null);
  assert.deepEqual(panel.session.presentation, { tab: "audio", mode: "recording-details", revision: 3 });
  assert.equal(panel.presentPanel({ ...present({ ...PRESENTATION, revision: 4 }), epoch: 5 }), false, "another recording");
  assert.equal(panel.presentPanel(present({ ...PRESENTATION, mode: "chat", revision: 4 })), false, "a mode the panel lacks");
  assert.equal(panel.session.presentation.revision, 3);
});
