// The review of a proposed rewrite, shown over the note: every block the
// proposal changes — its text, its kind, level or check, its place, a block
// added or deleted — with the removed text struck through, the added text
// marked and the other changes named, a check box per block for applying
// only some of them, the time left, and the four answers. Plain DOM; the
// page decides what the answers do.
const MAX_CHOSEN = 12;

const textOf = (block) => (Array.isArray(block.inlines) ? block.inlines.map((inline) => inline.text).join("") : "");
// An image has no text: the review names it.
const shownText = (block) => (block.kind === "IMAGE" ? "［画像］" : textOf(block));

const KIND_NAMES = {
  PARAGRAPH: "段落",
  BULLET: "箇条書き",
  NUMBERED: "番号付きリスト",
  CHECKBOX: "チェックボックス",
  QUOTE: "引用",
  IMAGE: "画像",
};
const kindName = (block) => (block.kind === "HEADING" ? `見出し${block.level}` : KIND_NAMES[block.kind] ?? "ブロック");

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

// Indices of the longest increasing run of `values`.
function longestIncreasing(values) {
  const tails = [];
  const tailIndex = [];
  const previous = new Array(values.length).fill(-1);
  values.forEach((value, i) => {
    let lo = 0;
    let hi = tails.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tails[mid] < value) lo = mid + 1;
      else hi = mid;
    }
    tails[lo] = value;
    tailIndex[lo] = i;
    previous[i] = lo > 0 ? tailIndex[lo - 1] : -1;
  });
  const keep = new Set();
  for (let i = tailIndex[tails.length - 1] ?? -1; i >= 0; i = previous[i]) keep.add(i);
  return keep;
}

// A block's marks and links, run by run, however its text is cut into runs
// and whatever order each run's keys come in.
function formatOf(block) {
  const runs = [];
  for (const run of Array.isArray(block.inlines) ? block.inlines : []) {
    const marks = Array.isArray(run.marks) ? [...run.marks].sort().join(",") : "";
    const href = run.href ?? null;
    const last = runs[runs.length - 1];
    if (last && last.marks === marks && last.href === href) last.length += Array.from(run.text ?? "").length;
    else runs.push({ marks, href, length: Array.from(run.text ?? "").length });
  }
  return JSON.stringify(runs.filter((run) => run.length > 0));
}

// What else than its text a block's change does, in words.
function attributeNotes(was, now) {
  const notes = [];
  if (was.kind !== now.kind || (now.kind === "HEADING" && was.level !== now.level))
    notes.push(`${kindName(was)}から${kindName(now)}に変更`);
  else if (now.kind === "CHECKBOX" && was.checked !== now.checked)
    notes.push(now.checked ? "チェックを付ける" : "チェックを外す");
  if (was.parent_id !== now.parent_id) notes.push("階層を変更");
  if (was.image_attachment_id !== now.image_attachment_id && now.kind === "IMAGE" && was.kind === "IMAGE")
    notes.push("画像を変更");
  if (textOf(was) === textOf(now) && formatOf(was) !== formatOf(now)) notes.push("書式を変更");
  return notes;
}

// Every block the proposal changes, each once, as the note will read:
// [{ id, action, before, after, moved, notes }]. `action` is "UPDATE",
// "INSERT" or "DELETE"; a deleted block stands where it was. `current`
// holds the shown note's blocks, `proposed` the proposed note.
export function changedBlocks(current, proposed) {
  const proposedBlocks = Array.isArray(proposed?.blocks) ? proposed.blocks.map((entry) => entry.block) : [];
  const position = new Map(current.map((block, index) => [block.id, index]));
  const kept = new Set(proposedBlocks.map((block) => block.id));
  // A block keeps its place when it is in the longest run of kept blocks
  // still in their old order; the others move.
  const keptIndices = [];
  const keptOrder = [];
  proposedBlocks.forEach((block, index) => {
    if (position.has(block.id)) {
      keptIndices.push(index);
      keptOrder.push(position.get(block.id));
    }
  });
  const stable = new Set([...longestIncreasing(keptOrder)].map((k) => keptIndices[k]));
  const deleted = current.filter((block) => !kept.has(block.id));
  const changes = [];
  let nextDeleted = 0;
  const deletionsBefore = (limit) => {
    while (nextDeleted < deleted.length && position.get(deleted[nextDeleted].id) < limit) {
      const block = deleted[nextDeleted++];
      changes.push({ id: block.id, action: "DELETE", before: shownText(block), after: "", moved: false, notes: [] });
    }
  };
  proposedBlocks.forEach((block, index) => {
    if (!position.has(block.id)) {
      changes.push({ id: block.id, action: "INSERT", before: "", after: shownText(block), moved: false, notes: [] });
      return;
    }
    const was = current[position.get(block.id)];
    const moved = !stable.has(index);
    if (!moved) deletionsBefore(position.get(block.id));
    const notes = attributeNotes(was, block);
    if (moved || notes.length || textOf(was) !== textOf(block))
      changes.push({ id: block.id, action: "UPDATE", before: shownText(was), after: shownText(block), moved, notes });
  });
  deletionsBefore(Infinity);
  return changes;
}

// The words a change is marked with beside its text.
function marksOf(change) {
  if (change.action === "DELETE") return ["削除"];
  if (change.action === "INSERT") return ["追加"];
  return [...(change.moved ? ["移動"] : []), ...change.notes];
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
    item.dataset.action = change.action;
    const body = element("div", "rewrite-review-body");
    const marks = marksOf(change);
    if (marks.length) {
      const line = element("p", "rewrite-review-marks");
      for (const mark of marks) line.append(element("span", "rewrite-review-mark", mark));
      body.append(line);
    }
    const text = element("p", "rewrite-review-text");
    const diff = difference(change.before, change.after);
    text.append(document.createTextNode(diff.head));
    if (diff.removed) text.append(element("del", "rewrite-removed", diff.removed));
    if (diff.added) text.append(element("ins", "rewrite-added", diff.added));
    text.append(document.createTextNode(diff.tail));
    body.append(text);
    item.append(label, body);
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
