// Loads a page's modules in Node as the build bundles them, with some of
// them replaced by doubles (the drawing, which needs a real document): the
// entry's exports come back from a fresh copy each time, so no test sees
// another's page state. The pages' node suites share it; it sits outside
// their test folders, whose every script node --test runs as a suite.
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import esbuild from "esbuild";

export const PAGES = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

let loads = 0;
const bundles = new Map();

// `entry`: the module text, resolved in pages/<folder>; `doubles`: module
// file names (such as "render.js") and the text standing in for each.
export async function loadPage(folder, entry, doubles = {}) {
  const replacing = {
    name: "doubles",
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        const name = args.path.split("/").pop();
        return Object.hasOwn(doubles, name) && args.path.startsWith("./")
          ? { path: name, namespace: "double" } : undefined;
      });
      build.onLoad({ filter: /.*/, namespace: "double" }, (args) => ({ contents: doubles[args.path], loader: "js" }));
    },
  };
  const key = JSON.stringify([folder, entry, doubles]);
  if (!bundles.has(key)) {
    const result = await esbuild.build({
      stdin: { contents: entry, resolveDir: join(PAGES, folder), sourcefile: `${folder}-entry.js` },
      bundle: true,
      format: "esm",
      target: "es2020",
      write: false,
      logLevel: "silent",
      plugins: [replacing],
    });
    bundles.set(key, result.outputFiles[0].text);
  }
  // The same text would be the same module, with the state of the last test.
  loads += 1;
  const text = `${bundles.get(key)}\n// load ${loads}\n`;
  return import(`data:text/javascript;base64,${Buffer.from(text).toString("base64")}`);
}
