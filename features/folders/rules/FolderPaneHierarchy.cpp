// The hierarchy commands (child folders, settings, breadcrumbs) and moving
// the open folder after a service preview.

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderHierarchyWire.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

std::optional<std::int64_t> hierarchyInteger(const nlohmann::json& payload, std::string_view key) {
  return integer(member(payload, key), 0, kMaxSafeInteger);
}

constexpr std::size_t kMoveHistoryLimit = 100;

}  // namespace

bool FolderPaneCoordinator::handleHierarchy(std::string_view action, const json& payload) {
  if (!FolderHierarchyWire::actions().contains(action)) return false;
  if (hierarchyInteger(payload, "projectionRevision") != pane_.revision) return true;
  if (payload.contains("modalRevision") &&
      hierarchyInteger(payload, "modalRevision") != editor_.modalRevision) {
    return true;
  }
  const bool idle = change_.phase == ChangePhase::idle;
  if (action == "FOLDER_KEEP_EDITING") {
    if (idle && !pane_.loading && !editor_.composing &&
        (editor_.modal == "RENAME" || editor_.modal == "SETTINGS") && editor_.closeRequested) {
      editor_.closeRequested = false;
      publish();
    }
    return true;
  }
  if (action == "FOLDER_SETTINGS_SAVE") {
    if (editor_.modal != "SETTINGS" || !idle || pane_.loading || !settingsCanSave()) return true;
    const std::optional<std::int64_t> revision = hierarchyInteger(payload, "draftRevision");
    if (!revision || *revision < editor_.draftRevision) return true;
    const std::string name = payload["name"].get<std::string>();
    const std::string icon = payload["icon"].get<std::string>();
    const std::string description = payload["description"].get<std::string>();
    const bool composing = payload["composing"].get<bool>();
    if (*revision == editor_.draftRevision &&
        (name != editor_.name || icon != editor_.icon || description != editor_.description ||
         composing != editor_.composing)) {
      return true;
    }
    editor_.name = name;
    editor_.icon = icon;
    editor_.description = description;
    editor_.composing = composing;
    editor_.draftRevision = *revision;
    if (composing) {
      publish();
    } else {
      saveSettings();
    }
    return true;
  }
  if (!idle) return true;
  if (action == "OPEN_FOLDER_SETTINGS" || action == "OPEN_FOLDER_MOVE" ||
      action == "NEW_CHILD_FOLDER") {
    const std::optional<std::string> id = text(payload, "id");
    if (editor_.modal != "NONE" || pane_.loading || !id) return true;
    const json* row = knownRow(*id);
    const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
    if (hierarchy == nullptr || !hierarchy->is_object()) return true;
    std::string opening;
    bool allowed = false;
    if (action == "NEW_CHILD_FOLDER") {
      opening = "CREATE_CHILD";
      allowed = text(*hierarchy, "level") == "ROOT" && isTrueAt(*hierarchy, "canCreateChild");
    } else if (action == "OPEN_FOLDER_SETTINGS") {
      opening = "SETTINGS";
      allowed = isTrueAt(*row, "canRename") || isTrueAt(*hierarchy, "canUpdateMetadata");
    } else {
      opening = "MOVE";
      allowed = isTrueAt(*hierarchy, "canMove");
    }
    if (allowed) loadExact(*id, opening, false);
    return true;
  }
  if (action == "FOLDER_BREADCRUMB") {
    if (editor_.modal != "NONE" || pane_.loading) return true;
    const auto target = open_.pathTargets.find(text(payload, "pathToken").value_or(""));
    if (target == open_.pathTargets.end() || target->second.id == open_.id) return true;
    loadExact(target->second.id, std::nullopt, false);
    return true;
  }
  if (editor_.modal != "MOVE") return true;
  if (action == "FOLDER_MOVE_QUERY") {
    const std::optional<std::int64_t> revision = hierarchyInteger(payload, "queryRevision");
    if (!revision || *revision <= move_.queryRevision) return true;
    move_.query = payload["query"].get<std::string>();
    move_.queryRevision = *revision;
    move_.composing = payload["composing"].get<bool>();
    ++generations_.move;
    move_.cursor.reset();
    move_.next.reset();
    move_.history.clear();
    move_.items.clear();
    move_.targets.clear();
    move_.loading = false;
    invalidatePreview();
    move_.message.clear();
    if (move_.composing) {
      publish();
    } else {
      loadDestinations(std::nullopt, std::nullopt);
    }
    return true;
  }
  if (pane_.loading || move_.loading || move_.composing) return true;
  if (action == "FOLDER_MOVE_PAGE") {
    if (hierarchyInteger(payload, "queryRevision") != move_.queryRevision) return true;
    const std::string direction = payload["direction"].get<std::string>();
    if (direction == "NEXT" && move_.next) {
      loadDestinations(move_.next, "NEXT");
    } else if (direction == "PREVIOUS" && !move_.history.empty()) {
      loadDestinations(move_.history.back(), "PREVIOUS");
    }
    return true;
  }
  if (hierarchyInteger(payload, "previewRevision") != move_.previewRevision) return true;
  const std::string token = text(payload, "destinationToken").value_or("");
  const auto target = move_.targets.find(token);
  if (target == move_.targets.end()) return true;
  const json* isCurrent = member(target->second, "is_current");
  if (isCurrent == nullptr || !isCurrent->is_boolean() || isCurrent->get<bool>()) return true;
  if (action == "FOLDER_MOVE_SELECT") {
    invalidatePreview();
    move_.selected = token;
    publish();
    return true;
  }
  if (move_.selected != token) return true;
  if (action == "FOLDER_MOVE_PREVIEW") {
    if (moveCanPreview()) {
      const json destination = target->second;
      beginPreview(token, destination);
    }
    return true;
  }
  if (action == "FOLDER_MOVE_CONFIRM" && moveCanConfirm() && move_.previewBody &&
      move_.previewProof) {
    json body = *move_.previewBody;
    body["preview_token"] = move_.previewProof->token;
    change_.intent = Intent{folderpane::lowerUUID(), "/v1/containers/changes",
                            std::move(body),         "MOVE",
                            editor_.draftRevision,   true};
    change_.operation = "MOVE";
    change_.completed = 0;
    change_.total = 1;
    submit();
  }
  return true;
}

void FolderPaneCoordinator::resetMove() {
  ++generations_.move;
  move_.query.clear();
  move_.message.clear();
  ++move_.queryRevision;
  move_.composing = false;
  move_.loading = false;
  move_.items.clear();
  move_.targets.clear();
  move_.cursor.reset();
  move_.next.reset();
  move_.history.clear();
  invalidatePreview();
}

bool FolderPaneCoordinator::moveCanPreview() const {
  if (!active() || editor_.modal != "MOVE" || change_.phase != ChangePhase::idle || pane_.loading ||
      move_.loading || move_.composing || !move_.selected) {
    return false;
  }
  const json* row = currentItem();
  const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
  return hierarchy != nullptr && isTrueAt(*hierarchy, "canMove");
}

bool FolderPaneCoordinator::moveCanConfirm() const {
  return moveCanPreview() && move_.previewPhase == FolderPreviewPhase::ready &&
         move_.previewDestination == move_.selected && move_.previewProof &&
         move_.previewProof->expiresAt > now();
}

void FolderPaneCoordinator::loadDestinations(std::optional<std::string> cursor,
                                             std::optional<std::string> direction) {
  if (!active() || editor_.modal != "MOVE" || !open_.id || !open_.raw) return;
  const std::optional<std::int64_t> version = folderpane::versionOf(*open_.raw);
  if (!version) return;
  std::optional<std::string> ownSpace;
  if (!open_.navigationPath.empty() && isOwnPrivateSpace(open_.navigationPath.front())) {
    ownSpace = text(open_.navigationPath.front(), "id");
  }
  const std::int64_t generation = ++generations_.move;
  move_.loading = true;
  move_.message.clear();
  move_.items.clear();
  move_.targets.clear();
  invalidatePreview();
  publish();
  scope_.spawn(runDestinations(std::move(cursor), std::move(direction), pane_.epoch,
                               editor_.modalRevision, generation, move_.queryRevision, *open_.id,
                               *version, std::move(ownSpace)));
}

Task<void> FolderPaneCoordinator::runDestinations(
    std::optional<std::string> cursor, std::optional<std::string> direction, std::int64_t owner,
    std::int64_t modal, std::int64_t generation, std::int64_t queryRevision, std::string folder,
    std::int64_t version, std::optional<std::string> ownSpace) {
  const auto started = [&] {
    return active() && pane_.epoch == owner && editor_.modalRevision == modal &&
           generations_.move == generation;
  };
  const auto applies = [&] {
    return started() && editor_.modal == "MOVE" && move_.queryRevision == queryRevision &&
           open_.id == folder && open_.raw && folderpane::versionOf(*open_.raw) == version;
  };
  Request request{"/v1/containers/" + folder + "/move-destinations",
                  "GET",
                  std::nullopt,
                  std::nullopt,
                  {{"workspace_id", setup_.workspace}, {"query", move_.query}, {"limit", "50"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  FolderHTTP::Destinations page;
  std::exception_ptr failure;
  try {
    const json reply = co_await setup_.call(std::move(request));
    if (!applies()) co_return;
    page = FolderHTTP::destinations(reply);
  } catch (const CancellationError&) {
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!started()) co_return;
    move_.loading = false;
    move_.message = FolderFailureText::failure(failure, "移動先の取得");
    publish();
    co_return;
  }
  if (direction == "NEXT") {
    folderpane::pushHistory(move_.history, move_.cursor, kMoveHistoryLimit);
  } else if (direction == "PREVIOUS" && !move_.history.empty()) {
    move_.history.pop_back();
  }
  move_.cursor = cursor;
  move_.next = page.next;
  for (const json& record : page.records) {
    const std::string token = folderpane::lowerUUID();
    move_.targets[token] = record;
    const bool own = ownSpace && text(record, "id") == ownSpace;
    move_.items.push_back({{"destinationToken", token},
                           {"label", own ? json("自分のノート") : record["label"]},
                           {"kind", record["kind"]},
                           {"isCurrent", record["is_current"]}});
  }
  move_.loading = false;
  publish();
}

void FolderPaneCoordinator::beginPreview(const std::string& token, const json& target) {
  if (!open_.raw || change_.intent) return;
  json body = changeBody("MOVE", &*open_.raw, std::nullopt, std::nullopt);
  const bool folder = text(target, "kind") == "FOLDER";
  body["parent_id"] = folder ? target["id"] : json(nullptr);
  body["space_id"] = folder ? target["space_id"] : target["id"];
  move_.previewBody = body;
  move_.previewDestination = token;
  move_.previewPhase = FolderPreviewPhase::loading;
  move_.previewProof.reset();
  change_.operation = "MOVE_PREVIEW";
  change_.completed = 0;
  change_.total = 1;
  change_.intent = Intent{folderpane::lowerUUID(), "/v1/containers/preview", std::move(body),
                          "MOVE_PREVIEW",          editor_.draftRevision,    false};
  submit();
}

void FolderPaneCoordinator::acceptPreview(const json& reply, const Intent& pending) {
  const std::optional<std::int64_t> openVersion =
      open_.raw ? folderpane::versionOf(*open_.raw) : std::nullopt;
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  if (editor_.modal != "MOVE" || !move_.selected || move_.previewDestination != move_.selected ||
      !move_.targets.contains(*move_.selected) || openVersion != expected ||
      open_.id != text(pending.body, "id")) {
    throw FolderConfirmationFailure::contextChanged();
  }
  FolderHTTP::Preview preview = FolderHTTP::preview(reply);
  move_.previewPhase =
      preview.expiresAt > now() ? FolderPreviewPhase::ready : FolderPreviewPhase::expired;
  move_.previewProof = std::move(preview);
  change_.intent.reset();
  change_.phase = ChangePhase::idle;
  change_.operation = "NONE";
  change_.pendingMessage.clear();
  change_.completed = 1;
  publish();
}

}  // namespace norvale
