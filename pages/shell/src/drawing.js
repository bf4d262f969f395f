// Drawing in place: a render builds the page anew and the drawn page is
// brought to it node by node, so what the user is doing with a node is kept.

// What a node's listeners act on beyond what its attributes show: a
// command's payload, the state a field drafts against. A render keeps a
// drawn node in place of a new one only when this is the same, so that
// the kept node's listeners do what the new one's would.
const MEANING = Symbol("meaning");
export function means(node, ...values) {
  node[MEANING] = JSON.stringify(values);
  return node;
}

// A render draws the page anew and then brings the drawn page to it in
// place: every drawn node that pairs with a new one stays in the document,
// with the new one's attributes, form values (text, checks, chosen
// options) and children. A node taken
// out of the document loses what the user is doing with it: a pointer
// pressed on a button before the push and released after it makes no
// click, a focused field loses its caret and composition.
//
// Nodes pair by what they are (tag, class, the data a command or a lookup
// finds them by, and their meaning), in order among their siblings.
function pairKey(node) {
  if (node.nodeType !== Node.ELEMENT_NODE) return node.nodeName;
  const data = node.dataset;
  return JSON.stringify([node.nodeName, node.className, data.action, data.id, data.view, data.choice,
                         data.token, node[MEANING]]);
}

// What a kept node's listener posts when it may follow the drawn state:
// a command made from the state on screen names that state's revision, and
// a node kept across a push that changed nothing else names the newer one.
export const LATEST = Symbol("latest");

// The drawn node that stands for each new one a render kept.
const drawnTwins = new WeakMap();
export const drawnNode = (node) => drawnTwins.get(node) || node;
// Set on a new element whose children are drawn apart (the list rows).
export const OWN_CHILDREN = Symbol("ownChildren");

// What a form control shows beyond its attributes: a script sets the
// value, the check and the chosen options as properties, which the markup
// does not carry. Read before the children move (a select's options go
// over to the drawn one).
function formState(node) {
  if (node instanceof HTMLInputElement) {
    return {value: node.value, checked: node.checked, indeterminate: node.indeterminate};
  }
  if (node instanceof HTMLTextAreaElement) return {value: node.value};
  if (node instanceof HTMLSelectElement) {
    return {chosen: node.multiple ? [...node.options].map((option) => option.selected) : node.selectedIndex};
  }
  return null;
}

function keepForm(drawn, form) {
  if (!form) return;
  if (drawn instanceof HTMLSelectElement) {
    // A choice is made at once (its change is handled before any render):
    // the state drawn now is what the select shows.
    if (!Array.isArray(form.chosen)) {
      if (drawn.selectedIndex !== form.chosen) drawn.selectedIndex = form.chosen;
      return;
    }
    form.chosen.forEach((on, at) => {
      const option = drawn.options[at];
      if (option && option.selected !== on) option.selected = on;
    });
    return;
  }
  if (drawn instanceof HTMLInputElement) {
    if (drawn.checked !== form.checked) drawn.checked = form.checked;
    if (drawn.indeterminate !== form.indeterminate) drawn.indeterminate = form.indeterminate;
  }
  // What the user is typing into the focused field is newer than the
  // state; the render puts its own saved text and caret back.
  if (drawn.value !== form.value && drawn !== document.activeElement) drawn.value = form.value;
}

function keepDrawn(drawn, fresh) {
  drawnTwins.set(fresh, drawn);
  if (drawn.nodeType !== Node.ELEMENT_NODE) {
    if (drawn.nodeValue !== fresh.nodeValue) drawn.nodeValue = fresh.nodeValue;
    return;
  }
  if (Object.hasOwn(fresh, LATEST)) drawn[LATEST] = fresh[LATEST];
  for (const name of drawn.getAttributeNames()) if (!fresh.hasAttribute(name)) drawn.removeAttribute(name);
  for (const name of fresh.getAttributeNames()) {
    const value = fresh.getAttribute(name);
    if (drawn.getAttribute(name) === value) continue;
    // The page's policy refuses a style attribute set as markup; a style a
    // render set through the style object (a progress bar's width) goes
    // over the same way, or the drawn node keeps its first one.
    if (name === "style") drawn.style.cssText = fresh.style.cssText;
    else drawn.setAttribute(name, value);
  }
  const form = formState(fresh);
  if (fresh[OWN_CHILDREN]) {
    keepForm(drawn, form);
    return;
  }
  const pending = [...drawn.childNodes];
  const pendingKeys = pending.map(pairKey);
  let from = 0;
  const children = [];
  for (const node of [...fresh.childNodes]) {
    const key = pairKey(node);
    const at = pendingKeys.indexOf(key, from);
    if (at < 0) {
      children.push(node);
      continue;
    }
    keepDrawn(pending[at], node);
    children.push(pending[at]);
    from = at + 1;
  }
  placeChildren(drawn, children);
  keepForm(drawn, form);
}

// Makes `nodes` the children of `parent`, in order, without taking out
// and putting back the ones already there in that order.
export function placeChildren(parent, nodes) {
  const wanted = new Set(nodes);
  for (const child of [...parent.childNodes]) if (!wanted.has(child)) child.remove();
  let at = parent.firstChild;
  for (const node of nodes) {
    if (node === at) at = at.nextSibling;
    else parent.insertBefore(node, at);
  }
}

// Set while a render swaps the page's nodes: a field losing the focus by
// being replaced is not the user leaving it.
export let replacing = false;

// Brings the drawn screen to `screen` in place, or puts `screen` there.
export function drawInPlace(container, screen) {
  const drawn = container.firstChild;
  replacing = true;
  try {
    if (drawn && drawn === container.lastChild && pairKey(drawn) === pairKey(screen)) keepDrawn(drawn, screen);
    else container.replaceChildren(screen);
  } finally {
    replacing = false;
  }
}
