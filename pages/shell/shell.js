// The shell page's script. Native code injects it into the top frame, in a
// content world of its own; the page's main world never sees these
// functions, the nonce or the message handlers. It renders only the state it
// is sent and posts commands to the "shell" handler as JSON text. Commands
// start only from events the user caused (isTrusted), so a script in the
// main world cannot click its way into a command.
(() => {
  "use strict";

  let nonce = null;
  let revision = 0;
  let state = null;
  let seq = 0;
  let audioOpener = null;
  let presentation = null;
  let openingModality = null;
  let summaryMenuFocused = false;
  // The home chat area: laid out as a sidebar by the user's shortcut, and
  // the last layout reported for a context epoch.
  let homeChatSidebar = false;
  let reportedHomeLayout = null;
  const root = () => document.getElementById("shell-root");

  const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);
  const isSafeCount = (value) => Number.isSafeInteger(value) && value >= 1;

  function post(action, payload) {
    if (nonce === null || !state) return false;
    const epoch = state.contextEpoch;
    if (!isSafeCount(epoch)) return false;
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
    if (!handler) return false;
    seq += 1;
    handler.postMessage(JSON.stringify({
      protocol_version: 1,
      nonce,
      seq,
      context_epoch: epoch,
      action,
      payload,
    }));
    return true;
  }

  function trusted(listener) {
    return (event) => {
      if (!event.isTrusted) return;
      listener(event);
    };
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined && text !== null) node.textContent = String(text);
    return node;
  }

  // What a node's listeners act on beyond what its attributes show: a
  // command's payload, the state a field drafts against. A render keeps a
  // drawn node in place of a new one only when this is the same, so that
  // the kept node's listeners do what the new one's would.
  const MEANING = Symbol("meaning");
  function means(node, ...values) {
    node[MEANING] = JSON.stringify(values);
    return node;
  }

  function button(label, action, payload) {
    const node = element("button", null, label);
    node.type = "button";
    node.dataset.action = action;
    means(node, action, payload || {});
    node.addEventListener("click", trusted(() => post(action, payload || {})));
    return node;
  }

  // A render draws the page anew and then brings the drawn page to it in
  // place: every drawn node that pairs with a new one stays in the document,
  // with the new one's attributes, form values and children. A node taken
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

  // The drawn node that stands for each new one a render kept.
  const drawnTwins = new WeakMap();
  const drawnNode = (node) => drawnTwins.get(node) || node;
  // Set on a new element whose children are drawn apart (the list rows).
  const OWN_CHILDREN = Symbol("ownChildren");

  function keepDrawn(drawn, fresh) {
    drawnTwins.set(fresh, drawn);
    if (drawn.nodeType !== Node.ELEMENT_NODE) {
      if (drawn.nodeValue !== fresh.nodeValue) drawn.nodeValue = fresh.nodeValue;
      return;
    }
    for (const name of drawn.getAttributeNames()) if (!fresh.hasAttribute(name)) drawn.removeAttribute(name);
    for (const name of fresh.getAttributeNames()) {
      const value = fresh.getAttribute(name);
      if (drawn.getAttribute(name) !== value) drawn.setAttribute(name, value);
    }
    if (drawn instanceof HTMLInputElement) {
      if (drawn.checked !== fresh.checked) drawn.checked = fresh.checked;
      // What the user is typing into the focused field is newer than the
      // state; the render puts its own saved text and caret back.
      if (drawn.value !== fresh.value && drawn !== document.activeElement) drawn.value = fresh.value;
    }
    if (fresh[OWN_CHILDREN]) return;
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
  }

  // Makes `nodes` the children of `parent`, in order, without taking out
  // and putting back the ones already there in that order.
  function placeChildren(parent, nodes) {
    const wanted = new Set(nodes);
    for (const child of [...parent.childNodes]) if (!wanted.has(child)) child.remove();
    let at = parent.firstChild;
    for (const node of nodes) {
      if (node === at) at = at.nextSibling;
      else parent.insertBefore(node, at);
    }
  }

  const isText = (value) => typeof value === "string";
  const textOf = (value, fallback = "") => (isText(value) ? value : fallback);

  // The list views in the order of the list filter, with their labels.
  const VIEWS = [
    ["ALL", "すべて"],
    ["MINE", "自分のノート"],
    ["SHARED", "共有されたノート"],
    ["TRASH", "ゴミ箱"],
  ];

  // What each start-up phase is called when the list cannot be shown yet.
  const STARTUP_HEADINGS = {
    CONFIGURATION_REQUIRED: "接続先が設定されていません",
    CHECKING: "サーバーへの接続を確認しています",
    WAITING_FOR_SERVER: "サーバーに接続できません",
    RESTORING: "ログイン状態を確認しています",
  };

  function spinner() {
    const node = element("span", "spinner");
    node.setAttribute("aria-hidden", "true");
    return node;
  }

  // The selection slot, when the list shown may carry one.
  function selectionSlot() {
    const slot = state.noteSelection;
    if (!isObject(slot) || !isSafeCount(slot.epoch) || !isSafeCount(slot.revision)) return null;
    if (!Array.isArray(slot.visibleRows)) return null;
    return slot;
  }

  // The row a shift-click extends a range from: the last row clicked
  // without Shift, by its token within one selection epoch.
  let selectionAnchor = null;

  function selectionBox(item, slot, entry) {
    const box = element("input", "note-check");
    box.type = "checkbox";
    box.checked = entry.selected === true;
    box.setAttribute("aria-label", textOf(item.title, "ノート") + "を選択");
    means(box, slot.epoch, entry.token);
    box.addEventListener("click", trusted((event) => {
      event.stopPropagation();
      // A row is kept across pushes that leave it as it was, so the
      // selection's revision is read now, not when the row was built.
      const latest = selectionSlot();
      const counters = latest && latest.epoch === slot.epoch ? latest : slot;
      const anchor = selectionAnchor && selectionAnchor.epoch === slot.epoch ? selectionAnchor.token : null;
      if (event.shiftKey && anchor && anchor !== entry.token) {
        post("NOTE_SELECTION_RANGE", {epoch: counters.epoch, revision: counters.revision, anchorToken: anchor,
                                      token: entry.token});
      } else {
        selectionAnchor = {epoch: slot.epoch, token: entry.token};
        post("NOTE_SELECTION_SET", {epoch: counters.epoch, revision: counters.revision, token: entry.token,
                                    selected: box.checked});
      }
    }));
    return box;
  }

  // Long lists draw only the rows near the window's view, between two
  // spacers that keep the scroll height; each row is built once per content
  // and kept by its id while it stays in reach.
  const ROW_WINDOW_MAX = 200;
  const ROW_OVERSCAN = 80;
  let rowHeight = 52;
  let virtualList = null;
  let rowCache = new Map();
  // The list whose rows a render draws once the page is in place.
  let pendingRows = null;

  function rowKey(item, slot, entry, trash) {
    return JSON.stringify([item.title, item.subtitle, item.author, trash, slot ? slot.epoch : 0,
                           entry ? entry.token : null, entry ? entry.selected === true : null]);
  }

  function noteRow(item, slot, entry, trash) {
    const row = element("li", "note-row");
    row.dataset.id = item.id;
    if (slot && entry) {
      row.append(selectionBox(item, slot, entry));
      if (entry.selected === true) row.classList.add("selected");
    }
    const open = trash ? element("div", "note-open note-static") : button("", "OPEN_NOTE", {id: item.id});
    open.classList.add("note-open");
    open.append(element("span", "note-title", textOf(item.title)));
    const meta = element("span", "note-meta");
    if (isText(item.subtitle) && item.subtitle !== "") meta.append(element("span", "note-date", item.subtitle));
    if (isText(item.author) && item.author !== "") meta.append(element("span", "note-author", item.author));
    open.append(meta);
    row.append(open);
    if (trash) {
      const restore = button("復元", "RESTORE_NOTE", {id: item.id});
      restore.classList.add("note-restore");
      row.append(restore);
    }
    return row;
  }

  // The rows [start, end) to draw for `count` rows, from where the list sits
  // in the document now (its previous drawing, if any).
  function rowRange(count) {
    if (count <= ROW_WINDOW_MAX) return [0, count];
    const current = document.querySelector(".shell-rows.virtual");
    const top = current ? current.getBoundingClientRect().top + window.scrollY : 0;
    const first = Math.max(0, Math.floor((window.scrollY - top) / rowHeight));
    const visible = Math.ceil(window.innerHeight / rowHeight) + 1;
    const start = Math.min(Math.max(0, first - ROW_OVERSCAN), Math.max(0, count - ROW_WINDOW_MAX));
    const end = Math.min(count, start + Math.min(ROW_WINDOW_MAX, visible + 2 * ROW_OVERSCAN));
    return [start, end];
  }

  function spacer(rowsHidden) {
    const node = element("li", "row-spacer");
    node.setAttribute("aria-hidden", "true");
    node.style.height = `${rowsHidden * rowHeight}px`;
    return node;
  }

  // Draws the rows of `view` into its list for the range in reach.
  function fillRows(view) {
    const [start, end] = rowRange(view.shown.length);
    view.start = start;
    view.end = end;
    const kept = new Map();
    const nodes = [];
    if (start > 0) nodes.push(spacer(start));
    for (let i = start; i < end; i += 1) {
      const item = view.shown[i];
      const entry = view.entries.get(item.id);
      const key = rowKey(item, view.slot, entry, view.trash);
      const cached = rowCache.get(item.id);
      const row = cached && cached.key === key ? cached.row : noteRow(item, view.slot, entry, view.trash);
      kept.set(item.id, {key, row, item});
      nodes.push(row);
    }
    if (end < view.shown.length) nodes.push(spacer(view.shown.length - end));
    rowCache = kept;
    placeChildren(view.list, nodes);
  }

  // After a drawing: learn the rows' height, and draw again when the rows in
  // reach are no longer the ones drawn.
  let rowFrame = null;
  function followScroll() {
    rowFrame = null;
    const view = virtualList;
    if (!view || !view.list.isConnected) return;
    const drawn = view.list.querySelectorAll(".note-row");
    if (drawn.length > 0) {
      const span = drawn[drawn.length - 1].getBoundingClientRect().bottom - drawn[0].getBoundingClientRect().top;
      const measured = span / drawn.length;
      // The spacers were sized with the old guess: draw again with the
      // measured height so that the scroll height is true.
      if (measured > 8 && Math.abs(measured - rowHeight) > 0.5) {
        rowHeight = measured;
        if (view.shown.length > ROW_WINDOW_MAX) {
          fillRows(view);
          return;
        }
      }
    }
    const [start, end] = rowRange(view.shown.length);
    if (start !== view.start || end !== view.end) fillRows(view);
  }
  const scheduleRows = () => {
    if (rowFrame === null && virtualList) rowFrame = requestAnimationFrame(followScroll);
  };
  window.addEventListener("scroll", scheduleRows, {passive: true});
  window.addEventListener("resize", scheduleRows, {passive: true});

  // The last selection order worked out: the ids it was worked out from and
  // the order, as indices into the shown rows. A push that changes neither
  // the rows nor the selection's rows (a checkbox, the toolbar) reuses it.
  let rowOrder = null;
  const sameTexts = (a, b) => a.length === b.length && a.every((text, i) => text === b[i]);

  function rows(items) {
    const list = element("ul", "shell-rows");
    const slot = selectionSlot();
    const entries = new Map();
    const positions = new Map();
    const slotIds = [];
    if (slot) {
      slot.visibleRows.forEach((entry, index) => {
        const usable = isObject(entry) && isText(entry.rowId) && isText(entry.token);
        slotIds.push(usable ? entry.rowId : null);
        if (!usable) return;
        entries.set(entry.rowId, entry);
        positions.set(entry.rowId, index);
      });
    }
    let shown = (Array.isArray(items) ? items : []).filter((item) => isObject(item) && isText(item.id));
    // The selection's row order is the order a range covers; the list
    // follows it so that a shift-click selects what lies in between.
    if (positions.size > 0) {
      const itemIds = shown.map((item) => item.id);
      if (!rowOrder || !sameTexts(rowOrder.itemIds, itemIds) || !sameTexts(rowOrder.slotIds, slotIds)) {
        const at = (item) => (positions.has(item.id) ? positions.get(item.id) : Number.MAX_SAFE_INTEGER);
        const order = shown.map((item, index) => index)
            .sort((a, b) => at(shown[a]) - at(shown[b]) || a - b);
        rowOrder = {itemIds, slotIds, order};
      }
      const unordered = shown;
      shown = rowOrder.order.map((index) => unordered[index]);
    }
    const view = {list, shown, entries, slot, slotIds, trash: state.view === "TRASH", start: 0, end: 0};
    if (shown.length > ROW_WINDOW_MAX) list.classList.add("virtual");
    // The rows go into the list once it is in the document, so that the
    // rows kept from the last drawing never leave it.
    list[OWN_CHILDREN] = true;
    pendingRows = view;
    virtualList = view;
    return list;
  }

  // The rows of a selection-only patch that changed only their checkbox, by
  // index; null when the patch changed anything else of the rows (their ids,
  // tokens or number) or the selection's epoch.
  const SELECTION_COUNTERS = new Set(["revision", "count", "maximum", "message", "canAsk"]);
  function flagChanges(patch) {
    const changed = [];
    for (const [path] of patch) {
      if (path.length === 2 && SELECTION_COUNTERS.has(path[1])) continue;
      if (path.length === 4 && path[1] === "visibleRows" && Number.isSafeInteger(path[2]) && path[3] === "selected") {
        changed.push(path[2]);
        continue;
      }
      return null;
    }
    return changed;
  }

  // Only checkboxes changed: the patch put the new flags into the very
  // entries the drawn list holds, so the rows in reach among the changed
  // ones and the toolbar are all that is drawn again.
  function redrawFlags(changed) {
    const view = virtualList;
    const slot = selectionSlot();
    if (!view || !slot || view.slot !== slot || !view.list.isConnected) return false;
    for (const index of changed) {
      const entry = slot.visibleRows[index];
      if (!isObject(entry) || view.entries.get(entry.rowId) !== entry) return false;
    }
    if (!redrawToolbar(view)) return false;
    for (const index of changed) {
      const entry = slot.visibleRows[index];
      const cached = rowCache.get(entry.rowId);
      if (!cached) continue;
      const key = rowKey(cached.item, slot, entry, view.trash);
      if (key === cached.key) continue;
      const row = noteRow(cached.item, slot, entry, view.trash);
      cached.row.replaceWith(row);
      cached.row = row;
      cached.key = key;
    }
    return true;
  }

  function redrawToolbar(view) {
    const panel = view.list.closest(".list-panel");
    const body = panel ? panel.querySelector(":scope > .list-body") : null;
    const screen = view.list.closest(".shell-screen");
    if (!body || !screen) return false;
    const drawn = panel.querySelector(":scope > .selection-bar");
    const bar = selectionToolbar();
    if (drawn && bar) drawn.replaceWith(bar);
    else if (drawn) drawn.remove();
    else if (bar) panel.insertBefore(bar, body);
    screen.dataset.revision = String(revision);
    return true;
  }

  // A push that changed only the selection of the list drawn: the rows in
  // reach whose drawing changed and the toolbar are redrawn in place, and
  // the rest of the page stays as it is. False when the page must be drawn
  // whole (another screen, other rows, or no selection).
  function redrawSelection(patch) {
    if (presentation !== null || state.screen !== "LIST" || state.active !== true || startupPending()) return false;
    const changed = flagChanges(patch);
    if (changed !== null && redrawFlags(changed)) return true;
    const view = virtualList;
    if (!view || !view.slot || !view.list.isConnected) return false;
    const slot = selectionSlot();
    if (!slot) return false;
    const entries = new Map();
    const slotIds = [];
    for (const entry of slot.visibleRows) {
      const usable = isObject(entry) && isText(entry.rowId) && isText(entry.token);
      slotIds.push(usable ? entry.rowId : null);
      if (usable) entries.set(entry.rowId, entry);
    }
    if (!sameTexts(slotIds, view.slotIds)) return false;
    if (!view.list.closest(".list-panel") || !view.list.closest(".shell-screen")) return false;
    view.slot = slot;
    view.entries = entries;
    for (const [id, cached] of rowCache) {
      const entry = entries.get(id);
      const key = rowKey(cached.item, slot, entry, view.trash);
      if (key === cached.key) continue;
      const row = noteRow(cached.item, slot, entry, view.trash);
      cached.row.replaceWith(row);
      cached.row = row;
      cached.key = key;
    }
    return redrawToolbar(view);
  }

  // The bar over the list while notes are selected: how many, what to do.
  function selectionToolbar() {
    const slot = selectionSlot();
    if (!slot || !Number.isSafeInteger(slot.count) || slot.count < 1) return null;
    const bar = element("div", "selection-bar");
    bar.setAttribute("role", "toolbar");
    bar.setAttribute("aria-label", "選択したノート");
    const counters = {epoch: slot.epoch, revision: slot.revision};
    bar.append(element("span", "selection-count", `${slot.count}件を選択中`));
    if (isText(slot.message) && slot.message !== "") bar.append(element("span", "selection-message", slot.message));
    const actions = element("div", "selection-actions");
    actions.append(button("表示中をすべて選択", "NOTE_SELECTION_VISIBLE", {...counters, selected: true}));
    actions.append(button("選択を解除", "NOTE_SELECTION_CLEAR", counters));
    // Asking about the selected notes and filing them into a folder are
    // offered here; what they open is decided natively.
    if (slot.canAsk === true) actions.append(button("質問する", "OPEN_SELECTED_CHAT", counters));
    actions.append(button("フォルダに追加", "ADD_SELECTED_TO_FOLDER", counters));
    actions.append(button("新規フォルダへ", "CREATE_SELECTED_FOLDER", counters));
    const trash = button("ゴミ箱に移動", "TRASH_SELECTED_NOTES", counters);
    trash.classList.add("danger");
    actions.append(trash);
    bar.append(actions);
    return bar;
  }

  // The modal panel of a trash or restore run, drawn over the page.
  function trashPanel() {
    const action = state.noteTrashAction;
    if (!isObject(action) || !isSafeCount(action.epoch) || !isSafeCount(action.revision)) return null;
    const counters = {epoch: action.epoch, revision: action.revision};
    const restore = action.operation === "RESTORE";
    const overlay = element("div", "modal-overlay");
    const panel = element("section", "modal-panel trash-panel");
    panel.setAttribute("role", "dialog");
    panel.setAttribute("aria-modal", "true");
    panel.dataset.phase = textOf(action.phase);
    panel.append(element("h2", "modal-title", restore ? "ノートを復元" : "ノートをゴミ箱に移動"));
    const total = Number.isSafeInteger(action.total) ? action.total : 0;
    const completed = Number.isSafeInteger(action.completed) ? Math.min(action.completed, total) : 0;
    const progress = element("div", "modal-progress");
    const bar = element("div", "modal-progress-bar");
    bar.style.width = total > 0 ? `${Math.round((completed / total) * 100)}%` : "0%";
    progress.append(bar);
    panel.append(progress, element("p", "modal-count", `${completed} / ${total} 件`));
    const busy = action.phase === "LOADING" || action.phase === "SAVING";
    const message = element("p", "modal-message", textOf(action.message));
    if (busy) message.prepend(spinner());
    panel.append(message);
    const buttons = element("div", "modal-actions");
    if (action.phase === "UNKNOWN" || action.phase === "REFRESH") {
      buttons.append(button("確認をやめる", "NOTE_TRASH_ABANDON", counters));
      const reconcile = button("結果を確認", "NOTE_TRASH_RECONCILE", counters);
      reconcile.classList.add("primary");
      buttons.append(reconcile);
    } else if (action.phase === "ERROR") {
      buttons.append(button("閉じる", "NOTE_TRASH_CLOSE", counters));
      const retry = button("再試行", "NOTE_TRASH_RETRY", counters);
      retry.classList.add("primary");
      buttons.append(retry);
    } else if (!busy) {
      const close = button("閉じる", "NOTE_TRASH_CLOSE", counters);
      close.classList.add("primary");
      buttons.append(close);
    }
    panel.append(buttons);
    overlay.append(panel);
    return overlay;
  }

  // The band along the top of the window: the window's own buttons sit at
  // its start and the application menu at its end, both native; the page
  // keeps its controls to the two ends and leaves the middle for dragging.
  function titleBand() {
    const band = element("header", "title-band");
    const leading = element("div", "band-leading");
    leading.append(element("span", "brand", "Zunka"));
    if (state.fixtureMode === true) leading.append(element("span", "badge badge-fixture", "検証モード"));
    const trailing = element("div", "band-trailing");
    if (state.screen === "LIST" && !startupPending()) {
      const create = button("新規ノート", "CREATE_NOTE");
      create.classList.add("primary", "create-note");
      create.prepend(element("span", "glyph", "＋"));
      trailing.append(create);
    }
    band.append(leading, trailing);
    return band;
  }

  // The start-up has not reached the list yet: its card shows instead.
  function startupPending() {
    const startup = isObject(state.startup) ? state.startup : null;
    return !!startup && isText(startup.phase) && startup.phase !== "READY";
  }

  function tone() {
    const connection = isObject(state.connectionState) ? state.connectionState : null;
    const startup = isObject(state.startup) ? state.startup : null;
    if (connection && connection.phase === "UNAVAILABLE") return "warning";
    if (startup && startup.phase !== "READY") return startup.busy === true ? "busy" : "warning";
    if (connection && connection.phase === "CHECKING") return "busy";
    return state.active === true ? "ok" : "idle";
  }

  function statusCard() {
    const card = element("section", "status-card");
    card.setAttribute("aria-label", "接続状態");
    const main = element("div", "status-main");
    const dot = element("span", "status-dot");
    dot.dataset.tone = tone();
    const texts = element("div", "status-texts");
    texts.append(element("p", "status-text", textOf(state.status)));
    if (isText(state.sessionStatus) && state.sessionStatus !== "")
      texts.append(element("p", "session-status", "アカウント：" + state.sessionStatus));
    const account = accountLine();
    if (account) texts.append(account);
    main.append(dot, texts);
    const actions = element("div", "status-actions");
    const login = isObject(state.loginAvailability) ? state.loginAvailability : null;
    if (login && login.canLogin === true) {
      const open = button("ログイン", "OPEN_LOGIN");
      open.classList.add("primary");
      actions.append(open);
    }
    if (state.active === true || (login && login.canRetryLogout === true))
      actions.append(button("ログアウト", "LOGOUT"));
    if (state.fixtureMode === true) actions.append(button("開発用接続情報", "DEVELOPMENT"));
    card.append(main, actions);
    return card;
  }

  // The signed-in account's name and e-mail address, as the service has them.
  function accountLine() {
    const account = isObject(state.account) ? state.account : null;
    if (!account) return null;
    const name = textOf(account.displayName);
    const email = textOf(account.email);
    if (name === "" && email === "") return null;
    const line = element("p", "account-line");
    if (name !== "") line.append(element("span", "account-name", name));
    if (email !== "") line.append(element("span", "account-email", email));
    return line;
  }

  function connectionNotice() {
    const connection = isObject(state.connectionState) ? state.connectionState : null;
    if (!connection || (connection.phase !== "UNAVAILABLE" && connection.phase !== "CHECKING")) return null;
    const notice = element("section", "notice notice-connection");
    notice.setAttribute("role", "status");
    notice.dataset.phase = connection.phase;
    if (connection.busy === true) notice.append(spinner());
    const fallback = connection.phase === "CHECKING" ? "サーバーへの接続を確認しています…" : "サーバーに接続できません。";
    const message = textOf(connection.message);
    notice.append(element("p", "notice-message", message !== "" ? message : fallback));
    if (connection.canRetry === true && isSafeCount(connection.epoch))
      notice.append(button("接続を再確認", "RETRY_CONNECTION", {epoch: connection.epoch}));
    return notice;
  }

  function startupCard(startup) {
    const card = element("section", "startup-card");
    card.dataset.phase = textOf(startup.phase);
    card.setAttribute("role", "status");
    if (startup.busy === true) card.append(spinner());
    card.append(element("h2", "startup-heading", STARTUP_HEADINGS[startup.phase] || "起動しています"));
    const message = textOf(startup.message);
    if (message !== "") card.append(element("p", "startup-message", message));
    if (startup.phase === "WAITING_FOR_SERVER") {
      const retry = button("再試行", "RETRY_STARTUP");
      retry.classList.add("primary");
      card.append(retry);
    }
    return card;
  }

  function viewTabs() {
    const tabs = element("div", "view-tabs");
    tabs.setAttribute("role", "tablist");
    tabs.setAttribute("aria-label", "表示するノート");
    const current = isText(state.view) ? state.view : "ALL";
    for (const [view, label] of VIEWS) {
      const tab = button(label, "VIEW", {view});
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(view === current));
      tab.dataset.view = view;
      tabs.append(tab);
    }
    return tabs;
  }

  function emptyState() {
    const empty = element("div", "list-empty");
    empty.append(element("p", "list-empty-title", "ノートはありません"));
    empty.append(element("p", "list-empty-hint", "「新規ノート」から会議のノートを作成できます。"));
    return empty;
  }

  function listPanel() {
    const panel = element("section", "list-panel");
    const header = element("div", "list-header");
    header.append(element("h1", "shell-heading", textOf(state.title, "ノート")));
    const tools = element("div", "list-tools");
    if (isText(state.listStatus) && state.listStatus !== "")
      tools.append(element("span", "list-status", state.listStatus));
    if (state.view !== "TRASH") {
      const box = element("div", "search-box");
      box.append(searchField("", true));
      const palette = searchPalette();
      if (palette) box.append(palette);
      tools.append(box);
    }
    tools.append(button("フォルダ", "OPEN_FOLDERS"));
    const chat = button("チャット", "CHAT");
    chat.classList.add("chat-pill", "home-chat-opener");
    tools.append(chat);
    const refresh = button("更新", "REFRESH");
    refresh.prepend(element("span", "glyph", "↻"));
    tools.append(refresh);
    header.append(tools);
    panel.append(header, viewTabs());
    const toolbar = selectionToolbar();
    if (toolbar) panel.append(toolbar);

    const meetings = Array.isArray(state.meetings) ? state.meetings : [];
    const body = element("div", "list-body");
    body.setAttribute("aria-busy", String(state.loading === true));
    if (state.loading === true && meetings.length === 0) {
      const loading = element("div", "list-loading");
      loading.append(spinner(), element("span", null, "読み込み中…"));
      body.append(loading);
    } else if (state.listLoadFailed === true && meetings.length === 0) {
      const failed = element("div", "list-failed");
      failed.append(element("p", "list-failed-title", "ノートを読み込めませんでした"));
      if (state.listCanRetryLoad === true) failed.append(button("再読み込み", "REFRESH"));
      body.append(failed);
    } else if (meetings.length === 0) {
      body.append(emptyState());
    }
    body.append(rows(meetings));
    // The next page stays within reach at the bottom of the window, however
    // long the list has grown.
    if (state.hasMore === true) {
      const bar = element("div", "list-more-bar");
      const more = button("さらに表示", "MORE");
      more.classList.add("list-more");
      if (state.loading === true) {
        more.disabled = true;
        more.prepend(spinner());
      }
      bar.append(more);
      body.append(bar);
    }
    panel.append(body);
    return panel;
  }

  // The search box: Enter shows the results screen for the words typed. On
  // the list, typing asks for a palette of hits a moment after the last
  // keystroke (not while a composition is open); Escape closes it.
  let listQuery = "";
  let listQueryTimer = null;

  function postListQuery() {
    if (listQueryTimer !== null) clearTimeout(listQueryTimer);
    listQueryTimer = null;
    post(listQuery.trim() === "" ? "SEARCH_CLEAR" : "SEARCH_QUERY",
         listQuery.trim() === "" ? {} : {query: listQuery});
  }

  function searchField(value, palette) {
    const field = element("input", "search-field");
    field.type = "search";
    field.placeholder = "ノートを検索";
    field.setAttribute("aria-label", "ノートを検索");
    field.maxLength = 1000;
    field.value = palette ? listQuery : value;
    if (palette) {
      field.dataset.action = "SEARCH_QUERY";
      field.addEventListener("input", trusted((event) => {
        listQuery = field.value;
        if (event.isComposing) return;
        if (listQueryTimer !== null) clearTimeout(listQueryTimer);
        listQueryTimer = setTimeout(postListQuery, 250);
      }));
      field.addEventListener("compositionend", trusted(() => {
        listQuery = field.value;
        if (listQueryTimer !== null) clearTimeout(listQueryTimer);
        listQueryTimer = setTimeout(postListQuery, 250);
      }));
    }
    field.addEventListener("keydown", trusted((event) => {
      if (event.isComposing) return;
      if (palette && event.key === "Escape") {
        event.preventDefault();
        if (listQueryTimer !== null) clearTimeout(listQueryTimer);
        listQueryTimer = null;
        listQuery = "";
        field.value = "";
        post("SEARCH_CLOSE_PALETTE", {});
        return;
      }
      if (event.key !== "Enter") return;
      event.preventDefault();
      if (listQueryTimer !== null) clearTimeout(listQueryTimer);
      listQueryTimer = null;
      if (field.value.trim() !== "") post("SEARCH_SHOW_RESULTS", {query: field.value});
    }));
    return field;
  }

  // The hits of the query typed on the list, under the search box.
  function searchPalette() {
    const search = isObject(state.search) ? state.search : null;
    if (!search || listQuery.trim() === "" || search.query !== listQuery) return null;
    const palette = element("div", "search-palette");
    palette.setAttribute("role", "listbox");
    palette.setAttribute("aria-label", "検索候補");
    if (search.loading === true) {
      palette.append(element("p", "palette-status", "検索しています…"));
      return palette;
    }
    const items = Array.isArray(search.items) ? search.items : [];
    const message = isText(search.message) ? search.message : "";
    if (items.length === 0) {
      palette.append(element("p", "palette-status", message !== "" ? message : "一致するノートはありません"));
      return palette;
    }
    for (const hit of items.slice(0, 8)) {
      if (!isObject(hit) || !isText(hit.id)) continue;
      const open = button("", "OPEN_SEARCH_RESULT", {id: hit.id});
      open.classList.add("palette-hit");
      open.append(element("span", "note-title", textOf(hit.title)));
      open.append(snippet(hit));
      palette.append(open);
    }
    if (message !== "") palette.append(element("p", "palette-status", message));
    palette.append(button("すべての結果を表示", "SEARCH_SHOW_RESULTS", {query: listQuery}));
    return palette;
  }

  // The list's search box being typed in: a push draws the page again, and
  // the caret stays where it was.
  function listFieldState() {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement) || field.dataset.action !== "SEARCH_QUERY") return null;
    return {start: field.selectionStart, end: field.selectionEnd};
  }

  function restoreListField(saved) {
    if (!saved) return false;
    const field = document.querySelector("input[data-action=SEARCH_QUERY]");
    if (!field) return false;
    field.focus();
    field.setSelectionRange(saved.start, saved.end);
    return true;
  }

  // A hit's snippet with the matched words marked; the offsets count code
  // points, as the service does.
  function snippet(hit) {
    const node = element("span", "hit-snippet");
    const points = Array.from(textOf(hit.snippet));
    const start = Number.isSafeInteger(hit.matchStart) ? hit.matchStart : -1;
    const end = Number.isSafeInteger(hit.matchEnd) ? hit.matchEnd : -1;
    if (start < 0 || end <= start || end > points.length) {
      node.textContent = points.join("");
      return node;
    }
    node.append(document.createTextNode(points.slice(0, start).join("")));
    node.append(element("mark", null, points.slice(start, end).join("")));
    node.append(document.createTextNode(points.slice(end).join("")));
    return node;
  }

  const SOURCE_KINDS = [
    ["ALL", "すべて"], ["TITLE", "タイトル"], ["RAW", "メモ"], ["ENHANCED", "ノート"], ["TRANSCRIPT", "文字起こし"],
  ];
  const SOURCE_LABELS = Object.fromEntries(SOURCE_KINDS);
  const DATE_PRESETS = [
    ["TODAY", "今日"], ["LAST_7_DAYS", "過去7日"], ["LAST_30_DAYS", "過去30日"], ["THIS_MONTH", "今月"],
  ];

  function chip(label, action, payload, selected) {
    const node = button(label, action, payload);
    node.classList.add("chip");
    node.dataset.choice = Object.values(payload)[0];
    node.setAttribute("aria-pressed", String(selected));
    return node;
  }

  function searchPanel() {
    const search = isObject(state.search) ? state.search : {};
    const panel = element("section", "list-panel search-panel");
    const header = element("div", "list-header");
    header.append(element("h1", "shell-heading", "検索結果"));
    const tools = element("div", "list-tools");
    tools.append(searchField(textOf(search.committedQuery)));
    tools.append(button("一覧に戻る", "HOME"));
    header.append(tools);
    panel.append(header);

    const filters = element("div", "search-filters");
    const owners = element("div", "chip-group");
    for (const [filter, label] of [["ALL", "すべてのノート"], ["MINE", "自分のノート"]])
      owners.append(chip(label, "SEARCH_FILTER", {filter}, search.filter === filter));
    const kinds = element("div", "chip-group");
    for (const [kind, label] of SOURCE_KINDS)
      kinds.append(chip(label, "SEARCH_SOURCE_KIND", {sourceKind: kind}, search.sourceKind === kind));
    const dates = element("div", "chip-group");
    const dateFilter = isObject(search.dateFilter) ? search.dateFilter : {};
    for (const [preset, label] of DATE_PRESETS)
      dates.append(chip(label, "SEARCH_DATE_PRESET", {preset}, dateFilter.preset === preset));
    const bounded = textOf(dateFilter.fromDay) !== "" || textOf(dateFilter.toDay) !== "";
    if (bounded) {
      dates.append(element("span", "date-range", `${textOf(dateFilter.fromDay)} 〜 ${textOf(dateFilter.toDay)}`));
      dates.append(button("期間を解除", "SEARCH_DATES", {fromDay: "", toDay: ""}));
    }
    filters.append(owners, kinds, dates, scopeChooser(search));
    panel.append(filters);
    const picker = scopePicker(search);
    if (picker) panel.append(picker);
    const toolbar = selectionToolbar();
    if (toolbar) panel.append(toolbar);

    const body = element("div", "list-body");
    body.setAttribute("aria-busy", String(search.loading === true));
    const items = Array.isArray(search.items) ? search.items : [];
    if (search.loading === true) {
      const loading = element("div", "list-loading");
      loading.append(spinner(), element("span", null, "検索しています…"));
      body.append(loading);
    } else if (isText(search.message) && search.message !== "") {
      body.append(element("p", "search-message", search.message));
    }
    const slot = selectionSlot();
    const entries = new Map();
    if (slot) for (const entry of slot.visibleRows) if (isObject(entry)) entries.set(entry.rowId, entry);
    const list = element("ul", "shell-rows search-hits");
    for (const hit of items) {
      if (!isObject(hit) || !isText(hit.id)) continue;
      const row = element("li", "note-row hit-row");
      row.dataset.id = hit.id;
      const entry = entries.get(hit.id);
      if (slot && entry && isText(entry.token)) {
        row.append(selectionBox(hit, slot, entry));
        if (entry.selected === true) row.classList.add("selected");
      }
      const open = button("", "OPEN_SEARCH_RESULT", {id: hit.id});
      open.classList.add("note-open");
      open.append(element("span", "note-title", textOf(hit.title)));
      open.append(snippet(hit));
      const meta = element("span", "note-meta");
      meta.append(element("span", "hit-kind", SOURCE_LABELS[hit.sourceKind] || ""));
      if (isText(hit.occurredAt)) meta.append(element("span", "note-date", hit.occurredAt.slice(0, 10)));
      open.append(meta);
      row.append(open);
      list.append(row);
    }
    body.append(list);
    if (search.hasPrevious === true || search.hasNext === true) {
      const pages = element("div", "search-pages");
      const previous = button("前へ", "SEARCH_PAGE", {direction: "PREVIOUS"});
      previous.disabled = search.hasPrevious !== true;
      const next = button("次へ", "SEARCH_PAGE", {direction: "NEXT"});
      next.disabled = search.hasNext !== true;
      pages.append(previous, element("span", "search-page", `${Number.isSafeInteger(search.page) ? search.page : 1} ページ`), next);
      body.append(pages);
    }
    panel.append(body);
    return panel;
  }

  // The folder the results are narrowed to, and the control that opens the
  // picker; the page never learns a folder's id, only its label.
  function scopeChooser(search) {
    const group = element("div", "chip-group scope-chooser");
    const scope = isObject(search.scope) ? search.scope : {};
    const folder = scope.kind === "FOLDER";
    const label = folder ? `フォルダ：${textOf(scope.label) !== "" ? scope.label : "選択中"}` : "すべてのフォルダ";
    group.append(element("span", "scope-label", label));
    const picker = isObject(search.scopePicker) ? search.scopePicker : {};
    if (picker.open !== true) {
      const open = button("フォルダで絞り込む", "SEARCH_SCOPE_OPEN");
      open.classList.add("chip");
      group.append(open);
    }
    if (folder) {
      const clear = button("フォルダ指定を解除", "SEARCH_SCOPE_CLEAR");
      clear.classList.add("chip");
      group.append(clear);
    }
    return group;
  }

  // The typed query goes out a moment after the last keystroke, or at once
  // on Enter.
  let scopeQueryTimer = null;

  function postScopeQuery(field) {
    if (scopeQueryTimer !== null) clearTimeout(scopeQueryTimer);
    scopeQueryTimer = null;
    post("SEARCH_SCOPE_QUERY", {query: field.value});
  }

  function scopePicker(search) {
    const picker = isObject(search.scopePicker) ? search.scopePicker : null;
    if (!picker || picker.open !== true) return null;
    const panel = element("section", "scope-picker");
    panel.setAttribute("aria-label", "フォルダを選択");
    const head = element("div", "scope-picker-head");
    const field = element("input", "scope-query");
    field.type = "search";
    field.placeholder = "フォルダ名で探す";
    field.setAttribute("aria-label", "フォルダ名で探す");
    field.maxLength = 200;
    field.value = textOf(picker.query);
    field.dataset.action = "SEARCH_SCOPE_QUERY";
    field.addEventListener("input", trusted(() => {
      if (scopeQueryTimer !== null) clearTimeout(scopeQueryTimer);
      scopeQueryTimer = setTimeout(() => postScopeQuery(field), 300);
    }));
    field.addEventListener("keydown", trusted((event) => {
      if (event.isComposing) return;
      if (event.key === "Enter") {
        event.preventDefault();
        postScopeQuery(field);
      } else if (event.key === "Escape") {
        event.preventDefault();
        post("SEARCH_SCOPE_CLOSE", {});
      }
    }));
    head.append(field);
    if (textOf(picker.query) !== "") head.append(button("条件を消去", "SEARCH_SCOPE_CLEAR_RESULTS"));
    head.append(button("閉じる", "SEARCH_SCOPE_CLOSE"));
    panel.append(head);
    const message = element("p", "scope-message", textOf(picker.message));
    message.dataset.status = textOf(picker.status);
    if (picker.loading === true) message.prepend(spinner());
    panel.append(message);
    const list = element("ul", "scope-items");
    for (const item of Array.isArray(picker.items) ? picker.items : []) {
      if (!isObject(item) || !isText(item.id)) continue;
      const row = element("li", "scope-item");
      const choose = button(textOf(item.label), "SEARCH_SCOPE_SELECT", {id: item.id});
      choose.dataset.id = item.id;
      row.append(choose);
      list.append(row);
    }
    panel.append(list);
    if (picker.hasPrevious === true || picker.hasNext === true) {
      const pages = element("div", "search-pages scope-pages");
      const previous = button("前へ", "SEARCH_SCOPE_PAGE", {direction: "PREVIOUS"});
      previous.disabled = picker.hasPrevious !== true || picker.loading === true;
      const next = button("次へ", "SEARCH_SCOPE_PAGE", {direction: "NEXT"});
      next.disabled = picker.hasNext !== true || picker.loading === true;
      pages.append(previous, element("span", "search-page", `${Number.isSafeInteger(picker.page) ? picker.page : 1} ページ`), next);
      panel.append(pages);
    }
    return panel;
  }

  // The picker's query field keeps what the user is typing (and the caret)
  // across a push, which draws the page anew.
  function scopeFieldState() {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement) || !field.classList.contains("scope-query")) return null;
    return {value: field.value, start: field.selectionStart, end: field.selectionEnd};
  }

  function restoreScopeField(saved) {
    if (!saved) return false;
    const field = document.querySelector(".scope-query");
    if (!field) return false;
    field.value = saved.value;
    field.focus();
    field.setSelectionRange(saved.start, saved.end);
    return true;
  }

  // Summary-menu mode: the page is the popup's content. Keys stay here;
  // native code only relays the commands. Escape asks to close (and give the
  // focus back), arrows move between the enabled items.
  function summaryMenuItem(item, menuRevision) {
    const node = element("button", "summary-menu-item", typeof item.label === "string" ? item.label : "");
    node.type = "button";
    node.setAttribute("role", "menuitemradio");
    node.setAttribute("aria-checked", String(item.templateId === state.summaryMenu.activeTemplateId));
    node.disabled = item.enabled !== true;
    node.addEventListener("click", trusted(() => post("SELECT_NOTE_SUMMARY_TEMPLATE", {
      menuRevision,
      templateId: item.templateId,
      templateVersion: item.templateVersion,
    })));
    return node;
  }

  function renderSummaryMenu(container) {
    const menu = isObject(state.summaryMenu) ? state.summaryMenu : null;
    const items = menu && Array.isArray(menu.items) ? menu.items.filter(isObject) : [];
    const loading = menu ? menu.loading === true : true;
    const message = menu && typeof menu.message === "string" ? menu.message : "";
    const revision = menu && Number.isSafeInteger(menu.revision) ? menu.revision : 0;
    const list = element("div", "summary-menu");
    list.setAttribute("role", "menu");
    list.setAttribute("aria-busy", String(loading));
    for (const item of items) list.append(summaryMenuItem(item, revision));
    if (loading) list.append(element("div", "summary-menu-loading"));
    if (message !== "") list.append(element("p", "summary-menu-message", message));
    const hadFocus = container.contains(document.activeElement);
    container.replaceChildren(list);
    if (hadFocus || (!summaryMenuFocused && openingModality === "KEYBOARD")) focusFirst(".summary-menu-item:enabled");
    summaryMenuFocused = true;
  }

  function moveSummaryMenuFocus(step) {
    const items = [...document.querySelectorAll(".summary-menu-item:enabled")];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement);
    const next = at < 0 ? (step > 0 ? 0 : items.length - 1) : (at + step + items.length) % items.length;
    items[next].focus();
  }

  document.addEventListener("keydown", trusted((event) => {
    if (presentation !== "summary-menu") return;
    if (event.key === "Escape") {
      event.preventDefault();
      post("CLOSE_SUMMARY_MENU", {});
    } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      moveSummaryMenuFocus(event.key === "ArrowDown" ? 1 : -1);
    }
  }));

  const isUUID = (value) => isText(value) && /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(value);

  // What the page last sent of the title draft: the autosave keeps the
  // newest revision, so every edit goes out with a higher one.
  let titleDraft = {token: null, revision: 0};
  // Set while a render swaps the page's nodes: a field losing the focus by
  // being replaced is not the user leaving it.
  let replacing = false;

  function postTitle(field, title, flush) {
    if (!isUUID(title.token) || !isSafeCount(title.version)) return;
    if (titleDraft.token !== title.token) titleDraft = {token: title.token, revision: 0};
    const base = isSafeCount(title.revision) ? title.revision : 0;
    titleDraft.revision = Math.max(titleDraft.revision, base) + 1;
    post("DRAFT_NOTE_TITLE", {token: title.token, title: field.value, revision: titleDraft.revision,
                              version: title.version, flush});
  }

  // The open note's title: a field while it may be renamed ("noteTitle"),
  // else the title as text.
  function noteTitle() {
    const box = element("div", "note-title-box");
    const title = isObject(state.noteTitle) ? state.noteTitle : null;
    if (title && isUUID(title.token)) {
      const field = element("input", "note-title-field");
      field.type = "text";
      field.maxLength = 500;
      field.value = textOf(title.title);
      field.dataset.action = "DRAFT_NOTE_TITLE";
      field.dataset.token = title.token;
      field.setAttribute("aria-label", "ノートのタイトル");
      means(field, title.token, title.version, title.revision);
      field.addEventListener("input", trusted(() => postTitle(field, title, false)));
      field.addEventListener("keydown", trusted((event) => {
        if (event.key !== "Enter" || event.isComposing) return;
        event.preventDefault();
        postTitle(field, title, true);
      }));
      field.addEventListener("blur", trusted(() => {
        if (!replacing && field.isConnected) postTitle(field, title, true);
      }));
      box.append(field);
      const message = textOf(title.message);
      if (message !== "") box.append(element("p", "note-title-message", message));
    } else {
      box.append(element("h1", "note-heading", textOf(state.title, "ノート")));
    }
    return box;
  }

  // The two notes of a meeting.
  const KINDS = [["RAW", "自分のメモ"], ["ENHANCED", "共有ノート"]];

  function kindSwitch() {
    const tabs = element("div", "kind-switch");
    tabs.setAttribute("role", "tablist");
    tabs.setAttribute("aria-label", "表示するノート");
    const current = state.kind === "ENHANCED" ? "ENHANCED" : "RAW";
    for (const [kind, label] of KINDS) {
      const tab = element("button", null, label);
      tab.type = "button";
      tab.dataset.action = "KIND";
      tab.dataset.view = kind;
      tab.setAttribute("role", "tab");
      tab.setAttribute("aria-selected", String(kind === current));
      means(tab, kind, current);
      tab.addEventListener("click", trusted(() => {
        if (kind !== current) post("KIND", {kind});
      }));
      tabs.append(tab);
    }
    return tabs;
  }

  // Opens the note's summary menu beside this control: the page numbers
  // each opening, and says whether a pointer or the keyboard opened it.
  let summaryMenuOpenings = 0;
  function summaryMenuOpener() {
    const open = element("button", "summary-menu-opener", "要約 ▾");
    open.type = "button";
    open.dataset.action = "OPEN_SUMMARY_MENU";
    open.setAttribute("aria-haspopup", "menu");
    open.addEventListener("click", trusted((event) => {
      const box = open.getBoundingClientRect();
      summaryMenuOpenings += 1;
      post("OPEN_SUMMARY_MENU", {
        anchor: {x: Math.max(0, box.x), y: Math.max(0, box.y), width: Math.max(1, box.width),
                 height: Math.max(1, box.height)},
        opening: summaryMenuOpenings,
        openingModality: event.detail === 0 ? "KEYBOARD" : "POINTER",
      });
    }));
    return open;
  }

  function noteHeader() {
    const header = element("header", "note-header");
    const band = element("div", "title-band");
    const leading = element("div", "band-leading");
    const home = button("ノート一覧", "HOME");
    home.prepend(element("span", "glyph", "‹"));
    leading.append(home);
    if (state.fixtureMode === true) leading.append(element("span", "badge badge-fixture", "検証モード"));
    const trailing = element("div", "band-trailing");
    if (state.canManage === true) trailing.append(button("共有", "SHARE"));
    band.append(leading, trailing);

    const titleRow = element("div", "note-title-row");
    titleRow.append(noteTitle(), kindSwitch(), summaryMenuOpener());

    const pills = element("div", "note-pills");
    const metadata = element("button", "metadata-pill", textOf(state.metadata));
    metadata.type = "button";
    metadata.setAttribute("aria-hidden", "true");
    const chat = button("", "CHAT");
    chat.classList.add("chat-pill");
    chat.setAttribute("aria-hidden", "true");
    pills.append(metadata, chat);
    // Outside the window's drag band, so that the pointer reaches it.
    if (isObject(state.search) && state.search.canReturn === true) {
      const back = button("検索結果に戻る", "SEARCH_BACK");
      back.classList.add("search-back");
      back.prepend(element("span", "glyph", "‹"));
      pills.append(back);
    }
    const status = textOf(state.status);
    if (status !== "") pills.append(element("p", "note-status", status));
    header.append(band, titleRow, pills);
    return header;
  }

  // The band under the header: the open note's save recovery, else (once
  // the start-up is done) the server's reachability; its height is what
  // native input pass-through leaves clear.
  function noteNotices() {
    const band = element("div", "note-notices");
    const recovery = isObject(state.noteRecoveryState) ? state.noteRecoveryState : null;
    const connection = isObject(state.connectionState) ? state.connectionState : null;
    const startup = isObject(state.startup) ? state.startup : null;
    const startupReady = state.fixtureMode === true || (startup !== null && startup.phase === "READY");
    if (recovery && isText(recovery.phase) && recovery.phase !== "HIDDEN") {
      band.dataset.clearance = "160";
      const card = element("section", "notice note-recovery");
      card.setAttribute("role", "alert");
      card.dataset.phase = recovery.phase;
      if (recovery.busy === true) card.append(spinner());
      card.append(element("p", "notice-message", textOf(recovery.message)));
      const actions = element("div", "notice-actions");
      const operation = recovery.operation;
      const epoch = recovery.epoch;
      if (recovery.canRetry === true && isUUID(operation) && isSafeCount(epoch)) {
        if (recovery.phase === "INPUT_RELEASE")
          actions.append(button("操作の再開を確認", "RETRY_NOTE_INPUT_RELEASE", {operation, epoch}));
        else if (recovery.phase === "UNKNOWN")
          actions.append(button("同じ内容で再送", "RETRY_NOTE_SAVE", {operation, epoch}));
      }
      if (recovery.canLoadLatest === true && isUUID(operation) && isSafeCount(epoch))
        actions.append(button("最新の本文を開く", "LOAD_LATEST_NOTE", {operation, epoch}));
      if (actions.childElementCount > 0) card.append(actions);
      band.append(card);
    } else if (startupReady && connection &&
               (connection.phase === "UNAVAILABLE" || connection.phase === "CHECKING")) {
      band.dataset.clearance = "96";
      const card = element("section", "notice note-connection");
      card.setAttribute("role", "status");
      card.dataset.phase = connection.phase;
      if (connection.busy === true) card.append(spinner());
      const fallback = connection.phase === "CHECKING" ? "サーバーへの接続を確認しています…" : "サーバーに接続できません。";
      const message = textOf(connection.message);
      card.append(element("p", "notice-message", message !== "" ? message : fallback));
      if (connection.canRetry === true && isSafeCount(connection.epoch))
        card.append(button("接続を再確認", "RETRY_CONNECTION", {epoch: connection.epoch}));
      band.append(card);
    } else {
      band.dataset.clearance = "0";
    }
    return band;
  }

  function notePage() {
    const note = element("div", "note-page");
    const recording = isObject(state.recording) ? state.recording : null;
    const notes = recording && isObject(recording.notes) ? recording.notes : null;
    const footer = !!notes && typeof notes.phase === "string" && notes.phase !== "HIDDEN" &&
        notes.action !== "ENHANCE";
    note.dataset.active = String(state.screen === "NOTE" && state.active === true);
    note.dataset.recordingNotes = String(footer);
    if (note.dataset.active !== "true") return note;
    note.append(noteHeader(), noteNotices(), element("div", "note-body"), noteFooter());
    return note;
  }

  // The note's footer holds the control that opens the recording panel.
  function noteFooter() {
    const footer = element("footer", "note-footer");
    const open = button("録音と文字起こし", "AUDIO");
    open.classList.add("note-recording-open");
    footer.append(open);
    // The note's generation from what it holds: the raw notes tidied
    // ("ENHANCE") or a summary of the recording.
    const recording = isObject(state.recording) ? state.recording : null;
    const notes = recording && isObject(recording.notes) ? recording.notes : null;
    if (notes && isText(notes.phase) && notes.phase !== "HIDDEN") {
      const label = notes.action === "ENHANCE" ? "メモを整える" : "ノートを生成";
      const generate = button(label, "GENERATE_RECORDING_NOTES");
      generate.classList.add("note-generate");
      generate.disabled = notes.canGenerate !== true;
      generate.dataset.phase = notes.phase;
      footer.append(generate);
    }
    return footer;
  }

  function render() {
    const container = root();
    if (!container || !state) return;
    if (presentation === "summary-menu") {
      renderSummaryMenu(container);
      return;
    }
    const hadFocus = document.activeElement instanceof HTMLElement && container.contains(document.activeElement)
        ? focusKey(document.activeElement) : null;
    const title = titleFieldState();
    const scopeField = scopeFieldState();
    const listField = listFieldState();
    const screen = element("section", "shell-screen");
    screen.dataset.screen = textOf(state.screen);
    screen.dataset.revision = String(revision);
    if (state.screen === "NOTE" && state.active === true) {
      screen.append(notePage());
      drawScreen(container, screen);
      restoreTitleField(title);
      if (hadFocus && !title && !container.contains(document.activeElement)) restoreFocus(hadFocus);
      return;
    }
    screen.append(titleBand());
    const content = element("main", "content");
    content.append(statusCard());
    const notice = connectionNotice();
    if (notice) content.append(notice);
    const startup = isObject(state.startup) ? state.startup : null;
    if (state.screen === "NOTE") {
      content.append(element("h1", "shell-heading", textOf(state.title, "ノート")));
    } else if (startupPending()) {
      content.append(startupCard(startup));
    } else if (state.screen === "SEARCH") {
      content.append(searchPanel());
    } else {
      content.append(listPanel());
    }
    content.append(notePage());
    screen.append(content);
    const modal = state.screen === "LIST" || state.screen === "SEARCH" ? trashPanel() : null;
    if (modal) {
      for (const child of screen.children) child.inert = true;
      screen.append(modal);
    }
    drawScreen(container, screen);
    reportHomeChatLayout(modal !== null);
    if (modal) {
      const shown = drawnNode(modal);
      const first = shown.querySelector("button.primary") || shown.querySelector("button");
      if (first) first.focus();
      return;
    }
    if (restoreScopeField(scopeField)) return;
    if (restoreListField(listField)) return;
    if (hadFocus && !container.contains(document.activeElement)) restoreFocus(hadFocus);
  }

  // Brings the drawn screen to `screen` in place (or puts `screen` there),
  // then draws the list rows into the list now in the document.
  function drawScreen(container, screen) {
    const drawn = container.firstChild;
    replacing = true;
    try {
      if (drawn && drawn === container.lastChild && pairKey(drawn) === pairKey(screen)) keepDrawn(drawn, screen);
      else container.replaceChildren(screen);
    } finally {
      replacing = false;
    }
    const view = pendingRows;
    pendingRows = null;
    if (!view) return;
    view.list = drawnNode(view.list);
    fillRows(view);
    scheduleRows();
  }

  // Tells native code how the home list lays out its chat area, once per
  // context epoch and whenever the layout changes: beside the list or
  // under it, and whether a panel covers it.
  function reportHomeChatLayout(obscured) {
    if (state.screen !== "LIST" || state.view !== "ALL" || startupPending()) return;
    const key = `${state.contextEpoch}|${homeChatSidebar}|${obscured}`;
    if (key === reportedHomeLayout) return;
    if (post("HOME_CHAT_LAYOUT", {sidebar: homeChatSidebar, obscured})) reportedHomeLayout = key;
  }

  // The title field being edited: a push re-renders the page, and the text
  // the user typed (newer than any pushed title) and the caret stay.
  function titleFieldState() {
    const field = document.activeElement;
    if (!(field instanceof HTMLInputElement) || !field.classList.contains("note-title-field")) return null;
    return {token: field.dataset.token, value: field.value, start: field.selectionStart, end: field.selectionEnd};
  }

  function restoreTitleField(saved) {
    if (!saved) return;
    const field = document.querySelector(".note-title-field");
    if (!field || field.dataset.token !== saved.token) return;
    field.value = saved.value;
    field.focus();
    field.setSelectionRange(saved.start, saved.end);
  }

  // A control is found again after a render by its action and payload, so
  // the keyboard focus stays where the user left it.
  function focusKey(node) {
    return node.dataset && node.dataset.action ? {action: node.dataset.action, view: node.dataset.view || null} : null;
  }

  function restoreFocus(key) {
    for (const node of document.querySelectorAll("[data-action]")) {
      if (node.dataset.action === key.action && (node.dataset.view || null) === key.view) {
        node.focus();
        return;
      }
    }
  }

  // Applies the changes native code sends instead of the whole state (see
  // the host's patch format): [path, value] puts, [path] removes a member.
  // The new state, or null when an operation does not fit; `base` may then
  // be partly changed, and the push is refused.
  function patched(base, operations) {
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
      } else if (put && Number.isSafeInteger(last) && last >= 0 && Array.isArray(parent) && last < parent.length) {
        parent[last] = value;
      } else {
        return null;
      }
    }
    return root;
  }

  function accept(value, first) {
    if (!isObject(value) || typeof value.nonce !== "string" || !/^[0-9a-f]{64}$/.test(value.nonce)) return false;
    if (!isSafeCount(value.revision)) return false;
    const patch = !first && Array.isArray(value.patch) ? value.patch : null;
    if (!patch && !isObject(value.state)) return false;
    if (first) {
      if (nonce !== null || value.revision !== 1) return false;
      nonce = value.nonce;
      if (typeof value.presentation === "string") {
        presentation = value.presentation;
        document.documentElement.dataset.presentation = value.presentation;
      }
      if (typeof value.openingModality === "string") openingModality = value.openingModality;
    } else if (nonce === null || value.nonce !== nonce || value.revision <= revision) {
      return false;
    }
    let next = value.state;
    if (patch) {
      // A patch applies only to the state of the push just before it.
      if (value.revision !== revision + 1 || !isObject(state)) return false;
      next = patched(state, patch);
      if (!isObject(next)) {
        state = null;
        return false;
      }
    }
    revision = value.revision;
    state = next;
    const selectionOnly = patch !== null && patch.length > 0 &&
        patch.every((operation) => operation[0].length > 1 && operation[0][0] === "noteSelection");
    // The recording clock moves every second while recording, and nothing
    // on these screens shows it: redrawing for it would lay out and paint
    // the whole screen each second.
    const clockOnly = patch !== null && patch.length > 0 &&
        patch.every((operation) => operation[0].length === 2 && operation[0][0] === "recording" &&
          operation[0][1] === "elapsedSeconds");
    if (clockOnly) {
      const screen = document.querySelector(".shell-screen");
      if (screen) screen.dataset.revision = String(revision);
      return true;
    }
    if (!selectionOnly || !redrawSelection(patch)) render();
    return true;
  }

  const focusFirst = (selector) => {
    const node = document.querySelector(selector);
    if (!node || node.disabled || node.closest("[inert]")) return false;
    node.focus();
    return document.activeElement === node;
  };

  window.norvaleShellBootstrap = (value) => accept(value, true);
  window.norvaleShellReceive = (value) => accept(value, false);
  window.norvaleShellRebindAudioOpener = (rebind) => {
    if (audioOpener && isObject(rebind) && rebind.capturedEpoch === audioOpener.epoch &&
        rebind.opening === audioOpener.opening && isSafeCount(rebind.nextEpoch))
      audioOpener = {...audioOpener, epoch: rebind.nextEpoch};
    return true;
  };
  window.norvaleShellFocusMetadata = () => focusFirst(".note-page[data-active=true] .metadata-pill");
  // Shortcuts typed in the home chat: the list's search field, or the chat
  // area beside the list instead of under it.
  window.norvaleShellHomeShortcut = (kind) => {
    if (!state || state.screen !== "LIST") return false;
    if (kind === "SEARCH") return focusFirst(".list-panel .search-field");
    if (kind !== "SIDEBAR") return false;
    homeChatSidebar = !homeChatSidebar;
    reportHomeChatLayout(isObject(state.noteTrashAction));
    return true;
  };
  // After the chat over the selected notes closed: focus back on the
  // control that opened it, when the selection is still the one asked about.
  window.norvaleShellRestoreNoteSelectionOpener = (value) => {
    const slot = selectionSlot();
    if (!isObject(value) || !slot || slot.canAsk !== true || slot.epoch !== value.epoch ||
        slot.revision !== value.revision)
      return false;
    return focusFirst(".selection-bar [data-action=OPEN_SELECTED_CHAT]");
  };
  window.norvaleShellCaptureAudioOpener = (value) => {
    if (!isObject(value)) return false;
    const control = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    audioOpener = {epoch: value.epoch, opening: value.opening, kind: value.kind, control,
                   key: control ? focusKey(control) : null};
    return true;
  };
  window.norvaleShellRestoreAudioOpener = (value) => {
    if (!isObject(value) || !audioOpener || audioOpener.opening !== value.opening) return false;
    const {control, key} = audioOpener;
    audioOpener = null;
    if (!value.restoreFocus || !control) return false;
    // A push while the panel was open drew the page again: the same control
    // is found by its action.
    if (control.isConnected) {
      control.focus();
      return document.activeElement === control;
    }
    if (!key) return false;
    restoreFocus(key);
    const active = document.activeElement;
    return active instanceof HTMLElement && active.dataset.action === key.action;
  };
  window.norvaleShellSummaryMenuClosed = (value) => isObject(value) && value.restoreFocus === true &&
      focusFirst(".summary-menu-opener");
  window.norvaleShellRestoreRecipeEditorOpener = async () => false;
  window.norvaleShellRestoreFolderNavigationOpener = async () => false;
  window.norvaleShellFolderNavigationMayClose = () => true;
  window.norvaleShellFocusFolderNavigationPopup = async () => false;
  const boxOf = (node) => {
    const r = node.getBoundingClientRect();
    return {x: r.x, y: r.y, w: r.width, h: r.height};
  };
  const shownControl = (selector) => {
    const node = document.querySelector(selector);
    return node && !node.disabled && node.getClientRects().length > 0 ? node : null;
  };
  window.norvaleShellFolderNavigationAnchor = async (value) => {
    const node = isObject(value) ? shownControl(".folder-navigation-opener") : null;
    if (!node) return null;
    return {openToken: value.openToken, contextEpoch: value.contextEpoch,
            popupRevision: value.popupRevision, ...boxOf(node)};
  };
  window.norvaleShellFolderChatAnchor = (value) => {
    const node = isObject(value) ? shownControl(".folder-chat-control") : null;
    return node ? {...value, ...boxOf(node)} : null;
  };
})();
