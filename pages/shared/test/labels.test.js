// One Japanese label per value on every page that shows it: the recipes
// screen and the template editor take the shared table; the recipe editor
// page (plain, not bundled) must hold the same words. And a name cut for a
// copy never keeps half of a character.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { CATEGORY_LABELS, SAVE_STATE_LABELS, SCENARIO_LABELS, TARGET_LABELS } from "../labels.js";
import { leadingScalars } from "../text.js";
import { recipeCopyName } from "../../shell/src/recipes.js";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..", "..", "..");
const editorPage = readFileSync(join(ROOT, "resources", "RecipeEditor", "index.html"), "utf8");
const editorScript = readFileSync(join(ROOT, "resources", "RecipeEditor", "recipe-editor.js"), "utf8");

// The options of the recipe editor's <select name=…>, value to label.
function optionsOf(name) {
  const select = editorPage.match(new RegExp(`<select name="${name}">([\\s\\S]*?)</select>`));
  assert.ok(select, name);
  return Object.fromEntries([...select[1].matchAll(/<option value="([A-Z_]+)">([^<]*)<\/option>/g)]
    .map((match) => [match[1], match[2]]));
}

test("the recipe editor's choices read as the recipes screen and the template editor read them", () => {
  assert.deepEqual(optionsOf("scenario"), SCENARIO_LABELS);
  assert.deepEqual(optionsOf("target"), TARGET_LABELS);
  assert.deepEqual(optionsOf("category"), CATEGORY_LABELS);
});

test("a save state reads the same in both editors", () => {
  const table = editorScript.match(/saveStateLabels = \{([\s\S]*?)\};/);
  assert.ok(table);
  const labels = Object.fromEntries([...table[1].matchAll(/([A-Z_]+): "([^"]*)"/g)]
    .map((match) => [match[1], match[2]]));
  for (const [state, label] of Object.entries(SAVE_STATE_LABELS)) assert.equal(labels[state], label, state);
  // Drafts on this machine are "このPC" everywhere.
  assert.doesNotMatch(editorPage + editorScript, /端末/);
});

test("a copy's name is cut by characters, never through one", () => {
  const lone = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const astralAt90 = `${"あ".repeat(89)}😀${"い".repeat(10)}`;
  const cases = [
    ["議事録のまとめ", "議事録のまとめ のコピー"],
    [astralAt90, `${"あ".repeat(89)}😀 のコピー`],
    ["😀".repeat(100), `${"😀".repeat(90)} のコピー`],
  ];
  for (const [name, expected] of cases) {
    const copy = recipeCopyName(name);
    assert.equal(copy, expected);
    assert.doesNotMatch(copy, lone);
    // The shell admits a name of at most 100 characters.
    assert.ok(Array.from(copy).length <= 100);
  }
  // The template editor's: the whole name with its suffix, 100 characters at most.
  const templateCopy = leadingScalars(`${"😀".repeat(99)}のコピー`, 100);
  assert.equal(Array.from(templateCopy).length, 100);
  assert.doesNotMatch(templateCopy, lone);
});
