// The recipe editor page: shows the draft it is pushed, lets the user edit
// its eight fields, and posts the user's commands in the bridge envelope.
// Edits are committed as numbered drafts, debounced and never while an
// input method is composing; native code decides everything else (saving,
// conflicts, deletion, closing).
(() => {
  "use strict";
  const root = document.querySelector(".recipe-editor");
  const form = document.querySelector(".fields");
  const inputs = {
    name: form.elements.name,
    description: form.elements.description,
    icon: form.elements.icon,
    category: form.elements.category,
    scenario: form.elements.scenario,
    target: form.elements.target,
    prompt: form.elements.prompt,
  };
  const modelSelect = form.elements.model;
  const saveState = document.querySelector(".save-state");
  const status = document.querySelector(".status");
  const buttons = {
    save: document.querySelector(".save"),
    retry: document.querySelector(".retry"),
    recheck: document.querySelector(".recheck"),
    useSaved: document.querySelector(".use-saved"),
    remove: document.querySelector(".delete"),
    discard: document.querySelector(".discard"),
    close: document.querySelector(".close"),
    resolveServer: document.querySelector(".resolve-server"),
    resolveMerged: document.querySelector(".resolve-merged"),
  };
  const conflict = document.querySelector(".conflict");
  const confirmBox = document.querySelector(".confirm");
  const confirmText = document.querySelector(".confirm-text");
  const confirmOK = document.querySelector(".confirm-ok");
  const confirmCancel = document.querySelector(".confirm-cancel");

  const kCommitDelay = 150;  // ms; keeps commits far below the bridge's 40 a second
  const saveStateLabels = {
    LOCAL_DIRTY: "未保存の変更があります",
    LOCAL_SAVED: "このPCに保存済み",
    INVALID: "入力内容を確認してください",
    SAVING: "保存中…",
    SAVED: "保存済み",
    UNKNOWN: "保存結果を確認できません",
    CONFLICT: "他の場所で変更されています",
    ERROR: "保存できませんでした",
    ACCESS_UNVERIFIED: "アクセス権を確認しています",
    REVOKED: "編集できません",
    DELETED: "削除済み",
  };
  // Why a draft the store refused is not stored, for the badge.
  const refusalLabels = {
    DISK_FULL: "保存できません（ディスクの空き不足）",
    KEYRING_UNAVAILABLE: "保存できません（キーリングがロック中）",
    DRAFT_LIMIT: "保存できません（下書きの上限）",
    FOLDER_REFUSED: "保存できません（保存先に書き込めません）",
  };
  const errorLabels = {
    REQUIRED: "入力してください。",
    TOO_LONG: "長すぎます。",
    INVALID: "内容を確認してください。",
    UNAVAILABLE: "利用できません。",
  };

  let nonce = null;
  let state = null;
  let seq = 0;
  let localSeq = 0;          // the latest draft number this page has handed over
  let lastSent = null;       // the JSON text of the fields last handed over
  let localFields = null;    // the user's own fields while another version is shown
  let compositionGeneration = 0;
  let composing = false;
  let commitTimer = null;
  let answeredClose = null;
  let confirmation = null;   // {kind, id}

  function post(action, payload) {
    if (!nonce || !state) return;
    seq += 1;
    window.webkit.messageHandlers.recipeEditor.postMessage(JSON.stringify({
      protocol_version: 1,
      nonce,
      seq,
      context_epoch: state.contextEpoch,
      action,
      payload: Object.assign({
        editingGeneration: state.editingGeneration,
        clientDraftId: state.clientDraftId,
      }, payload || {}),
    }));
  }

  function editable() {
    return !!state && !!state.fields && state.display === "LOCAL" && !state.pendingOperation &&
        !["REVOKED", "DELETED", "ACCESS_UNVERIFIED"].includes(state.saveState);
  }

  function readFields() {
    const model = modelSelect.value;
    return {
      name: inputs.name.value,
      description: inputs.description.value,
      icon: inputs.icon.value,
      category: inputs.category.value,
      scenario: inputs.scenario.value,
      target: inputs.target.value,
      prompt: inputs.prompt.value,
      modelPolicy: model === "" ? {mode: "AUTO", modelId: null} : {mode: "MANUAL", modelId: model},
    };
  }

  // The fields as one text in a fixed key order, whatever order they came in.
  function fieldsKey(fields) {
    if (!fields) return null;
    const policy = fields.modelPolicy || {};
    return JSON.stringify([fields.name, fields.description, fields.icon, fields.category,
      fields.scenario, fields.target, fields.prompt, policy.mode, policy.modelId ?? null]);
  }

  function localChanges() {
    return editable() && fieldsKey(readFields()) !== lastSent;
  }

  // Hands the fields over now when they differ from the last ones; answers
  // whether a new draft number was used.
  function takeFields() {
    if (commitTimer) {
      clearTimeout(commitTimer);
      commitTimer = null;
    }
    if (!localChanges()) return null;
    const fields = readFields();
    localSeq += 1;
    lastSent = fieldsKey(fields);
    return fields;
  }

  function commitNow() {
    if (composing) return;
    const fields = takeFields();
    if (fields) post("COMMIT_RECIPE_DRAFT", {draftSeq: localSeq, fields});
  }

  function scheduleCommit() {
    if (composing || !editable()) return;
    if (commitTimer) clearTimeout(commitTimer);
    commitTimer = setTimeout(() => {
      commitTimer = null;
      commitNow();
    }, kCommitDelay);
    renderActions();
  }

  function setValue(element, value) {
    if (element.value !== value) element.value = value;
  }

  function fillModels(fields) {
    const chosen = fields && fields.modelPolicy && fields.modelPolicy.mode === "MANUAL"
        ? fields.modelPolicy.modelId || "" : "";
    const options = [["", "自動で選ぶ", true]];
    for (const model of state.models || [])
      options.push([model.id, model.available ? model.label : `${model.label}（利用不可）`,
        model.available]);
    if (chosen !== "" && !options.some(([id]) => id === chosen))
      options.push([chosen, `${chosen}（利用不可）`, false]);
    const key = JSON.stringify(options);
    if (modelSelect.dataset.options !== key) {
      modelSelect.replaceChildren(...options.map(([id, label, available]) => {
        const option = document.createElement("option");
        option.value = id;
        option.textContent = label;
        option.disabled = !available && id !== chosen;
        return option;
      }));
      modelSelect.dataset.options = key;
    }
    setValue(modelSelect, chosen);
  }

  function fillFields(fields) {
    for (const [key, element] of Object.entries(inputs))
      setValue(element, fields ? fields[key] : "");
    fillModels(fields);
  }

  function renderErrors() {
    const errors = new Map();
    for (const error of state.fieldErrors || []) {
      const path = error.path.split(".")[0];
      if (!errors.has(path)) errors.set(path, errorLabels[error.code] || "");
    }
    for (const field of form.querySelectorAll(".field")) {
      const message = errors.get(field.dataset.path) || "";
      field.classList.toggle("invalid", message !== "");
      field.querySelector(".error").textContent = message;
    }
  }

  function renderConflict() {
    const shown = !!state.conflict;
    conflict.hidden = !shown;
    if (!shown) return;
    for (const tab of conflict.querySelectorAll("[data-view]"))
      tab.setAttribute("aria-selected", tab.dataset.view === state.display ? "true" : "false");
  }

  function renderConfirmation() {
    if (state.deleteConfirmation) {
      confirmation = {kind: "delete", id: state.deleteConfirmation.confirmationId};
      confirmText.textContent = `「${state.deleteConfirmation.itemName}」を削除しますか？この操作は元に戻せません。`;
      confirmOK.textContent = "削除";
    } else if (state.discardConfirmation) {
      confirmation = {kind: "discard", id: state.discardConfirmation.confirmationId};
      confirmText.textContent = (state.discardConfirmation.hasPending
          ? "このPCの下書きを破棄しますか？確認中の保存も取り消されます。"
          : "このPCの下書きを破棄しますか？") +
          // A store that refuses the draft may refuse its discard too.
          (refusalLabels[state.draftRefusal]
              ? "下書きを保存できない状態のため、破棄を記録できないときは、最後にこのPCに保存した下書きがこのPCに残ります。"
              : "");
      confirmOK.textContent = "破棄";
    } else {
      confirmation = null;
    }
    const wasHidden = confirmBox.hidden;
    confirmBox.hidden = !confirmation;
    if (confirmation && wasHidden) confirmCancel.focus();
  }

  function renderActions() {
    const open = !!state && state.active;
    const pending = state.pendingOperation;
    const asking = !!confirmation;
    buttons.save.disabled = !open || asking || !(state.canSave || localChanges());
    buttons.useSaved.disabled = !open || asking || !state.canUseSaved;
    buttons.remove.disabled = !open || asking || !state.canDelete;
    buttons.discard.disabled = !open || asking;
    buttons.close.disabled = !open;
    buttons.retry.hidden = !(["UNKNOWN", "ERROR"].includes(state.saveState) ||
        (pending && pending.phase === "UNKNOWN"));
    buttons.retry.disabled = !open || asking || (pending && pending.phase === "SENDING");
    buttons.recheck.hidden = state.saveState !== "ACCESS_UNVERIFIED";
    buttons.recheck.disabled = !open || asking;
  }

  function render(value) {
    if (!value || typeof value !== "object" || value.protocol_version !== 1 ||
        typeof value.nonce !== "string" || !value.state || typeof value.state !== "object")
      return false;
    const previous = state;
    nonce = value.nonce;
    state = value.state;
    if (!previous || previous.editingGeneration !== state.editingGeneration ||
        previous.clientDraftId !== state.clientDraftId) {
      localSeq = state.draftSeq;
      lastSent = fieldsKey(state.fields);
      answeredClose = null;
    }
    localSeq = Math.max(localSeq, state.draftSeq);
    compositionGeneration = Math.max(compositionGeneration, state.compositionGeneration);

    const showingLocal = state.display === "LOCAL";
    if (!showingLocal) {
      if (previous && previous.display === "LOCAL" && localFields === null) localFields = readFields();
      fillFields(state.fields);
    } else {
      localFields = null;
      // What the user is typing stays; a draft native code changed (a
      // resolved conflict, a discard) replaces the form.
      const typing = composing || commitTimer !== null ||
          (lastSent !== null && fieldsKey(readFields()) !== lastSent && localSeq > state.acceptedSeq);
      if (!typing && state.fields && fieldsKey(state.fields) !== fieldsKey(readFields())) {
        fillFields(state.fields);
        lastSent = fieldsKey(state.fields);
      } else if (!previous) {
        fillFields(state.fields);
      } else {
        fillModels(readFields());
      }
    }
    const readOnly = !editable();
    for (const element of Object.values(inputs)) {
      if (element.tagName === "SELECT") element.disabled = readOnly;
      else element.readOnly = readOnly;
    }
    modelSelect.disabled = readOnly;
    form.hidden = !state.fields;

    root.dataset.saveState = state.saveState;
    root.dataset.display = state.display;
    root.setAttribute("aria-busy", state.pendingOperation ? "true" : "false");
    saveState.textContent = (state.saveState === "ERROR" && refusalLabels[state.draftRefusal]) ||
        saveStateLabels[state.saveState] || "";
    status.textContent = state.status;
    document.querySelector(".editor-title").textContent =
        state.itemId === null ? "新しいレシピ" : "レシピの編集";
    renderErrors();
    renderConflict();
    renderConfirmation();
    renderActions();

    if (state.closeRequestId && state.closeRequestId !== answeredClose && state.active) {
      answeredClose = state.closeRequestId;
      commitNow();
      post("RECIPE_EDITOR_CLOSE_READY", {
        closeRequestId: state.closeRequestId,
        draftSeq: localSeq,
        compositionGeneration,
        composing,
      });
    }
    return true;
  }

  window.norvaleRecipeEditorBootstrap = (value) => render(value);
  window.norvaleRecipeEditorReceive = (value) => render(value);
  window.norvaleRecipeEditorSnapshot = () => {
    if (!state) return null;
    const fields = composing ? null : takeFields();
    return {
      editingGeneration: state.editingGeneration,
      clientDraftId: state.clientDraftId,
      draftSeq: localSeq,
      compositionGeneration,
      composing,
      fields: fields || (editable() ? readFields() : null),
    };
  };

  for (const element of [...Object.values(inputs), modelSelect]) {
    element.addEventListener("input", () => scheduleCommit());
    element.addEventListener("change", () => scheduleCommit());
    element.addEventListener("compositionstart", () => {
      if (composing) return;
      composing = true;
      compositionGeneration += 1;
      post("RECIPE_COMPOSITION", {compositionGeneration, composing: true});
      renderActions();
    });
    element.addEventListener("compositionend", () => {
      if (!composing) return;
      // Each change of the composition state is a new generation.
      composing = false;
      compositionGeneration += 1;
      post("RECIPE_COMPOSITION", {compositionGeneration, composing: false});
      scheduleCommit();
    });
  }
  form.addEventListener("submit", (event) => event.preventDefault());

  buttons.save.addEventListener("click", () => {
    if (composing) return;
    commitNow();
    post("SAVE_RECIPE", {draftSeq: localSeq, compositionGeneration});
  });
  buttons.retry.addEventListener("click", () => post("RETRY_RECIPE_MUTATION"));
  buttons.recheck.addEventListener("click", () => post("RECHECK_RECIPE_ACCESS"));
  buttons.remove.addEventListener("click", () => {
    commitNow();
    post("REQUEST_DELETE_RECIPE");
  });
  buttons.discard.addEventListener("click", () => post("REQUEST_DISCARD_RECIPE_DRAFT"));
  buttons.close.addEventListener("click", () => {
    commitNow();
    post("REQUEST_CLOSE_RECIPE_EDITOR");
  });
  buttons.useSaved.addEventListener("click", () => {
    commitNow();
    if (state.baseVersion >= 1)
      post("USE_SAVED_RECIPE", {draftSeq: localSeq, acknowledgedVersion: state.baseVersion});
  });
  for (const tab of conflict.querySelectorAll("[data-view]")) {
    tab.addEventListener("click", () => {
      if (!state.conflict || tab.dataset.view === state.display) return;
      if (state.display === "LOCAL") commitNow();
      post("VIEW_RECIPE_CONFLICT", {serverVersion: state.conflict.serverVersion, view: tab.dataset.view});
    });
  }
  buttons.resolveServer.addEventListener("click", () => {
    if (!state.conflict) return;
    post("RESOLVE_RECIPE_CONFLICT",
        {serverVersion: state.conflict.serverVersion, choice: "SERVER", mergedFields: null});
  });
  buttons.resolveMerged.addEventListener("click", () => {
    if (!state.conflict) return;
    const mine = state.display === "LOCAL" ? readFields() : (localFields || readFields());
    post("RESOLVE_RECIPE_CONFLICT",
        {serverVersion: state.conflict.serverVersion, choice: "MERGED", mergedFields: mine});
  });
  confirmOK.addEventListener("click", () => answerConfirmation(true));
  confirmCancel.addEventListener("click", () => answerConfirmation(false));
  function answerConfirmation(yes) {
    if (!confirmation) return;
    if (confirmation.kind === "delete") {
      post("CONFIRM_DELETE_RECIPE", {confirmationId: confirmation.id, confirmed: yes});
    } else {
      post(yes ? "DISCARD_RECIPE_DRAFT" : "CANCEL_RECIPE_DISCARD", {confirmationId: confirmation.id});
    }
  }
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !event.isComposing && confirmation) {
      event.preventDefault();
      answerConfirmation(false);
    }
  });
})();
