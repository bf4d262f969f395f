// The product's own Japanese labels for values that the recipes screen, the
// recipe editor and the recording panel's template editor all show, so that
// one value reads the same on every page. The recipe editor page is not
// bundled: its copies of these labels are checked against this table by
// shared/test/labels.test.js.
export const SCENARIO_LABELS = { BEFORE: "会議前", DURING: "会議中", AFTER: "会議後", ACROSS: "複数の会議" };
export const TARGET_LABELS = { SINGLE: "1件のノート", MULTIPLE: "複数のノート" };
export const CATEGORY_LABELS = {
  GENERAL: "一般",
  COMMERCIAL: "営業",
  LEADERSHIP: "リーダーシップ",
  PRODUCT: "プロダクト",
  RECRUITING: "採用",
  TEAM: "チーム",
  VC: "投資",
  OTHER: "その他",
};
// An open editor's save state.
export const SAVE_STATE_LABELS = {
  LOCAL_SAVED: "このPCに保存済み",
  INVALID: "入力内容を確認してください",
  SAVING: "保存中…",
  SAVED: "保存済み",
  UNKNOWN: "保存結果を確認できません",
  CONFLICT: "他の場所で変更されています",
  ERROR: "保存できませんでした",
  ACCESS_UNVERIFIED: "アクセス権を確認しています",
};
// A kept draft's state in a list of drafts.
export const DRAFT_STATE_LABELS = {
  LOCAL: "未保存",
  PENDING: "送信待ち",
  CONFLICT: "他の場所で変更されています",
  SAVED: "保存済み",
  UNVERIFIED: "未確認",
};
// Where the drafts kept on this machine are listed.
export const LOCAL_DRAFTS_TITLE = "このPCの下書き";
