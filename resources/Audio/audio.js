// The recording panel's renderer: for now it draws the live transcript
// state handed to window.norvaleAudioReceive (recording flag, elapsed time,
// segments) and nothing else. The recording panel proper replaces it.
(() => {
  "use strict";

  const isText = (value) => typeof value === "string";

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function render(state) {
    const root = document.getElementById("audio-root");
    if (!root) return false;
    const head = element("div", "audio-head");
    if (state.recording === true) head.append(element("span", "audio-live"));
    head.append(element("span", null, state.recording === true ? "録音中" : "停止中"));
    if (isText(state.elapsed)) head.append(element("span", "audio-time", state.elapsed));
    const list = element("ul", "audio-segments");
    for (const segment of state.segments) {
      if (segment === null || typeof segment !== "object" || !isText(segment.text)) return false;
      const item = element("li", "audio-segment");
      if (isText(segment.speaker)) item.append(element("span", "audio-speaker", segment.speaker));
      item.append(element("span", null, segment.text));
      list.append(item);
    }
    root.replaceChildren(head, list);
    return true;
  }

  window.norvaleAudioReceive = (state) =>
    state !== null && typeof state === "object" && Array.isArray(state.segments) && render(state);
})();
