// The open note's footer: the control that opens the recording panel and
// the note's generation from what the recording holds.
import { element, isObject, isText } from "../../shared/bridge.js";
import { button } from "./controls.js";
import { state } from "./session.js";

// The note's footer holds the control that opens the recording panel.
export function noteFooter() {
  // "capture-composer": the controls whose cursors the note editor mirrors.
  const footer = element("footer", "note-footer capture-composer");
  const open = button("録音と文字起こし", "AUDIO");
  open.classList.add("note-recording-open");
  footer.append(open);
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
