// The home screen: the title band, the start-up card, the connection notice
// and the note list's panel with its view tabs.
import { element, isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { rootsOpener } from "./folder-navigation.js";
import { mineChatArea } from "./home-chat.js";
import { rows } from "./rows.js";
import { searchField, searchPalette } from "./search.js";
import { selectionToolbar } from "./selection.js";
import { startupPending, state } from "./session.js";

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

// The band along the top of the window: the window's own buttons sit at
// the end the desktop's layout gives them and the application menu at its
// end, both native (the band's padding keeps clear of them); the page keeps
// its controls to the two ends and leaves the middle for dragging.
export function titleBand() {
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

export function connectionNotice() {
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

export function startupCard(startup) {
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

export function listPanel() {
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
  tools.append(button("フォルダー", "OPEN_FOLDERS"));
  const roots = rootsOpener();
  if (roots) tools.append(roots);
  tools.append(button("レシピ", "OPEN_RECIPES"));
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
  const chat = mineChatArea();
  if (chat) panel.append(chat);
  return panel;
}
