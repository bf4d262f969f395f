// The folder's 資料 line that stays in sight above its chat, in Node: it
// names what the chat will read, not only how many.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chosenDocumentsText } from "../src/folder-files.js";

const A = "0000000a-0000-4000-8000-000000000001";
const B = "0000000a-0000-4000-8000-000000000002";
const C = "0000000a-0000-4000-8000-000000000003";
const items = [{id: A, title: "第3回の議事メモ"}, {id: B, title: "見積書.pdf"}, {id: C, title: ""}];

test("the chosen documents are named in the order chosen", () => {
  const cases = [
    [[A], items, "AIで参照: 第3回の議事メモ"],
    [[B, A], items, "AIで参照: 見積書.pdf、第3回の議事メモ"],
    [[C], items, "AIで参照: 無題"],
    // Chosen on another page: the page has no title for it.
    [[A, "0000000a-0000-4000-8000-000000000009"], items, "AIで参照: 第3回の議事メモ ほか1件"],
    [["0000000a-0000-4000-8000-000000000009"], items, "AIで参照: 1 件"],
    [[A], null, "AIで参照: 1 件"],
  ];
  for (const [chosen, shown, text] of cases) assert.equal(chosenDocumentsText(chosen, shown), text, JSON.stringify(chosen));
});
