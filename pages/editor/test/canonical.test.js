// The page's canonical JSON writer against the table native code checks
// its own writer with: equal text means equal undo digests on both sides.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createHash } from "node:crypto";
import { canonicalJSON, contentDigest } from "../src/canonical.js";

const cases = JSON.parse(readFileSync(new URL("./canonical-fixtures.json", import.meta.url), "utf8"));

test("the page writes each value of the shared table as native code does", () => {
  for (const { name, value, text } of cases) assert.equal(canonicalJSON(value), text, name);
});

test("the content digest covers the block objects without their versions", () => {
  const block = cases.find((c) => c.name === "block object");
  const blocks = [{ block: block.value, version: 7 }];
  const expected = createHash("sha256").update(`[${block.text}]`, "utf8").digest("hex");
  assert.equal(contentDigest(blocks), expected);
  assert.equal(contentDigest([{ block: block.value, version: 8 }]), expected);
});
