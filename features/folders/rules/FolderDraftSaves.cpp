/*
 * Checks a folder dialog's draft against the row the host shows and, when it passes, builds a
 * request and hands it to the host as the pending change. saveDialog sends a rename or a new
 * folder in a single step. saveSettings first stores a plan, then sends the rename or, with the
 * name unchanged, the metadata; once the rename is accepted, continueWithMetadata checks that plan
 * against the current draft before sending the rest. The plan is the only state that changes here,
 * and it stays until dropPlan clears it or the next settings save replaces it.
 */
#include "features/folders/rules/FolderDraftSaves.h"

#include <utility>

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderDraftSavesHost.h"
#include "features/folders/rules/FolderHTTP.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

constexpr char kChanges[] = "/v1/containers/changes";

// C0 controls, DELETE and the C1 block up to 0x9F; 0xA0 is the first scalar after them that
// passes.
bool controlScalar(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A trimmed folder name that may be saved: 1 to 100 scalars, at most 400
// bytes, no control scalar.
bool savableName(const std::string& trimmed) {
  // A UTF-8 scalar takes at most four bytes, so a valid name over 400 bytes is over 100 scalars
  // too; the size test settles that before decoding.
  if (trimmed.empty() || trimmed.size() > 400) return false;
  const std::optional<std::u32string> scalars = unicodeScalars(trimmed);
  // No scalars means the text did not decode, for example because of a stray 0xFF byte, and such a
  // name is refused as well.
  if (!scalars || scalars->size() > 100) return false;
  for (char32_t c : *scalars) {
    if (controlScalar(c)) return false;
  }
  return true;
}

}  // namespace

// The host is held by reference and must outlive this object.
FolderDraftSaves::FolderDraftSaves(std::string workspace, FolderDraftSavesHost& host)
    : workspace_(std::move(workspace)), host_(host) {}

// An absent row or field reads as an empty string, so a folder without an icon equals a draft
// whose icon is empty.
std::string FolderDraftSaves::confirmed(const std::string& field) const {
  const json* row = host_.dialogRow();
  return row ? text(*row, field).value_or("") : "";
}

void FolderDraftSaves::saveDialog() {
  const FolderSaveDraft draft = host_.draft();
  const std::string trimmed = FolderHTTP::trim(draft.name);
  if (!savableName(trimmed)) {
    host_.showMessage(
        "フォルダ名を保存できません。制御文字を除き、1〜100文字で入力してください。（確認コード: "
        "INVALID_CONTAINER_CHANGE）");
    host_.publish();
    return;
  }
  if (draft.dialog == FolderPaneDialog::rename) {
    const json* row = host_.dialogRow();
    if (row == nullptr) return;
    if (!isTrueAt(*row, "canRename")) {
      host_.showMessage(
          "フォルダ名を変更する権限がありません。入力を保持しています。最新状態を確認するか、編集を"
          "取り消して閉じてください。（確認コード: CONTAINER_PERMISSION_DENIED）");
      host_.publish();
      return;
    }
    if (text(*row, "name") == trimmed) {
      host_.publish();
      return;
    }
    // Progress has not begun at this point, so leaving here changes nothing in the host and shows
    // no message.
    if (host_.pendingChange() != nullptr || host_.loading()) return;
    host_.beginProgress(1);
    const json folder = *row;
    host_.send(FolderPaneIntent{folderpane::upperUUID(), kChanges,
                                host_.changeBody("RENAME", &folder, std::nullopt),
                                FolderPaneChangeKind::rename, draft.revision, false});
    return;
  }
  // The settings dialog ends here without a request; saveSettings handles it.
  if (draft.dialog != FolderPaneDialog::create) return;
  if (!FolderHTTP::saveDraft(draft.name, draft.icon, draft.description)) {
    host_.showMessage(
        "フォルダの入力内容を確認してください。（確認コード: INVALID_CONTAINER_CHANGE）");
    host_.publish();
    return;
  }
  host_.beginProgress(1);
  // The parent must hold an `id`, since looking up a missing key in a const json is undefined
  // behavior. Its space is passed along with it.
  if (const json* parent = host_.createParent()) {
    json body = host_.changeBody("CREATE", nullptr, text(*parent, "space_id"));
    body["parent_id"] = (*parent)["id"];
    host_.send(FolderPaneIntent{folderpane::lowerUUID(), kChanges, std::move(body),
                                FolderPaneChangeKind::createChild, draft.revision, true});
  } else {
    // At the top level the body names only the workspace and carries none of the draft's fields;
    // the draft's revision travels beside it in the intent.
    host_.send(FolderPaneIntent{folderpane::upperUUID(), "/v1/containers/personal-space",
                                json{{"workspace_id", workspace_}}, FolderPaneChangeKind::bootstrap,
                                draft.revision, true});
  }
}

bool FolderDraftSaves::settingsCanSave() const {
  const FolderSaveDraft draft = host_.draft();
  if (!host_.active() || draft.dialog != FolderPaneDialog::settings || !host_.changeIdle() ||
      host_.loading() || draft.composing || !draft.dirty ||
      !FolderHTTP::saveDraft(draft.name, draft.icon, draft.description)) {
    return false;
  }
  const json* row = host_.openRow();
  const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
  if (hierarchy == nullptr || !hierarchy->is_object()) return false;
  // The right to rename matters only when the trimmed name differs: with 「企画」 confirmed, a draft
  // of 「 企画 」 and a new icon needs only the metadata right.
  if (FolderHTTP::trim(draft.name) != confirmed("name") && !isTrueAt(*row, "canRename")) {
    return false;
  }
  const bool metadata =
      draft.icon != confirmed("icon") || draft.description != confirmed("description");
  return !metadata || isTrueAt(*hierarchy, "canUpdateMetadata");
}

void FolderDraftSaves::saveSettings() {
  if (!settingsCanSave() || host_.pendingChange() != nullptr || host_.openRecord() == nullptr) {
    host_.publish();
    return;
  }
  const FolderSaveDraft draft = host_.draft();
  Plan plan;
  plan.revision = draft.revision;
  plan.dialogRevision = draft.dialogRevision;
  plan.name = FolderHTTP::trim(draft.name);
  plan.icon = draft.icon;
  plan.description = draft.description;
  plan.rename = plan.name != confirmed("name");
  plan.metadata = plan.icon != confirmed("icon") || plan.description != confirmed("description");
  // Stored before send, which runs synchronously, so that plannedValues and continueWithMetadata
  // already find it.
  plan_ = plan;
  host_.clearFailedFields();
  // Both changes are counted up front, because sendMetadata does not begin progress again for the
  // second one.
  host_.beginProgress(plan.rename && plan.metadata ? 2 : 1);
  const json record = *host_.openRecord();
  if (!plan.rename) {
    sendMetadata(plan, record);
    return;
  }
  json body = host_.changeBody("RENAME", &record, std::nullopt);
  body["name"] = plan.name;
  host_.fieldSaving("name");
  host_.send(FolderPaneIntent{folderpane::lowerUUID(), kChanges, std::move(body),
                              FolderPaneChangeKind::settingsRename, draft.revision, false});
}

void FolderDraftSaves::sendMetadata(const Plan& plan, const json& record) {
  json body = host_.changeBody("UPDATE_METADATA", &record, std::nullopt);
  // Null stands for unchanged and an empty string for emptied: clearing a confirmed 📁 sends "",
  // which is not null and so is still marked as saving below.
  body["icon"] = plan.icon != confirmed("icon") ? json(plan.icon) : json(nullptr);
  body["description"] =
      plan.description != confirmed("description") ? json(plan.description) : json(nullptr);
  if (!body["icon"].is_null()) host_.fieldSaving("icon");
  if (!body["description"].is_null()) host_.fieldSaving("description");
  host_.send(FolderPaneIntent{folderpane::lowerUUID(), kChanges, std::move(body),
                              FolderPaneChangeKind::updateMetadata, plan.revision, false});
}

// Call this only once the rename is settled, as it does not look at pendingChange itself. The plan
// stays set whatever the result.
bool FolderDraftSaves::continueWithMetadata() {
  if (!plan_ || !plan_->metadata) return false;
  const Plan plan = *plan_;
  const FolderSaveDraft draft = host_.draft();
  const json* record = host_.openRecord();
  if (draft.dialog != FolderPaneDialog::settings || plan.dialogRevision != draft.dialogRevision ||
      plan.revision != draft.revision || draft.composing ||
      FolderHTTP::trim(draft.name) != plan.name || draft.icon != plan.icon ||
      draft.description != plan.description || record == nullptr) {
    return false;
  }
  const json* capabilities = member(*record, "capabilities");
  if (capabilities == nullptr || !isTrueAt(*capabilities, "can_update_metadata")) return false;
  // The row is read afresh, so it may have taken on the planned values since the save began; both
  // fields would then go as null.
  if (plan.icon == confirmed("icon") && plan.description == confirmed("description")) return false;
  // Copied so that the record does not hang on the host's pointer while fieldSaving and send run.
  const json sent = *record;
  sendMetadata(plan, sent);
  return true;
}

std::map<std::string, std::string> FolderDraftSaves::plannedValues() const {
  if (plan_) {
    return {{"name", plan_->name}, {"icon", plan_->icon}, {"description", plan_->description}};
  }
  // Null and absent fields are left out: a body with a name and a null icon yields the name alone.
  std::map<std::string, std::string> values;
  if (const FolderPaneIntent* pending = host_.pendingChange()) {
    for (const std::string key : {"name", "icon", "description"}) {
      if (std::optional<std::string> value = text(pending->body, key)) values[key] = *value;
    }
  }
  return values;
}

}  // namespace norvale
