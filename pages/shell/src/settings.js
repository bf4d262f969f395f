// The settings screen: one section per coordinator of the settings session
// native code opened, drawn from the state's "settings" slot. What the user
// types is kept here as drafts of that session until it is saved; the quit
// path asks for them through window.norvaleSettingsDraftState.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { post, state } from "./session.js";

// The drafts of one settings session: null shows the saved values.
let draftSession = null;
let drafts = {profile: null, personal: null, workspace: null};
// What a save the page held back was refused for, under its button; and
// the page context the microphone list was last asked for in.
let hints = {profile: "", personal: "", workspace: ""};
let microphonesAskedIn = null;
// A reload the user asked for, per section that reads the service: "asked"
// until the section shows it loading, "running" until it is done. Once it
// is in, the drafts it replaces go, so that the page shows what is stored
// and a next save cannot put an older draft over another device's words.
let reloads = {preferences: null, profile: null};
// The control of each section the user last pressed (a save or the
// reload): the section's message is shown beside it.
let pressed = {preferences: "", profile: ""};
// The section the navigation shows, and the session it was chosen in.
let shownSection = null;

const slot = () => (isObject(state) && isObject(state.settings) ? state.settings : {});
const section = (name) => (isObject(slot()[name]) ? slot()[name] : {});
const lines = (text) => text.split("\n").map((line) => line.trim()).filter((line) => line !== "");
const listText = (value) => (Array.isArray(value) ? value.filter(isText).join("\n") : "");

function syncSession() {
  const id = textOf(slot().sessionId);
  if (id !== draftSession) {
    draftSession = id;
    drafts = {profile: null, personal: null, workspace: null};
    hints = {profile: "", personal: "", workspace: ""};
    microphonesAskedIn = null;
    reloads = {preferences: null, profile: null};
    pressed = {preferences: "", profile: ""};
    shownSection = null;
  }
}

const RELOADED_DRAFTS = {preferences: ["personal", "workspace"], profile: ["profile"]};

// A reload asked for is over once its section was seen loading and then
// not (or, should the two publications have come as one, once the section
// changed): a load that came in replaces the drafts; a failed one keeps
// them, as its message says.
function settleReloads() {
  for (const name of Object.keys(reloads)) {
    const reload = reloads[name];
    if (!reload) continue;
    const s = section(name);
    if (s.loading === true) {
      reload.running = true;
      continue;
    }
    if (!reload.running && JSON.stringify(s) === reload.before) continue;
    reloads[name] = null;
    if (s.loaded !== true) continue;
    for (const key of RELOADED_DRAFTS[name]) {
      drafts[key] = null;
      hints[key] = "";
    }
  }
}

function reloadButton(name, action) {
  const node = element("button", null, "再読み込み");
  node.type = "button";
  node.dataset.action = action;
  node.disabled = section(name).loading === true;
  node.addEventListener("click", trusted(() => {
    reloads[name] = {running: false, before: JSON.stringify(section(name))};
    pressed[name] = "reload";
    post(action, {});
  }));
  return node;
}

const PROFILE_KEYS = ["displayName", "jobTitle", "companyName", "linkedinUsername", "companyDescription"];
const savedProfile = () => Object.fromEntries(PROFILE_KEYS.map((key) => [key, textOf(section("profile")[key])]));
const savedPersonal = () => {
  const p = section("preferences");
  return {asrLanguage: textOf(p.asrLanguage, "multi"), summaryLanguage: textOf(p.summaryLanguage, "ja"),
          glossary: listText(p.personalGlossary)};
};
const savedWorkspace = () => ({glossary: listText(section("preferences").workspaceGlossary)});
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function dirty() {
  return (drafts.profile !== null && !same(drafts.profile, savedProfile())) ||
      (drafts.personal !== null && !same(drafts.personal, savedPersonal())) ||
      (drafts.workspace !== null && !same(drafts.workspace, savedWorkspace()));
}

function busy() {
  return ["microphoneInput", "preferences", "summary", "profile", "launchAtLogin"]
      .some((name) => section(name).loading === true);
}

// Whether `node` is a field of the settings screen that holds typing not
// saved yet: Escape there leaves the field instead of the screen.
const FIELD_SAVED = {
  asrLanguage: () => savedPersonal().asrLanguage,
  summaryLanguage: () => savedPersonal().summaryLanguage,
  personalGlossary: () => savedPersonal().glossary,
  workspaceGlossary: () => savedWorkspace().glossary,
  ...Object.fromEntries(PROFILE_KEYS.map((key) => [key, () => savedProfile()[key]])),
};

export function holdsUnsavedTyping(node) {
  if (!(node instanceof HTMLElement) || !node.closest(".settings-page")) return false;
  if (!(node instanceof HTMLInputElement || node instanceof HTMLTextAreaElement ||
        node instanceof HTMLSelectElement)) return false;
  const saved = FIELD_SAVED[node.dataset.id];
  return saved !== undefined && node.value !== saved();
}

window.norvaleSettingsDraftState = () => {
  syncSession();
  settleReloads();
  return {sessionId: textOf(slot().sessionId), dirty: dirty(), busy: busy()};
};

// A draft that equals what is saved is no draft: a save that came back
// with these values leaves the section clean.
function settleDrafts() {
  settleReloads();
  if (drafts.profile !== null && same(drafts.profile, savedProfile())) drafts.profile = null;
  if (drafts.personal !== null && same(drafts.personal, savedPersonal())) drafts.personal = null;
  if (drafts.workspace !== null && same(drafts.workspace, savedWorkspace())) drafts.workspace = null;
}

function block(title, id) {
  const node = element("section", "settings-section");
  node.dataset.id = id;
  node.append(element("h2", "settings-heading", title));
  return node;
}

function message(text) {
  return element("p", "settings-message", textOf(text));
}

// A section's one message, beside the control it answers: under the save
// the user pressed, else beside the reload (a load's own outcome).
function answerLine(name, place, text) {
  const at = pressed[name] === "" ? "reload" : pressed[name];
  const line = message(at === place ? text : "");
  line.dataset.id = `${name}-message`;
  line.setAttribute("role", "status");
  return line;
}

function loadingLine(loading) {
  const line = element("p", "settings-loading");
  if (loading) line.append(spinner(), document.createTextNode("読み込み中…"));
  return line;
}

function toggle(label, checked, disabled, onChange, key) {
  const row = element("label", "settings-toggle");
  const box = element("input");
  box.type = "checkbox";
  box.checked = checked === true;
  box.disabled = disabled;
  box.dataset.id = key;
  box.addEventListener("change", trusted(() => onChange(box.checked)));
  row.append(box, element("span", null, label));
  return row;
}

function choice(options, value, disabled, onChange, key) {
  const select = element("select", "settings-select");
  select.dataset.id = key;
  means(select, options.map(([v, label, off]) => [v, label, off === true]));
  for (const [optionValue, label, off] of options) {
    const option = element("option", null, label);
    option.value = optionValue;
    option.disabled = off === true;
    option.selected = optionValue === value;
    select.append(option);
  }
  select.disabled = disabled;
  select.addEventListener("change", trusted(() => onChange(select.value)));
  return select;
}

// A button whose payload is read when it is pressed (the drafts move on
// while the drawn node stays). What the service would refuse is not sent:
// `problem` names it, and the section says so under the button.
function draftButton(label, action, payloadNow, disabled, hint, problem, owner) {
  const node = element("button", null, label);
  node.type = "button";
  node.dataset.action = action;
  node.disabled = disabled;
  node.addEventListener("click", trusted(() => {
    const payload = payloadNow();
    if (!payload) return;
    pressed[owner] = hint;
    showHint(hint, problem(payload) || "");
    if (hints[hint] === "") post(action, payload);
  }));
  return node;
}

function hintLine(key) {
  const line = element("p", "settings-message settings-hint", hints[key]);
  line.dataset.id = `${key}-hint`;
  return line;
}

// On screen at once: a held-back save changes no state, so no render follows.
function showHint(key, text) {
  hints[key] = text;
  const line = document.querySelector(`.settings-page [data-id="${key}-hint"]`);
  if (line && line.textContent !== text) line.textContent = text;
}

// The service's own limits on a glossary and on the profile fields, so
// that a save it would refuse says what is wrong instead of nothing.
const FORBIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
const FORBIDDEN_BUT_LINES = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
const scalars = (text) => [...text].length;
const quoted = (text) => `「${scalars(text) > 20 ? [...text].slice(0, 20).join("") + "…" : text}」`;

function glossaryProblem(entries, maximum, name) {
  if (entries.length > maximum) return `${name}は${maximum}語までです（いま${entries.length}語）。`;
  const seen = new Set();
  for (const entry of entries) {
    const word = entry.normalize("NFC");
    if (scalars(word) > 100) return `1語は100文字までです：${quoted(word)}`;
    if (FORBIDDEN.test(word)) return `使えない文字を含む語があります：${quoted(word.replace(FORBIDDEN, ""))}`;
    if (seen.has(word)) return `同じ語が2回あります：${quoted(word)}`;
    seen.add(word);
  }
  return null;
}

const PROFILE_LIMITS = {displayName: 200, jobTitle: 200, companyName: 200, linkedinUsername: 100,
                        companyDescription: 2000};

function profileProblem(fields) {
  if (fields.displayName.trim() === "") return "表示名を入力してください。";
  for (const key of PROFILE_KEYS) {
    const text = fields[key];
    if (scalars(text) > PROFILE_LIMITS[key]) return `${PROFILE_LABELS[key]}は${PROFILE_LIMITS[key]}文字までです。`;
    if ((key === "companyDescription" ? FORBIDDEN_BUT_LINES : FORBIDDEN).test(text)) {
      return `${PROFILE_LABELS[key]}に使えない文字が含まれています。`;
    }
  }
  if (!/^[A-Za-z0-9-]*$/.test(fields.linkedinUsername)) {
    return "LinkedIn ユーザー名には半角の英数字と「-」だけを使えます。";
  }
  return null;
}

function appearance() {
  const s = slot();
  const node = block("外観", "appearance");
  const theme = textOf(s.theme, "SYSTEM");
  const themes = element("div", "settings-choices");
  for (const [value, label] of [["SYSTEM", "システムに合わせる"], ["LIGHT", "ライト"], ["DARK", "ダーク"]]) {
    const option = button(label, "SET_APPEARANCE", {theme: value});
    option.dataset.choice = value;
    option.setAttribute("aria-pressed", String(value === theme));
    themes.append(option);
  }
  node.append(themes);
  node.append(toggle("アクティビティ画面で隠す", s.missionControl, false,
                     (enabled) => post("SET_MISSION_CONTROL", {enabled}), "missionControl"));
  const recording = isObject(s.recording) ? s.recording : {};
  const sendRecording = (key) => (value) => post("SET_RECORDING_PREFERENCES", {
    indicator: recording.indicator === true, reposition: recording.reposition === true,
    pauseMedia: recording.pauseMedia === true, [key]: value});
  node.append(element("h3", "settings-subheading", "録音表示"));
  node.append(toggle("録音中の表示を出す", recording.indicator, false, sendRecording("indicator"), "indicator"));
  node.append(toggle("表示の位置を自動で調整する", recording.reposition, false, sendRecording("reposition"),
                     "reposition"));
  node.append(toggle("録音中は再生中のメディアを一時停止する", recording.pauseMedia, false,
                     sendRecording("pauseMedia"), "pauseMedia"));
  return node;
}

function microphone() {
  const m = section("microphoneInput");
  const node = block("マイク", "microphone");
  const loading = m.loading === true;
  const revision = Number.isSafeInteger(m.revision) ? m.revision : 0;
  const devices = Array.isArray(m.devices) ? m.devices.filter((d) => isObject(d) && isText(d.token)) : [];
  const selection = textOf(m.selection, "DEFAULT");
  const options = [["DEFAULT", "システムの既定"], ["AUTO", "自動で選ぶ"]];
  for (const device of devices) options.push([`DEVICE:${device.token}`, textOf(device.label)]);
  if (selection === "UNAVAILABLE") options.push(["UNAVAILABLE", "使用できません", true]);
  const current = selection === "DEVICE" ? `DEVICE:${textOf(m.selectedToken)}` : selection;
  node.append(choice(options, current, loading || m.loaded !== true, (value) => {
    if (value.startsWith("DEVICE:")) {
      post("SET_MICROPHONE_SELECTION", {mode: "DEVICE", token: value.slice(7), revision});
    } else {
      post("SET_MICROPHONE_SELECTION", {mode: value, token: null, revision});
    }
  }, `microphone-${revision}`));
  node.append(button("更新", "REFRESH_MICROPHONE_DEVICES"));
  node.append(loadingLine(loading), message(m.message));
  // The list is read once the section shows without one, so that the
  // stored choice can be seen and changed without asking for it: at the
  // opening, and again in each new context of the page (its change empties
  // the list).
  const epoch = isObject(state) ? state.contextEpoch : null;
  if (m.loaded !== true && !loading && microphonesAskedIn !== epoch && isText(slot().sessionId) &&
      slot().sessionId !== "") {
    microphonesAskedIn = epoch;
    queueMicrotask(() => post("REFRESH_MICROPHONE_DEVICES", {}));
  }
  // The stored retention, applied from the next recording.
  const capture = isObject(slot().capturePreferences) ? slot().capturePreferences : {};
  node.append(toggle("録音した音声をこのコンピュータに暗号化して保存する", capture.policy === "RETAIN", false,
                     (retain) => post("SET_CAPTURE_RETENTION_POLICY", {policy: retain ? "RETAIN" : "DISCARD"}),
                     "retainAudio"));
  node.append(message(capture.message));
  return node;
}

// After a check the sound server has been asked: a microphone still not
// determined is one it did not let this application record from.
const PERMISSION_TEXT = {NOT_DETERMINED: "録音できません（サウンドの設定を確認してください）",
                         RESTRICTED: "制限されています", DENIED: "許可されていません",
                         AUTHORIZED: "許可されています", UNKNOWN: "不明"};

function permissions() {
  const p = section("audioPermissions");
  const node = block("マイクの許可", "permissions");
  const mic = element("p", "settings-value");
  mic.dataset.id = "microphone-permission";
  mic.textContent = `マイク: ${p.checked === true ? PERMISSION_TEXT[textOf(p.microphone)] || "不明" : "未確認"}`;
  node.append(mic, element("p", "settings-value", "ほかのアプリの音声: 録音開始時に確認"));
  node.append(button("確認", "CHECK_AUDIO_PERMISSIONS"));
  return node;
}

function languages() {
  const p = section("preferences");
  const node = block("言語と辞書", "preferences");
  const loading = p.loading === true;
  const off = loading || p.loaded !== true;
  const personal = drafts.personal || savedPersonal();
  const edit = (change) => {
    drafts.personal = {...(drafts.personal || savedPersonal()), ...change};
  };
  node.append(element("h3", "settings-subheading", "言語"));
  const asr = element("label", "settings-field", "文字起こし");
  asr.append(choice([["ja", "日本語"], ["en", "英語"], ["multi", "自動（多言語）"]], personal.asrLanguage, off,
                    (asrLanguage) => edit({asrLanguage}), "asrLanguage"));
  const summary = element("label", "settings-field", "要約");
  summary.append(choice([["ja", "日本語"], ["en", "英語"], ["auto", "自動"]], personal.summaryLanguage, off,
                        (summaryLanguage) => edit({summaryLanguage}), "summaryLanguage"));
  node.append(asr, summary);
  node.append(element("h3", "settings-subheading", "個人の辞書（30語まで、1行に1語）"));
  const mine = element("textarea", "settings-glossary");
  mine.dataset.id = "personalGlossary";
  mine.value = personal.glossary;
  mine.disabled = off;
  mine.addEventListener("input", () => {
    edit({glossary: mine.value});
    showHint("personal", "");
  });
  node.append(mine);
  node.append(draftButton("保存", "SAVE_AI_PREFERENCES", () => {
    const draft = drafts.personal || savedPersonal();
    return {asrLanguage: draft.asrLanguage, summaryLanguage: draft.summaryLanguage,
            personalGlossary: lines(draft.glossary)};
  }, off, "personal", (payload) => glossaryProblem(payload.personalGlossary, 30, "個人の辞書"), "preferences"));
  node.append(hintLine("personal"), answerLine("preferences", "personal", p.message));
  node.append(element("h3", "settings-subheading", "ワークスペースの辞書（50語まで）"));
  const canEdit = p.canEditWorkspaceGlossary === true;
  const shared = element("textarea", "settings-glossary");
  shared.dataset.id = "workspaceGlossary";
  shared.value = (drafts.workspace || savedWorkspace()).glossary;
  shared.disabled = off || !canEdit;
  shared.addEventListener("input", () => {
    drafts.workspace = {glossary: shared.value};
    showHint("workspace", "");
  });
  node.append(shared);
  node.append(draftButton("ワークスペースの辞書を保存", "SAVE_WORKSPACE_GLOSSARY",
                          () => ({entries: lines((drafts.workspace || savedWorkspace()).glossary)}),
                          off || !canEdit, "workspace",
                          (payload) => glossaryProblem(payload.entries, 50, "ワークスペースの辞書"),
                          "preferences"));
  // Why the save is grey when the workspace does not let this user edit.
  const why = element("p", "settings-message settings-reason",
                      p.loaded === true && !canEdit ? "このワークスペースの辞書を変更する権限がないため、保存できません。" : "");
  why.dataset.id = "workspace-reason";
  node.append(why, hintLine("workspace"), answerLine("preferences", "workspace", p.message));
  node.append(reloadButton("preferences", "REFRESH_AI_PREFERENCES"));
  node.append(loadingLine(loading), answerLine("preferences", "reload", p.message));
  return node;
}

function summaryModel() {
  const s = section("summary");
  const node = block("要約モデル", "summary");
  const loading = s.loading === true;
  const models = Array.isArray(s.models) ? s.models.filter((m) => isObject(m) && isText(m.id)) : [];
  const options = models.map((m) => [m.id, textOf(m.label, m.id) + (m.available === true ? "" : "（利用不可）"),
                                     m.available !== true]);
  node.append(choice(options, textOf(s.modelId), loading || s.loaded !== true,
                     (modelId) => post("SET_SUMMARY_PREFERENCE", {modelId}), "modelId"));
  node.append(button("更新", "REFRESH_SUMMARY_PREFERENCE"));
  node.append(loadingLine(loading), message(s.message));
  return node;
}

const PROFILE_LABELS = {displayName: "表示名", jobTitle: "役職", companyName: "会社名",
                        linkedinUsername: "LinkedIn ユーザー名", companyDescription: "会社の説明"};

function profile() {
  const p = section("profile");
  const node = block("プロフィール", "profile");
  const loading = p.loading === true;
  const off = loading || p.loaded !== true;
  const draft = drafts.profile || savedProfile();
  for (const key of PROFILE_KEYS) {
    const field = element("label", "settings-field", PROFILE_LABELS[key]);
    const input = element(key === "companyDescription" ? "textarea" : "input", "settings-input");
    input.dataset.id = key;
    input.value = draft[key];
    input.disabled = off;
    input.addEventListener("input", () => {
      drafts.profile = {...(drafts.profile || savedProfile()), [key]: input.value};
      showHint("profile", "");
    });
    field.append(input);
    node.append(field);
  }
  const email = element("label", "settings-field", "メールアドレス");
  const shown = element("input", "settings-input");
  shown.dataset.id = "email";
  shown.value = textOf(p.email);
  shown.readOnly = true;
  email.append(shown);
  node.append(email);
  node.append(draftButton("保存", "SAVE_PROFILE", () => ({...(drafts.profile || savedProfile())}), off,
                          "profile", profileProblem, "profile"));
  node.append(hintLine("profile"), answerLine("profile", "profile", p.message));
  node.append(reloadButton("profile", "REFRESH_PROFILE"));
  node.append(loadingLine(loading), answerLine("profile", "reload", p.message));
  return node;
}

const REPORT_ROWS = [["app_version", "アプリのバージョン"], ["build_version", "ビルド"], ["startup", "起動"],
                     ["session", "セッション"], ["capture", "録音"], ["summary", "要約"]];

// The report's values in words, with the value the file holds beside
// them: the file is what a person sends on, the words what they read.
const REPORT_WORDS = {
  startup: {CONFIGURATION_REQUIRED: "接続の設定が必要", CHECKING: "確認中", WAITING_FOR_SERVER: "サーバーを待っています",
            RESTORING: "復元中", READY: "準備完了"},
  session: {signedOut: "ログアウト", active: "ログイン中", refreshing: "ログインを更新中",
            reloginRequired: "再ログインが必要", storageFailure: "ログイン情報を保存できません"},
  capture: {IDLE: "待機中", REQUESTING_PERMISSION: "許可を確認中", STARTING: "開始中", RECORDING: "録音中",
            NETWORK_WAIT: "接続を待っています", PAUSED: "一時停止中", FINALIZING: "仕上げ中", STOPPING: "停止中",
            COMPLETED: "完了", ENDED: "終了", ERROR: "エラー"},
  summary: {IDLE: "待機中", QUEUED: "順番待ち", RUNNING: "作成中", READY: "完了", FAILED: "失敗"},
};

function reportValue(key, value) {
  const raw = textOf(value);
  if (raw === "UNKNOWN") return "不明（UNKNOWN）";
  const words = REPORT_WORDS[key] ? REPORT_WORDS[key][raw] : null;
  return words ? `${words}（${raw}）` : raw;
}

function diagnostics() {
  const d = section("diagnostics");
  const node = block("診断", "diagnostics");
  const phase = textOf(d.phase, "EMPTY");
  if (isObject(d.report)) {
    const table = element("table", "settings-report");
    for (const [key, label] of REPORT_ROWS) {
      const row = element("tr");
      const cell = element("td", null, reportValue(key, d.report[key]));
      cell.dataset.id = `report-${key}`;
      row.append(element("th", null, label), cell);
      table.append(row);
    }
    const os = isObject(d.report.os_version) ? d.report.os_version : {};
    const row = element("tr");
    row.append(element("th", null, "OS"), element("td", null, `${os.major}.${os.minor}.${os.patch}`));
    table.append(row);
    node.append(table);
  }
  if (phase === "EMPTY") {
    node.append(button("作成", "PREPARE_LOCAL_DIAGNOSTICS"));
  } else {
    if (phase === "READY") node.append(button("保存", "SAVE_LOCAL_DIAGNOSTICS"));
    node.append(button("取り消し", "CANCEL_LOCAL_DIAGNOSTICS"));
  }
  node.append(message(d.message));
  return node;
}

const LOGIN_TEXT = {ENABLED: "有効", NOT_REGISTERED: "未登録", REQUIRES_APPROVAL: "承認が必要",
                    NOT_FOUND: "見つかりません", UNAVAILABLE: "利用できません"};

function launchAtLogin() {
  const l = section("launchAtLogin");
  const node = block("ログイン時に起動", "launchAtLogin");
  const status = textOf(l.status, "UNAVAILABLE");
  const unavailable = status === "UNAVAILABLE";
  node.append(toggle("ログイン時に起動する", status === "ENABLED" || status === "REQUIRES_APPROVAL",
                     l.loading === true || unavailable || l.loaded !== true,
                     (enabled) => post("SET_LOGIN_ITEM", {enabled}), "loginItem"));
  // What the slot says about the switch (why it cannot be set, what to
  // approve) stands right under it.
  const said = message(l.message);
  said.dataset.id = "login-message";
  const value = element("p", "settings-value", `状態: ${LOGIN_TEXT[status] || "不明"}`);
  value.dataset.id = "login-status";
  node.append(said, value, button("更新", "REFRESH_LOGIN_ITEM"));
  if (!unavailable) node.append(button("設定を開く", "OPEN_LOGIN_ITEM_SETTINGS"));
  return node;
}

// The offer to record when a meeting application starts using the
// microphone: on or off, and per kind of application.
const MEETING_KINDS = [["ZOOM", "Zoom"], ["TEAMS", "Microsoft Teams"], ["BROWSER", "ブラウザー"]];

function meetingActivity() {
  const m = section("meetingActivityNotifications");
  const node = block("会議の録音の提案", "meetingActivity");
  const available = m.available === true;
  const enabled = m.enabled === true;
  // Read from the block's own switches when one is used: they hold every
  // choice the user made, also one whose saved state has not come back yet
  // (two quick switches must not undo the first).
  const box = (id) => node.querySelector(`[data-id="${id}"]`);
  const current = () => ({
    enabled: box("meetingActivityEnabled")?.checked === true,
    disabled: MEETING_KINDS.map(([kind]) => kind)
        .filter((kind) => box(`meetingActivity-${kind}`)?.checked === false)});
  const send = (nextEnabled, nextDisabled) => post("SET_MEETING_ACTIVITY_NOTIFICATIONS", {
    enabled: nextEnabled,
    disabledKinds: MEETING_KINDS.map(([kind]) => kind).filter((kind) => nextDisabled.includes(kind))});
  const disabledKinds = Array.isArray(m.disabledKinds) ? m.disabledKinds.filter(isText) : [];
  node.append(toggle("会議アプリがマイクを使い始めたら録音を提案する", enabled, !available,
                     (on) => send(on, current().disabled), "meetingActivityEnabled"));
  for (const [kind, label] of MEETING_KINDS) {
    node.append(toggle(label, !disabledKinds.includes(kind), !available || !enabled, (on) => {
      const now = current();
      send(now.enabled, on ? now.disabled.filter((k) => k !== kind) : [...now.disabled, kind]);
    }, `meetingActivity-${kind}`));
  }
  if (!available) node.append(message("ログインすると設定できます。"));
  node.append(message(m.message));
  return node;
}

const CALENDAR_STATUS = {CONNECTED: "接続済み", CONNECTING: "ブラウザで接続を完了してください。",
                         CONSENT_REQUIRED: "Google での許可が必要です", RECONNECT_REQUIRED: "再接続が必要です",
                         DISCONNECTED: "接続されていません", UNAVAILABLE: "カレンダー連携を利用できません"};
const CONNECTION_STATUS = {CONNECTED: "", REAUTH_REQUIRED: "（再接続が必要）", CAPABILITY_UNVERIFIED: "（権限を確認中）"};
const MEETING_APPS = [["MEET", "Google Meet"], ["ZOOM", "Zoom"], ["TEAMS", "Microsoft Teams"]];
const NOTIFICATION_PERMISSION = {UNCHECKED: "未確認", NOT_DETERMINED: "まだ許可していません", DENIED: "許可されていません",
                                 AUTHORIZED: "許可されています", PROVISIONAL: "仮に許可されています",
                                 EPHEMERAL: "一時的に許可されています", UNAVAILABLE: "通知を利用できません"};
const MAX_CALENDARS = 10;

const calendarState = () => (isObject(state) && isObject(state.calendar) ? state.calendar : {});
const calendarList = () => (Array.isArray(calendarState().calendars)
    ? calendarState().calendars.filter((c) => isObject(c) && isText(c.id)) : []);
const selectedCalendars = () => calendarList().filter((c) => c.selected === true).map((c) => c.id);

// The connection, its account and the calendars that feed the meeting list.
function calendarConnection(node) {
  const c = calendarState();
  const status = textOf(c.status, "DISCONNECTED");
  const busy = c.loading === true;
  const line = element("p", "settings-value", `状態: ${CALENDAR_STATUS[status] || "不明"}`);
  line.dataset.id = "calendar-status";
  if (busy) line.append(spinner());
  node.append(line);
  const connections = Array.isArray(c.connections)
      ? c.connections.filter((item) => isObject(item) && isText(item.id)) : [];
  if (connections.length > 0) {
    const field = element("label", "settings-field", "アカウント");
    field.append(choice(connections.map((item) => [item.id,
                                                   textOf(item.label, "Google アカウント") +
                                                       (CONNECTION_STATUS[item.status] || "")]),
                        textOf(c.selectedConnectionID), busy || connections.length < 2,
                        (id) => post("SELECT_CALENDAR_CONNECTION", {id}), "calendarConnection"));
    node.append(field);
  }
  const tools = element("div", "settings-choices");
  if (status === "CONNECTING") {
    tools.append(button("ブラウザをもう一度開く", "REOPEN_CALENDAR_AUTHORIZATION"));
  } else {
    if (status !== "CONNECTED") tools.append(button("Googleカレンダーを接続", "CONNECT_CALENDAR"));
    tools.append(button("別のアカウントを追加", "ADD_CALENDAR_ACCOUNT"));
  }
  if (status === "CONNECTED") tools.append(button("更新", "REFRESH_CALENDAR"));
  if (isText(c.selectedConnectionID) && status !== "CONNECTING") {
    tools.append(button("接続を解除", "DISCONNECT_CALENDAR"));
  }
  for (const control of tools.querySelectorAll("button")) control.disabled = busy && status !== "CONNECTING";
  node.append(tools);
  node.append(message(c.message));
  const calendars = calendarList();
  if (status !== "CONNECTED" || calendars.length === 0) return;
  node.append(element("h3", "settings-subheading", `予定を読み込むカレンダー（${MAX_CALENDARS}件まで）`));
  const full = selectedCalendars().length >= MAX_CALENDARS;
  for (const item of calendars) {
    const on = item.selected === true;
    node.append(toggle(textOf(item.name, "名前のないカレンダー"), on, busy || (!on && full), (checked) => {
      // The choice is read when the box is used: the drawn list may be older.
      const now = selectedCalendars().filter((id) => id !== item.id);
      if (checked) now.push(item.id);
      if (now.length <= MAX_CALENDARS) post("SELECT_CALENDARS", {ids: now});
    }, `calendar-${item.id}`));
  }
}

// Meeting reminders a minute before the start, per meeting application.
function calendarReminders(node) {
  const current = () => {
    const r = isObject(calendarState().reminders) ? calendarState().reminders : {};
    return {enabled: r.enabled === true,
            disabled: Array.isArray(r.disabledApps) ? r.disabledApps.filter(isText) : []};
  };
  const r = isObject(calendarState().reminders) ? calendarState().reminders : {};
  const off = r.loaded !== true || r.loading === true;
  const send = (enabled, disabled) => post("SET_CALENDAR_REMINDERS", {
    enabled, disabledApps: MEETING_APPS.map(([app]) => app).filter((app) => disabled.includes(app))});
  node.append(element("h3", "settings-subheading", "会議のリマインダー"));
  node.append(toggle("会議の1分前に通知する", r.enabled, off, (on) => send(on, current().disabled),
                     "calendarReminders"));
  const now = current();
  for (const [app, label] of MEETING_APPS) {
    node.append(toggle(label, !now.disabled.includes(app), off || !now.enabled, (on) => {
      const latest = current();
      send(latest.enabled, on ? latest.disabled.filter((a) => a !== app) : [...latest.disabled, app]);
    }, `calendarReminders-${app}`));
  }
  node.append(loadingLine(r.loading === true), message(r.message));
  if (r.loaded !== true && r.loading !== true) node.append(button("再読み込み", "REFRESH_CALENDAR_REMINDERS"));
}

// The notice when a recording's summary is ready, with the desktop's answer.
function summaryNotifications(node) {
  const n = section("summaryNotifications");
  const busy = n.busy === true;
  node.append(element("h3", "settings-subheading", "要約の通知"));
  node.append(toggle("要約ができたら通知する", n.enabled, busy,
                     (enabled) => post("SET_SUMMARY_NOTIFICATIONS", {enabled}), "summaryNotifications"));
  const word = element("p", "settings-value",
                       `通知の許可: ${NOTIFICATION_PERMISSION[textOf(n.authorization, "UNCHECKED")] || "不明"}`);
  word.dataset.id = "notification-permission";
  node.append(word);
  const check = button("確認", "CHECK_SUMMARY_NOTIFICATION_PERMISSION");
  check.disabled = busy;
  node.append(check);
  if (n.saveFailed === true) node.append(message("設定を保存できませんでした。"));
  if (n.capacityReached === true) node.append(message("通知を待つ要約が多いため、新しい要約は通知されません。"));
}

function calendar() {
  const s = slot();
  const node = block("カレンダー", "calendar");
  calendarConnection(node);
  node.append(element("h3", "settings-subheading", "表示"));
  node.append(toggle("メニューバーに次の予定を表示", s.calendarMenuDisplay, false,
                     (enabled) => post("SET_CALENDAR_MENU_DISPLAY", {enabled}), "calendarMenuDisplay"));
  if (s.calendarMenuDisplaySaveFailed === true) node.append(message("設定を保存できませんでした。"));
  node.append(toggle("参加者のいない予定も表示", s.calendarShowZeroParticipants, false,
                     (enabled) => post("SET_CALENDAR_ZERO_PARTICIPANTS", {enabled}),
                     "calendarShowZeroParticipants"));
  if (s.calendarZeroParticipantsSaveFailed === true) node.append(message("設定を保存できませんでした。"));
  calendarReminders(node);
  summaryNotifications(node);
  return node;
}

// What this desktop keeps from working, said once above every section:
// the switches below stay usable (the choices are kept for a desktop that
// has what is missing here).
function desktopLimits() {
  const limits = isObject(slot().desktopLimits) ? slot().desktopLimits : {};
  const lines = [];
  if (limits.session === true) {
    lines.push("この環境ではログインセッションの状態（画面のロックやスリープ）を取得できないため、" +
               "会議のリマインダー、メニューバーの次の予定、要約の通知、会議の録音の提案は動作しません。");
  }
  if (limits.menuBar === true) {
    lines.push("この環境ではメニューバーに項目を表示できないため、アプリのメニュー、次の予定、" +
               "収録中の表示はメニューバーに出ません。");
  }
  if (lines.length === 0) return null;
  const node = element("section", "settings-limits");
  node.dataset.id = "desktopLimits";
  node.setAttribute("role", "note");
  for (const line of lines) node.append(element("p", null, line));
  return node;
}

// The section at the top of the window: the navigation marks it while
// the user scrolls (the page scrolls with the document), and a press in
// the navigation brings a section to the top.
function sectionAtTop() {
  const all = document.querySelectorAll(".settings-page .settings-sections > .settings-section");
  if (all.length === 0) return null;
  let current = all[0].dataset.id;
  for (const node of all) if (node.getBoundingClientRect().top <= 80) current = node.dataset.id;
  // Scrolled to the end, the last section is the one being read.
  const scroller = document.scrollingElement;
  if (scroller && scroller.scrollTop > 0 && scroller.scrollTop + scroller.clientHeight >= scroller.scrollHeight - 2) {
    current = all[all.length - 1].dataset.id;
  }
  return current;
}

// A section chosen in the navigation stays marked while the scroll it
// started runs (a short last section cannot reach the top), until the
// user moves on by the wheel, the keys or the pointer.
let chosenByNavigation = false;
for (const kind of ["wheel", "keydown", "pointerdown"]) {
  window.addEventListener(kind, () => { chosenByNavigation = false; }, {capture: true, passive: true});
}
window.addEventListener("scroll", () => {
  if (chosenByNavigation) return;
  const id = sectionAtTop();
  if (id && id !== shownSection) markSection(id);
}, {passive: true});

function markSection(id) {
  shownSection = id;
  for (const item of document.querySelectorAll(".settings-nav button")) {
    if (item.dataset.section === id) item.setAttribute("aria-current", "true");
    else item.removeAttribute("aria-current");
  }
}

function navigation(sections) {
  const nav = element("nav", "settings-nav");
  nav.setAttribute("aria-label", "設定の項目");
  for (const node of sections) {
    const item = element("button", null, node.querySelector(".settings-heading").textContent);
    item.type = "button";
    item.dataset.section = node.dataset.id;
    if (node.dataset.id === shownSection) item.setAttribute("aria-current", "true");
    item.addEventListener("click", trusted(() => {
      const target = document.querySelector(`.settings-sections > .settings-section[data-id="${item.dataset.section}"]`);
      if (!target) return;
      markSection(item.dataset.section);
      chosenByNavigation = true;
      target.scrollIntoView({block: "start"});
    }));
    nav.append(item);
  }
  return nav;
}

export function settingsPage() {
  syncSession();
  settleDrafts();
  const page = element("main", "settings-page");
  page.dataset.session = textOf(slot().sessionId);
  const header = element("header", "settings-header");
  header.append(element("h1", "shell-heading", "設定"), button("閉じる", "CLOSE_SETTINGS"));
  page.append(header);
  const sections = [appearance(), microphone(), permissions(), languages(), summaryModel(), profile(),
                    diagnostics(), launchAtLogin(), meetingActivity()];
  // The section asked for comes first, and is the one marked.
  if (slot().initialSection === "calendar") sections.unshift(calendar());
  else sections.push(calendar());
  if (shownSection === null || !sections.some((node) => node.dataset.id === shownSection)) {
    shownSection = sections[0].dataset.id;
  }
  const body = element("div", "settings-body");
  const column = element("div", "settings-sections");
  const limits = desktopLimits();
  if (limits) column.append(limits);
  column.append(...sections);
  body.append(navigation(sections), column);
  page.append(body);
  return page;
}
