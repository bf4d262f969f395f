// The recording panel page's script. Native code injects it into the top
// frame, in a content world of its own; the page's main world never sees
// these functions, the nonce or the "audio" handler. It renders only the
// state, presentation and clock it is sent, shows service and AI text as
// text, and posts commands as JSON text in the panel's envelope. Commands
// start only from events the user caused (isTrusted), so a script in the
// main world cannot click its way into a command.
"use strict";

import { activateFor, commandPoster, element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";
import { instantText } from "../../shared/dates.js";
import { CATEGORY_LABELS, DRAFT_STATE_LABELS, LOCAL_DRAFTS_TITLE, SAVE_STATE_LABELS } from "../../shared/labels.js";
import { leadingScalars } from "../../shared/text.js";

(() => {
  let nonce = null;
  let revision = 0;
  let state = null;
  let presentation = null;
  let elapsedShown = null;
  // What the user is choosing locally until a command carries it.
  let localTab = null;
  let chosenSources = null;
  let chosenPolicy = null;
  let templateQuery = null;
  // The template being copied from the catalogue and the name typed for it.
  let copySource = null;
  let copyName = "";
  // The open template editor's draft as the user types it: committed to
  // native code after a short pause, never while an input method composes.
  let draft = null;
  // A view just revealed takes input only from its next frames on: a press
  // before them waits, under load for seconds, and is easily lost. Command
  // buttons stay disabled until native code says the panel is shown and
  // two frames have been drawn since.
  let inputReady = false;
  let inputReadyTicket = 0;

  const NONCE = /^[0-9a-f]{64}$/;
  const TABS = ["transcript", "summary", "audio"];
  const MODES = ["recording-details", "summary", "templates", "template-editor"];

  const CAPTURE_LABELS = {
    IDLE: "待機中",
    REQUESTING_PERMISSION: "許可を確認しています",
    STARTING: "開始しています",
    RECORDING: "録音中",
    NETWORK_WAIT: "接続を待っています",
    PAUSED: "一時停止中",
    FINALIZING: "仕上げています",
    STOPPING: "停止しています",
    COMPLETED: "録音済み",
    ENDED: "終了しました",
    ERROR: "エラー",
  };
  // No job running (IDLE) says nothing: the note may well hold a summary
  // already (one just applied, or made before), which the tab cannot know.
  const SUMMARY_LABELS = {
    QUEUED: "要約を待っています",
    RUNNING: "要約を作成しています",
    READY: "要約ができました",
    FAILED: "要約を作成できませんでした",
  };
  const ICON_LABELS = { note: "ノート", document: "文書", sparkles: "きらめき", people: "人物", chart: "グラフ" };
  const COMMIT_PAUSE_MS = 250;
  const COMPILED_LIMIT = 20000;
  const MAX_SECTIONS = 30;
  const LANGUAGE_LABELS = { ja: "日本語", en: "英語", multi: "多言語" };
  const SOURCE_LABELS = { MIC: "マイク", SYSTEM: "パソコンの音声", IMPORTED: "取り込み" };
  const PLAYBACK_LABELS = { RESOLVING: "確認中", PLAYING: "再生中" };

  const send = commandPoster("audio");

  function post(action, payload) {
    if (!state) return false;
    return send(nonce, state.epoch, action, payload);
  }

  // A button posting `action`; `payload` may be a function read at click time.
  function button(label, action, payload, options = {}) {
    const node = element("button", options.className, label);
    node.type = "button";
    node.dataset.action = action;
    if (options.key) node.dataset.key = options.key;
    if (options.disabled === true) node.dataset.stateDisabled = "true";
    node.disabled = options.disabled === true || !inputReady;
    node.addEventListener("click", trusted(() => {
      const body = typeof payload === "function" ? payload() : payload;
      if (body) post(action, body);
    }));
    return node;
  }

  function localButton(label, key, listener, pressed) {
    const node = element("button", null, label);
    node.type = "button";
    node.dataset.key = key;
    if (pressed !== undefined) node.setAttribute("aria-selected", String(pressed));
    node.addEventListener("click", trusted(listener));
    return node;
  }

  function select(key, options, current, listener, disabled) {
    const node = element("select");
    node.dataset.key = key;
    for (const [value, label] of options) {
      const option = element("option", null, label);
      option.value = value;
      option.selected = value === current;
      node.append(option);
    }
    node.disabled = disabled === true;
    node.addEventListener("change", trusted(() => listener(node.value)));
    return node;
  }

  function clockText(seconds) {
    const total = Number.isSafeInteger(seconds) && seconds >= 0 ? seconds : 0;
    const h = Math.floor(total / 3600);
    const m = Math.floor((total % 3600) / 60);
    const s = total % 60;
    const pad = (n) => String(n).padStart(2, "0");
    return h > 0 ? `${h}:${pad(m)}:${pad(s)}` : `${pad(m)}:${pad(s)}`;
  }

  const modal = () => presentation && presentation.mode !== "recording-details";
  const busy = () => state.busy === true;

  function askPresentation(mode) {
    if (!presentation) return null;
    return { mode, presentationRevision: presentation.revision };
  }

  // --- recording controls ---

  function sourcesNow() {
    if (chosenSources === null) chosenSources = Array.isArray(state.preferredSources) ? [...state.preferredSources] : [];
    return chosenSources;
  }

  function policyNow() {
    if (isText(state.lockedRetention)) return state.lockedRetention;
    if (state.canRetain !== true) return "DISCARD";
    if (chosenPolicy === null) chosenPolicy = isText(state.preferredRetention) ? state.preferredRetention : "DISCARD";
    return chosenPolicy;
  }

  function startControls(bar) {
    const sources = element("fieldset", "sources");
    sources.append(element("legend", "muted", "録音する音声"));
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
        chosenSources = ["MIC", "SYSTEM"].filter((name) => now.includes(name));
        render();
      }));
      label.append(box, document.createTextNode(SOURCE_LABELS[source]));
      sources.append(label);
    }
    bar.append(sources);
    const retention = [["DISCARD", "音声を保存しない"]];
    if (state.canRetain === true || state.lockedRetention === "RETAIN") retention.push(["RETAIN", "音声を保存する"]);
    bar.append(select("policy", retention, policyNow(), (value) => { chosenPolicy = value; },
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

  function sessionBar() {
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
    const field = element("fieldset", "microphone");
    field.append(element("legend", "muted", "マイク"));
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
    const field = element("fieldset", "language");
    field.append(element("legend", "muted", label));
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

  // --- playback ---

  function playback() {
    return isObject(state.transcriptPlayback) ? state.transcriptPlayback : null;
  }

  // The playback running or last failed from this row, if any.
  function rowPlayback(row) {
    const slot = playback();
    if (!slot || slot.mode !== "TRANSCRIPT" || !isObject(slot.selection)) return null;
    return slot.selection.utteranceId === row.id ? slot : null;
  }

  // A final row of the service's transcript can be played from; a live row
  // (no part) cannot.
  function rowControl(row) {
    const slot = playback();
    if (!slot || row.final !== true || !isText(row.partId)) return null;
    const own = rowPlayback(row);
    if (own && own.canStop === true)
      return button("停止", "STOP_PLAY", {}, { className: "row-play", key: `play-${row.id}` });
    return button("▶ 再生", "PLAY_TRANSCRIPT", {
      utteranceId: row.id,
      partId: row.partId,
      partRevision: row.partRevision,
      revision: slot.revision,
    }, { className: "row-play", key: `play-${row.id}`, disabled: slot.canSeek !== true });
  }

  function playbackLine(mode) {
    const slot = playback();
    if (!slot || slot.mode !== mode || slot.message === "") return null;
    const line = element("p", slot.phase === "FAILED" ? "notice playback-line" : "muted playback-line", slot.message);
    line.dataset.phase = slot.phase;
    return line;
  }

  // --- tab contents ---

  // What a row's nodes are built from: the row and the playback slot its
  // control and badge read.
  const rowKeys = new WeakMap();
  // A row's key is its text with the playback it is drawn with. Rows are
  // never changed in place and a live push keeps the row objects it does
  // not replace, so each is written out once per playback state, not once
  // per push: with a long transcript that was a string per row each second.
  let keyedPlayback;
  let keyCache = new WeakMap();
  const rowKey = (row) => {
    const shown = playback();
    if (shown !== keyedPlayback) {
      keyedPlayback = shown;
      keyCache = new WeakMap();
    }
    let key = keyCache.get(row);
    if (key === undefined) {
      key = JSON.stringify([row, shown]);
      keyCache.set(row, key);
    }
    return key;
  };

  function transcriptRow(row, key) {
    const item = element("li");
    rowKeys.set(item, key);
    const own = rowPlayback(row);
    if (own) item.dataset.playback = own.phase;
    const head = element("div", "row-head");
    const speaker = isText(row.speakerLabel) ? row.speakerLabel : SOURCE_LABELS[row.source] || "";
    head.append(element("span", "speaker", `${speaker} ${clockText(Math.floor(row.startMs / 1000))}`));
    if (own && PLAYBACK_LABELS[own.phase]) head.append(element("span", "playing-badge", PLAYBACK_LABELS[own.phase]));
    const control = rowControl(row);
    if (control) head.append(control);
    item.append(head);
    item.append(element("span", "text", row.text));
    return item;
  }

  // Brings the shown list to the state's rows, keeping the nodes of rows that
  // did not change where they are: a live row arriving appends one node.
  // The usual change while recording: rows gone from the front, rows added
  // at the end, the rest in place. Done without building the key map and
  // node lists below; false (nothing touched) for any other change.
  function slideTranscript(list) {
    const rows = state.transcript;
    let node = list.firstElementChild;
    if (rows.length > 0) {
      const first = rowKey(rows[0]);
      let start = node;
      while (start && rowKeys.get(start) !== first) start = start.nextElementSibling;
      // The first row is new (or there is none shown): only appending fits.
      if (start) node = start;
      else if (node) return false;
    }
    let index = 0;
    const kept = node;
    while (node && index < rows.length && rowKeys.get(node) === rowKey(rows[index])) {
      node = node.nextElementSibling;
      index += 1;
    }
    if (node && index < rows.length) return false;
    while (list.firstElementChild && list.firstElementChild !== kept) list.firstElementChild.remove();
    if (!kept) list.replaceChildren();
    while (node) {
      const next = node.nextElementSibling;
      node.remove();
      node = next;
    }
    for (; index < rows.length; index += 1) list.append(transcriptRow(rows[index], rowKey(rows[index])));
    return true;
  }

  function patchTranscript(root) {
    const list = root.querySelector("ol.transcript");
    if (!list) return false;
    if (!slideTranscript(list)) placeTranscriptRows(list);
    return patchTranscriptLines(root);
  }

  function placeTranscriptRows(list) {
    const unused = new Map();
    for (const node of [...list.children]) {
      const key = rowKeys.get(node);
      if (!unused.has(key)) unused.set(key, []);
      unused.get(key).push(node);
    }
    const wanted = state.transcript.map((row) => {
      const key = rowKey(row);
      const kept = unused.get(key);
      return kept && kept.length > 0 ? kept.shift() : transcriptRow(row, key);
    });
    // Rows leaving go first: the oldest row leaving the window must not
    // make every row after it move up a place (each move lays it out and
    // paints it again).
    for (const nodes of unused.values()) for (const node of nodes) node.remove();
    let position = list.firstElementChild;
    for (const node of wanted) {
      if (node === position) position = position.nextElementSibling;
      else list.insertBefore(node, position);
    }
  }

  function patchTranscriptLines(root) {
    const partial = root.querySelector("p.partial");
    const empty = root.querySelector("p.transcript-empty");
    if (!partial || !empty) return false;
    // Only what differs is written: setting the same text replaces the text
    // node all the same, and the card is laid out and painted again.
    if (partial.textContent !== state.partialText) partial.textContent = state.partialText;
    const partialHidden = state.partialText === "";
    if (partial.hidden !== partialHidden) partial.hidden = partialHidden;
    const emptyHidden = state.transcript.length > 0 || state.partialText !== "";
    if (empty.hidden !== emptyHidden) empty.hidden = emptyHidden;
    return true;
  }

  function transcriptTab() {
    const box = element("div", "transcript-tab");
    if (state.transcriptHasGap === true) box.append(element("p", "notice", "一部の音声が不確かな区間があります。"));
    if (state.transcriptLoading === true) box.append(element("p", "muted", "文字起こしを読み込んでいます。"));
    if (isText(state.transcriptLoadError) && state.transcriptLoadError !== "")
      box.append(element("p", "notice", state.transcriptLoadError));
    const pager = element("div", "pager");
    pager.append(button("最初", "TRANSCRIPT_FIRST", {}, { disabled: state.transcriptCanBack !== true }));
    pager.append(button("前へ", "TRANSCRIPT_PREVIOUS", {}, { disabled: state.transcriptCanBack !== true }));
    pager.append(button("次へ", "TRANSCRIPT_NEXT", {}, { disabled: state.transcriptHasMore !== true }));
    pager.append(button("最新", "TRANSCRIPT_LATEST", {}));
    box.append(pager);
    const transcriptLine = playbackLine("TRANSCRIPT");
    if (transcriptLine) box.append(transcriptLine);
    const list = element("ol", "transcript");
    for (const row of state.transcript) list.append(transcriptRow(row, rowKey(row)));
    // The empty note and the partial line stay in place, hidden when they
    // say nothing, so that live text coming and going patches the tab.
    const empty = element("p", "muted transcript-empty", "まだ文字起こしはありません。");
    empty.hidden = state.transcript.length > 0 || state.partialText !== "";
    box.append(empty, list);
    const partial = element("p", "partial", state.partialText);
    partial.hidden = state.partialText === "";
    box.append(partial);
    if (state.recoveries.length > 0) {
      box.append(element("h2", null, "送信を待っている録音"));
      const rows = element("ul", "rows recoveries");
      for (const recovery of state.recoveries) {
        const item = element("li");
        const text = element("div", "grow");
        text.append(element("div", null, recovery.label));
        text.append(element("div", "muted", `未送信 ${recovery.pendingChunks} 件${recovery.expiresAt ? `・期限 ${recovery.expiresAt}` : ""}`));
        item.append(text, button("送信を再開", "RECOVER_PENDING", { sessionId: recovery.id }, { disabled: busy() }));
        rows.append(item);
      }
      box.append(rows);
    }
    return box;
  }

  function summaryBody() {
    const box = element("div", "summary-tab");
    if (state.loadRetry === "SUMMARY" || state.loadRetry === "DETAILS")
      box.append(element("p", "notice", "読み込みに失敗しました。「更新」でもう一度お試しください。"));
    const models = state.models.map((model) => [model.id, model.available ? model.label : `${model.label}（利用不可）`]);
    if (models.length > 0) {
      const line = element("div", "row-inline");
      line.append(element("span", "muted", "モデル"));
      if (state.selectedModelId === "") models.unshift(["", "選んでください"]);
      line.append(select("model", models, state.selectedModelId, (value) => {
        if (value !== "") post("SELECT_MODEL", { modelId: value });
      }, busy()));
      const selection = isObject(state.templates) ? state.templates.selectionRevision : null;
      line.append(button("要約を作成", "GENERATE_SUMMARY", () => {
        if (state.selectedModelId === "") return null;
        return Number.isSafeInteger(selection) ? { modelId: state.selectedModelId, selectionRevision: selection }
          : { modelId: state.selectedModelId };
      }, { className: "primary", disabled: busy() || state.canSummarize !== true || state.selectedModelId === "" }));
      box.append(line);
    }
    // Below the action, which the docked card's short tab area shows first.
    const summaryState = SUMMARY_LABELS[state.summaryState];
    if (summaryState) box.append(element("p", "summary-state", summaryState));
    if (!modal())
      box.append(button("要約の画面を開く", "SET_PRESENTATION", () => askPresentation("summary"),
        { key: "open-summary" }));
    const templates = state.templates;
    if (isObject(templates)) {
      const line = element("div", "row-inline");
      const chosen = isObject(templates.selection) ? templates.selection.name : "標準のテンプレート";
      line.append(element("span", null, `テンプレート: ${chosen}`));
      line.append(button("テンプレートを選ぶ", "SET_PRESENTATION", () => askPresentation("templates"), { key: "choose-template" }));
      box.append(line);
    }
    if (isObject(state.candidate)) {
      box.append(element("h2", null, "要約の候補"));
      box.append(element("div", "candidate", state.candidate.text));
      box.append(button("ノートに反映", "APPLY_SUMMARY", { candidateId: state.candidate.id }, {
        className: "primary",
        disabled: busy() || state.candidate.canApply !== true,
      }));
    }
    return box;
  }

  function audioTab() {
    const box = element("div", "audio-tab");
    if (state.assets.length === 0) box.append(element("p", "muted", "再生できる音声はありません。"));
    const assetLine = playbackLine("ASSET");
    if (assetLine) box.append(assetLine);
    const rows = element("ul", "rows assets");
    for (const asset of state.assets) {
      const item = element("li");
      item.dataset.selected = String(asset.id === state.playingAssetId);
      const text = element("div", "grow");
      text.append(element("div", null, asset.id === state.playingAssetId ? `${asset.label}（再生中）` : asset.label));
      if (asset.expiresAt !== "") text.append(element("div", "muted", `保存期限 ${instantText(asset.expiresAt)}`));
      item.append(text);
      if (asset.id === state.playingAssetId) item.append(button("停止", "STOP_PLAY", {}));
      else item.append(button("再生", "PLAY", { assetId: asset.id }, { disabled: asset.canPlay !== true }));
      rows.append(item);
    }
    box.append(rows);
    return box;
  }

  // --- templates ---

  function templatesBody() {
    const box = element("div", "templates-tab");
    const catalogue = state.templates;
    if (!isObject(catalogue)) {
      box.append(element("p", "muted", "テンプレートを読み込めません。"));
      return box;
    }
    const load = (changes) => {
      const payload = {
        query: templateQuery === null ? catalogue.query : templateQuery,
        category: catalogue.category,
        ...changes,
      };
      if (isText(catalogue.tab) && !("tab" in changes)) payload.tab = catalogue.tab;
      post("LOAD_SUMMARY_TEMPLATES", payload);
    };
    if (isText(catalogue.tab)) {
      const tabs = element("div", "tabs");
      for (const [tab, label] of [["DISCOVER", "おすすめ"], ["MINE", "自分のテンプレート"]]) {
        const node = button(label, "LOAD_SUMMARY_TEMPLATES", () => ({
          query: templateQuery === null ? catalogue.query : templateQuery, category: catalogue.category, tab,
        }), { key: `templates-${tab}` });
        node.setAttribute("aria-selected", String(catalogue.tab === tab));
        tabs.append(node);
      }
      box.append(tabs);
    }
    const search = element("div", "row-inline");
    const query = element("input");
    query.type = "search";
    query.dataset.key = "template-query";
    query.maxLength = 200;
    query.placeholder = "テンプレートを検索";
    query.value = templateQuery === null ? catalogue.query : templateQuery;
    query.addEventListener("input", trusted(() => { templateQuery = query.value; }));
    query.addEventListener("keydown", trusted((event) => { if (event.key === "Enter") load({}); }));
    search.append(query);
    search.append(select("template-category",
      [["", "すべての分類"], ...Object.entries(CATEGORY_LABELS)],
      catalogue.category === null ? "" : catalogue.category,
      (value) => load({ category: value === "" ? null : value })));
    search.append(button("検索", "LOAD_SUMMARY_TEMPLATES", () => {
      const payload = { query: templateQuery === null ? catalogue.query : templateQuery, category: catalogue.category };
      if (isText(catalogue.tab)) payload.tab = catalogue.tab;
      return payload;
    }, { key: "template-search" }));
    box.append(search);
    const editing = catalogue.editingAvailable === true;
    if (editing) {
      const tools = element("div", "row-inline");
      tools.append(button("新規テンプレート", "NEW_TEMPLATE", {}, { key: "template-new", disabled: catalogue.loading === true }));
      box.append(tools);
    }
    if (Array.isArray(state.templateDraftInventory) && state.templateDraftInventory.length > 0) {
      const drafts = element("ul", "rows template-drafts");
      drafts.setAttribute("aria-label", LOCAL_DRAFTS_TITLE);
      for (const entry of state.templateDraftInventory) {
        const row = element("li");
        row.append(element("div", "grow", `下書き（${DRAFT_STATE_LABELS[entry.state] || ""}）`));
        row.append(button("下書きを開く", "RECOVER_TEMPLATE_DRAFT", { clientDraftId: entry.clientDraftId },
          { key: `template-draft-${entry.clientDraftId}` }));
        drafts.append(row);
      }
      box.append(element("h2", "subheading", LOCAL_DRAFTS_TITLE), drafts);
    }
    if (catalogue.loading === true) box.append(element("p", "muted", "読み込んでいます。"));
    if (catalogue.loadFailed === true) box.append(element("p", "notice", "テンプレートを読み込めませんでした。"));
    if (catalogue.status !== "") box.append(element("p", "muted", catalogue.status));
    if (isObject(catalogue.selection)) {
      const note = catalogue.selection.availability === "READY" ? "" :
        catalogue.selection.availability === "CHANGED" ? "（更新されています）" : "（使えません）";
      box.append(element("p", null, `選択中: ${catalogue.selection.name}${note}`));
    }
    const rows = element("ul", "rows templates");
    for (const item of catalogue.items) {
      const row = element("li");
      row.dataset.selected = String(isObject(catalogue.selection) && catalogue.selection.id === item.id);
      const text = element("div", "grow");
      text.append(element("div", null, item.name));
      text.append(element("div", "muted", `${CATEGORY_LABELS[item.category] || ""} ${item.description}`));
      row.append(text);
      const choice = { templateId: item.id, templateVersion: item.version, catalogRevision: catalogue.revision };
      row.append(button("詳細", "PREVIEW_SUMMARY_TEMPLATE", choice));
      if (editing && item.canEdit === true)
        row.append(button("編集", "EDIT_TEMPLATE", {
          itemId: item.id, itemVersion: item.version, catalogRevision: catalogue.revision,
        }, { key: `template-edit-${item.id}` }));
      if (editing && item.canCopy === true)
        row.append(localButton("複製", `template-copy-${item.id}`, () => {
          copySource = { id: item.id, version: item.version };
          copyName = leadingScalars(`${item.name}のコピー`, 100);
          render();
        }));
      if (typeof item.saved === "boolean" && catalogue.saveAvailable === true)
        row.append(button(item.saved ? "保存を外す" : "保存", "SET_SUMMARY_TEMPLATE_SAVED",
          { templateId: item.id, saved: !item.saved, catalogRevision: catalogue.revision }));
      rows.append(row);
      if (editing && copySource && copySource.id === item.id) rows.append(copyRow(catalogue));
    }
    if (catalogue.items.length === 0 && catalogue.loading !== true) box.append(element("p", "muted", "テンプレートがありません。"));
    box.append(rows);
    const pager = element("div", "pager");
    if (catalogue.canPrevious === true)
      pager.append(button("前のページ", "PREVIOUS_SUMMARY_TEMPLATES", { catalogRevision: catalogue.revision }));
    if (catalogue.hasMore === true)
      pager.append(button("さらに表示", "MORE_SUMMARY_TEMPLATES", { catalogRevision: catalogue.revision }));
    box.append(pager);
    if (isObject(catalogue.detail)) {
      const detail = element("div", "template-detail");
      detail.append(element("h2", null, catalogue.detail.name));
      if (catalogue.detail.description !== "") detail.append(element("p", "muted", catalogue.detail.description));
      const context = element("section");
      context.append(element("h3", null, "会議の前提"), element("p", null, catalogue.detail.meetingContext));
      detail.append(context);
      for (const section of catalogue.detail.sections) {
        const part = element("section");
        part.append(element("h3", null, section.title), element("p", null, section.instruction));
        detail.append(part);
      }
      // A template is chosen from its detail, as it reads now.
      detail.append(button("このテンプレートを使う", "SELECT_SUMMARY_TEMPLATE", {
        templateId: catalogue.detail.id,
        templateVersion: catalogue.detail.version,
        catalogRevision: catalogue.revision,
      }, { className: "primary", disabled: catalogue.loading === true }));
      box.append(detail);
    }
    return box;
  }


  function copyRow(catalogue) {
    const row = element("li", "template-copy");
    const name = element("input");
    name.dataset.key = "template-copy-name";
    name.maxLength = 100;
    name.value = copyName;
    name.setAttribute("aria-label", "複製したテンプレートの名前");
    name.addEventListener("input", trusted(() => { copyName = name.value; }));
    row.append(name);
    row.append(button("複製する", "COPY_TEMPLATE", () => (copyName.trim() === "" ? null : {
      sourceId: copySource.id, sourceVersion: copySource.version, name: copyName, catalogRevision: catalogue.revision,
    }), { key: "template-copy-confirm" }));
    row.append(localButton("やめる", "template-copy-cancel", () => { copySource = null; render(); }));
    return row;
  }

  // --- template editor ---

  // A version 4 UUID in lower case, for a new section's id.
  function randomUUID() {
    const bytes = crypto.getRandomValues(new Uint8Array(16));
    bytes[6] = (bytes[6] & 0x0f) | 0x40;
    bytes[8] = (bytes[8] & 0x3f) | 0x80;
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
    return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
  }

  function scalarCount(text) {
    let count = 0;
    for (const _ of text) count += 1;
    return count;
  }

  function compiledSize(fields) {
    let size = scalarCount(fields.meetingContext);
    for (const section of fields.sections) size += scalarCount(section.title) + scalarCount(section.instruction) + 6;
    return size;
  }

  function copyFields(fields) {
    return {
      ...fields,
      modelPolicy: { ...fields.modelPolicy },
      sections: fields.sections.map((section) => ({ ...section })),
    };
  }

  // Takes the editor the state shows: a new editor starts from its fields;
  // the same editor takes the native fields again only when nothing typed
  // here is still unsent (a resolution or an acknowledged copy replaced
  // them).
  function adoptEditor() {
    const shown = state.templateEditor;
    if (!isObject(shown)) {
      draft = null;
      return;
    }
    const same = draft && draft.generation === shown.editingGeneration && draft.clientDraftId === shown.clientDraftId;
    if (!same) {
      draft = {
        generation: shown.editingGeneration,
        clientDraftId: shown.clientDraftId,
        seq: shown.draftSeq,
        fields: isObject(shown.fields) ? copyFields(shown.fields) : null,
        timer: null,
        composing: false,
        compositionGeneration: shown.compositionGeneration,
        answeredClose: null,
        // The fields the user has been in and left: only their errors are
        // shown, so a blank template does not open full of complaints.
        left: [],
      };
      return;
    }
    if (shown.draftSeq > draft.seq) draft.seq = shown.draftSeq;
    if (draft.timer === null && !draft.composing && isObject(shown.fields) && shown.draftSeq >= draft.seq)
      draft.fields = copyFields(shown.fields);
    if (!isObject(shown.fields)) draft.fields = null;
  }

  function editorAddress(payload) {
    return { editingGeneration: draft.generation, clientDraftId: draft.clientDraftId, ...payload };
  }

  function flushCommit() {
    if (!draft || draft.timer === null) return;
    clearTimeout(draft.timer);
    draft.timer = null;
    if (!draft.fields) return;
    draft.seq += 1;
    post("COMMIT_TEMPLATE_DRAFT", editorAddress({ draftSeq: draft.seq, fields: copyFields(draft.fields) }));
  }

  function scheduleCommit() {
    if (!draft) return;
    if (draft.timer !== null) clearTimeout(draft.timer);
    const timer = setTimeout(() => {
      // Composition's end schedules again.
      if (!draft || draft.timer !== timer || draft.composing) return;
      flushCommit();
    }, COMMIT_PAUSE_MS);
    draft.timer = timer;
  }

  // Native code asks to close: the last edit goes first, then the answer.
  function answerClose() {
    const shown = state.templateEditor;
    if (!draft || !isObject(shown) || shown.closePending !== true || !isText(shown.closeRequestId)) return;
    if (draft.answeredClose === shown.closeRequestId || draft.composing) return;
    flushCommit();
    draft.answeredClose = shown.closeRequestId;
    post("TEMPLATE_CLOSE_READY", editorAddress({
      closeRequestId: shown.closeRequestId,
      draftSeq: draft.seq,
      compositionGeneration: draft.compositionGeneration,
      composing: false,
    }));
  }

  function composition(composing) {
    if (!draft) return;
    draft.composing = composing;
    draft.compositionGeneration += 1;
    post("TEMPLATE_COMPOSITION", editorAddress({ compositionGeneration: draft.compositionGeneration, composing }));
    if (!composing) {
      scheduleCommit();
      answerClose();
      if (renderDeferredByComposition) { renderDeferredByComposition = false; setTimeout(render, 0); }
    }
  }

  function edited(change) {
    if (!draft || !draft.fields) return;
    change(draft.fields);
    scheduleCommit();
  }

  // A text control bound to one field of the draft.
  function textField(key, label, value, onText, options = {}) {
    const path = options.path;
    const wrap = element("label", "field");
    wrap.append(element("span", "field-label", label));
    const node = element(options.multiline ? "textarea" : "input");
    node.dataset.key = key;
    node.value = value;
    if (options.maxLength) node.maxLength = options.maxLength;
    // What an input method shows before its conversion is not the user's
    // text yet: the field is read once the conversion ends (or the field
    // is left in the middle of one).
    const take = () => {
      edited((fields) => onText(fields, node.value));
      updateCount();
    };
    const ended = () => {
      if (!draft || !draft.composing) return;
      take();
      composition(false);
    };
    node.addEventListener("compositionstart", trusted(() => { if (draft && !draft.composing) composition(true); }));
    node.addEventListener("compositionend", trusted(ended));
    node.addEventListener("blur", trusted(() => {
      ended();
      leave(path);
    }));
    node.addEventListener("input", trusted((event) => {
      if (event.isComposing || (draft && draft.composing)) return;
      take();
    }));
    wrap.append(node);
    return wrap;
  }

  // The user left the field `path` (a draft path, "sections.<id>.title"
  // for a section's texts, which move with it): its error may show now.
  function leave(path) {
    if (!draft || !path || draft.left.includes(path)) return;
    draft.left.push(path);
    // After the change that left it has been committed, so the error shown
    // is the one of what the field holds now.
    setTimeout(render, 0);
  }

  // Where an error's path stands for the field the user left: a section's
  // by that section's id, the model policy's parts by the policy.
  function leftPath(path, fields) {
    const section = /^sections\.(\d+)\.(title|instruction|id)$/.exec(path);
    if (section) {
      const found = fields.sections[Number(section[1])];
      return found ? `sections.${found.id}.${section[2] === "id" ? "title" : section[2]}` : path;
    }
    if (path.startsWith("modelPolicy")) return "modelPolicy";
    return path;
  }

  // The errors of the fields the user left; an error no one field holds
  // (the sections as a whole, the compiled text) once any field was left.
  function shownErrors(errors, fields) {
    if (!draft) return [];
    return errors.filter((error) => {
      if (error.path === "sections" || error.path === "compiled") return draft.left.length > 0;
      return draft.left.includes(leftPath(error.path, fields));
    });
  }

  function fieldError(errors, path) {
    const found = errors.find((error) => error.path === path);
    return found ? element("p", "field-error", found.message) : null;
  }

  // A select with its name above it, as every field of the form has.
  function labelledSelect(label, key, options, current, listener) {
    const wrap = element("label", "field");
    wrap.append(element("span", "field-label", label));
    const node = select(key, options, current, listener);
    node.addEventListener("blur", trusted(() => leave(key === "template-model" ? "modelPolicy" : key.slice("template-".length))));
    wrap.append(node);
    return wrap;
  }

  let countNode = null;
  function updateCount() {
    if (!countNode || !draft || !draft.fields) return;
    const size = compiledSize(draft.fields);
    countNode.textContent = `文字数 ${size} / ${COMPILED_LIMIT}`;
    countNode.dataset.over = String(size > COMPILED_LIMIT);
  }

  function conflictView(shown) {
    const box = element("section", "template-conflict");
    box.setAttribute("aria-label", "変更の衝突");
    box.append(element("h2", null, "他の場所で変更されています"));
    const columns = element("div", "conflict-columns");
    for (const [label, fields] of [["元の内容", shown.conflict.baseFields], ["サーバーの内容", shown.conflict.serverFields], ["このPCの内容", shown.conflict.localFields]]) {
      const column = element("div", "conflict-column");
      column.append(element("h3", null, label));
      if (isObject(fields)) {
        column.append(element("p", null, fields.name));
        for (const section of fields.sections) column.append(element("p", "muted", `${section.title}: ${section.instruction}`));
      } else column.append(element("p", "muted", "なし"));
      columns.append(column);
    }
    box.append(columns);
    const actions = element("div", "row-inline");
    actions.append(button("サーバーの内容を使う", "RESOLVE_TEMPLATE_CONFLICT", () => editorAddress({
      serverVersion: shown.conflict.serverVersion, choice: "SERVER", mergedFields: null,
    }), { key: "template-resolve-server" }));
    actions.append(button("このPCの内容で保存", "RESOLVE_TEMPLATE_CONFLICT", () => editorAddress({
      serverVersion: shown.conflict.serverVersion, choice: "MERGED", mergedFields: copyFields(shown.conflict.localFields),
    }), { key: "template-resolve-merged", className: "primary" }));
    box.append(actions);
    return box;
  }

  function templateEditorBody() {
    const box = element("div", "template-editor");
    const shown = state.templateEditor;
    const back = button("テンプレート一覧に戻る", "SET_PRESENTATION", () => { flushCommit(); return askPresentation("templates"); },
      { key: "template-editor-back" });
    box.append(back);
    if (!isObject(shown) || !draft) {
      box.append(element("p", "muted", "テンプレートを開いています。"));
      return box;
    }
    const operation = state.templateOperation;
    if (isObject(operation)) {
      const text = operation.state === "CLEANUP" ? "削除しました。このPCの下書きを整理しています。" :
        operation.kind === "COPY" ? "テンプレートを複製しています。" : "テンプレートを削除しています。";
      box.append(element("p", "notice", text));
    }
    const allErrors = Array.isArray(shown.fieldErrors) ? shown.fieldErrors : [];
    const errors = isObject(draft.fields) ? shownErrors(allErrors, draft.fields) : [];
    // A draft no one has typed into yet is incomplete, not wrong: its save
    // state says so only once an error is shown beside a field.
    const stateText = shown.saveState === "INVALID" && errors.length === 0 ? "" : SAVE_STATE_LABELS[shown.saveState] || "";
    const status = element("p", "template-save-state", stateText);
    status.dataset.state = shown.saveState;
    box.append(status);
    if (shown.saveState === "UNKNOWN" || shown.saveState === "ERROR" || shown.saveState === "ACCESS_UNVERIFIED")
      box.append(button("再試行", "RETRY_TEMPLATE_SAVE", () => editorAddress({}), { key: "template-retry" }));
    if (isObject(shown.conflict)) box.append(conflictView(shown));
    const fields = draft.fields;
    if (!fields) return box;
    const form = element("div", "template-form");
    const add = (node, path) => { form.append(node); const error = fieldError(errors, path); if (error) form.append(error); };
    add(textField("template-name", "名前", fields.name, (f, v) => { f.name = v; }, { maxLength: 200, path: "name" }), "name");
    add(textField("template-description", "説明", fields.description, (f, v) => { f.description = v; },
      { multiline: true, path: "description" }), "description");
    const choices = element("div", "row-inline");
    choices.append(labelledSelect("アイコン", "template-icon",
      Object.entries(ICON_LABELS).concat(fields.icon in ICON_LABELS ? [] : [[fields.icon, fields.icon]]),
      fields.icon, (value) => { edited((f) => { f.icon = value; }); }));
    choices.append(labelledSelect("カテゴリ", "template-category", Object.entries(CATEGORY_LABELS), fields.category,
      (value) => { edited((f) => { f.category = value; }); }));
    const models = Array.isArray(state.models) ? state.models : [];
    const policyValue = fields.modelPolicy.mode === "AUTO" ? "" : fields.modelPolicy.modelId || "";
    choices.append(labelledSelect("要約モデル", "template-model",
      [["", "自動で選ぶ"], ...models.map((model) => [model.id, model.label])], policyValue,
      (value) => { edited((f) => { f.modelPolicy = value === "" ? { mode: "AUTO", modelId: null } : { mode: "MANUAL", modelId: value }; }); render(); }));
    form.append(choices);
    for (const path of ["icon", "category"]) {
      const choiceError = fieldError(errors, path);
      if (choiceError) form.append(choiceError);
    }
    const policyError = errors.find((error) => error.path.startsWith("modelPolicy"));
    if (policyError) form.append(element("p", "field-error", policyError.message));
    add(textField("template-context", "会議の前提", fields.meetingContext, (f, v) => { f.meetingContext = v; },
      { multiline: true, path: "meetingContext" }), "meetingContext");
    const sections = element("ol", "template-sections");
    fields.sections.forEach((section, index) => {
      const item = element("li", "template-section");
      const path = `sections.${index}`;
      item.append(textField(`template-section-title-${section.id}`, `見出し ${index + 1}`, section.title,
        (f, v) => { f.sections[index].title = v; }, { maxLength: 200, path: `sections.${section.id}.title` }));
      const titleError = fieldError(errors, `${path}.title`) || fieldError(errors, `${path}.id`);
      if (titleError) item.append(titleError);
      item.append(textField(`template-section-instruction-${section.id}`, "書き方の指示", section.instruction,
        (f, v) => { f.sections[index].instruction = v; }, { multiline: true, path: `sections.${section.id}.instruction` }));
      const instructionError = fieldError(errors, `${path}.instruction`);
      if (instructionError) item.append(instructionError);
      const tools = element("div", "row-inline");
      const move = (to) => () => { edited((f) => { const [moved] = f.sections.splice(index, 1); f.sections.splice(to, 0, moved); }); render(); };
      if (index > 0) tools.append(localButton("上へ", `template-section-up-${section.id}`, move(index - 1)));
      if (index + 1 < fields.sections.length) tools.append(localButton("下へ", `template-section-down-${section.id}`, move(index + 1)));
      if (fields.sections.length > 1)
        tools.append(localButton("削除", `template-section-remove-${section.id}`, () => { edited((f) => { f.sections.splice(index, 1); }); render(); }));
      item.append(tools);
      sections.append(item);
    });
    form.append(element("h2", "subheading", "セクション"), sections);
    const sectionError = fieldError(errors, "sections");
    if (sectionError) form.append(sectionError);
    if (fields.sections.length < MAX_SECTIONS)
      form.append(localButton("セクションを追加", "template-section-add", () => {
        edited((f) => { f.sections.push({ id: randomUUID(), title: "", instruction: "" }); });
        render();
      }));
    countNode = element("p", "template-count");
    form.append(countNode);
    updateCount();
    const compiledError = fieldError(errors, "compiled");
    if (compiledError) form.append(compiledError);
    box.append(form);
    const actions = element("div", "row-inline template-actions");
    if (shown.canSelect === true)
      actions.append(button("このテンプレートを使う", "SELECT_EDITED_TEMPLATE", () => editorAddress({
        draftSeq: shown.draftSeq, acknowledgedVersion: shown.baseVersion,
      }), { key: "template-select", className: "primary" }));
    if (shown.canDelete === true)
      actions.append(button("テンプレートを削除", "REQUEST_DELETE_TEMPLATE", () => editorAddress({}), { key: "template-delete" }));
    box.append(actions);
    const confirmation = state.templateDeleteConfirmation;
    if (isObject(confirmation) && confirmation.editingGeneration === draft.generation) {
      const dialog = element("div", "template-delete-dialog");
      dialog.setAttribute("role", "alertdialog");
      dialog.setAttribute("aria-label", "テンプレートの削除");
      dialog.append(element("p", null, `「${confirmation.itemName}」を削除しますか？この操作は取り消せません。`));
      const answer = (confirmed) => () => editorAddress({ confirmationId: confirmation.confirmationId, confirmed });
      dialog.append(button("削除する", "CONFIRM_DELETE_TEMPLATE", answer(true), { key: "template-delete-confirm", className: "danger" }));
      dialog.append(button("キャンセル", "CONFIRM_DELETE_TEMPLATE", answer(false), { key: "template-delete-cancel" }));
      box.append(dialog);
    }
    return box;
  }

  // --- page ---

  function header(title) {
    const head = element("header");
    head.append(element("h1", null, title));
    const capture = element("span", "capture-state", CAPTURE_LABELS[state.captureState] || "");
    capture.dataset.live = String(state.captureState === "RECORDING");
    head.append(capture);
    const clock = element("span", "recording-clock", clockText(elapsedShown === null ? state.elapsedSeconds : elapsedShown));
    head.append(clock);
    // An edit still waiting for its pause goes before the close.
    head.append(button("閉じる", "CLOSE", () => { flushCommit(); return {}; }, { key: "close" }));
    return head;
  }

  function footer() {
    const foot = element("footer", "recording-panel-footer");
    foot.append(element("p", "recording-panel-status", state.status));
    return foot;
  }

  function recordingPanel() {
    const panel = element("section", "recording-panel");
    panel.setAttribute("aria-label", "録音と文字起こし");
    panel.append(header("録音と文字起こし"), sessionBar());
    const tab = localTab || (presentation ? presentation.tab : "transcript");
    const tabs = element("nav", "tabs");
    for (const [name, label] of [["transcript", "文字起こし"], ["summary", "要約"], ["audio", "音声"]])
      tabs.append(localButton(label, `tab-${name}`, () => { localTab = name; render(); }, tab === name));
    panel.append(tabs);
    const content = element("div", "content");
    content.append(tab === "summary" ? summaryBody() : tab === "audio" ? audioTab() : transcriptTab());
    content.addEventListener("scroll", () => {
      if (!content.querySelector(".transcript-tab")) return;
      transcriptFollows = content.scrollTop + content.clientHeight >= content.scrollHeight - FOLLOW_SLACK;
      transcriptScrollTop = content.scrollTop;
    }, { passive: true });
    panel.append(content);
    panel.append(footer());
    return panel;
  }

  function summaryModal() {
    const sheet = element("section");
    sheet.id = "summary-modal";
    sheet.setAttribute("role", "dialog");
    sheet.setAttribute("aria-modal", "true");
    sheet.setAttribute("aria-label", "要約とテンプレート");
    const mode = presentation.mode;
    sheet.append(header(mode === "summary" ? "要約" : mode === "template-editor" ? "テンプレートの編集" : "テンプレート"));
    const content = element("div", "content");
    if (mode === "summary") content.append(summaryBody());
    else if (mode === "templates") {
      const back = button("要約に戻る", "SET_PRESENTATION", () => askPresentation("summary"), { key: "back-to-summary" });
      content.append(back, templatesBody());
    } else content.append(templateEditorBody());
    sheet.append(content, footer());
    return sheet;
  }

  // Keeps the control the user was on across a render.
  function focusKey() {
    const active = document.activeElement;
    if (!active || !active.dataset || !active.dataset.key) return null;
    return { key: active.dataset.key, start: active.selectionStart, end: active.selectionEnd };
  }

  function restoreFocus(saved) {
    if (!saved) return;
    const node = document.querySelector(`[data-key="${CSS.escape(saved.key)}"]`);
    if (!node || node.disabled) return;
    node.focus();
    if (typeof saved.start === "number" && typeof node.setSelectionRange === "function") {
      try { node.setSelectionRange(saved.start, saved.end); } catch (error) { /* not a text field */ }
    }
  }

  // A render replaces the panel's nodes. One between a press and its release
  // would swallow the click (the release lands on a new node), and live
  // transcript rows arrive several times a second, so while a pointer is held
  // renders wait for its release and run after the click it makes.
  let pointerHeld = false;
  let renderDeferred = false;
  // A rebuild while an input method composes would end its composition.
  let renderDeferredByComposition = false;
  function releasePointer() {
    if (!pointerHeld) return;
    pointerHeld = false;
    if (!renderDeferred) return;
    renderDeferred = false;
    setTimeout(render, 0);
  }
  window.addEventListener("pointerdown", () => { pointerHeld = true; }, true);
  window.addEventListener("pointerup", releasePointer, true);

  // Escape closes what the panel has open, the innermost first: the
  // question before a template is deleted (its cancel), then the sheet of
  // the summary and its templates. The docked panel itself stays: it is the
  // recording's, not a dialog. A key a field or a composition took is left.
  document.addEventListener("keydown", (event) => {
    if (event.key !== "Escape" || !event.isTrusted || event.defaultPrevented || event.isComposing ||
        event.keyCode === 229 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey)
      return;
    const shown = (selector) => {
      const node = document.querySelector(selector);
      return node && !node.disabled && node.getClientRects().length > 0 ? node : null;
    };
    const target = shown("[data-key=template-delete-cancel]") || shown("#summary-modal [data-key=close]");
    if (target && activateFor(event, target)) event.preventDefault();
  });
  window.addEventListener("pointercancel", releasePointer, true);
  window.addEventListener("blur", releasePointer);

  // Everything a render reads apart from the running clock and the
  // transcript. The state is pushed again each second while recording only
  // because its elapsed time moved, and live rows arrive several times a
  // second; rebuilding the whole panel (and every row) for those makes the
  // page lay out and paint everything anew, so such a push sets the clock's
  // text and patches the list, keeping the other nodes.
  let renderedInputs = null;
  // The state as last pushed whole: a live push replaces only the clock,
  // the partial line and the rows, and keeps every other member as it was.
  let wholeState = null;
  // What the written inputs were made of. Each is replaced, never changed in
  // place, except the template draft's fields, which are typed into: with a
  // draft open the inputs are written each time.
  let inputParts = null;
  let inputText = null;
  function renderInputs() {
    const parts = [wholeState, presentation, localTab, chosenSources, chosenPolicy, templateQuery, copySource];
    if (!draft && inputParts && parts.every((part, index) => part === inputParts[index])) return inputText;
    const { elapsedSeconds, transcript, partialText, ...rest } = state;
    inputText = JSON.stringify([rest, presentation, localTab, chosenSources, chosenPolicy, templateQuery, copySource,
      draft && draft.fields, draft && draft.left]);
    inputParts = draft ? null : parts;
    return inputText;
  }

  // While a recording runs, the transcript tab follows its newest line, as
  // long as the user is at its end; one who scrolled up to read stays where
  // they are (and is followed again once back at the end).
  const FOLLOW_SLACK = 24;
  let transcriptFollows = true;
  let transcriptScrollTop = 0;
  function followTranscript(root) {
    const content = root.querySelector(".recording-panel > .content");
    if (!content || !content.querySelector(".transcript-tab")) return;
    const live = state.captureState === "RECORDING" || state.captureState === "NETWORK_WAIT";
    if (live && transcriptFollows) content.scrollTop = content.scrollHeight;
    else if (content.scrollTop !== transcriptScrollTop) content.scrollTop = transcriptScrollTop;
  }

  function render() {
    const root = document.getElementById("audio-root");
    if (root && state && presentation && pointerHeld) {
      renderDeferred = true;
      return true;
    }
    if (!root || !state || !presentation) return false;
    if (draft && draft.composing) {
      renderDeferredByComposition = true;
      return true;
    }
    const inputs = renderInputs();
    if (inputs === renderedInputs && root.isConnected && root.firstChild &&
        (modal() || patchTranscript(root) || !root.querySelector(".transcript-tab"))) {
      const clock = root.querySelector(".recording-clock");
      const text = clockText(elapsedShown === null ? state.elapsedSeconds : elapsedShown);
      if (clock && clock.textContent !== text) clock.textContent = text;
      followTranscript(root);
      return true;
    }
    const saved = focusKey();
    document.documentElement.dataset.active = String(state.active === true);
    document.documentElement.dataset.mode = presentation.mode;
    root.replaceChildren(modal() ? summaryModal() : recordingPanel());
    renderedInputs = inputs;
    restoreFocus(saved);
    followTranscript(root);
    return true;
  }

  function validPresentation(value) {
    return isObject(value) && TABS.includes(value.tab) && MODES.includes(value.mode) && isSafeCount(value.revision);
  }

  function accept(value, first) {
    if (!isObject(value) || !isText(value.nonce) || !NONCE.test(value.nonce)) return false;
    if (!isObject(value.state) || !isSafeCount(value.state.epoch) || !isSafeCount(value.revision)) return false;
    if (!Array.isArray(value.state.transcript) || !Array.isArray(value.state.models) ||
        !Array.isArray(value.state.assets) || !Array.isArray(value.state.recoveries)) return false;
    if (first) {
      if (nonce !== null || !validPresentation(value.presentation)) return false;
      nonce = value.nonce;
      presentation = value.presentation;
    } else if (nonce === null || value.nonce !== nonce || value.revision <= revision) {
      return false;
    }
    if (state && state.epoch !== value.state.epoch) {
      chosenSources = null;
      chosenPolicy = null;
    }
    revision = value.revision;
    state = value.state;
    wholeState = state;
    elapsedShown = null;
    if (isObject(state.templates)) templateQuery = null;
    adoptEditor();
    const rendered = render();
    answerClose();
    return rendered;
  }

  window.norvaleAudioBootstrap = (value) => accept(value, true);
  window.norvaleAudioReceive = (value) => accept(value, false);
  // The live parts of the next state, relative to the one shown: its clock,
  // partial line and, when they changed, the transcript rows from `drop` on,
  // `keep` of them kept, then `rows`. Taken only on top of the revision it
  // was made from; refused otherwise, and the host sends the whole state.
  function liveTranscript(change) {
    if (change === undefined) return state.transcript;
    if (!isObject(change) || !Array.isArray(change.rows) || !change.rows.every(isObject)) return null;
    const { drop, keep } = change;
    if (!Number.isSafeInteger(drop) || !Number.isSafeInteger(keep) || drop < 0 || keep < 0 ||
        drop + keep > state.transcript.length) return null;
    return state.transcript.slice(drop, drop + keep).concat(change.rows);
  }

  window.norvaleAudioLive = (value) => {
    if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
    if (value.base !== revision || !isSafeCount(value.revision) || value.revision <= revision) return false;
    if (value.epoch !== state.epoch || !isText(value.partialText)) return false;
    if (!Number.isSafeInteger(value.elapsedSeconds) || value.elapsedSeconds < 0) return false;
    const transcript = liveTranscript(value.transcript);
    if (transcript === null) return false;
    revision = value.revision;
    state = { ...state, elapsedSeconds: value.elapsedSeconds, partialText: value.partialText, transcript };
    elapsedShown = null;
    return render();
  };
  // `resetVisual`: the host has not shown the panel yet, so whatever showed
  // before is gone.
  window.norvaleAudioPresent = (value, resetVisual) => {
    if (resetVisual === true) delete document.documentElement.dataset.nativePresented;
    if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
    // Concealed again for another layout: input waits for the next reveal.
    if (document.documentElement.dataset.nativePresented !== "true") {
      inputReady = false;
      inputReadyTicket += 1;
    }
    if (value.epoch !== state.epoch || !validPresentation(value.presentation)) return false;
    if (presentation && value.presentation.revision < presentation.revision) return false;
    if (!presentation || presentation.mode !== value.presentation.mode || presentation.tab !== value.presentation.tab)
      localTab = null;
    presentation = value.presentation;
    return render();
  };
  window.norvaleAudioInputReady = async (value) => {
    if (!isObject(value) || nonce === null || value.nonce !== nonce) return false;
    const ticket = ++inputReadyTicket;
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    if (ticket !== inputReadyTicket || document.documentElement.dataset.nativePresented !== "true") return false;
    inputReady = true;
    // In place: a rebuild now would cut short a closing animation that
    // began meanwhile.
    for (const node of document.querySelectorAll("#audio-root button[data-action]"))
      node.disabled = node.dataset.stateDisabled === "true";
    return true;
  };
  window.norvaleAudioClock = (value) => {
    if (!isObject(value) || nonce === null || value.nonce !== nonce || !state) return false;
    if (value.epoch !== state.epoch || value.revision !== revision || !presentation ||
        value.presentationRevision !== presentation.revision) return false;
    if (!Number.isSafeInteger(value.elapsedSeconds) || value.elapsedSeconds < 0) return false;
    elapsedShown = value.elapsedSeconds;
    const clock = document.querySelector(".recording-clock");
    const text = clockText(elapsedShown);
    if (clock && clock.textContent !== text) clock.textContent = text;
    return true;
  };
})();
