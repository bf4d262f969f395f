// The shell page's posting in Node with a stand-in window: only the
// actions of the application's table go out, each on its own channel.
import { test } from "node:test";
import assert from "node:assert/strict";
import { adopt, bind, post, postFolderText } from "../src/session.js";

const NONCE = "ef".repeat(32);

test("an action outside the table or on the other channel goes nowhere", () => {
  const posted = [];
  globalThis.window = {
    webkit: { messageHandlers: {
      shell: { postMessage: (text) => posted.push(["shell", JSON.parse(text).action]) },
      folderFilesText: { postMessage: (text) => posted.push(["folderFilesText", JSON.parse(text).action]) },
    } },
  };
  bind({ nonce: NONCE });
  adopt(1, { contextEpoch: 4 });
  const cases = [
    [post, "CREATE_NOTE", true],
    [post, "CREATE_NOTES", false],
    [post, "FILES_TEXT_SAVE", false],
    [postFolderText, "FILES_TEXT_SAVE", true],
    [postFolderText, "CREATE_NOTE", false],
  ];
  for (const [poster, action, sent] of cases) assert.equal(poster(action, {}), sent, action);
  assert.deepEqual(posted, [["shell", "CREATE_NOTE"], ["folderFilesText", "FILES_TEXT_SAVE"]]);
});
