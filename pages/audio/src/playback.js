// Playback: a transcript row's play control and the line that says how
// playing goes, and the audio tab's kept recordings.
import { element, isObject, isText } from "../../shared/bridge.js";
import { instantText } from "../../shared/dates.js";
import { button } from "./controls.js";
import { state } from "./session.js";

export function playback() {
  return isObject(state.transcriptPlayback) ? state.transcriptPlayback : null;
}

// The playback running or last failed from this row, if any.
export function rowPlayback(row) {
  const slot = playback();
  if (!slot || slot.mode !== "TRANSCRIPT" || !isObject(slot.selection)) return null;
  return slot.selection.utteranceId === row.id ? slot : null;
}

// A final row of the service's transcript can be played from; a live row
// (no part) cannot.
export function rowControl(row) {
  const slot = playback();
  if (!slot || row.final !== true || !isText(row.partId)) return null;
  const own = rowPlayback(row);
  if (own && own.canStop === true)
    return button("停止", "STOP_PLAY", {}, { className: "row-play", key: `play-${row.id}` });
  return button("▶ 再生", "PLAY_TRANSCRIPT", {
    utteranceId: row.id,
    partId: row.partId,
    partRevision: row.partRevision,
    revision: slot.revision,
  }, { className: "row-play", key: `play-${row.id}`, disabled: slot.canSeek !== true });
}

export function playbackLine(mode) {
  const slot = playback();
  if (!slot || slot.mode !== mode || slot.message === "") return null;
  const line = element("p", slot.phase === "FAILED" ? "notice playback-line" : "muted playback-line", slot.message);
  line.dataset.phase = slot.phase;
  return line;
}

export function audioTab() {
  const box = element("div", "audio-tab");
  if (state.assets.length === 0) box.append(element("p", "muted", "再生できる音声はありません。"));
  const assetLine = playbackLine("ASSET");
  if (assetLine) box.append(assetLine);
  const rows = element("ul", "rows assets");
  for (const asset of state.assets) {
    const item = element("li");
    item.dataset.selected = String(asset.id === state.playingAssetId);
    const text = element("div", "grow");
    text.append(element("div", null, asset.id === state.playingAssetId ? `${asset.label}（再生中）` : asset.label));
    if (asset.expiresAt !== "") text.append(element("div", "muted", `保存期限 ${instantText(asset.expiresAt)}`));
    item.append(text);
    if (asset.id === state.playingAssetId) item.append(button("停止", "STOP_PLAY", {}));
    else item.append(button("再生", "PLAY", { assetId: asset.id }, { disabled: asset.canPlay !== true }));
    rows.append(item);
  }
  box.append(rows);
  return box;
}
