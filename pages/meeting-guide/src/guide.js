// The practice guide: a tour of five steps over four sample screens. The
// samples come from native code before any script of this page runs
// (window.zunkaMeetingGuidePanes: one HTML text per pane) and show in
// sandboxed inline frames, which run in origins of their own and can reach
// neither this document nor native code. This page tells native code three
// things only, "ready", "finish" and "unavailable", by leaving the message
// on the root element and signalling it; native code forwards nothing else.
"use strict";

import * as spotlight from "./spotlight.js";

(() => {
  const PANES = ["shell", "editor", "transcript", "chat"];
  const PANE_TITLES = {
    shell: "ホーム画面のサンプル",
    editor: "ノートのサンプル",
    transcript: "文字起こしのサンプル",
    chat: "チャットのサンプル",
  };
  const STEPS = [
    {pane: "shell", target: ".create-note", title: "ノートを作る",
     text: "「新規ノート」から会議のノートを作ります。録音を始めると、話した内容がノートに添えられます。"},
    {pane: "shell", target: ".shell-rows", title: "ノートの一覧",
     text: "作ったノートはここに並びます。開けば、いつでも続きから書けます。"},
    {pane: "editor", target: "[data-guide=editor]", title: "メモを書く",
     text: "会議中のメモはノートに自由に書けます。会議の後、要約がノートに加わります。"},
    {pane: "transcript", target: "[data-guide=transcript]", title: "文字起こし",
     text: "録音中は、マイクとパソコンの音声がリアルタイムで文字になります。"},
    {pane: "chat", target: "[data-guide=chat]", title: "ノートに質問",
     text: "チャットで、ノートの内容について質問できます。準備ができたら「完了」を押してください。"},
  ];
  const READY_WAIT_MS = 10000;

  const stage = document.getElementById("guide-stage");
  const title = document.getElementById("guide-title");
  const text = document.getElementById("guide-text");
  const count = document.getElementById("guide-count");
  const dots = document.getElementById("guide-dots");
  const back = document.getElementById("guide-back");
  const next = document.getElementById("guide-next");
  const finish = document.getElementById("guide-finish");

  let reported = null;
  let current = -1;
  const frames = new Map();
  const readyPanes = new Set();

  // "ready" and "unavailable" go out once each at most, and nothing after
  // "unavailable".
  function send(message) {
    if (reported === "unavailable" || (message === "ready" && reported === "ready")) return;
    if (message !== "finish") reported = message;
    const root = document.documentElement;
    root.setAttribute("data-zunka-guide-message", message);
    document.dispatchEvent(new Event("zunka-meeting-guide"));
  }

  function fail() {
    document.documentElement.dataset.guideState = "unavailable";
    stage.dataset.state = "unavailable";
    send("unavailable");
  }

  function paneOf(source) {
    for (const [key, frame] of frames) if (frame.contentWindow === source) return key;
    return null;
  }

  function show(index) {
    if (index < 0 || index >= STEPS.length) return;
    current = index;
    const step = STEPS[index];
    for (const [key, frame] of frames) frame.hidden = key !== step.pane;
    count.textContent = `${index + 1} / ${STEPS.length}`;
    title.textContent = step.title;
    text.textContent = step.text;
    for (const [i, dot] of Array.from(dots.children).entries()) dot.dataset.current = String(i === index);
    back.disabled = index === 0;
    const last = index === STEPS.length - 1;
    next.hidden = last;
    next.disabled = last;
    finish.hidden = !last;
    spotlight.clear();
    frames.get(step.pane).contentWindow.postMessage(
        {kind: "zunka-guide-locate", step: index, selector: step.target}, "*");
    (last ? finish : next).focus();
  }

  function start() {
    stage.dataset.state = "ready";
    document.documentElement.dataset.guideState = "ready";
    for (let i = 0; i < STEPS.length; i += 1) dots.append(document.createElement("span"));
    show(0);
    send("ready");
  }

  const panes = window.zunkaMeetingGuidePanes;
  const complete = panes !== null && typeof panes === "object" &&
      PANES.every((key) => typeof panes[key] === "string" && panes[key] !== "");
  if (!complete) {
    fail();
    return;
  }

  window.addEventListener("message", (event) => {
    const key = paneOf(event.source);
    const data = event.data;
    if (!key || data === null || typeof data !== "object") return;
    if (data.kind === "zunka-guide-pane-ready" && data.pane === key) {
      readyPanes.add(key);
      if (readyPanes.size === PANES.length && reported === null) start();
    } else if (data.kind === "zunka-guide-pane-failed") {
      fail();
    } else if (data.kind === "zunka-guide-rect" && data.step === current &&
               STEPS[current].pane === key) {
      spotlight.place(stage, frames.get(key), data.rect);
    }
  });

  for (const key of PANES) {
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.dataset.pane = key;
    frame.title = PANE_TITLES[key];
    frame.tabIndex = -1;
    frame.hidden = true;
    frame.srcdoc = panes[key];
    stage.append(frame);
    frames.set(key, frame);
  }
  setTimeout(() => {
    if (reported === null) fail();
  }, READY_WAIT_MS);

  back.addEventListener("click", (event) => {
    if (event.isTrusted && reported === "ready") show(current - 1);
  });
  next.addEventListener("click", (event) => {
    if (event.isTrusted && reported === "ready") show(current + 1);
  });
  finish.addEventListener("click", (event) => {
    if (event.isTrusted && reported === "ready" && current === STEPS.length - 1) send("finish");
  });
  window.addEventListener("resize", () => {
    if (current >= 0) show(current);
  });
})();
