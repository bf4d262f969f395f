// The pushes native code sends: checked, bound to the page's nonce and
// revision, and drawn. A whole state, a live part of it (the clock, the
// partial line, the transcript rows that changed), the presentation, the
// running clock alone, and the word that the panel is shown.
import { isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { chooseTab, forgetRecordingChoices, typeTemplateQuery } from "./choices.js";
import { clockText } from "./controls.js";
import { render } from "./render.js";
import {
  acceptInput, adoptLive, adoptWhole, bind, concealInput, inputTicket, nonce, present, presentation, revision,
  showElapsed, state,
} from "./session.js";
import { adoptEditor, answerClose } from "./template-editor.js";

const NONCE = /^[0-9a-f]{64}$/;
const TABS = ["transcript", "summary", "audio"];
const MODES = ["recording-details", "summary", "templates", "template-editor"];

function validPresentation(value) {
  return isObject(value) && TABS.includes(value.tab) && MODES.includes(value.mode) && isSafeCount(value.revision);
}

// A whole state: the first binds the page (accept(value, true)), each later
// one carries a higher revision.
export function accept(value, first) {
  if (!isObject(value) || !isText(value.nonce) || !NONCE.test(value.nonce)) return false;
  if (!isObject(value.state) || !isSafeCount(value.state.epoch) || !isSafeCount(value.revision)) return false;
  if (!Array.isArray(value.state.transcript) || !Array.isArray(value.state.models) ||
      !Array.isArray(value.state.assets) || !Array.isArray(value.state.recoveries)) return false;
  if (first) {
    if (nonce !== null || !validPresentation(value.presentation)) return false;
    bind(value);
  } else if (nonce === null || value.nonce !== nonce || value.revision <= revision) {
    return false;
  }
  if (state && state.epoch !== value.state.epoch) forgetRecordingChoices();
  adoptWhole(value.revision, value.state);
  if (isObject(state.templates)) typeTemplateQuery(null);
  adoptEditor();
  const rendered = render();
  answerClose();
  return rendered;
}

// The live parts of the next state, relative to the one shown: its clock,
// partial line and, when they changed, the transcript rows from `drop` on,
// `keep` of them kept, then `rows`. Taken only on top of the revision it
// was made from; refused otherwise, and the host sends the whole state.
function liveTranscript(change) {
  if (change === undefined) return state.transcript;
  if (!isObject(change) || !Array.isArray(change.rows) || !change.rows.every(isObject)) return null;
  const { drop, keep } = change;
  if (!Number.isSafeInteger(drop) || !Number.isSafeInteger(keep) || drop < 0 || keep < 0 ||
      drop + keep > state.transcript.length) return null;
  return state.transcript.slice(drop, drop + keep).concat(change.rows);
}

export function live(value) {
  if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
  if (value.base !== revision || !isSafeCount(value.revision) || value.revision <= revision) return false;
  if (value.epoch !== state.epoch || !isText(value.partialText)) return false;
  if (!Number.isSafeInteger(value.elapsedSeconds) || value.elapsedSeconds < 0) return false;
  const transcript = liveTranscript(value.transcript);
  if (transcript === null) return false;
  adoptLive(value.revision, { ...state, elapsedSeconds: value.elapsedSeconds, partialText: value.partialText, transcript });
  return render();
}

// `resetVisual`: the host has not shown the panel yet, so whatever showed
// before is gone.
export function presentPanel(value, resetVisual) {
  if (resetVisual === true) delete document.documentElement.dataset.nativePresented;
  if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
  if (document.documentElement.dataset.nativePresented !== "true") concealInput();
  if (value.epoch !== state.epoch || !validPresentation(value.presentation)) return false;
  if (presentation && value.presentation.revision < presentation.revision) return false;
  if (!presentation || presentation.mode !== value.presentation.mode || presentation.tab !== value.presentation.tab)
    chooseTab(null);
  present(value.presentation);
  return render();
}

export async function inputReadyAfterReveal(value) {
  if (!isObject(value) || nonce === null || value.nonce !== nonce) return false;
  const ticket = inputTicket();
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  if (document.documentElement.dataset.nativePresented !== "true" || !acceptInput(ticket)) return false;
  // In place: a rebuild now would cut short a closing animation that
  // began meanwhile.
  for (const node of document.querySelectorAll("#audio-root button[data-action]"))
    node.disabled = node.dataset.stateDisabled === "true";
  return true;
}

export function clock(value) {
  if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
  if (value.epoch !== state.epoch || value.revision !== revision || !presentation ||
      value.presentationRevision !== presentation.revision) return false;
  if (!Number.isSafeInteger(value.elapsedSeconds) || value.elapsedSeconds < 0) return false;
  showElapsed(value.elapsedSeconds);
  const node = document.querySelector(".recording-clock");
  const text = clockText(value.elapsedSeconds);
  if (node && node.textContent !== text) node.textContent = text;
  return true;
}
