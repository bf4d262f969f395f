// The template editor: the open template's draft as the user types it,
// committed to native code after a short pause and never while an input
// method composes; its fields, sections, conflict and deletion.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { CATEGORY_LABELS, SAVE_STATE_LABELS } from "../../shared/labels.js";
import { button, localButton, select } from "./controls.js";
import { ICON_LABELS } from "./labels.js";
import { render, renderAfterComposition } from "./render.js";
import { askPresentation, post, state } from "./session.js";

const COMMIT_PAUSE_MS = 250;
const COMPILED_LIMIT = 20000;
const MAX_SECTIONS = 30;

// The open template editor's draft as the user types it: committed to
// native code after a short pause, never while an input method composes.
export let draft = null;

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
export function adoptEditor() {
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

export function editorAddress(payload) {
  return { editingGeneration: draft.generation, clientDraftId: draft.clientDraftId, ...payload };
}

export function flushCommit() {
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
export function answerClose() {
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
    renderAfterComposition();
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

// The user left the field `path` (a draft path, "sections.<id>.title" for
// a section's texts, which move with it): its error may show now.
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

export function templateEditorBody() {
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
