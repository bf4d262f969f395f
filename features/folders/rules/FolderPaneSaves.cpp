// Turning the editor's draft into changes: create (top level through the
// personal space, or inside a folder), rename, and the settings save with
// its rename-then-metadata plan.

#include "base/json/BridgeValues.h"
#include "base/text/UnicodeText.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

// Covers the controls below U+0020, DEL and the range up to U+009F: U+0085 is refused, U+00A0
// passes.
bool controlScalar(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// A trimmed folder name that may be saved: 1 to 100 scalars, at most 400
// bytes, no control scalar.
bool savableName(const std::string& trimmed) {
  // A UTF-8 scalar takes at most 4 bytes, so 100 scalars fit in 400 bytes and longer text is
  // turned away before it is decoded. 101 ASCII letters pass this line but fail the scalar count
  // below.
  if (trimmed.empty() || trimmed.size() > 400) return false;
  const std::optional<std::u32string> scalars = unicodeScalars(trimmed);
  if (!scalars || scalars->size() > 100) return false;
  for (char32_t c : *scalars) {
    if (controlScalar(c)) return false;
  }
  return true;
}

}  // namespace

// Checks the name first, whichever dialog is open, then goes on as a rename or a create; other
// dialogs end without a request. The draft stays in the editor on each refusal, so the user can
// correct it.
void FolderPaneCoordinator::saveDraft() {
  const std::string trimmed = FolderHTTP::trim(editor_.name);
  if (!savableName(trimmed)) {
    pane_.message =
        "フォルダ名を保存できません。制御文字を除き、1〜100文字で入力してください。（確認コード: "
        "INVALID_CONTAINER_CHANGE）";
    publish();
    return;
  }
  if (editor_.modal == FolderPaneDialog::rename) {
    const json* row = modalItem();
    if (row == nullptr) return;
    if (!isTrueAt(*row, "canRename")) {
      pane_.message =
          "フォルダ名を変更する権限がありません。入力を保持しています。最新状態を確認するか、編集を"
          "取"
          "り消して閉じてください。（確認コード: CONTAINER_PERMISSION_DENIED）";
      publish();
      return;
    }
    // Compared after trimming, so adding only spaces around the stored name sends nothing.
    if (text(*row, "name") == trimmed) {
      publish();
      return;
    }
    // One change at a time: an intent still held, or a read in progress, keeps a second rename
    // from starting.
    if (change_.intent || pane_.loading) return;
    change_.operation = FolderPaneChangeKind::rename;
    change_.completed = 0;
    change_.total = 1;
    // A copy, so that the body is built from a row that does not depend on the list or the open
    // folder.
    const json folder = *row;
    change_.intent = Intent{folderpane::upperUUID(),
                            "/v1/containers/changes",
                            changeBody("RENAME", &folder, std::nullopt, std::nullopt),
                            FolderPaneChangeKind::rename,
                            editor_.draftRevision,
                            false};
    submit();
    return;
  }
  if (editor_.modal != FolderPaneDialog::create) return;
  if (!FolderHTTP::saveDraft(editor_.name, editor_.icon, editor_.description)) {
    pane_.message =
        "フォルダの入力内容を確認してください。（確認コード: INVALID_CONTAINER_CHANGE）";
    publish();
    return;
  }
  change_.completed = 0;
  change_.total = 1;
  // With a parent the folder is created directly, in the parent's own space. Without one the
  // personal space is requested first; that body holds only the workspace, and the name, icon and
  // description remain in the editor.
  if (editor_.createParent) {
    const json& parent = *editor_.createParent;
    json body = changeBody("CREATE", nullptr, std::nullopt, text(parent, "space_id"));
    body["parent_id"] = parent["id"];
    change_.operation = FolderPaneChangeKind::createChild;
    change_.intent =
        Intent{folderpane::lowerUUID(),           "/v1/containers/changes", std::move(body),
               FolderPaneChangeKind::createChild, editor_.draftRevision,    true};
  } else {
    change_.operation = FolderPaneChangeKind::bootstrap;
    change_.intent = Intent{folderpane::upperUUID(),
                            "/v1/containers/personal-space",
                            json{{"workspace_id", setup_.workspace}},
                            FolderPaneChangeKind::bootstrap,
                            editor_.draftRevision,
                            true};
  }
  submit();
}

// Rights are asked only for what changed. With just the icon edited, canRename may be false as
// long as canUpdateMetadata is true. The name is compared trimmed, the icon and description
// exactly as typed.
bool FolderPaneCoordinator::settingsCanSave() const {
  if (!active() || editor_.modal != FolderPaneDialog::settings ||
      change_.phase != ChangePhase::idle || pane_.loading || editor_.composing || !draftDirty() ||
      !FolderHTTP::saveDraft(editor_.name, editor_.icon, editor_.description)) {
    return false;
  }
  const json* row = currentItem();
  const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
  if (hierarchy == nullptr || !hierarchy->is_object()) return false;
  if (FolderHTTP::trim(editor_.name) != confirmed("name") && !isTrueAt(*row, "canRename")) {
    return false;
  }
  const bool metadata =
      editor_.icon != confirmed("icon") || editor_.description != confirmed("description");
  return !metadata || isTrueAt(*hierarchy, "canUpdateMetadata");
}

void FolderPaneCoordinator::saveSettings() {
  if (!settingsCanSave() || change_.intent || !open_.raw) {
    publish();
    return;
  }
  // The plan freezes the values and both revisions at the moment of saving, so that
  // continueSettingsMetadata can tell whether the user has edited or reopened the dialog since.
  SavePlan plan;
  plan.revision = editor_.draftRevision;
  plan.modal = editor_.modalRevision;
  plan.name = FolderHTTP::trim(editor_.name);
  plan.icon = editor_.icon;
  plan.description = editor_.description;
  plan.rename = plan.name != confirmed("name");
  plan.metadata = plan.icon != confirmed("icon") || plan.description != confirmed("description");
  editor_.savePlan = plan;
  editor_.failedFields.clear();
  change_.completed = 0;
  // A changed name and a changed icon make two requests; icon and description together travel in
  // one.
  change_.total = plan.rename && plan.metadata ? 2 : 1;
  if (!plan.rename) {
    const json raw = *open_.raw;
    dispatchMetadata(plan, raw);
    return;
  }
  // The rename goes first and alone. The metadata body is not built here but in
  // continueSettingsMetadata, from the record that open_.raw holds at that time.
  json body = changeBody("RENAME", &*open_.raw, std::nullopt, std::nullopt);
  body["name"] = plan.name;
  // updateFieldResults does not produce SAVING by itself; it only carries the value on while the
  // field still holds the planned text.
  editor_.fieldResults["name"] = "SAVING";
  change_.intent = Intent{folderpane::lowerUUID(), "/v1/containers/changes",
                          std::move(body),         FolderPaneChangeKind::settingsRename,
                          editor_.draftRevision,   false};
  change_.operation = FolderPaneChangeKind::settingsRename;
  submit();
}

// An unchanged field is sent as null and a cleared one as an empty string. With icon "A"
// confirmed, an empty icon planned and the description untouched, the body has icon "" and
// description null.
void FolderPaneCoordinator::dispatchMetadata(const SavePlan& plan, const json& raw) {
  json body = changeBody("UPDATE_METADATA", &raw, std::nullopt, std::nullopt);
  body["icon"] = plan.icon != confirmed("icon") ? json(plan.icon) : json(nullptr);
  body["description"] =
      plan.description != confirmed("description") ? json(plan.description) : json(nullptr);
  // Only fields that are really sent are marked, so an untouched one does not appear to be saving.
  if (!body["icon"].is_null()) editor_.fieldResults["icon"] = "SAVING";
  if (!body["description"].is_null()) editor_.fieldResults["description"] = "SAVING";
  change_.intent = Intent{folderpane::lowerUUID(), "/v1/containers/changes",
                          std::move(body),         FolderPaneChangeKind::updateMetadata,
                          plan.revision,           false};
  change_.operation = FolderPaneChangeKind::updateMetadata;
  submit();
}

// Sends the second half of a settings save and returns true only if it did. A false result leaves
// the change state as it was.
bool FolderPaneCoordinator::continueSettingsMetadata() {
  if (!editor_.savePlan || !editor_.savePlan->metadata) return false;
  const SavePlan plan = *editor_.savePlan;
  // The dialog, its revisions and the values must all still match the plan; text typed since the
  // save began is not sent along with it.
  if (editor_.modal != FolderPaneDialog::settings || plan.modal != editor_.modalRevision ||
      plan.revision != editor_.draftRevision || editor_.composing ||
      FolderHTTP::trim(editor_.name) != plan.name || editor_.icon != plan.icon ||
      editor_.description != plan.description || !open_.raw) {
    return false;
  }
  // The right is read from the raw record, under its wire name, not from the derived row that
  // settingsCanSave consults.
  const json* capabilities = member(*open_.raw, "capabilities");
  if (capabilities == nullptr || !isTrueAt(*capabilities, "can_update_metadata")) return false;
  // If the confirmed record already holds both planned values, there is nothing left to send.
  if (plan.icon == confirmed("icon") && plan.description == confirmed("description")) return false;
  const json raw = *open_.raw;
  dispatchMetadata(plan, raw);
  return true;
}

// The save plan takes precedence over the intent, because the rename request of a two-step save
// does not carry the planned icon and description.
std::map<std::string, std::string> FolderPaneCoordinator::planValues() const {
  if (editor_.savePlan) {
    return {{"name", editor_.savePlan->name},
            {"icon", editor_.savePlan->icon},
            {"description", editor_.savePlan->description}};
  }
  std::map<std::string, std::string> values;
  if (change_.intent) {
    for (const std::string key : {"name", "icon", "description"}) {
      // A null or missing field gets no entry, so a field left out of a metadata change does not
      // count as planned.
      if (std::optional<std::string> value = text(change_.intent->body, key)) values[key] = *value;
    }
  }
  return values;
}

bool FolderPaneCoordinator::isOwnPrivateSpace(const json& row) const {
  return text(row, "kind") == "SPACE" && text(row, "space_kind") == "PRIVATE" &&
         text(row, "owner_id") == setup_.actor;
}

std::optional<std::string> FolderPaneCoordinator::folderPathLabel(const json& row) const {
  if (isOwnPrivateSpace(row)) return "自分のノート";
  return text(row, "name");
}

}  // namespace norvale
