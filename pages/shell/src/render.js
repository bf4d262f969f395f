// One render of the pushed state: the screen it calls for, drawn in place,
// with the focus and the fields being typed in kept.
import { element, isObject } from "../../shared/bridge.js";
import { statusCard } from "./account.js";
import { calendarBlock, completeCalendarDays } from "./calendar.js";
import { textOf } from "./controls.js";
import { drawInPlace, drawnNode } from "./drawing.js";
import { applyFocusRequest, navigationColumn, navigationPopup } from "./folder-navigation.js";
import { filesModal } from "./folder-files.js";
import { foldersModal, foldersPanel, reportFolderChatLayout } from "./folders.js";
import { focusKey, restoreFocus } from "./focus.js";
import { reportHomeChatLayout } from "./home-chat.js";
import { connectionNotice, listPanel, startupCard, titleBand } from "./home.js";
import { localBackendPanel, localBackendSlot } from "./local-backend.js";
import { noteFolderPanel } from "./note-folder.js";
import { notePage, restoreTitleField, titleFieldState } from "./note.js";
import { recipesPanel } from "./recipes.js";
import { drawPendingRows } from "./rows.js";
import { restoreScopeField, scopeFieldState } from "./search-scope.js";
import { forgetListQuery, listFieldState, restoreListField, searchPanel } from "./search.js";
import { presentation, revision, startupPending, state } from "./session.js";
import { settingsPage } from "./settings.js";
import { renderSummaryMenu } from "./summary-menu.js";
import { trashPanel } from "./trash.js";

const root = () => document.getElementById("shell-root");

// The dialog field the user last typed in: a push that takes the focus
// from a control (a button disabled while its save runs) gives it back to
// that field, not to the dialog's first one.
let dialogField = null;
document.addEventListener("focusin", (event) => {
  const node = event.target;
  if (!(node instanceof HTMLElement) || !node.dataset.field) return;
  const panel = node.closest(".modal-panel");
  if (panel) dialogField = {modal: panel.dataset.modal || "", field: node.dataset.field};
});

function refocusDialog(shown) {
  if (dialogField && (shown.dataset.modal || "") === dialogField.modal) {
    const field = shown.querySelector(`[data-field="${CSS.escape(dialogField.field)}"]:not([disabled])`);
    if (field) {
      field.focus();
      return;
    }
  }
  const first = shown.querySelector("input:not([disabled]), textarea:not([disabled])") ||
      shown.querySelector("button.primary:not([disabled])") || shown.querySelector("button");
  if (first) first.focus();
}

export function render() {
  const container = root();
  if (!container || !state) return;
  if (presentation === "summary-menu") {
    renderSummaryMenu(container);
    return;
  }
  if (presentation === "folder-navigation-popup") {
    const hadRow = document.activeElement instanceof HTMLElement && container.contains(document.activeElement)
        ? focusKey(document.activeElement) : null;
    drawInPlace(container, navigationPopup());
    if (hadRow && !container.contains(document.activeElement)) restoreFocus(hadRow);
    return;
  }
  const hadFocus = document.activeElement instanceof HTMLElement && container.contains(document.activeElement)
      ? focusKey(document.activeElement) : null;
  if (state.screen !== "LIST") forgetListQuery();
  const title = titleFieldState();
  const scopeField = scopeFieldState();
  const listField = listFieldState();
  const screen = element("section", "shell-screen");
  screen.dataset.screen = textOf(state.screen);
  screen.dataset.revision = String(revision);
  if (state.screen === "SETTINGS") {
    screen.append(settingsPage());
    drawScreen(container, screen);
    if (hadFocus && !container.contains(document.activeElement)) restoreFocus(hadFocus);
    return;
  }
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
  const startup = isObject(state.startup) ? state.startup : null;
  // The local backend's card takes the global card's place once the start-up is done.
  const backend = localBackendSlot();
  if (backend && !startupPending() && state.active === true) {
    content.append(localBackendPanel(backend));
  } else {
    const notice = connectionNotice();
    if (notice) content.append(notice);
  }
  if (state.screen === "NOTE") {
    content.append(element("h1", "shell-heading", textOf(state.title, "ノート")));
  } else if (startupPending()) {
    content.append(startupCard(startup));
  } else if (state.screen === "SEARCH") {
    content.append(searchPanel());
  } else if (state.screen === "FOLDERS") {
    // The folder tree stands beside the folders screen.
    const column = navigationColumn();
    if (column) {
      const layout = element("div", "folders-layout");
      layout.append(column, foldersPanel());
      content.append(layout);
    } else {
      content.append(foldersPanel());
    }
  } else if (state.screen === "RECIPES") {
    content.append(recipesPanel());
  } else {
    // The calendar sits above the list of all notes only.
    const calendar = state.screen === "LIST" && state.view === "ALL" ? calendarBlock() : null;
    if (calendar) content.append(calendar);
    content.append(listPanel());
  }
  content.append(notePage());
  screen.append(content);
  const modal = state.screen === "LIST" || state.screen === "SEARCH" ? trashPanel() || noteFolderPanel()
      : state.screen === "FOLDERS" ? foldersModal() || filesModal() : null;
  if (modal) {
    for (const child of screen.children) child.inert = true;
    screen.append(modal);
  }
  // The search box's hits open downwards over the list, where the home
  // chat's composer (a pane of its own, above the page) would cut them off:
  // while they show, the composer steps aside as it does for a dialog.
  const palette = screen.querySelector(".search-palette");
  drawScreen(container, screen);
  if (palette) fitPalette(drawnNode(palette));
  reportHomeChatLayout(modal !== null || palette !== null);
  reportFolderChatLayout();
  applyFocusRequest();
  if (modal) {
    const shown = drawnNode(modal);
    // A dialog with a field keeps the field being typed in; otherwise the
    // field last typed in, or its first field or command, takes the focus.
    // A control disabled under the focus (a save's button while it runs)
    // no longer takes keys: the focus goes back to the field.
    const active = document.activeElement;
    if (shown.contains(active) && !active.disabled) return;
    const panel = shown.querySelector(".modal-panel");
    refocusDialog(panel || shown);
    return;
  }
  dialogField = null;
  if (restoreScopeField(scopeField)) return;
  if (restoreListField(listField)) return;
  if (hadFocus && !container.contains(document.activeElement)) restoreFocus(hadFocus);
}

// The hits are shown whole: the page scrolls them into view when the box
// lies low in the window.
function fitPalette(palette) {
  const box = palette.getBoundingClientRect();
  if (box.bottom > window.innerHeight || box.top < 0) palette.scrollIntoView({block: "nearest"});
}

// Brings the drawn screen to `screen` in place (or puts `screen` there),
// then draws the list rows into the list now in the document.
function drawScreen(container, screen) {
  drawInPlace(container, screen);
  drawPendingRows();
  completeCalendarDays();
}
