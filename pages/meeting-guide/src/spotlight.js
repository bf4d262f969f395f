// The spotlight of the practice guide: a ring over one element of the
// sample pane shown now, the rest of the stage dimmed. The sample frames
// measure their own elements (they are sandboxed: the page cannot look
// inside them) and the guide hands the measured box here.
let ring = null;

export function place(stage, frame, rect) {
  if (!ring) {
    ring = document.createElement("div");
    ring.className = "guide-spotlight";
    ring.setAttribute("aria-hidden", "true");
  }
  if (ring.parentNode !== stage) stage.append(ring);
  const finite = (value) => typeof value === "number" && Number.isFinite(value);
  if (!rect || ![rect.x, rect.y, rect.width, rect.height].every(finite) ||
      rect.width <= 0 || rect.height <= 0) {
    ring.hidden = true;
    return;
  }
  const margin = 6;
  const left = Math.max(0, frame.offsetLeft + rect.x - margin);
  const top = Math.max(0, frame.offsetTop + rect.y - margin);
  const width = Math.min(stage.clientWidth - left, rect.width + margin * 2);
  const height = Math.min(stage.clientHeight - top, rect.height + margin * 2);
  ring.style.left = left + "px";
  ring.style.top = top + "px";
  ring.style.width = Math.max(0, width) + "px";
  ring.style.height = Math.max(0, height) + "px";
  ring.hidden = false;
}

export function clear() {
  if (ring) ring.hidden = true;
}
