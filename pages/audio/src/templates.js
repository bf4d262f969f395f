// The summary templates: the catalogue with its tabs, search, drafts and
// pages, a template's detail, and the copy of one under a new name.
import { element, isObject, isText, trusted } from "../../shared/bridge.js";
import { CATEGORY_LABELS, DRAFT_STATE_LABELS, LOCAL_DRAFTS_TITLE } from "../../shared/labels.js";
import { leadingScalars } from "../../shared/text.js";
import { chooseCopy, copyName, copySource, templateQuery, typeCopyName, typeTemplateQuery } from "./choices.js";
import { button, localButton, select } from "./controls.js";
import { render } from "./render.js";
import { post, state } from "./session.js";

export function templatesBody() {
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
  query.addEventListener("input", trusted(() => { typeTemplateQuery(query.value); }));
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
    // The category as a tag of its own, apart from the description it heads.
    const facts = element("div", "muted template-facts");
    if (CATEGORY_LABELS[item.category]) facts.append(element("span", "template-category", CATEGORY_LABELS[item.category]));
    if (item.description !== "") facts.append(element("span", "template-description", item.description));
    text.append(facts);
    row.append(text);
    const choice = { templateId: item.id, templateVersion: item.version, catalogRevision: catalogue.revision };
    row.append(button("詳細", "PREVIEW_SUMMARY_TEMPLATE", choice));
    if (editing && item.canEdit === true)
      row.append(button("編集", "EDIT_TEMPLATE", {
        itemId: item.id, itemVersion: item.version, catalogRevision: catalogue.revision,
      }, { key: `template-edit-${item.id}` }));
    if (editing && item.canCopy === true)
      row.append(localButton("複製", `template-copy-${item.id}`, () => {
        chooseCopy({ id: item.id, version: item.version }, leadingScalars(`${item.name}のコピー`, 100));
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
  name.addEventListener("input", trusted(() => { typeCopyName(name.value); }));
  row.append(name);
  row.append(button("複製する", "COPY_TEMPLATE", () => (copyName.trim() === "" ? null : {
    sourceId: copySource.id, sourceVersion: copySource.version, name: copyName, catalogRevision: catalogue.revision,
  }), { key: "template-copy-confirm" }));
  row.append(localButton("やめる", "template-copy-cancel", () => { chooseCopy(null, copyName); render(); }));
  return row;
}
