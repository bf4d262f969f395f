// The open note's footer: the control that opens the recording panel and
// the note's generation from what the recording holds.
import { element, isObject, isText } from "../../shared/bridge.js";
import { button } from "./controls.js";
import { state } from "./session.js";

// What the recording indicator says for a recording under way (the menu
// bar's own words), by its visible state.
const LIVE_LABELS = { RECORDING: "収録中", PAUSED: "収録一時停止", NETWORK_WAIT: "収録・接続待ち" };

function pad(n) {
  return String(n).padStart(2, "0");
}

// The recording's running time as the panel's clock writes it.
export function recordingClockText(seconds) {
  const total = Number.isSafeInteger(seconds) && seconds >= 0 ? seconds : 0;
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${pad(m)}:${pad(s)}`;
}

// The state pushes the recording's time only when something else changes,
// so the footer's clock runs on from the last time pushed while the
// recording runs (paused, it stands).
const RUNNING = ["RECORDING", "NETWORK_WAIT"];
let clockBase = null;
let clockTimer = null;

function liveSeconds() {
  if (!clockBase) return 0;
  if (!RUNNING.includes(clockBase.state)) return clockBase.seconds;
  return clockBase.seconds + Math.floor((performance.now() - clockBase.at) / 1000);
}

function tickClock() {
  const clock = document.querySelector(".note-recording-clock");
  if (!clock || !clockBase) {
    clearInterval(clockTimer);
    clockTimer = null;
    return;
  }
  const text = recordingClockText(liveSeconds());
  if (clock.textContent !== text) clock.textContent = text;
}

// Takes the time a push carries; the clock runs from it.
export function pushedRecordingClock(recording) {
  const seconds = Number.isSafeInteger(recording.elapsedSeconds) ? recording.elapsedSeconds : 0;
  if (!clockBase || clockBase.seconds !== seconds || clockBase.state !== recording.captureState)
    clockBase = { seconds, state: recording.captureState, at: performance.now() };
  tickClock();
}

// A recording under way while its panel is not showing it (started from the
// meeting offer, or the panel closed): the indicator, its clock and its
// stop, so that the note screen says the microphone is on.
function liveRecording(recording) {
  const label = recording ? LIVE_LABELS[recording.captureState] : undefined;
  if (!label || recording.detailsOpen === true) return null;
  const live = element("div", "note-recording-live");
  live.dataset.state = recording.captureState;
  live.append(element("span", "note-recording-indicator", `● ${label}`));
  const seconds = Number.isSafeInteger(recording.elapsedSeconds) ? recording.elapsedSeconds : 0;
  if (!clockBase || clockBase.seconds !== seconds || clockBase.state !== recording.captureState)
    clockBase = { seconds, state: recording.captureState, at: performance.now() };
  live.append(element("span", "note-recording-clock", recordingClockText(liveSeconds())));
  if (clockTimer === null) clockTimer = setInterval(tickClock, 1000);
  const stop = button("録音を停止", "END_RECORDING");
  stop.disabled = recording.canEnd !== true;
  live.append(stop);
  return live;
}

// The note's footer holds the control that opens the recording panel.
export function noteFooter() {
  // "capture-composer": the controls whose cursors the note editor mirrors.
  const footer = element("footer", "note-footer capture-composer");
  const open = button("録音と文字起こし", "AUDIO");
  open.classList.add("note-recording-open");
  footer.append(open);
  const live = liveRecording(isObject(state.recording) ? state.recording : null);
  if (live) footer.append(live);
  // The note's generation from what it holds: the raw notes tidied
  // ("ENHANCE") or a summary of the recording.
  const recording = isObject(state.recording) ? state.recording : null;
  const notes = recording && isObject(recording.notes) ? recording.notes : null;
  if (notes && isText(notes.phase) && notes.phase !== "HIDDEN") {
    const label = notes.action === "ENHANCE" ? "メモを整える" : "ノートを生成";
    const generate = button(label, "GENERATE_RECORDING_NOTES");
    generate.classList.add("note-generate");
    generate.disabled = notes.canGenerate !== true;
    generate.dataset.phase = notes.phase;
    footer.append(generate);
  }
  return footer;
}
