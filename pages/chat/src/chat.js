// The chat pane's page: draws the chat state native code pushes (scope,
// status, models, threads, the conversation, citations, the composer and its
// attachments) and posts the user's actions through the "chat" handler. It
// keeps nothing of its own but the draft being typed: every other change
// comes back as the next state. Service and AI text is set as text only.
"use strict";

import { commandPoster, element, isObject, isSafeCount, isText, trusted } from "../../shared/bridge.js";

(() => {
  // The numbers the page's commands carry: the navigation barrier names its
  // own as the page's last.
  const sequence = { seq: 0 };
  const postCommand = commandPoster("chat", sequence);
  const DRAFT_DELAY_MS = 300;
  const RATE_WINDOW_MS = 1000;
  const RATE_LIMIT = 40;

  let nonce = null;
  let state = null;
  let revision = 0;
  let frozen = false;
  // The navigation the page settled for: {operation, sequence}.
  let barrier = null;
  let draftTimer = null;
  let draftDirty = false;
  let composing = false;
  let measurementSeq = 0;
  let lastMetrics = "";
  let metricsRetry = null;
  // The conversation follows its newest message while the user is at its
  // end (and after opening a thread or sending); scrolled up, it stays put.
  let pinned = true;
  let shownThread;
  const recent = [];
  const messageNodes = new Map();
  let ui = null;

  // At most 40 commands a second leave the page; the rest are dropped, as the
  // native side would refuse them anyway.
  function post(action, payload = {}) {
    if (!state || frozen) return false;
    const now = Date.now();
    while (recent.length && recent[0] <= now - RATE_WINDOW_MS) recent.shift();
    if (action !== "LAYOUT_METRICS") {
      if (recent.length >= RATE_LIMIT) return false;
      recent.push(now);
    }
    return postCommand(nonce, state.epoch, action, payload);
  }

  // A button that runs `action` on the user's click; `name` (the command
  // it posts) marks it for people reading the page and for tests.
  function button(label, action, className, name) {
    const node = element("button", className, label);
    node.type = "button";
    if (name) node.dataset.action = name;
    node.addEventListener("click", trusted(() => action()));
    return node;
  }

  function flushDraft() {
    if (draftTimer !== null) {
      clearTimeout(draftTimer);
      draftTimer = null;
    }
    // Kept dirty while it cannot go out (the page held), so that it goes
    // once the page is let go.
    if (draftDirty && ui && post("DRAFT_CHANGED", { text: ui.draft.value })) draftDirty = false;
  }

  function sendDraft() {
    if (!state || !state.canSend || composing || frozen) return;
    const text = ui.draft.value;
    if (text.trim() === "" || !isText(state.selectedModelId) || state.selectedModelId === "") return;
    flushDraft();
    if (post("SEND", { text, modelId: state.selectedModelId })) pinned = true;
  }

  function atEnd() {
    const list = ui.messages;
    return list.scrollHeight - list.scrollTop - list.clientHeight <= 4;
  }

  function followNewest() {
    if (pinned) ui.messages.scrollTop = ui.messages.scrollHeight;
  }

  // The home list's shortcuts, typed in the home or own-notes chat: GNOME's
  // Ctrl+F searches the list, F9 moves the chat beside it or back under it.
  function homeShortcut(event) {
    if (!state || (state.scopeKind !== "WORKSPACE" && state.scopeKind !== "MINE")) return false;
    const plain = !event.altKey && !event.metaKey && !event.shiftKey;
    let action = null;
    if (plain && event.ctrlKey && (event.key === "f" || event.key === "F")) action = "HOME_SEARCH";
    else if (plain && !event.ctrlKey && event.key === "F9") action = "HOME_SIDEBAR";
    if (action === null) return false;
    post(action);
    return true;
  }

  // Escape as in GNOME: it closes the innermost thing open, a citation
  // before the pane; what is typed is handed over first, as 閉じる does.
  // A composition's Escape, and a control's own, are theirs.
  function escapeCloses(event) {
    if (event.key !== "Escape" || event.defaultPrevented || event.isComposing || composing ||
        event.keyCode === 229 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return false;
    const shown = (node) => node instanceof HTMLElement && !node.disabled && node.getClientRects().length > 0;
    const citationClose = ui.citation.querySelector(".chat-citation-close");
    if (shown(citationClose)) {
      post("CLOSE_CITATION");
      return true;
    }
    if (!shown(ui.close)) return false;
    flushDraft();
    post("CLOSE");
    return true;
  }

  // The rewrite card's buttons: label, command and the projection's flag
  // that offers it.
  const REWRITE_BUTTONS = [
    ["ノートで確認", "APPLY_NOTE_REWRITE", "canApply"],
    ["元に戻す", "UNDO_NOTE_REWRITE", "canUndo"],
    ["結果を確認", "RECONCILE_NOTE_REWRITE", "canReconcile"],
    ["操作の再開を確認", "RETRY_NOTE_REWRITE_INPUT_RELEASE", "canRetryInputRelease"],
    ["最新の本文を開く", "LOAD_LATEST_NOTE_REWRITE", "canLoadLatest"],
    ["破棄", "DISCARD_NOTE_REWRITE", "canCancel"],
  ];

  function postRewrite(action) {
    const slot = state && state.noteRewrite;
    if (!isObject(slot) || !isText(slot.operationId) || !isSafeCount(revision) || revision < 1) return;
    post(action, { contextEpoch: state.epoch, projectionRevision: revision, operationId: slot.operationId });
  }

  // A rewrite of the note on its way: the conversation is held as it is
  // (the chat ignores changes of it meanwhile), so its controls are off.
  const REWRITE_BUSY = new Set(["PREPARING", "GENERATING", "APPLYING", "UNKNOWN"]);
  function rewriteBusy() {
    return state.active === true && isObject(state.noteRewrite) && REWRITE_BUSY.has(state.noteRewrite.phase);
  }

  function renderRewrite() {
    const slot = isObject(state.noteRewrite) ? state.noteRewrite : { phase: "HIDDEN" };
    const shown = slot.phase !== "HIDDEN" && state.active;
    ui.rewrite.hidden = !shown;
    if (!shown) return;
    ui.rewrite.dataset.phase = slot.phase;
    ui.rewriteMessage.textContent = isText(slot.message) ? slot.message : "";
    const code = isText(slot.errorCode) ? slot.errorCode : "";
    ui.rewriteError.hidden = code === "";
    ui.rewriteError.textContent = code === "" ? "" : `コード: ${code}${isSafeCount(slot.httpStatus) ? `（HTTP ${slot.httpStatus}）` : ""}`;
    for (const node of ui.rewriteButtons) {
      const offered = slot[node.dataset.flag] === true;
      node.hidden = !offered;
      node.disabled = !offered || frozen;
    }
  }

  function build() {
    let root = document.getElementById("chat-root");
    if (!root) {
      root = element("main");
      root.id = "chat-root";
      document.body.appendChild(root);
    }
    const panel = element("section", "chat-panel");
    const header = element("header", "chat-header");
    const scope = element("span", "chat-scope");
    const models = element("select", "chat-models");
    models.setAttribute("aria-label", "モデル");
    models.addEventListener("change", trusted(() => post("SELECT_MODEL", { modelId: models.value })));
    const newThread = button("新しい会話", () => post("NEW_THREAD"), null, "NEW_THREAD");
    const remove = button("削除", () => post("DELETE_THREAD"), null, "DELETE_THREAD");
    const expand = button("展開", () => post("TOGGLE_EXPANDED"), null, "TOGGLE_EXPANDED");
    // A folder's or the own notes' chat leaves for the recipes with what is
    // typed handed over.
    const recipes = button("レシピ", () => {
      flushDraft();
      post("OPEN_FOLDER_RECIPES");
    }, null, "OPEN_FOLDER_RECIPES");
    const close = button("閉じる", () => {
      flushDraft();
      post("CLOSE");
    }, null, "CLOSE");
    header.append(scope, models, newThread, remove, expand, recipes, close);
    const status = element("div", "chat-status");
    status.setAttribute("role", "status");
    const threads = element("nav", "chat-threads");
    threads.setAttribute("aria-label", "会話");
    const more = button("以前のメッセージ", () => post("MORE_HISTORY"), "chat-more-history", "MORE_HISTORY");
    const messages = element("div", "chat-messages");
    messages.addEventListener("scroll", () => { pinned = atEnd(); }, { passive: true });
    // A card that grows or shrinks keeps the newest message in view.
    new ResizeObserver(() => followNewest()).observe(messages);
    const citation = element("aside", "chat-citation-panel");
    const rewrite = element("section", "chat-rewrite");
    rewrite.setAttribute("aria-label", "ノートの書き換え");
    const rewriteMessage = element("p", "chat-rewrite-message");
    rewriteMessage.setAttribute("role", "status");
    const rewriteError = element("p", "chat-rewrite-error");
    const rewriteActions = element("div", "chat-rewrite-actions");
    const rewriteButtons = REWRITE_BUTTONS.map(([label, action, flag]) => {
      const node = button(label, () => postRewrite(action), null, action);
      node.dataset.flag = flag;
      return node;
    });
    rewriteActions.append(...rewriteButtons);
    rewrite.append(rewriteMessage, rewriteError, rewriteActions);
    const composer = element("footer", "chat-composer");
    const attachments = element("div", "chat-attachments");
    const draft = element("textarea", "chat-draft");
    draft.setAttribute("aria-label", "質問");
    draft.placeholder = "ノートについて質問…";
    draft.addEventListener("compositionstart", () => { composing = true; });
    draft.addEventListener("compositionend", () => { composing = false; });
    draft.addEventListener("input", trusted(() => {
      draftDirty = true;
      if (draftTimer !== null) clearTimeout(draftTimer);
      draftTimer = setTimeout(flushDraft, DRAFT_DELAY_MS);
      renderComposerButtons();
    }));
    draft.addEventListener("keydown", trusted((event) => {
      if (event.key !== "Enter" || event.shiftKey) return;
      // Enter confirms a conversion while composing; it never sends then.
      if (event.isComposing || composing || event.keyCode === 229) return;
      event.preventDefault();
      sendDraft();
    }));
    draft.addEventListener("focus", trusted(() => {
      if (state && !state.composerFocused && !state.expanded) post("FOCUS_COMPOSER");
    }));
    const actions = element("div", "chat-actions");
    const attach = button("添付", () => post("PICK_ATTACHMENTS"), null, "PICK_ATTACHMENTS");
    const reconcile = button("送信結果を確認", () => post("RECONCILE_SEND"), null, "RECONCILE_SEND");
    const reload = button("再読み込み", () => post("REFRESH"), null, "REFRESH");
    const stop = button("停止", () => post("STOP"), null, "STOP");
    const send = button("送信", sendDraft, "chat-primary", "SEND");
    // The compact home composer has no header: it opens the conversation
    // from here.
    const open = button("会話を表示", () => post("TOGGLE_EXPANDED"), "chat-open-conversation", "TOGGLE_EXPANDED");
    // The recording's notes, offered here while the note's chat covers the
    // note's own footer.
    const recordingNotes = element("div", "chat-recording-notes");
    const recordingNotesStatus = element("span", "chat-recording-notes-status");
    recordingNotesStatus.setAttribute("role", "status");
    const generate = button("ノートを生成", () => post("GENERATE_RECORDING_NOTES"), null, "GENERATE_RECORDING_NOTES");
    recordingNotes.append(recordingNotesStatus, generate);
    actions.append(recordingNotes, open, attach, reconcile, reload, stop, send);
    // Why 送信 waits when no usable model is chosen.
    const modelHint = element("p", "chat-model-hint", "送信するには、利用できるモデルを選んでください。");
    modelHint.setAttribute("role", "note");
    composer.append(attachments, draft, modelHint, actions);
    panel.append(header, status, threads, more, messages, rewrite, citation, composer);
    root.replaceChildren(panel);
    document.addEventListener("keydown", trusted((event) => {
      if (homeShortcut(event) || escapeCloses(event)) event.preventDefault();
    }));
    ui = { root, panel, scope, models, newThread, remove, expand, recipes, close, status, threads, more,
      messages, citation, attachments, draft, modelHint, attach, reconcile, reload, stop, send, open,
      rewrite, rewriteMessage, rewriteError, rewriteButtons, recordingNotes, recordingNotesStatus,
      generate };
  }

  const SCOPE_LABELS = {
    NOTE: "このノート", SELECTED: "選択したノート", FOLDER: "このフォルダー",
    WORKSPACE: "ワークスペース全体", MINE: "自分のノート",
  };

  // A recipe's answer is the chat's subject: the recipe was the question,
  // so the heading names the run and the notes it read.
  function scopeLabel() {
    const label = notesLabel();
    return state.recipeResult === true ? `レシピの実行結果（${label}）` : label;
  }

  function notesLabel() {
    const context = isObject(state.scopeContext) ? state.scopeContext : null;
    if (context && context.kind === "SELECTED") return `選択した${context.count}件のノート`;
    if (context && SCOPE_LABELS[context.kind]) return SCOPE_LABELS[context.kind];
    return state.scopeKind === "WORKSPACE" ? SCOPE_LABELS.WORKSPACE : SCOPE_LABELS.NOTE;
  }

  function modelUsable() {
    return state.models.some((model) => model.id === state.selectedModelId && model.available === true);
  }

  function renderModels() {
    const options = state.models.map((model) => {
      const option = element("option", null, model.label);
      option.value = model.id;
      option.disabled = model.available !== true;
      return option;
    });
    // Nothing chosen yet: the select says so instead of showing blank.
    if (state.selectedModelId === "") {
      const placeholder = element("option", null, "モデルを選択");
      placeholder.value = "";
      placeholder.disabled = true;
      options.unshift(placeholder);
    }
    ui.models.replaceChildren(...options);
    ui.models.value = state.selectedModelId;
    ui.models.disabled = !state.active || state.busy || state.models.length === 0 || rewriteBusy();
    ui.modelHint.hidden = !state.active || state.busy || modelUsable();
  }

  function renderThreads() {
    const nodes = state.threads.map((thread) => {
      const node = button(thread.label || "無題の会話", () => post("SELECT_THREAD", { threadId: thread.id }), "chat-thread", "SELECT_THREAD");
      node.setAttribute("aria-current", thread.id === state.threadId ? "true" : "false");
      node.disabled = !state.active || state.busy || rewriteBusy();
      return node;
    });
    if (state.threadsHasMore) {
      const more = button("さらに表示", () => post("MORE_THREADS"), "chat-more-threads", "MORE_THREADS");
      more.disabled = !state.active || state.busy;
      nodes.push(more);
    }
    ui.threads.replaceChildren(...nodes);
  }

  // What a message that is not a plain question or answer shows beside (or
  // instead of) its text.
  const STOPPED = {
    USER_STOP: "回答を停止しました。",
    SCOPE_CHANGED: "フォルダーの内容が変わったため、回答を停止しました。",
    SOURCE_FENCE_CHANGED: "参照情報の状態が変わったため、回答を停止しました。",
  };
  const WITHDRAWN = {
    FAILED: "回答を作成できませんでした。",
    ACCESS_INVALIDATED: "参照元を閲覧できなくなったため、この回答は表示できません。",
    SOURCE_DELETED: "参照元が削除されたため、この回答は表示できません。",
  };
  function stateLine(message) {
    if (Object.hasOwn(WITHDRAWN, message.state)) {
      return message.role === "ASSISTANT" ? WITHDRAWN[message.state] : "この質問は表示できません。";
    }
    if (message.state === "CANCELED" && message.role === "ASSISTANT") {
      return Object.hasOwn(STOPPED, message.stopReason) ? STOPPED[message.stopReason] : STOPPED.USER_STOP;
    }
    return "";
  }

  // Messages are kept by id and only redrawn when their content changed, so
  // a growing answer touches one node per push.
  function renderMessages() {
    const recipe = state.recipeResult === true;
    const seen = new Set();
    let previous = null;
    for (const message of state.messages) {
      // A recipe run asks with an empty message: there is no question to show.
      if (recipe && message.role === "USER" && !(isText(message.body) && message.body !== "") &&
          message.attachments.length === 0) continue;
      seen.add(message.id);
      let entry = messageNodes.get(message.id);
      if (!entry) {
        const node = element("article", "chat-message");
        const body = element("div", "chat-body");
        const line = element("p", "chat-state-line");
        const citations = element("div", "chat-citations");
        node.append(body, line, citations);
        entry = { node, body, line, citations, key: "" };
        messageNodes.set(message.id, entry);
      }
      const key = `${message.contentRevision}|${message.state}|${message.stopReason}|${JSON.stringify(message.citations)}|${JSON.stringify(message.attachments)}`;
      if (entry.key !== key) {
        entry.key = key;
        entry.node.dataset.role = message.role;
        entry.node.dataset.state = message.state;
        entry.body.textContent = isText(message.body) ? message.body : "";
        entry.line.textContent = stateLine(message);
        entry.line.hidden = entry.line.textContent === "";
        const chips = message.citations.map((citation) =>
          button(citation.label, () => post("OPEN_CITATION", { citationId: citation.id }), "chat-citation", "OPEN_CITATION"));
        const files = message.attachments.map((file) => element("span", "chat-attachment", file.name));
        entry.citations.replaceChildren(...files, ...chips);
      }
      const expected = previous ? previous.nextSibling : ui.messages.firstChild;
      if (expected !== entry.node) ui.messages.insertBefore(entry.node, expected);
      previous = entry.node;
    }
    for (const [id, entry] of messageNodes) {
      if (seen.has(id)) continue;
      entry.node.remove();
      messageNodes.delete(id);
    }
  }

  function renderCitation() {
    if (!isObject(state.citation)) {
      ui.citation.hidden = true;
      ui.citation.replaceChildren();
      return;
    }
    ui.citation.hidden = false;
    // A folder document's passage opens the document itself in the 資料 tab.
    const open = isText(state.citation.document)
      ? [button("資料を開く", () => post("OPEN_CITED_DOCUMENT"), "chat-citation-open", "OPEN_CITED_DOCUMENT")]
      : [];
    ui.citation.replaceChildren(
      element("strong", null, state.citation.label),
      ...open,
      button("閉じる", () => post("CLOSE_CITATION"), "chat-citation-close", "CLOSE_CITATION"),
      element("div", "chat-citation-text", state.citation.text));
  }

  function renderAttachments() {
    ui.attachments.replaceChildren(...state.attachments.map((file) => {
      const chip = element("span", "chat-attachment");
      chip.dataset.state = file.state;
      chip.append(element("span", null, `${file.name}（${file.status}）`));
      const remove = button("外す", () => post("REMOVE_ATTACHMENT", { attachmentId: file.id }), null, "REMOVE_ATTACHMENT");
      remove.disabled = !state.active || state.busy || state.stopping || rewriteBusy();
      chip.append(remove);
      return chip;
    }));
  }

  const RECORDING_NOTES_STATUS = {
    PREPARING: "録音の内容を準備しています…", GENERATING: "ノートを生成しています…",
    APPLYING: "ノートに反映しています…", FAILED: "ノートを生成できませんでした。",
  };

  function renderRecordingNotes() {
    const notes = isObject(state.recordingNotes) ? state.recordingNotes : null;
    const shown = notes !== null && isText(notes.phase) && notes.phase !== "HIDDEN" && state.active;
    ui.recordingNotes.hidden = !shown;
    if (!shown) return;
    ui.recordingNotes.dataset.phase = notes.phase;
    ui.recordingNotesStatus.textContent = Object.hasOwn(RECORDING_NOTES_STATUS, notes.phase) ? RECORDING_NOTES_STATUS[notes.phase] : "";
    ui.generate.textContent = notes.action === "ENHANCE" ? "メモを整える" : "ノートを生成";
    ui.generate.disabled = notes.canGenerate !== true || state.busy || frozen;
  }

  function renderComposerButtons() {
    if (!state) return;
    const inactive = !state.active || frozen;
    ui.send.disabled = inactive || !state.canSend || ui.draft.value.trim() === "";
    ui.send.title = modelUsable() ? "" : ui.modelHint.textContent;
    // Typing while the page is held would be lost when it is let go.
    ui.draft.readOnly = frozen;
    ui.stop.hidden = !state.canStop && !state.stopping;
    ui.stop.disabled = inactive || !state.canStop;
    ui.attach.disabled = inactive || !state.canAttach;
    ui.reconcile.hidden = !state.canReconcileSend;
    ui.reconcile.disabled = inactive || !state.canReconcileSend;
    ui.reload.hidden = !state.canRetryLoad;
    ui.reload.disabled = inactive || !state.canRetryLoad;
  }

  function render() {
    if (!ui) build();
    ui.panel.dataset.active = state.active ? "true" : "false";
    // Where the note and the shell look for this pane's controls and their
    // cursors.
    document.documentElement.dataset.active = ui.panel.dataset.active;
    ui.panel.dataset.busy = state.busy ? "true" : "false";
    ui.panel.dataset.expanded = state.expanded ? "true" : "false";
    const compact = state.scopeKind === "WORKSPACE" && state.expanded !== true;
    ui.panel.dataset.compact = compact ? "true" : "false";
    // The folder's and the own notes' chats are embedded in the list's page.
    ui.panel.dataset.inline = state.scopeKind === "FOLDER" || state.scopeKind === "MINE" ? "true" : "false";
    ui.open.hidden = !compact;
    ui.open.disabled = !state.active || frozen;
    ui.scope.textContent = scopeLabel();
    ui.status.textContent = state.status;
    renderModels();
    renderThreads();
    const inactive = !state.active || state.busy;
    const recipe = state.recipeResult === true;
    ui.panel.dataset.recipe = recipe ? "true" : "false";
    // A recipe's result keeps its one conversation at its one size.
    ui.newThread.hidden = recipe;
    ui.newThread.disabled = inactive || recipe || rewriteBusy();
    ui.threads.hidden = recipe;
    ui.remove.hidden = state.threadId === null || recipe;
    ui.remove.disabled = inactive || state.hasPendingSend === true || rewriteBusy();
    ui.expand.hidden = recipe;
    ui.expand.textContent = state.expanded ? "縮小" : "展開";
    ui.recipes.hidden = recipe || (state.scopeKind !== "FOLDER" && state.scopeKind !== "MINE");
    ui.recipes.disabled = !state.active || isObject(state.citation) || frozen;
    ui.draft.placeholder = recipe ? "結果について続けて質問…" : "ノートについて質問…";
    ui.more.hidden = !state.historyHasMore;
    ui.more.disabled = inactive;
    // Another thread opens at its newest message.
    if (state.threadId !== shownThread) {
      shownThread = state.threadId;
      pinned = true;
    }
    renderMessages();
    renderRewrite();
    renderRecordingNotes();
    renderCitation();
    renderAttachments();
    // The typed draft wins while it has not gone out yet.
    if (!draftDirty && !composing && ui.draft.value !== state.draft) ui.draft.value = state.draft;
    ui.draft.disabled = !state.active;
    renderComposerButtons();
    followNewest();
  }

  // The least height at which every part but the conversation shows whole:
  // the panel laid out at its own height around an empty conversation,
  // measured, and put back before anything is drawn. (Reading it off the
  // panel at its visible height counts a squeezed composer as fitting.)
  function leastPanelHeight() {
    const panel = ui.panel.style;
    const messages = ui.messages.style;
    const saved = [panel.height, messages.flex, messages.height];
    panel.height = "auto";
    messages.flex = "none";
    messages.height = "0px";
    const height = ui.panel.getBoundingClientRect().height;
    [panel.height, messages.flex, messages.height] = saved;
    return height;
  }

  function reportMetrics() {
    if (!ui || !state) return;
    const width = Math.max(1, Math.min(16384, Math.round(window.innerWidth)));
    const content = ui.messages.scrollHeight - ui.messages.clientHeight;
    const extraHeight = Math.max(0, Math.min(8192, Math.round(content)));
    const minimumHeight = Math.max(1, Math.min(8192, Math.ceil(leastPanelHeight())));
    const key = `${revision}|${width}|${extraHeight}|${minimumHeight}`;
    if (key === lastMetrics || !isSafeCount(revision)) return;
    // Only a report that went out is done: one held back (the page frozen)
    // goes when the page is let go, one refused otherwise a moment later.
    if (!post("LAYOUT_METRICS", { stateRevision: revision, measurementSeq: measurementSeq + 1, width, extraHeight, minimumHeight })) {
      if (!frozen && metricsRetry === null) {
        metricsRetry = setTimeout(() => {
          metricsRetry = null;
          reportMetrics();
        }, 200);
      }
      return;
    }
    measurementSeq += 1;
    lastMetrics = key;
  }

  function validState(value) {
    return isObject(value) && isSafeCount(value.epoch) && typeof value.active === "boolean" &&
      isText(value.status) && isText(value.draft) && Array.isArray(value.messages) &&
      Array.isArray(value.threads) && Array.isArray(value.models) && Array.isArray(value.attachments) &&
      value.messages.every((m) => isObject(m) && isText(m.id) && Array.isArray(m.citations) &&
        Array.isArray(m.attachments));
  }

  function accept(value) {
    if (!isObject(value) || !isSafeCount(value.revision) || !validState(value.state)) return false;
    if (value.nonce !== null && !isText(value.nonce)) return false;
    if (value.revision <= revision) return false;
    const first = state === null;
    nonce = value.nonce;
    state = value.state;
    revision = value.revision;
    render();
    // The panel is shown only once its first state is measured: measured
    // now, the layout a frame would do anyway is done, and the host can ask
    // for the presentation without waiting for that frame. Later states are
    // measured once a frame, however many arrive in it.
    if (first) reportMetrics();
    else requestAnimationFrame(reportMetrics);
    return true;
  }

  // Ends a conversion in progress and keeps the page from posting: the draft
  // goes out first, then, for a navigation, its barrier as the page's last
  // message. Asked again for the same navigation, it answers the same.
  function settle() {
    if (ui && document.activeElement === ui.draft) ui.draft.blur();
    composing = false;
    flushDraft();
  }

  function freeze() {
    frozen = true;
    if (ui) renderComposerButtons();
  }

  function settleClose() {
    settle();
    const answer = { text: ui ? ui.draft.value : "", epoch: state ? state.epoch : 0 };
    freeze();
    return answer;
  }

  function settleNavigation(request) {
    if (!state || !isObject(request) || !isText(request.operation)) return null;
    settle();
    if (barrier === null || barrier.operation !== request.operation) {
      if (!post("NAVIGATION_BARRIER", { operation: request.operation })) return null;
      barrier = { operation: request.operation, sequence: sequence.seq };
    }
    freeze();
    return { state: "READY", text: ui ? ui.draft.value : "", epoch: state.epoch,
      draftRevision: state.draftRevision, lastSequence: barrier.sequence };
  }

  window.norvaleChatBootstrap = (value) => accept(value);
  window.norvaleChatReceive = (value) => accept(value);
  window.norvaleChatPrepareNavigation = (request) => settleNavigation(request);
  window.norvaleChatPrepareSelectedClose = (request) => settleNavigation(request);
  window.norvaleChatPrepareClose = () => settleClose();
  // `operation` null lets go after a close that kept the pane.
  window.norvaleChatReleaseNavigation = (operation) => {
    if (isText(operation) && barrier !== null && barrier.operation !== operation) return false;
    barrier = null;
    frozen = false;
    if (state) {
      render();
      flushDraft();
      requestAnimationFrame(reportMetrics);
    }
    return true;
  };
})();
