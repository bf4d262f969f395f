// The pushes native code sends: checked, bound to the page's nonce and
// revision, and drawn.
import { isObject, isSafeCount } from "../../shared/bridge.js";
import { pushedRecordingClock } from "./note-footer.js";
import { patched } from "./patch.js";
import { render } from "./render.js";
import { redrawSelection } from "./rows.js";
import { adopt, bind, dropState, nonce, revision, state } from "./session.js";
import { reportTitlebarNow } from "./titlebar.js";

// A push from native code: the first binds the page (accept(value, true)),
// each later one carries a higher revision and either the whole state or a
// patch of the state just before it.
export function accept(value, first) {
  if (!isObject(value) || typeof value.nonce !== "string" || !/^[0-9a-f]{64}$/.test(value.nonce)) return false;
  if (!isSafeCount(value.revision)) return false;
  const patch = !first && Array.isArray(value.patch) ? value.patch : null;
  if (!patch && !isObject(value.state)) return false;
  if (first) {
    if (nonce !== null || value.revision !== 1) return false;
    bind(value);
  } else if (nonce === null || value.nonce !== nonce || value.revision <= revision) {
    return false;
  }
  let next = value.state;
  if (patch) {
    // A patch applies only to the state of the push just before it.
    if (value.revision !== revision + 1 || !isObject(state)) return false;
    next = patched(state, patch);
    if (!isObject(next)) {
      dropState();
      return false;
    }
  }
  adopt(value.revision, next);
  const selectionOnly = patch !== null && patch.length > 0 &&
      patch.every((operation) => operation[0].length > 1 && operation[0][0] === "noteSelection");
  // The recording clock moves every second while recording, and only the
  // note footer's clock shows it: redrawing for it would lay out and paint
  // the whole screen each second, so the clock's text is set alone.
  const clockOnly = patch !== null && patch.length > 0 &&
      patch.every((operation) => operation[0].length === 2 && operation[0][0] === "recording" &&
        operation[0][1] === "elapsedSeconds");
  if (clockOnly) {
    const screen = document.querySelector(".shell-screen");
    if (screen) screen.dataset.revision = String(revision);
    const clock = document.querySelector(".note-recording-clock");
    if (clock && isObject(next.recording)) pushedRecordingClock(next.recording);
    return true;
  }
  if (!selectionOnly || !redrawSelection(patch)) render();
  reportTitlebarNow();
  return true;
}
