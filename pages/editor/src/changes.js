// Where two versions of the document differ. Unchanged blocks are the very
// same nodes in both (ProseMirror shares them between states), so the
// blocks a change touched lie between the longest shared start and the
// longest shared end; work after a keystroke can stay inside that stretch
// instead of going over every block of a long note.

// The changed stretch: children [start, beforeEnd) of `before` became
// children [start, afterEnd) of `after`; everything else is shared.
export function changedStretch(before, after) {
  const beforeCount = before.childCount;
  const afterCount = after.childCount;
  const shortest = Math.min(beforeCount, afterCount);
  let start = 0;
  while (start < shortest && before.child(start) === after.child(start)) start++;
  let beforeEnd = beforeCount;
  let afterEnd = afterCount;
  while (beforeEnd > start && afterEnd > start && before.child(beforeEnd - 1) === after.child(afterEnd - 1)) {
    beforeEnd--;
    afterEnd--;
  }
  return { start, beforeEnd, afterEnd };
}

// Whether the change kept every block's id and parent, block for block
// (typing, marks, a ticked checkbox), and with `sameKinds` also its kind:
// then ids, nesting and list numbers are what they were.
export function keptOutline(before, after, stretch, sameKinds) {
  if (stretch.beforeEnd - stretch.start !== stretch.afterEnd - stretch.start) return false;
  for (let i = stretch.start; i < stretch.afterEnd; i++) {
    const was = before.child(i);
    const now = after.child(i);
    if (was.attrs.id !== now.attrs.id || was.attrs.parentId !== now.attrs.parentId) return false;
    if (sameKinds && was.type !== now.type) return false;
  }
  return true;
}

// The position of child `index` of `doc`.
export function offsetOf(doc, index) {
  let offset = 0;
  for (let i = 0; i < index; i++) offset += doc.child(i).nodeSize;
  return offset;
}
