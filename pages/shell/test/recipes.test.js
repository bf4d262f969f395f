// The recipes screen's reason beside a grey 実行, in Node: each state the
// run waits on names what the user can change, and none shows once the
// run can start.
import { test } from "node:test";
import assert from "node:assert/strict";
import { recipeRunHint } from "../src/recipes.js";

const MEETING = { kind: "MEETINGS", ids: ["m"], label: "週次定例" };
const WORKSPACE = { kind: "WORKSPACE", ids: [], label: "現在閲覧できるワークスペースのノート" };

function slot(changes) {
  return {
    canRun: false, loading: false, saveOperation: null, selectedTarget: null, selectedModelId: "",
    targetPicker: { loading: false },
    models: [{ id: "fast", label: "標準", available: true }, { id: "deep", label: "高精度", available: false }],
    ...changes,
  };
}

test("a grey 実行 says what it waits for", () => {
  const many = { id: "r", target: "MULTIPLE" };
  const one = { id: "r", target: "SINGLE" };
  const cases = [
    ["nothing chosen", slot({}), many, "モデルと対象を選ぶと実行できます"],
    ["a target, no model", slot({ selectedTarget: WORKSPACE }), many, "モデルを選ぶと実行できます"],
    ["a model the service cannot use now", slot({ selectedTarget: MEETING, selectedModelId: "deep" }), many,
     "モデルを選ぶと実行できます"],
    ["a model, no target", slot({ selectedModelId: "fast" }), one, "対象を選ぶと実行できます"],
    ["a one-meeting recipe with the workspace chosen", slot({ selectedTarget: WORKSPACE, selectedModelId: "fast" }),
     one, "このレシピは会議を1件選ぶと実行できます"],
    ["no model usable at all", slot({ models: [{ id: "deep", available: false }] }), many,
     "使えるモデルがないため実行できません"],
    ["the list loading", slot({ loading: true, selectedModelId: "fast" }), many, "読み込みが終わると実行できます"],
    ["the meetings loading", slot({ targetPicker: { loading: true } }), many, "読み込みが終わると実行できます"],
    ["the saved flag being stored", slot({ saveOperation: { phase: "SAVING" }, selectedTarget: MEETING,
                                         selectedModelId: "fast" }), many, "保存が終わると実行できます"],
    ["everything chosen and the run allowed", slot({ canRun: true, selectedTarget: MEETING, selectedModelId: "fast" }),
     one, null],
  ];
  for (const [what, state, detail, hint] of cases) assert.equal(recipeRunHint(state, detail), hint, what);
});
