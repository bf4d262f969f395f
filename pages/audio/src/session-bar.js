// The recording's controls above the tabs: start (with its sources and
// retention), pause, resume and end, the microphone and the transcript
// languages.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { choosePolicy, chooseSources, policyNow, sourcesNow } from "./choices.js";
import { button, select } from "./controls.js";
import { LANGUAGE_LABELS, SOURCE_LABELS } from "./labels.js";
import { render } from "./render.js";
import { busy, post, presentation, state } from "./session.js";

// A group of controls named on the line of its controls (a fieldset's
// own caption is drawn on a line of its own, which took the card's short
// tab area a line per group).
function group(className, name) {
  const field = element("fieldset", className);
  field.setAttribute("aria-label", name);
  field.append(element("span", "muted group-name", name));
  return field;
}

function startControls(bar) {
  const sources = group("sources", "録音する音声");
  for (const source of ["MIC", "SYSTEM"]) {
    const label = element("label");
    const box = element("input");
    box.type = "checkbox";
    box.dataset.key = `source-${source}`;
    box.checked = sourcesNow().includes(source);
    box.disabled = busy();
    box.addEventListener("change", trusted(() => {
      const now = sourcesNow().filter((name) => name !== source);
      if (box.checked) now.push(source);
      chooseSources(["MIC", "SYSTEM"].filter((name) => now.includes(name)));
      render();
    }));
    label.append(box, document.createTextNode(SOURCE_LABELS[source]));
    sources.append(label);
  }
  bar.append(sources);
  const retention = [["DISCARD", "音声を保存しない"]];
  if (state.canRetain === true || state.lockedRetention === "RETAIN") retention.push(["RETAIN", "音声を保存する"]);
  bar.append(select("policy", retention, policyNow(), (value) => { choosePolicy(value); },
    busy() || isText(state.lockedRetention)));
  const sources2 = sourcesNow();
  bar.append(button("録音を開始", "START", () => ({ sources: [...sourcesNow()], policy: policyNow() }), {
    className: "primary",
    disabled: busy() || state.canCapture !== true || sources2.length === 0,
  }));
}

// Once this device gave up keeping the audio (a full disk), the line no
// longer promises that all of it is kept.
function retentionLine() {
  if (state.retention !== "RETAIN") return "音声は保存しません";
  return state.retentionIncomplete === true ? "音声を保存します（端末への音声保存は一部未完了です）" : "音声を保存します";
}

export function sessionBar() {
  const bar = element("div", "session-bar");
  const capture = state.captureState;
  if (capture === "RECORDING" || capture === "NETWORK_WAIT") {
    bar.append(button("一時停止", "PAUSE", {}, { disabled: busy() }));
    bar.append(button("録音を終了", "END", {}, { className: "danger", disabled: busy() }));
    bar.append(button("終了して要約を作成", "FINISH_AND_GENERATE", {}, { className: "primary", disabled: busy() }));
  } else if (capture === "PAUSED") {
    bar.append(button("再開", "RESUME", {}, { className: "primary", disabled: busy() }));
    bar.append(button("録音を終了", "END", {}, { className: "danger", disabled: busy() }));
  } else if (capture === "ERROR" && state.canResume === true) {
    bar.append(button("録音を再開", "RESUME", {}, { className: "primary", disabled: busy() }));
  } else if (["IDLE", "COMPLETED", "ENDED", "ERROR"].includes(capture) && state.active === true) {
    startControls(bar);
  }
  if (isText(state.captureUnavailableReason) && state.captureUnavailableReason !== "")
    bar.append(element("span", "unavailable", state.captureUnavailableReason));
  if (isText(state.retention)) bar.append(element("span", "muted retention", retentionLine()));
  microphone(bar);
  languages(bar);
  bar.append(button("更新", "REFRESH", {}, { disabled: busy() }));
  bar.append(button("録音の設定", "OPEN_RECORDING_SETTINGS", {}));
  return bar;
}

function microphone(bar) {
  const input = state.microphoneInput;
  if (!isObject(input)) return;
  const options = [["DEFAULT", "既定のマイク"], ["AUTO", "自動で選ぶ"]];
  for (const device of Array.isArray(input.devices) ? input.devices : [])
    options.push([`DEVICE:${device.token}`, device.label === "" ? "名前のないマイク" : device.label]);
  let current = input.selection;
  if (input.selection === "DEVICE") current = `DEVICE:${input.selectedToken}`;
  if (input.selection === "UNAVAILABLE") options.push(["UNAVAILABLE", "使えないマイク"]);
  const field = group("microphone", "マイク");
  field.append(select("microphone", options, current, (value) => {
    const device = value.startsWith("DEVICE:");
    if (value === "UNAVAILABLE") return;
    post("SET_MICROPHONE_SELECTION", {
      mode: device ? "DEVICE" : value,
      token: device ? value.slice(7) : null,
      revision: input.revision,
    });
  }, input.loading === true));
  field.append(button("マイクを再検出", "REFRESH_MICROPHONE_DEVICES", {}, { disabled: input.loading === true }));
  if (isText(input.message) && input.message !== "") field.append(element("span", "unavailable", input.message));
  bar.append(field);
}

function languageControl(bar, key, label, action) {
  const language = state[key];
  if (!isObject(language)) return;
  const field = group("language", label);
  const options = Object.entries(LANGUAGE_LABELS);
  if (language.language === null) options.unshift(["", "未設定"]);
  field.append(select(key, options, language.language === null ? "" : language.language, (value) => {
    if (!presentation || !(value in LANGUAGE_LABELS)) return;
    post(action, { language: value, version: language.version, presentationRevision: presentation.revision });
  }, language.loading === true || language.saving === true));
  if (isText(language.message) && language.message !== "") field.append(element("span", "unavailable", language.message));
  bar.append(field);
}

function languages(bar) {
  languageControl(bar, "transcriptLanguage", "文字起こしの言語", "SET_TRANSCRIPT_LANGUAGE");
  languageControl(bar, "activeTranscriptLanguage", "録音中の言語", "SET_ACTIVE_TRANSCRIPT_LANGUAGE");
  if (isObject(state.transcriptLanguage) || isObject(state.activeTranscriptLanguage))
    bar.append(button("言語を再読み込み", "REFRESH_TRANSCRIPT_LANGUAGE",
      () => presentation && { presentationRevision: presentation.revision }));
}
