// Where the page's controls lie in the window's title-bar band (its top 48
// pixels). Native code drags the window from every other point of the band,
// so each control that reaches into it is reported, and reported again
// whenever one moves: after a render, a scroll, a resize, the end of a
// transition. Too many to list, the whole band is reported as one control
// (the band then drags nowhere, and no click is lost). A render reports at
// once, in the same task that drew it: its message reaches native code
// before the drawn frame does, so no one can see a control the band still
// drags from (the previous screen's controls, or none yet). Other changes
// are reported only when they changed, at most every 80 ms.
import { postTitlebar, presentation } from "./session.js";

const BAND = 48;
const LIMIT = 64;
const CONTROLS = [
  "a[href]", "button", "input", "select", "textarea", "label", "summary", "[contenteditable]",
  "[data-action]", "[tabindex]:not([tabindex='-1'])",
  ...["button", "link", "checkbox", "radio", "switch", "tab", "menuitem", "option", "combobox",
    "textbox", "searchbox", "slider", "spinbutton"].map((role) => `[role=${role}]`),
].join(",");

let reported = null;
let timer = null;
let lastReport = 0;

function shown(node) {
  if (node.getClientRects().length === 0) return false;
  return typeof node.checkVisibility !== "function" || node.checkVisibility({visibilityProperty: true});
}

// The controls' rectangles in the band, as whole pixels.
function controlsInBand() {
  const width = document.documentElement.clientWidth;
  const rects = [];
  // The screen's own band stays at the top: what scrolls under it is
  // hidden by it and takes no press there (a dialog drawn over the band
  // still does).
  const band = document.querySelector(".shell-screen > .title-band");
  for (const node of document.querySelectorAll(CONTROLS)) {
    const r = node.getBoundingClientRect();
    if (r.top >= BAND || r.bottom <= 0 || r.right <= 0 || r.left >= width || r.width <= 0 ||
        r.height <= 0 || !shown(node)) continue;
    if (band && !band.contains(node)) {
      const hit = document.elementFromPoint((Math.max(0, r.left) + Math.min(width, r.right)) / 2,
          (Math.max(0, r.top) + Math.min(BAND, r.bottom)) / 2);
      if (hit && band.contains(hit)) continue;
    }
    const x = Math.max(0, Math.floor(r.left));
    const y = Math.max(0, Math.floor(r.top));
    const right = Math.min(width, Math.ceil(r.right));
    const bottom = Math.min(BAND, Math.ceil(r.bottom));
    if (right > x && bottom > y) rects.push([x, y, right - x, bottom - y]);
  }
  // A control inside another (a label's field) adds nothing.
  const inside = (a, b) => a !== b && a[0] >= b[0] && a[1] >= b[1] && a[0] + a[2] <= b[0] + b[2] &&
      a[1] + a[3] <= b[1] + b[3];
  const kept = rects.filter((a, i) => !rects.some((b, j) => inside(a, b) ||
      (j < i && a.every((v, k) => v === b[k]))));
  if (kept.length > LIMIT) return [[0, 0, Math.max(1, width), BAND]];
  return kept;
}

function report() {
  lastReport = performance.now();
  // A popup's page lies under no title bar.
  if (presentation !== null) return;
  const controls = controlsInBand();
  const text = JSON.stringify(controls);
  if (text === reported) return;
  if (postTitlebar(controls)) reported = text;
}

// At once, from the layout as it stands (right after a render, at a new
// size). A report still scheduled measures again later, for what moves once
// drawn (a transition).
export function reportTitlebarNow() {
  report();
}

// The first change after a quiet spell is reported at the next frame (a
// press may follow a scroll at once); changes after it wait for the rest of
// the 80 ms.
export function scheduleTitlebarReport() {
  if (timer !== null) return;
  const wait = Math.max(0, lastReport + 80 - performance.now());
  timer = setTimeout(() => requestAnimationFrame(() => {
    timer = null;
    report();
  }), wait);
}

new MutationObserver((records) => {
  // Native code sets the band's insets on the root element (where the
  // window's buttons leave room): every control at the band's ends moves at
  // once, before the next frame shows it.
  if (records.some((record) => record.target === document.documentElement && record.attributeName === "style"))
    reportTitlebarNow();
  scheduleTitlebarReport();
}).observe(document.documentElement, {subtree: true, childList: true, attributes: true, characterData: true});
for (const type of ["scroll", "transitionend", "animationend"])
  window.addEventListener(type, scheduleTitlebarReport, {capture: true, passive: true});
// A new window size moves every control at the band's end: reported before
// the resized frame is shown, and again once it settled.
window.addEventListener("resize", () => {
  reportTitlebarNow();
  scheduleTitlebarReport();
}, {passive: true});
