// The pages' shared end of the bridge, in Node with a stand-in window: the
// command envelope is what the panes' validators admit byte for byte, and
// nothing goes out without a binding.
import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { activateFor, commandPoster, element, trusted } from "../bridge.js";

// Native code's envelope reader (base/json) reads the same texts back.
const ENVELOPES = JSON.parse(readFileSync(new URL("./envelope-cases.json", import.meta.url), "utf8"));

let posted;
beforeEach(() => {
  posted = [];
  globalThis.window = {
    webkit: { messageHandlers: { shell: { postMessage: (text) => posted.push(["shell", text]) },
                                 audio: { postMessage: (text) => posted.push(["audio", text]) } } },
  };
});

const NONCE = "ab".repeat(32);

test("a command goes out as the envelope's JSON text, numbered per poster", () => {
  const shell = commandPoster("shell");
  const audio = commandPoster("audio");
  assert.equal(shell(NONCE, 7, "CREATE_NOTE", {}), true);
  assert.equal(shell(NONCE, 8, "OPEN_NOTE", { id: "n1" }), true);
  assert.equal(audio(NONCE, 3, "STOP", { reason: "USER" }), true);
  assert.deepEqual(posted, [
    ["shell", `{"protocol_version":1,"nonce":"${NONCE}","seq":1,"context_epoch":7,"action":"CREATE_NOTE","payload":{}}`],
    ["shell", `{"protocol_version":1,"nonce":"${NONCE}","seq":2,"context_epoch":8,"action":"OPEN_NOTE","payload":{"id":"n1"}}`],
    ["audio", `{"protocol_version":1,"nonce":"${NONCE}","seq":1,"context_epoch":3,"action":"STOP","payload":{"reason":"USER"}}`],
  ]);
});

test("the texts a page posts are the ones native code reads", () => {
  const post = commandPoster("shell");
  for (const { epoch, action, payload } of ENVELOPES.commands)
    assert.equal(post(ENVELOPES.nonce, epoch, action, payload), true, action);
  assert.deepEqual(posted.map(([, text]) => text), ENVELOPES.commands.map(({ text }) => text));
});

test("without a binding or a handler nothing goes out and no number is used", () => {
  const cases = [
    ["no nonce yet", "shell", null, 1],
    ["epoch zero", "shell", NONCE, 0],
    ["negative epoch", "shell", NONCE, -2],
    ["fractional epoch", "shell", NONCE, 1.5],
    ["epoch as text", "shell", NONCE, "1"],
    ["epoch past the safe integers", "shell", NONCE, 2 ** 53],
    ["no epoch", "shell", NONCE, undefined],
    ["no such handler", "chat", NONCE, 1],
  ];
  for (const [name, handler, nonce, epoch] of cases) {
    const post = commandPoster(handler);
    assert.equal(post(nonce, epoch, "HOME", {}), false, name);
    assert.deepEqual(posted, [], name);
    // The next command that may go out is still the first.
    if (handler === "shell") {
      assert.equal(post(NONCE, 1, "HOME", {}), true, name);
      assert.equal(JSON.parse(posted.pop()[1]).seq, 1, name);
    }
  }
  globalThis.window = {};
  assert.equal(commandPoster("shell")(NONCE, 1, "HOME", {}), false, "a page outside its host");
});

test("a listener acts only on events the user caused", () => {
  const seen = [];
  const listener = trusted((event) => seen.push(event.name));
  listener({ isTrusted: false, name: "scripted" });
  listener({ name: "no flag" });
  listener({ isTrusted: true, name: "user" });
  assert.deepEqual(seen, ["user"]);
});

test("an element carries its text as text, and none for null or undefined", () => {
  globalThis.document = { createElement: (tag) => ({ tag }) };
  const cases = [
    [["p", "notice", "<b>本文</b>"], { tag: "p", className: "notice", textContent: "<b>本文</b>" }],
    [["span", null, 0], { tag: "span", textContent: "0" }],
    [["span", "", ""], { tag: "span", textContent: "" }],
    [["li", "row", null], { tag: "li", className: "row" }],
    [["li", undefined, undefined], { tag: "li" }],
  ];
  for (const [args, expected] of cases) assert.deepEqual({ ...element(...args) }, expected, JSON.stringify(args));
});

test("a control the user's own key stands for is clicked as the user's, and only then", () => {
  // A stand-in element whose click() delivers an untrusted event, as a
  // script's click does.
  class Control {
    constructor() { this.disabled = false; this.listeners = []; }
    addEventListener(type, listener) { this.listeners.push(listener); }
    click() { for (const listener of this.listeners) listener({ isTrusted: false }); }
  }
  globalThis.HTMLElement = Control;
  const control = new Control();
  let pressed = 0;
  let nested = null;
  control.addEventListener("click", trusted(() => {
    pressed += 1;
    // A listener cannot press again inside the press.
    nested = activateFor({ isTrusted: true }, control);
  }));
  control.click();
  assert.equal(pressed, 0, "a script's click");
  assert.equal(activateFor({ isTrusted: false }, control), false);
  assert.equal(pressed, 0, "a key a script sent");
  assert.equal(activateFor({ isTrusted: true }, control), true);
  assert.equal(pressed, 1);
  assert.equal(nested, false);
  control.click();
  assert.equal(pressed, 1, "after the key, a script's click is a script's again");
  control.disabled = true;
  assert.equal(activateFor({ isTrusted: true }, control), false);
  assert.equal(activateFor({ isTrusted: true }, { click() { pressed += 1; } }), false, "not an element");
  assert.equal(pressed, 1);
});
