// The audio setup page's script. Native code injects it into the top frame,
// in a content world of its own; the page's main world never sees the
// receiver, the nonce or the message handler. It reports once that it is
// ready, renders only the state it is sent, and posts the commands of its
// buttons to the "onboardingAudio" handler as JSON text. Commands start only
// from events the user caused (isTrusted), so a script in the main world
// cannot click its way into a command.
"use strict";

import { element, isObject, messageHandler, trusted } from "../../shared/bridge.js";

(() => {
  let state = null;
  const root = () => document.getElementById("audio-setup-root");

  function postText(value) {
    const target = messageHandler("onboardingAudio");
    if (!target) return false;
    target.postMessage(JSON.stringify(value));
    return true;
  }

  function command(action) {
    if (!state || typeof state.nonce !== "string") return false;
    return postText({ version: 1, nonce: state.nonce, action });
  }

  function button(label, action, enabled, primary) {
    const node = element("button", primary ? "primary" : null, label);
    node.type = "button";
    node.dataset.action = action;
    node.disabled = !enabled;
    node.addEventListener("click", trusted(() => {
      if (node.disabled) return;
      command(action);
    }));
    return node;
  }

  const microphoneLabels = {
    AUTHORIZED: "許可されています",
    DENIED: "許可されていません",
    RESTRICTED: "制限されています",
    NOT_DETERMINED: "まだ確認していません",
    UNKNOWN: "確認できません",
  };
  const systemAudioLabels = {
    NOT_REQUESTED: "まだ確認していません",
    REQUESTING: "準備しています…",
    AWAITING_TEST: "テスト音を待っています",
    ACCESS_OBSERVED: "アプリ音声を確認できました",
    REQUEST_ISSUED: "許可を要求しました",
    UNCONFIRMED: "確認できませんでした",
  };

  function notice(value) {
    const box = element("section", "notice");
    box.dataset.code = value.code;
    if (value.message) box.append(element("p", "notice-message", value.message));
    if (value.code) {
      let text = "確認コード: " + value.code;
      if (Number.isSafeInteger(value.osStatus)) text += " / " + value.osStatus;
      box.append(element("p", "notice-code", text));
    }
    return box;
  }

  function render() {
    const container = root();
    if (!container || !state) return;
    const microphoneStep = state.step === "MICROPHONE";
    const screen = element("article", "setup-step");
    screen.dataset.step = state.step;
    screen.dataset.busy = String(state.busy === true);

    const steps = element("ol", "steps");
    const first = element("li", microphoneStep ? "current" : null, "マイク");
    const second = element("li", microphoneStep ? null : "current", "アプリ音声");
    steps.append(first, second);
    screen.append(steps);

    const status = element("dl", "status");
    status.append(element("dt", null, "マイク"));
    const microphone = element("dd", null, microphoneLabels[state.microphone] || microphoneLabels.UNKNOWN);
    microphone.dataset.value = state.microphone;
    status.append(microphone);
    if (!microphoneStep) {
      status.append(element("dt", null, "アプリ音声"));
      const system = element("dd", null, systemAudioLabels[state.systemAudio] || "");
      system.dataset.value = state.systemAudio;
      status.append(system);
    }
    screen.append(status);
    if (state.busy === true) screen.append(element("p", "busy", "確認しています…"));
    if (state.message || state.code) screen.append(notice(state));

    const actions = element("div", "actions");
    const idle = state.busy !== true;
    if (microphoneStep) {
      actions.append(
        button("マイクへのアクセスを許可", "REQUEST_MICROPHONE", idle && state.microphone === "NOT_DETERMINED"),
        button("状態を再確認", "REFRESH_PERMISSIONS", idle),
        button("設定を開く", "OPEN_PERMISSION_SETTINGS", state.canOpenSettings === true),
        button("次へ", "NEXT", state.canContinue === true, true),
      );
    } else {
      actions.append(
        button("アプリ音声を確認", "REQUEST_SYSTEM_AUDIO", idle),
        button("テスト音を鳴らす", "PLAY_TEST_SOUND", state.canPlayTestSound === true),
        button("確認を停止", "CANCEL_PERMISSION_CHECK", state.canCancelCheck === true),
        button("設定を開く", "OPEN_PERMISSION_SETTINGS", state.canOpenSettings === true),
      );
      if (state.canOpenRecordingSettings === true)
        actions.append(button("Zunkaの録音設定を開く", "OPEN_RECORDING_SETTINGS", true));
      actions.append(
        button("戻る", "BACK", idle),
        button("使い方を試す", "NEXT", state.canContinue === true, true),
      );
    }
    screen.append(actions);
    container.replaceChildren(screen);
  }

  window.zunkaAudioSetupReceive = (value) => {
    if (!isObject(value) || value.version !== 1 || typeof value.nonce !== "string") return false;
    if (value.step !== "MICROPHONE" && value.step !== "SYSTEM_AUDIO") return false;
    state = value;
    render();
    return true;
  };

  postText({ version: 1, action: "READY" });
})();
