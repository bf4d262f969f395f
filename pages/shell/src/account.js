// The status card at the top of the home screens: the connection's tone,
// the status lines, the signed-in account and the account's commands.
import { element, isObject, isText } from "../../shared/bridge.js";
import { button, statusLine, textOf } from "./controls.js";
import { state } from "./session.js";

function tone() {
  const connection = isObject(state.connectionState) ? state.connectionState : null;
  const startup = isObject(state.startup) ? state.startup : null;
  if (connection && connection.phase === "UNAVAILABLE") return "warning";
  if (startup && startup.phase !== "READY") return startup.busy === true ? "busy" : "warning";
  if (connection && connection.phase === "CHECKING") return "busy";
  return state.active === true ? "ok" : "idle";
}

export function statusCard() {
  const card = element("section", "status-card");
  card.setAttribute("aria-label", "接続状態");
  const main = element("div", "status-main");
  const dot = element("span", "status-dot");
  dot.dataset.tone = tone();
  const texts = element("div", "status-texts");
  texts.append(statusLine("status-text", textOf(state.status)));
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
