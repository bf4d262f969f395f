// The summary tab (and the summary sheet's body): the model, the template
// chosen and the candidate to apply to the note.
import { element, isObject } from "../../shared/bridge.js";
import { button, select } from "./controls.js";
import { SUMMARY_LABELS } from "./labels.js";
import { askPresentation, busy, modal, post, state } from "./session.js";

export function summaryBody() {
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
  // The template the summary is made with, beside the action it shapes:
  // the docked card's short tab area shows both first.
  const templates = state.templates;
  if (isObject(templates)) {
    const line = element("div", "row-inline");
    const chosen = isObject(templates.selection) ? templates.selection.name : "標準のテンプレート";
    line.append(element("span", null, `テンプレート: ${chosen}`));
    line.append(button("テンプレートを選ぶ", "SET_PRESENTATION", () => askPresentation("templates"), { key: "choose-template" }));
    box.append(line);
  }
  // Below them what happened.
  const summaryState = SUMMARY_LABELS[state.summaryState];
  if (summaryState) box.append(element("p", "summary-state", summaryState));
  if (!modal())
    box.append(button("要約の画面を開く", "SET_PRESENTATION", () => askPresentation("summary"),
      { key: "open-summary" }));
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
