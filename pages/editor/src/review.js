// The review of a proposed rewrite, shown over the note: each changed block
// with the removed text struck through and the added text marked, a check
// box per block for applying only some of them, the time left, and the four
// answers. Plain DOM; the page decides what the answers do.
const MAX_CHOSEN = 12;

const textOf = (block) => (Array.isArray(block.inlines) ? block.inlines.map((inline) => inline.text).join("") : "");

// The changed middle of two texts, by scalar: what stays before and after.
function difference(before, after) {
  const a = Array.from(before);
  const b = Array.from(after);
  let start = 0;
  while (start < a.length && start < b.length && a[start] === b[start]) start++;
  let end = 0;
  while (end < a.length - start && end < b.length - start && a[a.length - 1 - end] === b[b.length - 1 - end]) end++;
  return {
    head: a.slice(0, start).join(""),
    removed: a.slice(start, a.length - end).join(""),
    added: b.slice(start, b.length - end).join(""),
    tail: a.slice(a.length - end).join(""),
  };
}

// The blocks the proposal changes, in its order: [{ id, before, after }].
export function changedBlocks(currentBlocks, proposed) {
  const current = new Map(currentBlocks.map((block) => [block.id, block]));
  const changes = [];
  for (const entry of proposed.blocks) {
    const block = entry.block;
    const was = current.get(block.id);
    const before = was ? textOf(was) : "";
    const after = textOf(block);
    if (!was || before !== after) changes.push({ id: block.id, before, after });
  }
  return changes;
}

function element(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function remainingText(ms) {
  const seconds = Math.max(0, Math.ceil(ms / 1000));
  return `残り ${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, "0")}`;
}

// Shows the review; `answer` gets one decision ({action, selected} or
// {action}) and the panel is gone when it does. Returns the panel's close.
export function showReview(host, changes, remainingMs, answer) {
  const panel = element("section", "rewrite-review");
  panel.setAttribute("role", "dialog");
  panel.setAttribute("aria-label", "変更案の確認");
  panel.tabIndex = -1;
  const header = element("div", "rewrite-review-header");
  header.append(element("h2", "rewrite-review-title", "変更案"));
  const clock = element("span", "rewrite-review-time", remainingText(remainingMs));
  header.append(clock);
  panel.append(header);
  panel.append(element("p", "rewrite-review-note", `${changes.length}か所の変更があります。反映する箇所を選べます。`));

  const list = element("ol", "rewrite-review-list");
  const boxes = [];
  for (const change of changes) {
    const item = element("li", "rewrite-review-item");
    const label = element("label", "rewrite-review-choice");
    const box = element("input");
    box.type = "checkbox";
    box.checked = true;
    box.dataset.blockId = change.id;
    boxes.push(box);
    label.append(box, element("span", "", "反映する"));
    const text = element("p", "rewrite-review-text");
    const diff = difference(change.before, change.after);
    text.append(document.createTextNode(diff.head));
    if (diff.removed) text.append(element("del", "rewrite-removed", diff.removed));
    if (diff.added) text.append(element("ins", "rewrite-added", diff.added));
    text.append(document.createTextNode(diff.tail));
    item.append(label, text);
    list.append(item);
  }
  panel.append(list);

  const actions = element("div", "rewrite-review-actions");
  const applyAll = element("button", "rewrite-primary", "すべて反映");
  const applyChosen = element("button", "", "選んだ箇所を反映");
  const discard = element("button", "", "破棄");
  const close = element("button", "", "閉じる");
  for (const button of [applyAll, applyChosen, discard, close]) button.type = "button";
  actions.append(applyAll, applyChosen, discard, close);
  panel.append(actions);

  const chosen = () => boxes.filter((box) => box.checked).map((box) => box.dataset.blockId);
  const refresh = () => {
    const count = chosen().length;
    applyChosen.disabled = count === 0 || count > MAX_CHOSEN || count === boxes.length;
  };
  for (const box of boxes) box.addEventListener("change", refresh);
  refresh();

  const started = performance.now();
  const timer = setInterval(() => {
    const left = remainingMs - (performance.now() - started);
    clock.textContent = remainingText(left);
    if (left <= 0) {
      applyAll.disabled = true;
      applyChosen.disabled = true;
    }
  }, 1000);
  let done = false;
  const remove = () => {
    clearInterval(timer);
    panel.remove();
  };
  const finish = (decision) => {
    if (done) return;
    done = true;
    remove();
    answer(decision);
  };
  applyAll.addEventListener("click", () => finish({ action: "apply", selected: null }));
  applyChosen.addEventListener("click", () => finish({ action: "apply", selected: chosen() }));
  discard.addEventListener("click", () => finish({ action: "discard" }));
  close.addEventListener("click", () => finish({ action: "close" }));
  host.prepend(panel);
  return {
    close() {
      done = true;
      remove();
    },
    focus() {
      panel.focus();
    },
  };
}
