// Every page's modules, bundled as the build bundles them. A name one module
// declares and another uses without importing it is left to the global
// scope, where it does not exist: the page would fail only once that path
// runs. esbuild replaces a defined name only where nothing binds it, so each
// name the modules declare is defined as a marker and no marker may remain.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import esbuild from "esbuild";

const PAGES = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

// The entries pages/CMakeLists.txt bundles.
const ENTRIES = [
  ["shell", "src/main.js"],
  ["editor", "src/main.js"],
  ["audio", "src/main.js"],
  ["chat", "src/chat.js"],
  ["meeting-guide", "src/guide.js"],
  ["meeting-guide", "src/step-controls.js"],
  ["meeting-guide", "src/audio-setup.js"],
  ["meeting-guide", "src/editor-sample.js"],
];

function modulesOf(folder) {
  const dir = join(PAGES, folder);
  return readdirSync(dir).filter((name) => name.endsWith(".js")).map((name) => join(dir, name));
}

// The names declared at the top of a module.
function declaredNames(file) {
  const text = readFileSync(file, "utf8");
  const names = new Set();
  for (const match of text.matchAll(/^(?:export )?(?:async )?(?:function\*? |class |const |let |var )([A-Za-z_$][\w$]*)/gm))
    names.add(match[1]);
  return names;
}

function bundle(folder, entry, define) {
  return esbuild.buildSync({
    entryPoints: [join(PAGES, folder, entry)],
    bundle: true,
    format: "iife",
    target: "es2020",
    write: false,
    logLevel: "silent",
    define,
  }).outputFiles[0].text;
}

test("every name a page's modules declare is bound wherever it is used", () => {
  for (const [folder, entry] of ENTRIES) {
    const names = new Set();
    for (const file of [...modulesOf(join(folder, "src")), ...modulesOf("shared")])
      for (const name of declaredNames(file)) names.add(name);
    assert.ok(names.size > 0, folder);
    const define = Object.fromEntries([...names].map((name) => [name, JSON.stringify(`unbound:${name}`)]));
    const unbound = [...bundle(folder, entry, define).matchAll(/"unbound:([\w$]+)"/g)].map((match) => match[1]);
    assert.deepEqual(unbound, [], `${folder}/${entry}`);
  }
});

test("a name used without its import is found", () => {
  // The same check on a page whose module forgot an import.
  const define = { post: JSON.stringify("unbound:post"), element: JSON.stringify("unbound:element") };
  const text = esbuild.buildSync({
    stdin: { contents: 'import { element } from "./bridge.js";\nwindow.f = () => [element("p"), post("HOME")];',
             resolveDir: join(PAGES, "shared") },
    bundle: true, format: "iife", write: false, logLevel: "silent", define,
  }).outputFiles[0].text;
  assert.deepEqual([...text.matchAll(/"unbound:([\w$]+)"/g)].map((match) => match[1]), ["post"]);
});
