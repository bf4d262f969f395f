import { isObject } from "../../shared/bridge.js";

// Applies the changes native code sends instead of the whole state (see
// the host's patch format): [path, value] puts (at an array's length:
// adds at the end), [path] removes a member.
// The new state, or null when an operation does not fit; `base` may then
// be partly changed, and the push is refused.
export function patched(base, operations) {
  let root = base;
  const step = (node, key) => {
    if (typeof key === "string" && isObject(node) && !Array.isArray(node) && Object.hasOwn(node, key)) return node[key];
    if (Number.isSafeInteger(key) && key >= 0 && Array.isArray(node) && key < node.length) return node[key];
    return undefined;
  };
  for (const operation of operations) {
    if (!Array.isArray(operation) || operation.length < 1 || operation.length > 2 || !Array.isArray(operation[0])) return null;
    const [path, value] = operation;
    const put = operation.length === 2;
    if (path.length === 0) {
      if (!put || !isObject(value)) return null;
      root = value;
      continue;
    }
    let parent = root;
    for (let i = 0; i + 1 < path.length && parent !== undefined; i += 1) parent = step(parent, path[i]);
    const last = path[path.length - 1];
    if (typeof last === "string" && isObject(parent) && !Array.isArray(parent)) {
      if (put) {
        // A member named like "__proto__" stays a plain member.
        Object.defineProperty(parent, last, {value, writable: true, enumerable: true, configurable: true});
      } else if (Object.hasOwn(parent, last)) {
        delete parent[last];
      } else {
        return null;
      }
    } else if (put && Number.isSafeInteger(last) && last >= 0 && Array.isArray(parent) && last <= parent.length) {
      // One past the last element adds it at the end.
      parent[last] = value;
    } else {
      return null;
    }
  }
  return root;
}
