// Image blocks: a frame that asks native code for a preview, the preview
// itself (loaded by its token from the note image scheme) with its close,
// copy and save buttons. The page never holds image bytes; native code
// answers every request with NOTE_IMAGE_RESULT and withdraws a preview with
// NOTE_IMAGE_REVOKED.

import { isObject } from "../../shared/bridge.js";

const TOKEN = /^[0-9a-f]{64}$/;
const SCHEME_URL = "norvale-jp-note-image://content/";

// block id -> { state: "pending" | "shown", token, revision, width, height }
const previews = new Map();
const views = new Set();
let host = null;

// `page` gives the bridge's send, the revision report, the note revision,
// the local revision and whether the note's images may be copied or saved.
export function installImages(page) {
  host = page;
}


function request(action, blockID, token) {
  if (!host || !host.base()) return false;
  // Native code judges the request against the revision it last heard of.
  host.reportNow();
  return host.send("NOTE_IMAGE_REQUEST", {
    action,
    block_id: blockID,
    note_revision: host.base().revision,
    local_revision: host.localRevision(),
    expected_preview_token: token === undefined ? null : token,
  });
}

function button(label, name, onClick) {
  const element = document.createElement("button");
  element.type = "button";
  element.className = "image-button";
  element.dataset.action = name;
  element.textContent = label;
  element.addEventListener("mousedown", (event) => event.preventDefault());
  element.addEventListener("click", (event) => {
    event.preventDefault();
    onClick();
  });
  return element;
}

class ImageBlockView {
  constructor(node) {
    this.node = node;
    this.dom = document.createElement("div");
    this.dom.className = "block block-image";
    this.dom.dataset.kind = "IMAGE";
    this.dom.contentEditable = "false";
    views.add(this);
    this.render();
  }

  get id() {
    return this.node.attrs.id;
  }

  render() {
    const preview = previews.get(this.id);
    this.dom.replaceChildren();
    this.dom.dataset.blockId = this.id || "";
    if (preview && preview.state === "shown") {
      this.dom.classList.add("shown");
      this.dom.dataset.state = "loading";
      const image = document.createElement("img");
      image.addEventListener("load", () => {
        if (previews.get(this.id) === preview) this.dom.dataset.state = "shown";
      });
      // A token no longer served: back to the frame, saying so.
      image.addEventListener("error", () => {
        if (previews.get(this.id) !== preview) return;
        previews.set(this.id, { state: "failed" });
        this.render();
      });
      image.className = "image-preview";
      image.alt = "ノートの画像";
      image.src = SCHEME_URL + preview.token;
      image.width = preview.width;
      image.height = preview.height;
      const bar = document.createElement("div");
      bar.className = "image-actions";
      bar.append(button("閉じる", "close", () => this.close()));
      if (host && host.writable()) {
        bar.append(button("コピー", "copy", () => request("COPY", this.id)));
        bar.append(button("保存", "download", () => request("DOWNLOAD", this.id)));
      }
      this.dom.append(image, bar);
      return;
    }
    this.dom.classList.remove("shown");
    this.dom.dataset.state = preview ? preview.state : "frame";
    const label = document.createElement("span");
    label.className = "image-label";
    label.textContent = preview && preview.state === "failed" ? "画像を表示できませんでした" : "画像";
    const show = button("画像を表示", "preview", () => this.show());
    if (preview && preview.state === "pending") show.disabled = true;
    this.dom.append(label, show);
  }

  show() {
    if (!this.id) return;
    previews.set(this.id, { state: "pending" });
    if (!request("PREVIEW", this.id)) previews.delete(this.id);
    this.render();
  }

  close() {
    const preview = previews.get(this.id);
    previews.delete(this.id);
    if (preview && preview.token) request("RELEASE_PREVIEW", this.id, preview.token);
    this.render();
  }

  update(node) {
    if (node.type !== this.node.type) return false;
    this.node = node;
    this.render();
    return true;
  }

  stopEvent(event) {
    return event.target instanceof HTMLElement && event.target.closest("button") !== null;
  }

  ignoreMutation() {
    return true;
  }

  destroy() {
    views.delete(this);
  }
}

export const imageNodeViews = { image: (node) => new ImageBlockView(node) };

function rerender(blockID) {
  for (const view of views) if (view.id === blockID) view.render();
}

export function imageResultReceived(payload) {
  if (!isObject(payload) || typeof payload.block_id !== "string") return;
  const blockID = payload.block_id;
  if (payload.action !== "PREVIEW") return;
  const preview = previews.get(blockID);
  if (!preview || preview.state !== "pending") return;
  const ready = payload.preview;
  if (payload.status === "READY" && isObject(ready) && TOKEN.test(ready.token)) {
    previews.set(blockID, {
      state: "shown",
      token: ready.token,
      revision: payload.note_revision,
      width: ready.width,
      height: ready.height,
    });
  } else {
    previews.set(blockID, { state: "failed" });
  }
  rerender(blockID);
}

export function imageRevoked(payload) {
  if (!isObject(payload) || typeof payload.block_id !== "string") return;
  const preview = previews.get(payload.block_id);
  if (!preview || preview.token !== payload.preview_token) return;
  previews.delete(payload.block_id);
  rerender(payload.block_id);
}
