// The meeting metadata page: shows the meeting's title, date and zone and
// lets the user edit the attendee list. It renders the state it is pushed
// and posts the user's commands in the bridge envelope; the native side
// decides everything else.
(() => {
  "use strict";
  const root = document.querySelector(".metadata");
  const list = document.querySelector(".attendee-list");
  const addForm = document.querySelector(".attendee-add");
  const addInput = document.querySelector(".attendee-new");
  const status = document.querySelector(".status");
  const saveButton = document.querySelector(".save");
  const cancelButton = document.querySelector(".cancel");
  const reloadButton = document.querySelector(".reload");

  let binding = null;  // {nonce, panelInstance}
  let revision = 0;
  let state = null;
  let fieldsRevision = 0;
  let labels = [];  // the user's working list
  let seq = 0;
  let readySent = false;

  function post(action, payload) {
    if (!binding || !state) return;
    seq += 1;
    window.webkit.messageHandlers.metadata.postMessage(JSON.stringify({
      protocol_version: 1,
      nonce: binding.nonce,
      seq,
      panel_instance: binding.panelInstance,
      state_revision: revision,
      fields_revision: fieldsRevision,
      action,
      payload: payload || {},
    }));
  }

  function busy() {
    return !state || state.phase === "SAVING" || state.phase === "RELOADING";
  }

  // "yyyy年M月d日 HH:mm" in the meeting's zone: the one form the panes
  // give a date with its time where no other is prescribed.
  function dateText(occurredAt, timezone) {
    const date = new Date(occurredAt);
    if (Number.isNaN(date.getTime())) return "";
    try {
      const fields = {};
      const format = new Intl.DateTimeFormat("ja-JP", {
        timeZone: timezone, year: "numeric", month: "numeric", day: "numeric",
        hour: "2-digit", minute: "2-digit", hourCycle: "h23",
      });
      for (const part of format.formatToParts(date)) fields[part.type] = part.value;
      const hour = fields.hour === "24" ? "00" : fields.hour;
      return `${fields.year}年${fields.month}月${fields.day}日 ${hour}:${fields.minute}`;
    } catch (error) {
      return "";
    }
  }

  function attendeeRow(label, index) {
    const item = document.createElement("li");
    item.className = "attendee";
    const input = document.createElement("input");
    input.type = "text";
    input.maxLength = 200;
    input.value = label;
    input.setAttribute("aria-label", "参加者名");
    input.addEventListener("input", () => { labels[index] = input.value; });
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "remove";
    remove.textContent = "×";
    remove.title = "削除";
    remove.setAttribute("aria-label", "削除");
    remove.addEventListener("click", () => {
      labels.splice(index, 1);
      renderList();
    });
    item.append(input, remove);
    return item;
  }

  function renderList() {
    list.replaceChildren();
    const self = state && state.attendeeSelf;
    if (self && typeof self.label === "string") {
      const item = document.createElement("li");
      item.className = "attendee self";
      const name = document.createElement("span");
      name.textContent = self.label;
      item.append(name);
      list.append(item);
    }
    labels.forEach((label, index) => list.append(attendeeRow(label, index)));
    const disabled = busy();
    list.querySelectorAll("input, button").forEach((control) => { control.disabled = disabled; });
  }

  function render(value) {
    if (!value || typeof value !== "object" || !value.state) return false;
    binding = {nonce: value.nonce, panelInstance: value.panelInstance};
    revision = value.revision;
    state = value.state;
    const fields = state.fields || {};
    // New fields from the service replace the working list; otherwise what
    // the user typed stays across a failure.
    if (state.fieldsRevision !== fieldsRevision) {
      fieldsRevision = state.fieldsRevision;
      labels = Array.isArray(fields.participantLabels) ? fields.participantLabels.slice() : [];
    }
    document.querySelector(".meeting-title").textContent = fields.title || "無題のノート";
    document.querySelector(".meeting-date").textContent =
        dateText(fields.occurredAt, fields.timezone);
    document.querySelector(".meeting-zone").textContent = fields.timezone || "";
    root.dataset.phase = state.phase;
    root.dataset.presentation = state.presentation || "";
    const when = [dateText(fields.occurredAt, fields.timezone), fields.timezone || ""]
        .filter((part) => part !== "").join(" ");
    document.querySelector(".attendees").setAttribute(
        "aria-label", `参加者（${fields.title || "無題のノート"}${when ? "、" + when : ""}）`);
    root.setAttribute("aria-busy", busy() ? "true" : "false");
    status.textContent = state.status || "";
    const disabled = busy();
    saveButton.disabled = disabled || state.phase === "CONFLICT";
    addInput.disabled = disabled;
    addForm.querySelector("button").disabled = disabled;
    reloadButton.hidden = !(state.phase === "ERROR" || state.phase === "CONFLICT");
    reloadButton.disabled = disabled;
    renderList();
    if (!readySent) {
      readySent = true;
      // Not on an animation frame: the view is placed on screen only after
      // READY, and an unplaced view draws no frames.
      setTimeout(() => {
        post("READY");
        addInput.focus();
      }, 0);
    }
    return true;
  }

  addForm.addEventListener("submit", (event) => {
    event.preventDefault();
    const label = addInput.value.trim();
    if (!label || busy()) return;
    labels.push(label);
    addInput.value = "";
    renderList();
  });
  saveButton.addEventListener("click", () => {
    if (busy() || state.phase === "CONFLICT") return;
    // A name typed but not yet added counts as added.
    const pending = addInput.value.trim();
    if (pending) {
      labels.push(pending);
      addInput.value = "";
      renderList();
    }
    post("SAVE_ATTENDEES", {participantLabels: labels.slice()});
  });
  cancelButton.addEventListener("click", () => post("CANCEL"));
  reloadButton.addEventListener("click", () => {
    if (!busy()) post("REQUEST_RELOAD");
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && !event.isComposing) {
      event.preventDefault();
      post("CANCEL");
    }
  });

  window.norvaleMetadataBootstrap = (value) => render(value);
  window.norvaleMetadataReceive = (value) => render(value);
})();
