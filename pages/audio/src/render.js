// Draws the panel from the state shown: the docked recording panel, or the
// summary sheet over it. A push that changed only the clock or the live
// transcript patches the nodes shown instead of drawing them anew.
import { element } from "../../shared/bridge.js";
import { chosenPolicy, chosenSources, chooseTab, copySource, localTab, templateQuery } from "./choices.js";
import { button, clockText, localButton } from "./controls.js";
import { CAPTURE_LABELS } from "./labels.js";
import { audioTab } from "./playback.js";
import { sessionBar } from "./session-bar.js";
import { askPresentation, elapsedShown, modal, presentation, state, wholeState } from "./session.js";
import { summaryBody } from "./summary.js";
import { draft, flushCommit, templateEditorBody } from "./template-editor.js";
import { templatesBody } from "./templates.js";
import { patchTranscript, transcriptTab } from "./transcript.js";

function header(title) {
  const head = element("header");
  head.append(element("h1", null, title));
  const capture = element("span", "capture-state", CAPTURE_LABELS[state.captureState] || "");
  capture.dataset.live = String(state.captureState === "RECORDING");
  head.append(capture);
  const clock = element("span", "recording-clock", clockText(elapsedShown === null ? state.elapsedSeconds : elapsedShown));
  head.append(clock);
  // An edit still waiting for its pause goes before the close.
  head.append(button("閉じる", "CLOSE", () => { flushCommit(); return {}; }, { key: "close" }));
  return head;
}

function footer() {
  const foot = element("footer", "recording-panel-footer");
  foot.append(element("p", "recording-panel-status", state.status));
  return foot;
}

function recordingPanel() {
  const panel = element("section", "recording-panel");
  panel.setAttribute("aria-label", "録音と文字起こし");
  panel.append(header("録音と文字起こし"), sessionBar());
  const tab = localTab || (presentation ? presentation.tab : "transcript");
  const tabs = element("nav", "tabs");
  for (const [name, label] of [["transcript", "文字起こし"], ["summary", "要約"], ["audio", "音声"]])
    tabs.append(localButton(label, `tab-${name}`, () => { chooseTab(name); render(); }, tab === name));
  panel.append(tabs);
  const content = element("div", "content");
  content.append(tab === "summary" ? summaryBody() : tab === "audio" ? audioTab() : transcriptTab());
  content.addEventListener("scroll", () => {
    if (!content.querySelector(".transcript-tab")) return;
    transcriptFollows = content.scrollTop + content.clientHeight >= content.scrollHeight - FOLLOW_SLACK;
    transcriptScrollTop = content.scrollTop;
  }, { passive: true });
  panel.append(content);
  panel.append(footer());
  return panel;
}

function summaryModal() {
  const sheet = element("section");
  sheet.id = "summary-modal";
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  sheet.setAttribute("aria-label", "要約とテンプレート");
  const mode = presentation.mode;
  sheet.append(header(mode === "summary" ? "要約" : mode === "template-editor" ? "テンプレートの編集" : "テンプレート"));
  const content = element("div", "content");
  if (mode === "summary") content.append(summaryBody());
  else if (mode === "templates") {
    const back = button("要約に戻る", "SET_PRESENTATION", () => askPresentation("summary"), { key: "back-to-summary" });
    content.append(back, templatesBody());
  } else content.append(templateEditorBody());
  sheet.append(content, footer());
  return sheet;
}

// Keeps the control the user was on across a render.
function focusKey() {
  const active = document.activeElement;
  if (!active || !active.dataset || !active.dataset.key) return null;
  return { key: active.dataset.key, start: active.selectionStart, end: active.selectionEnd };
}

function restoreFocus(saved) {
  if (!saved) return;
  const node = document.querySelector(`[data-key="${CSS.escape(saved.key)}"]`);
  if (!node || node.disabled) return;
  node.focus();
  if (typeof saved.start === "number" && typeof node.setSelectionRange === "function") {
    try { node.setSelectionRange(saved.start, saved.end); } catch (error) { /* not a text field */ }
  }
}

// A render replaces the panel's nodes. One between a press and its release
// would swallow the click (the release lands on a new node), and live
// transcript rows arrive several times a second, so while a pointer is held
// renders wait for its release and run after the click it makes.
let pointerHeld = false;
let renderDeferred = false;
// A rebuild while an input method composes would end its composition.
let renderDeferredByComposition = false;
export function holdPointer() {
  pointerHeld = true;
}

export function releasePointer() {
  if (!pointerHeld) return;
  pointerHeld = false;
  if (!renderDeferred) return;
  renderDeferred = false;
  setTimeout(render, 0);
}

// The rebuild an input method's composition held back, once it ended.
export function renderAfterComposition() {
  if (!renderDeferredByComposition) return;
  renderDeferredByComposition = false;
  setTimeout(render, 0);
}

// Everything a render reads apart from the running clock and the
// transcript. The state is pushed again each second while recording only
// because its elapsed time moved, and live rows arrive several times a
// second; rebuilding the whole panel (and every row) for those makes the
// page lay out and paint everything anew, so such a push sets the clock's
// text and patches the list, keeping the other nodes.
let renderedInputs = null;
// What the written inputs were made of. Each is replaced, never changed in
// place, except the template draft's fields, which are typed into: with a
// draft open the inputs are written each time.
let inputParts = null;
let inputText = null;
function renderInputs() {
  const parts = [wholeState, presentation, localTab, chosenSources, chosenPolicy, templateQuery, copySource];
  if (!draft && inputParts && parts.every((part, index) => part === inputParts[index])) return inputText;
  const { elapsedSeconds, transcript, partialText, ...rest } = state;
  inputText = JSON.stringify([rest, presentation, localTab, chosenSources, chosenPolicy, templateQuery, copySource,
    draft && draft.fields, draft && draft.left]);
  inputParts = draft ? null : parts;
  return inputText;
}

// While a recording runs, the transcript tab follows its newest line, as
// long as the user is at its end; one who scrolled up to read stays where
// they are (and is followed again once back at the end).
const FOLLOW_SLACK = 24;
let transcriptFollows = true;
let transcriptScrollTop = 0;
function followTranscript(root) {
  const content = root.querySelector(".recording-panel > .content");
  if (!content || !content.querySelector(".transcript-tab")) return;
  const live = state.captureState === "RECORDING" || state.captureState === "NETWORK_WAIT";
  if (live && transcriptFollows) content.scrollTop = content.scrollHeight;
  else if (content.scrollTop !== transcriptScrollTop) content.scrollTop = transcriptScrollTop;
}

// What a play asked from a transcript row came to is told at that row; a
// new word there is brought into view, so the user who clicked sees it.
let toldPlayback = null;
function revealPlayback(root) {
  const slot = state.transcriptPlayback;
  const told = slot && slot.mode === "TRANSCRIPT" && slot.message !== ""
    ? JSON.stringify([slot.phase, slot.selection, slot.message]) : null;
  if (told === toldPlayback) return;
  toldPlayback = told;
  const line = told ? root.querySelector("ol.transcript li[data-playback] .playback-line") : null;
  if (line) line.scrollIntoView({ block: "nearest" });
}

export function render() {
  const root = document.getElementById("audio-root");
  if (root && state && presentation && pointerHeld) {
    renderDeferred = true;
    return true;
  }
  if (!root || !state || !presentation) return false;
  if (draft && draft.composing) {
    renderDeferredByComposition = true;
    return true;
  }
  const inputs = renderInputs();
  if (inputs === renderedInputs && root.isConnected && root.firstChild &&
      (modal() || patchTranscript(root) || !root.querySelector(".transcript-tab"))) {
    const clock = root.querySelector(".recording-clock");
    const text = clockText(elapsedShown === null ? state.elapsedSeconds : elapsedShown);
    if (clock && clock.textContent !== text) clock.textContent = text;
    followTranscript(root);
    revealPlayback(root);
    return true;
  }
  const saved = focusKey();
  document.documentElement.dataset.active = String(state.active === true);
  document.documentElement.dataset.mode = presentation.mode;
  root.replaceChildren(modal() ? summaryModal() : recordingPanel());
  renderedInputs = inputs;
  restoreFocus(saved);
  followTranscript(root);
  revealPlayback(root);
  return true;
}
