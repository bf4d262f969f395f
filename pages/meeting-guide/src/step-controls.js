// The sample pane's side of the guide, put into every sample as a function
// the pane calls with its key and its render step. It renders the sample,
// tells the guide whether that worked, and measures the element the guide
// asks about. It talks only to the guide page that holds the frame.
"use strict";

window.zunkaGuideStepControls = (pane, render) => {
  const post = (message) => window.parent.postMessage(message, "*");
  window.addEventListener("error", () => post({kind: "zunka-guide-pane-failed", pane}));
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (event.source !== window.parent || data === null || typeof data !== "object" ||
        data.kind !== "zunka-guide-locate" || typeof data.selector !== "string") return;
    let rect = null;
    try {
      const node = document.querySelector(data.selector);
      if (node) {
        node.scrollIntoView({block: "nearest"});
        const box = node.getBoundingClientRect();
        rect = {x: box.left, y: box.top, width: box.width, height: box.height};
      }
    } catch (error) {
      rect = null;
    }
    post({kind: "zunka-guide-rect", step: data.step, rect});
  });
  // The samples are for looking only.
  document.addEventListener("click", (event) => event.preventDefault(), true);
  document.addEventListener("submit", (event) => event.preventDefault(), true);
  try {
    render();
    post({kind: "zunka-guide-pane-ready", pane});
  } catch (error) {
    post({kind: "zunka-guide-pane-failed", pane});
  }
};
