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

  function button(label, action, payload) {
    const node = element("button", null, label);
    node.type = "button";
    node.dataset.action = action;
    node.addEventListener("click", trusted(() => post(action, payload || {})));
    return node;
  }

  function rows(items) {
    const list = element("ul", "shell-rows");
    for (const item of Array.isArray(items) ? items : []) {
      if (!isObject(item)) continue;
      const row = element("li");
      if (typeof item.id === "string") row.dataset.id = item.id;
      row.append(element("div", null, typeof item.title === "string" ? item.title : ""));
      if (typeof item.subtitle === "string") row.append(element("div", "secondary", item.subtitle));
      list.append(row);
    }
    return list;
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

  function render() {
    const container = root();
    if (!container || !state) return;
    if (presentation === "summary-menu") {
      renderSummaryMenu(container);
      return;
    }
    const screen = element("section", "shell-screen");
    screen.dataset.screen = typeof state.screen === "string" ? state.screen : "";
    screen.dataset.revision = String(revision);
    if (typeof state.title === "string") screen.append(element("h1", "shell-heading", state.title));
    const actions = element("div", "shell-actions");
    actions.append(button("新規ノート", "CREATE_NOTE"));
    screen.append(actions);
    const note = element("div", "note-page");
    const recording = isObject(state.recording) ? state.recording : null;
    const notes = recording && isObject(recording.notes) ? recording.notes : null;
    const footer = !!notes && typeof notes.phase === "string" && notes.phase !== "HIDDEN" &&
        notes.action !== "ENHANCE";
    note.dataset.active = String(state.screen === "NOTE" && state.active === true);
    note.dataset.recordingNotes = String(footer);
    const pills = element("div", "note-pills");
    const metadata = element("button", "metadata-pill", "");
    metadata.type = "button";
    metadata.setAttribute("aria-hidden", "true");
    const chat = button("", "CHAT");
    chat.classList.add("chat-pill");
    chat.setAttribute("aria-hidden", "true");
    pills.append(metadata, chat);
    note.append(pills);
    screen.append(note);
    screen.append(rows(state.meetings));
    container.replaceChildren(screen);
  }

  function accept(value, first) {
    if (!isObject(value) || typeof value.nonce !== "string" || !/^[0-9a-f]{64}$/.test(value.nonce)) return false;
    if (!isObject(value.state) || !isSafeCount(value.revision)) return false;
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
    revision = value.revision;
    state = value.state;
    render();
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
  window.norvaleShellHomeShortcut = (kind) => kind === "SEARCH" || kind === "SIDEBAR";
  window.norvaleShellCaptureAudioOpener = (value) => {
    if (!isObject(value)) return false;
    const control = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    audioOpener = {epoch: value.epoch, opening: value.opening, kind: value.kind, control};
    return true;
  };
  window.norvaleShellRestoreAudioOpener = (value) => {
    if (!isObject(value) || !audioOpener || audioOpener.opening !== value.opening) return false;
    const control = audioOpener.control;
    audioOpener = null;
    if (!value.restoreFocus || !control || !control.isConnected) return false;
    control.focus();
    return document.activeElement === control;
  };
  window.norvaleShellSummaryMenuClosed = (value) => isObject(value) && value.restoreFocus === true &&
      focusFirst(".chat-pill");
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
