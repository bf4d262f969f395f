// The page's binding to its host: the nonce of the first push, the state and
// revision shown now (and the state as last pushed whole), the presentation,
// the clock native code ticks between pushes, and whether the panel takes
// input yet. Only the pushes change them (receive.js); every part reads them.
import { commandPoster } from "../../shared/bridge.js";

export let nonce = null;
export let revision = 0;
export let state = null;
// The state as last pushed whole: a live push replaces only the clock, the
// partial line and the rows, and keeps every other member as it was.
export let wholeState = null;
export let presentation = null;
export let elapsedShown = null;
// A view just revealed takes input only from its next frames on: a press
// before them waits, under load for seconds, and is easily lost. Command
// buttons stay disabled until native code says the panel is shown and two
// frames have been drawn since.
export let inputReady = false;
let inputReadyTicket = 0;

// The first push binds the page to its nonce and presentation.
export function bind(value) {
  nonce = value.nonce;
  presentation = value.presentation;
}

export function adoptWhole(nextRevision, next) {
  revision = nextRevision;
  state = next;
  wholeState = next;
  elapsedShown = null;
}

export function adoptLive(nextRevision, next) {
  revision = nextRevision;
  state = next;
  elapsedShown = null;
}

export function present(next) {
  presentation = next;
}

export function showElapsed(seconds) {
  elapsedShown = seconds;
}

// Concealed again for another layout: input waits for the next reveal, and
// a reveal already awaited no longer counts.
export function concealInput() {
  inputReady = false;
  inputReadyTicket += 1;
}

// A ticket for the reveal asked about now; only the latest may make the
// panel take input.
export function inputTicket() {
  inputReadyTicket += 1;
  return inputReadyTicket;
}

export function acceptInput(ticket) {
  if (ticket !== inputReadyTicket) return false;
  inputReady = true;
  return true;
}

const send = commandPoster("audio");

export function post(action, payload) {
  if (!state) return false;
  return send(nonce, state.epoch, action, payload);
}

// The summary sheet or the templates are shown over the recording.
export const modal = () => presentation && presentation.mode !== "recording-details";
export const busy = () => state.busy === true;

export function askPresentation(mode) {
  if (!presentation) return null;
  return { mode, presentationRevision: presentation.revision };
}
