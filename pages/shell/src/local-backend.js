// The local backend's panel: the state of the API server on this PC, as its
// controller projects it into the "localBackend" slot, with the four
// commands it allows. Each command carries the epoch of the projection it
// was drawn from; the controller ignores any other.
import { element, isObject, isSafeCount, isText } from "../../shared/bridge.js";
import { button, spinner, textOf } from "./controls.js";
import { state } from "./session.js";

const PHASES = {
  UNAVAILABLE: "利用できません",
  NOT_REGISTERED: "未登録",
  REQUIRES_APPROVAL: "許可が必要",
  CHECKING: "確認中",
  IDLE: "起動できます",
  STARTING: "起動中",
  READY_OWNED: "起動済み",
  REACHABLE_NOT_OWNED: "別の起動元",
  UNKNOWN: "結果を確認中",
  UPDATE_REQUIRED: "更新が必要",
  RECOVERY_REQUIRED: "復旧が必要",
  FAILED: "起動できませんでした",
};

const STAGES = {
  SERVICE: "サービス",
  DESCRIPTOR: "配布設定",
  EXCLUSION: "起動の重複確認",
  EXISTING_DATA: "保存データ",
  IMAGE: "実行イメージ",
  DATABASE: "データベース",
  COMPATIBILITY: "互換性",
  API: "サーバー",
  READINESS: "接続確認",
  CLEANUP: "起動処理の終了確認",
};

// The slot, when the controller exists and its projection is whole.
export function localBackendSlot() {
  const slot = isObject(state.localBackend) ? state.localBackend : null;
  if (!slot || !isSafeCount(slot.epoch) || !isText(slot.phase) || !(slot.phase in PHASES)) return null;
  return slot;
}

// The panel for `slot`: in the global card, or above the note.
export function localBackendPanel(slot) {
  const panel = element("section", "notice local-backend");
  panel.setAttribute("role", "status");
  panel.dataset.phase = slot.phase;
  const busy = slot.busy === true;
  if (busy) panel.append(spinner());
  const body = element("div", "local-backend-body");
  const heading = element("p", "local-backend-heading", "ローカルサーバー：" + PHASES[slot.phase]);
  body.append(heading);
  if (isText(slot.stage) && slot.stage in STAGES)
    body.append(element("p", "local-backend-stage", "段階：" + STAGES[slot.stage]));
  body.append(element("p", "notice-message", textOf(slot.message)));
  if (isText(slot.errorCode)) body.append(element("p", "local-backend-code", "確認コード：" + slot.errorCode));
  panel.append(body);
  const actions = element("div", "notice-actions");
  const epoch = slot.epoch;
  const offer = (allowed, label, action) => {
    if (allowed !== true) return;
    const node = button(label, action, {epoch});
    node.disabled = busy;
    actions.append(node);
  };
  offer(slot.canRegisterService, "登録", "REGISTER_LOCAL_BACKEND_SERVICE");
  offer(slot.canOpenServiceSettings, "設定を開く", "OPEN_LOCAL_BACKEND_SERVICE_SETTINGS");
  offer(slot.canStart, "起動", "START_LOCAL_BACKEND");
  offer(slot.canCheckStatus, "起動状態を確認", "CHECK_LOCAL_BACKEND_STATUS");
  if (actions.childElementCount > 0) panel.append(actions);
  return panel;
}
