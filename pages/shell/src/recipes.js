// The recipes screen: the recipe list with its tabs, search and scenario
// filter, the recipe shown in detail with its prompt and saved flag, the run
// target and model pickers, the run and its result, and the local drafts
// the editor kept. It draws only the "recipeState" slot it is sent; every
// command carries the slot's epoch and the revisions it acted on, so that
// native code drops one made from an older state. Service texts are text.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { DRAFT_STATE_LABELS, LOCAL_DRAFTS_TITLE, SCENARIO_LABELS, TARGET_LABELS } from "../../shared/labels.js";
import { leadingScalars } from "../../shared/text.js";
import { button, spinner, textOf } from "./controls.js";
import { means } from "./drawing.js";
import { rootsOpener } from "./folder-navigation.js";
import { post, state } from "./session.js";

const slot = () => (isObject(state.recipeState) ? state.recipeState : null);
const list = (value) => (Array.isArray(value) ? value : []);

const TABS = [["DISCOVER", "レシピを探す"], ["MINE", "マイレシピ"]];
const SCENARIOS = [["ALL", "すべて"], ...["BEFORE", "DURING", "AFTER", "ACROSS"].map((v) => [v, SCENARIO_LABELS[v]])];

// The name 複製 proposes: the recipe's name cut to 90 characters (never
// half of one), then " のコピー".
export function recipeCopyName(name) {
  return `${leadingScalars(name, 90)} のコピー`;
}

let queryTimer = null;
let targetTimer = null;
// The control that last opened the recipe editor: its action and the
// recipe or draft it names, so that focus can go back to it once the
// editor closed and the screen was drawn again.
let editorOpener = null;

// A button that opens the recipe editor and is remembered as its opener.
function editorButton(label, action, payload, key) {
  const node = button(label, action, payload);
  node.dataset.opener = key;
  node.addEventListener("click", trusted(() => { editorOpener = {action, key}; }));
  return node;
}

// Focus back on the control that opened the editor, or on 新規作成 when
// it is gone (a recovered draft that was saved leaves the list), while the
// page shows the recipes state native code asked about.
export async function restoreRecipeEditorOpener(value) {
  if (!isObject(value)) return false;
  const ready = () => {
    const s = slot();
    return s !== null && s.active === true && s.epoch === value.recipeEpoch && s.editorOpen !== true;
  };
  const usable = (node) => node && !node.disabled && !node.closest("[inert]") &&
      node.getClientRects().length > 0;
  const opener = editorOpener;
  const find = () => {
    let node = null;
    if (opener) {
      node = Array.from(document.querySelectorAll(".recipes-panel [data-opener]"))
          .find((n) => n.dataset.action === opener.action && n.dataset.opener === opener.key);
    }
    if (!usable(node)) node = document.querySelector(".recipes-panel [data-action=NEW_RECIPE]");
    return usable(node) ? node : null;
  };
  const frame = () => new Promise((resolve) => {
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => { clearTimeout(timer); resolve(); });
  });
  // The state that closed the editor, and the screen drawn from it, may
  // arrive just after this call: wait some frames for both.
  let node = null;
  for (let tries = 0; tries < 30 && !node; ++tries) {
    if (ready()) node = find();
    if (!node) await frame();
  }
  if (!node) return false;
  editorOpener = null;
  node.focus();
  return document.activeElement === node;
}

function disabled(node, off) {
  node.disabled = off === true;
  return node;
}

function secondary(node) {
  node.classList.add("recipe-secondary");
  return node;
}

function primary(node) {
  node.classList.add("primary");
  return node;
}

// A list reload with one of the list's three choices changed.
function load(s, change) {
  return {recipeEpoch: s.epoch, tab: s.tab, query: s.query, scenario: s.scenario, ...change};
}

const sameRecipe = (s, item) => ({recipeEpoch: s.epoch, revision: s.revision, id: item.id,
                                  itemRevision: item.revision});

export function recipesPanel() {
  const s = slot();
  const panel = element("section", "recipes-panel");
  const heading = element("div", "recipes-heading");
  heading.append(element("h1", "shell-heading", "レシピ"));
  const tools = element("div", "recipes-tools");
  if (s && s.active === true && s.canCreate === true) {
    tools.append(primary(editorButton("新規作成", "NEW_RECIPE", {recipeEpoch: s.epoch}, "new")));
  }
  tools.append(secondary(button("戻る", "CLOSE_RECIPES", {})));
  const roots = rootsOpener();
  if (roots) tools.append(roots);
  heading.append(tools);
  panel.append(heading);
  if (!s || s.active !== true) {
    panel.append(element("p", "recipes-status", "読み込み中"));
    return panel;
  }
  if (isText(s.status) && s.status !== "") {
    const status = element("p", "recipes-status", s.status);
    status.setAttribute("role", "status");
    panel.append(status);
  }
  const drafts = draftInventory(s);
  if (drafts) panel.append(drafts);
  const body = element("div", "recipes-body");
  body.append(recipeList(s), detailPane(s));
  panel.append(body);
  return panel;
}

function draftInventory(s) {
  const entries = list(s.draftInventory).filter((entry) => isObject(entry) && isText(entry.clientDraftId));
  if (entries.length === 0) return null;
  const box = element("section", "recipe-drafts");
  box.append(element("h2", "recipe-subheading", LOCAL_DRAFTS_TITLE));
  const rows = element("ul", "recipe-draft-rows");
  entries.forEach((entry, index) => {
    const row = element("li", "recipe-draft-row");
    row.dataset.id = entry.clientDraftId;
    row.append(element("span", "recipe-draft-name", `下書き ${index + 1}`),
               element("span", "recipe-draft-state", DRAFT_STATE_LABELS[entry.state] || ""));
    row.append(editorButton("開く", "RECOVER_RECIPE_DRAFT",
                            {recipeEpoch: s.epoch, clientDraftId: entry.clientDraftId}, entry.clientDraftId));
    rows.append(row);
  });
  box.append(rows);
  return box;
}

function recipeList(s) {
  const box = element("section", "recipe-list");
  box.setAttribute("aria-busy", String(s.loading === true));
  const tabs = element("div", "recipe-tabs");
  tabs.setAttribute("role", "tablist");
  for (const [tab, label] of TABS) {
    const node = button(label, "LOAD_RECIPES", load(s, {tab}));
    node.setAttribute("role", "tab");
    node.setAttribute("aria-selected", String(s.tab === tab));
    node.dataset.view = tab;
    tabs.append(node);
  }
  box.append(tabs);
  box.append(queryField(s));
  const scenarios = element("div", "recipe-scenarios");
  for (const [scenario, label] of SCENARIOS) {
    const node = button(label, "LOAD_RECIPES", load(s, {scenario}));
    node.setAttribute("aria-pressed", String(s.scenario === scenario));
    node.dataset.choice = scenario;
    scenarios.append(node);
  }
  box.append(scenarios);

  const items = list(s.items).filter((item) => isObject(item) && isText(item.id));
  const detailID = isObject(s.detail) ? s.detail.id : null;
  const rows = element("ul", "recipe-rows");
  for (const item of items) {
    const row = element("li", "recipe-row");
    const open = button("", "PREVIEW_RECIPE", sameRecipe(s, item));
    open.dataset.id = item.id;
    open.classList.add("recipe-open");
    open.setAttribute("aria-current", String(item.id === detailID));
    open.append(element("span", "recipe-name", textOf(item.name)));
    if (item.saved === true) open.append(element("span", "recipe-saved-mark", "保存済み"));
    const facts = [SCENARIO_LABELS[item.scenario], TARGET_LABELS[item.target],
                   item.origin === "USER" ? "ユーザー作成" : "公式"].filter(Boolean).join(" · ");
    open.append(element("span", "recipe-facts", facts));
    if (isText(item.description) && item.description !== "") {
      open.append(element("span", "recipe-description", item.description));
    }
    row.append(open);
    rows.append(row);
  }
  box.append(rows);
  if (s.loading === true) {
    const loading = element("p", "recipe-loading");
    loading.append(spinner(), element("span", null, "読み込み中…"));
    box.append(loading);
  } else if (s.loadFailed === true) {
    const failed = element("div", "recipe-notice");
    failed.append(element("p", null, "レシピを読み込めませんでした"),
                  button("再読み込み", "LOAD_RECIPES", load(s, {})));
    box.append(failed);
  } else if (items.length === 0) {
    box.append(element("p", "recipe-empty", "該当するレシピはありません。"));
  }
  const paging = element("div", "recipe-paging");
  paging.append(disabled(button("前へ", "PAGE_RECIPES", {recipeEpoch: s.epoch, revision: s.revision,
                                                        direction: "PREVIOUS"}), s.canPrevious !== true),
                disabled(button("次へ", "PAGE_RECIPES", {recipeEpoch: s.epoch, revision: s.revision,
                                                        direction: "NEXT"}), s.canNext !== true));
  box.append(paging);
  return box;
}

// The list's search text: sent after a pause in typing, never mid-composition.
function queryField(s) {
  const field = element("input", "recipe-query");
  field.type = "search";
  field.placeholder = "レシピを検索";
  field.maxLength = 200;
  means(field, "recipe-query", s.tab, s.scenario);
  field.value = textOf(s.query);
  const send = () => {
    clearTimeout(queryTimer);
    queryTimer = setTimeout(() => post("LOAD_RECIPES", load(s, {query: field.value})), 300);
  };
  field.addEventListener("input", trusted((event) => {
    if (!event.isComposing) send();
  }));
  field.addEventListener("compositionend", trusted(send));
  return field;
}

function detailPane(s) {
  const pane = element("section", "recipe-detail");
  const detail = isObject(s.detail) ? s.detail : null;
  if (!detail) {
    pane.append(element("p", "recipe-empty", "レシピを選ぶと内容が表示されます。"));
    return pane;
  }
  pane.dataset.id = textOf(detail.id);
  const header = element("div", "recipe-detail-header");
  header.append(element("h2", "recipe-detail-name", textOf(detail.name)));
  const actions = element("div", "recipe-detail-actions");
  const saving = isObject(s.saveOperation) ? s.saveOperation : null;
  if (s.saveAvailable === true || saving) {
    const desired = saving ? saving.desired === true : detail.saved !== true;
    const label = saving && saving.phase === "SAVING" ? "保存しています…"
        : saving && saving.phase === "RETRY" ? "もう一度試す"
        : detail.saved === true ? "保存を解除" : "マイレシピに保存";
    const toggle = button(label, "SET_RECIPE_SAVED", {...sameRecipe(s, detail), saved: desired});
    toggle.classList.add("recipe-saved-toggle");
    toggle.setAttribute("aria-pressed", String(detail.saved === true));
    actions.append(disabled(toggle, s.saveAvailable !== true || (saving && saving.phase === "SAVING")));
  }
  if (detail.canEdit === true) actions.append(editorButton("編集", "EDIT_RECIPE", sameRecipe(s, detail), textOf(detail.id)));
  if (detail.canCopy === true) {
    actions.append(editorButton("複製", "COPY_RECIPE", {...sameRecipe(s, detail),
                                                        name: recipeCopyName(textOf(detail.name))},
                                textOf(detail.id)));
  }
  header.append(actions);
  pane.append(header);
  const facts = [SCENARIO_LABELS[detail.scenario], TARGET_LABELS[detail.target]].filter(Boolean).join(" · ");
  pane.append(element("p", "recipe-facts", facts));
  if (isText(detail.description) && detail.description !== "") {
    pane.append(element("p", "recipe-description", detail.description));
  }
  pane.append(element("h3", "recipe-subheading", "プロンプト"));
  pane.append(element("pre", "recipe-prompt", textOf(detail.prompt)));
  pane.append(targetPicker(s, detail), modelPicker(s), runBand(s, detail));
  return pane;
}

function targetPicker(s, detail) {
  const box = element("section", "recipe-targets");
  box.append(element("h3", "recipe-subheading", "対象"));
  const selected = isObject(s.selectedTarget) ? s.selectedTarget : null;
  box.append(element("p", "recipe-target-selected", selected ? textOf(selected.label) : "対象が選ばれていません"));
  if (s.contextMine === true) return box;
  const picker = isObject(s.targetPicker) ? s.targetPicker : {};
  const pick = (kind, id) => ({recipeEpoch: s.epoch, targetPickerRevision: picker.revision, kind, id});
  const wide = element("div", "recipe-target-wide");
  if (detail.target === "MULTIPLE") {
    const workspace = button("現在閲覧できるワークスペースのノート", "SELECT_RECIPE_TARGET", pick("WORKSPACE", null));
    workspace.setAttribute("aria-pressed", String(selected !== null && selected.kind === "WORKSPACE"));
    wide.append(disabled(workspace, picker.loading === true));
    const folder = isObject(s.contextFolderTarget) ? s.contextFolderTarget : null;
    if (folder && isText(folder.id)) {
      const node = button(textOf(folder.label), "SELECT_RECIPE_TARGET", pick("FOLDER", folder.id));
      node.setAttribute("aria-pressed", String(selected !== null && selected.kind === "FOLDER"));
      wide.append(disabled(node, picker.loading === true));
    }
  }
  box.append(wide);
  const search = element("input", "recipe-target-query");
  search.type = "search";
  search.placeholder = "会議を検索";
  search.maxLength = 200;
  means(search, "recipe-target-query");
  search.value = textOf(picker.query);
  const send = () => {
    clearTimeout(targetTimer);
    targetTimer = setTimeout(() => post("SEARCH_RECIPE_TARGETS", {recipeEpoch: s.epoch, query: search.value}), 300);
  };
  search.addEventListener("input", trusted((event) => {
    if (!event.isComposing) send();
  }));
  search.addEventListener("compositionend", trusted(send));
  box.append(search);
  if (picker.loading === true) box.append(spinner());
  if (isText(picker.status) && picker.status !== "") box.append(element("p", "recipe-target-status", picker.status));
  const rows = element("ul", "recipe-target-rows");
  for (const item of list(picker.items)) {
    if (!isObject(item) || !isText(item.id)) continue;
    const row = element("li", "recipe-target-row");
    const node = button(textOf(item.label), "SELECT_RECIPE_TARGET", pick("MEETINGS", item.id));
    node.dataset.id = item.id;
    node.setAttribute("aria-pressed", String(selected !== null && selected.kind === "MEETINGS" &&
                                             list(selected.ids)[0] === item.id));
    row.append(disabled(node, picker.loading === true));
    rows.append(row);
  }
  box.append(rows);
  const paging = element("div", "recipe-paging");
  const page = (direction) => ({recipeEpoch: s.epoch, revision: picker.revision, direction});
  paging.append(disabled(button("前へ", "PAGE_RECIPE_TARGETS", page("PREVIOUS")), picker.canPrevious !== true),
                disabled(button("次へ", "PAGE_RECIPE_TARGETS", page("NEXT")), picker.canNext !== true));
  box.append(paging);
  return box;
}

function modelPicker(s) {
  const box = element("section", "recipe-models");
  box.append(element("h3", "recipe-subheading", "モデル"));
  const models = list(s.models).filter((model) => isObject(model) && isText(model.id));
  if (models.length === 0) {
    box.append(element("p", "recipe-empty", "使えるモデルはありません。"));
    return box;
  }
  const choices = element("div", "recipe-model-choices");
  for (const model of models) {
    const node = button(textOf(model.label), "SELECT_RECIPE_MODEL", {recipeEpoch: s.epoch, modelId: model.id});
    node.dataset.choice = model.id;
    node.setAttribute("aria-pressed", String(model.id === s.selectedModelId));
    choices.append(disabled(node, model.available !== true));
  }
  box.append(choices);
  return box;
}

// Why 実行 is grey, in the words of the controls that would change it, or
// null when it is not grey or nothing on this screen can change it.
export function recipeRunHint(s, detail) {
  if (s.canRun === true || !isObject(detail)) return null;
  const picker = isObject(s.targetPicker) ? s.targetPicker : {};
  if (s.loading === true || picker.loading === true) return "読み込みが終わると実行できます";
  if (isObject(s.saveOperation)) return "保存が終わると実行できます";
  const models = list(s.models).filter((model) => isObject(model) && model.available === true);
  const selected = isObject(s.selectedTarget) ? s.selectedTarget : null;
  if (selected && detail.target !== "MULTIPLE" && selected.kind !== "MEETINGS")
    return "このレシピは会議を1件選ぶと実行できます";
  if (models.length === 0) return "使えるモデルがないため実行できません";
  const modelChosen = models.some((model) => model.id === s.selectedModelId);
  if (!modelChosen && !selected) return "モデルと対象を選ぶと実行できます";
  if (!modelChosen) return "モデルを選ぶと実行できます";
  if (!selected) return "対象を選ぶと実行できます";
  return null;
}

function runBand(s, detail) {
  const band = element("div", "recipe-run-band");
  const run = isObject(s.run) ? s.run : {phase: "IDLE"};
  band.dataset.phase = textOf(run.phase);
  const ticket = {recipeEpoch: s.epoch, ticket: run.ticket};
  if (run.phase === "SUBMITTING") {
    const note = element("p", "recipe-run-status");
    note.append(spinner(), element("span", null, "実行しています…"));
    band.append(note);
  } else if (run.phase === "RETRY") {
    const notice = element("div", "recipe-notice");
    notice.append(element("p", null, "レシピを実行できませんでした。"),
                  primary(button("再試行", "RETRY_RECIPE_RUN", ticket)),
                  disabled(button("やめる", "RESET_RECIPE_RUN", ticket), s.canResetRun !== true));
    band.append(notice);
  } else if (run.phase === "RESULT") {
    const notice = element("div", "recipe-notice");
    notice.append(primary(button("結果を開く", "OPEN_RECIPE_RESULT", ticket)),
                  disabled(button("次のレシピへ", "RESET_RECIPE_RUN", ticket), s.canResetRun !== true));
    band.append(notice);
  } else {
    const start = button("実行", "RUN_RECIPE", {recipeEpoch: s.epoch, revision: s.revision, id: detail.id,
                                                itemRevision: detail.revision, targetRevision: s.targetRevision,
                                                modelId: s.selectedModelId});
    start.classList.add("primary", "recipe-run");
    band.append(disabled(start, s.canRun !== true));
    const hint = recipeRunHint(s, detail);
    if (hint !== null) {
      const why = element("p", "recipe-run-hint", hint);
      why.id = "recipe-run-hint";
      start.setAttribute("aria-describedby", why.id);
      band.append(why);
    }
  }
  if (isText(s.lastResultTicket) && run.phase !== "RESULT") {
    band.append(secondary(button("前回の結果", "OPEN_RECIPE_RESULT", {recipeEpoch: s.epoch,
                                                                    ticket: s.lastResultTicket})));
  }
  return band;
}
