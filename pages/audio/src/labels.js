// The panel's own words for the states native code names.

export const CAPTURE_LABELS = {
  IDLE: "待機中",
  REQUESTING_PERMISSION: "許可を確認しています",
  STARTING: "開始しています",
  RECORDING: "録音中",
  NETWORK_WAIT: "接続を待っています",
  PAUSED: "一時停止中",
  FINALIZING: "仕上げています",
  STOPPING: "停止しています",
  COMPLETED: "録音済み",
  ENDED: "終了しました",
  ERROR: "エラー",
};
// No job running (IDLE) says nothing: the note may well hold a summary
// already (one just applied, or made before), which the tab cannot know.
export const SUMMARY_LABELS = {
  QUEUED: "要約を待っています",
  RUNNING: "要約を作成しています",
  READY: "要約ができました",
  FAILED: "要約を作成できませんでした",
};
export const ICON_LABELS = { note: "ノート", document: "文書", sparkles: "きらめき", people: "人物", chart: "グラフ" };
export const LANGUAGE_LABELS = { ja: "日本語", en: "英語", multi: "多言語" };
export const SOURCE_LABELS = { MIC: "マイク", SYSTEM: "パソコンの音声", IMPORTED: "取り込み" };
export const PLAYBACK_LABELS = { RESOLVING: "確認中", PLAYING: "再生中" };
