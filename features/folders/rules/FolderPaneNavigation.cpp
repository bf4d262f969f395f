// Entering a folder in two phases (prepare, then commit), and the building
// blocks every exact folder read shares: one record, its path, installing
// it as the open folder.

#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMove.h"
#include "features/folders/rules/FolderNodeKind.h"
#include "features/folders/rules/FolderOpenNotes.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::text;

// Tells a read whether its answer still counts. A newer read raises generations_.read and a
// navigation commit raises pane_.epoch, so a read started under epoch 5, ticket 9 fails here once
// either number has moved on.
bool FolderPaneCoordinator::stillReading(std::int64_t owner, std::int64_t ticket) const {
  return current() && pane_.epoch == owner && generations_.read == ticket;
}

// The id is taken by value because the coroutine uses it again after the request returns; a
// reference to a temporary would dangle by then.
Task<nlohmann::json> FolderPaneCoordinator::exactRaw(std::string id, std::int64_t owner,
                                                     std::int64_t ticket) {
  // Tested before sending, so that a read already overtaken costs no request.
  if (!stillReading(owner, ticket)) throw FolderConfirmationFailure::contextChanged();
  json reply = co_await setup_.managedCall(Request{"/v1/containers/" + id,
                                                   "GET",
                                                   std::nullopt,
                                                   std::nullopt,
                                                   {{"workspace_id", setup_.workspace}}});
  // Tested again because the epoch or the ticket may have changed while the coroutine was
  // suspended. A late reply is dropped before its content is looked at.
  if (!stillReading(owner, ticket)) throw FolderConfirmationFailure::contextChanged();
  FolderHTTP::managed(reply, setup_.projection);
  // text() yields an optional, so a reply without a string id differs from the requested one as
  // well and is refused.
  if (text(reply, "id") != id) throw FolderConfirmationFailure::responseInvalid();
  co_return reply;
}

// `known` is an optional cache owned by the caller. It must outlive the task, since the pointer is
// used again after the request returns. With a null pointer the ancestor is always requested.
Task<nlohmann::json> FolderPaneCoordinator::ancestorRaw(std::string id, std::int64_t owner,
                                                        std::int64_t ticket,
                                                        std::map<std::string, json>* known) {
  if (known != nullptr) {
    if (const auto found = known->find(id); found != known->end()) {
      // A cache hit bypasses exactRaw and with it the staleness tests, so the test is made here
      // instead.
      if (!stillReading(owner, ticket)) throw FolderConfirmationFailure::contextChanged();
      co_return found->second;
    }
  }
  json record = co_await exactRaw(id, owner, ticket);
  if (known != nullptr) known->insert_or_assign(id, record);
  co_return record;
}

// Builds the path root first: a top-level folder F in space S gives [S, F], a folder C inside P
// gives [S, P, C]. Deeper nesting is refused, because a parent must itself have a null parent_id,
// so one step up is enough.
Task<std::vector<nlohmann::json>> FolderPaneCoordinator::resolvePath(
    json item, std::int64_t owner, std::int64_t ticket, std::map<std::string, json>* known) {
  const std::optional<std::string> id = text(item, "id");
  const std::optional<std::string> space = text(item, "space_id");
  if (!id || !space || text(item, "kind") != "FOLDER" || *space == *id) {
    throw FolderConfirmationFailure::responseInvalid();
  }
  std::vector<json> ancestors;
  if (const std::optional<std::string> parentID = text(item, "parent_id")) {
    // A parent equal to the folder itself or to the space is refused before anything is requested
    // for it.
    if (*parentID == *id || *parentID == *space) throw FolderConfirmationFailure::responseInvalid();
    json parent = co_await ancestorRaw(*parentID, owner, ticket, known);
    // grandparent points into parent, so it has to be read before parent is moved away below. A
    // missing parent_id is refused too: only an explicit null shows that the parent is at top
    // level.
    const json* grandparent = member(parent, "parent_id");
    if (text(parent, "kind") != "FOLDER" || grandparent == nullptr || !grandparent->is_null() ||
        text(parent, "space_id") != space) {
      throw FolderConfirmationFailure::responseInvalid();
    }
    ancestors.push_back(std::move(parent));
  }
  json spaceRecord = co_await ancestorRaw(*space, owner, ticket, known);
  if (text(spaceRecord, "kind") != "SPACE") throw FolderConfirmationFailure::responseInvalid();
  std::vector<json> path;
  path.push_back(std::move(spaceRecord));
  for (json& ancestor : ancestors) path.push_back(std::move(ancestor));
  path.push_back(std::move(item));
  co_return path;
}

// Replaces the record, row, path and breadcrumbs of the open folder together. open_.id must
// already name this folder and the path must end in it, otherwise nothing is changed.
void FolderPaneCoordinator::installCurrent(const json& raw, const std::vector<json>& path) {
  const std::optional<std::string> id = text(raw, "id");
  if (!open_.id || id != open_.id || path.empty() || text(path.back(), "id") != id) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // The row is built first: a record the row builder refuses leaves the
  // open folder as it was instead of half replaced.
  std::optional<std::string> label;
  // The label comes from the element just before the folder: P in [S, P, C], the space in [S, F].
  // A path of one element leaves it empty.
  if (path.size() >= 2) label = folderPathLabel(path[path.size() - 2]);
  json row = FolderHTTP::item(raw, setup_.projection, label, false);

  if (editor_.modal == FolderPaneDialog::move && open_.raw) {
    // Reading the same folder at the same version again keeps the move that is in progress;
    // another id or version resets it.
    const bool same = text(*open_.raw, "id").has_value() && text(*open_.raw, "id") == id &&
                      folderpane::versionOf(*open_.raw) == folderpane::versionOf(raw);
    if (!same) move_->reset();
  }
  for (const std::string key : {"name", "icon", "description"}) {
    // An acknowledged value holds only while the record agrees with it. With "A" acknowledged and
    // "B" read, the entry goes, so updateFieldResults stops reporting SAVED on its account. A
    // missing field counts as an empty string.
    const auto acknowledged = editor_.acknowledgedFields.find(key);
    if (acknowledged != editor_.acknowledgedFields.end() &&
        acknowledged->second != text(raw, key).value_or("")) {
      editor_.acknowledgedFields.erase(acknowledged);
    }
  }
  open_.navigationPath = path;
  ++open_.navigationPathRevision;
  open_.raw = raw;
  open_.row = row;
  // Each install issues new path tokens and drops the old ones, so a token from earlier
  // breadcrumbs no longer finds a target.
  open_.breadcrumbs.clear();
  open_.pathTargets.clear();
  for (const json& element : path) {
    const std::string token = folderpane::lowerUUID();
    const std::string elementID = text(element, "id").value_or("");
    open_.pathTargets[token] =
        PathTarget{elementID, folderNodeKindFromWire(text(element, "kind").value_or(""))};
    open_.breadcrumbs.push_back(
        {{"pathToken", token},
         {"label",
          isOwnPrivateSpace(element) ? "自分のノート" : text(element, "name").value_or("")},
         {"isCurrent", elementID == *id}});
  }
  // The list page keeps the record it shows in step with its row: a folder
  // read afresh (a newer version) is the same on both.
  if (json* listed = folderpane::rowWithID(list_.items, id)) *listed = row;
  if (json* listedRaw = folderpane::rowWithID(list_.pageRaw, id)) *listedRaw = raw;
}

Task<nlohmann::json> FolderPaneCoordinator::prepareNavigationTarget(
    std::string folderID, bool requirePrivate, std::function<bool()> isCurrent) {
  // The read belongs to this coordinator's scope: ending the coordinator ends
  // it, and the caller learns that the context changed.
  return scope_.run(
      prepareNavigationBody(std::move(folderID), requirePrivate, std::move(isCurrent)),
      std::make_exception_ptr(FolderConfirmationFailure::contextChanged()));
}

Task<nlohmann::json> FolderPaneCoordinator::prepareNavigationBody(std::string folderID,
                                                                  bool requirePrivate,
                                                                  std::function<bool()> isCurrent) {
  const json idValue = folderID;
  if (!current() || !canLeave() || pane_.loading || !supportsHierarchy(setup_.projection) ||
      !FolderHTTP::uuid(&idValue) || !isCurrent || !isCurrent()) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // Raising the counter makes an earlier read stale: it throws at its next stillReading test, and
  // its Closing leaves `loading` alone.
  const std::int64_t ticket = ++generations_.read;
  const std::int64_t owner = pane_.epoch;
  pane_.loading = true;
  publish();
  // Runs on every exit: only the latest read may clear `loading`.
  struct Closing {
    FolderPaneCoordinator& self;
    std::int64_t owner;
    std::int64_t ticket;
    ~Closing() {
      if (self.stillReading(owner, ticket)) {
        self.pane_.loading = false;
        self.publish();
      }
    }
  } closing{*this, owner, ticket};

  json raw = co_await exactRaw(folderID, owner, ticket);
  // exactRaw tests only this coordinator's state. isCurrent is the caller's own condition and has
  // to be asked again after each wait.
  if (!isCurrent()) throw FolderConfirmationFailure::contextChanged();
  std::vector<json> path = co_await resolvePath(raw, owner, ticket);
  if (!isCurrent() || !stillReading(owner, ticket)) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // path.front() is the space, so this demands that the actor owns both the folder and the private
  // space it lies in.
  if (requirePrivate) {
    if (text(raw, "owner_id") != setup_.actor || path.empty() ||
        text(path.front(), "kind") != "SPACE" || text(path.front(), "space_kind") != "PRIVATE" ||
        text(path.front(), "owner_id") != setup_.actor) {
      throw FolderConfirmationFailure::contextChanged();
    }
  }
  // The receipt carries the epoch and ticket it was read under. The open folder has not been
  // touched yet; installNavigationTarget compares both numbers before it changes anything.
  co_return json{{"epoch", owner}, {"ticket", ticket}, {"raw", raw}, {"path", path}};
}

Task<void> FolderPaneCoordinator::commitNavigationTarget(json receipt,
                                                         std::function<bool()> isCurrent) {
  installNavigationTarget(receipt, isCurrent);
  co_return;
}

// No co_await separates the checks from the install. A receipt works once: taken at epoch 5, it is
// refused after its own commit has raised the epoch to 6.
void FolderPaneCoordinator::installNavigationTarget(const json& receipt,
                                                    const std::function<bool()>& isCurrent) {
  const std::optional<std::int64_t> epoch = integer(member(receipt, "epoch"), 0, kMaxSafeInteger);
  const std::optional<std::int64_t> ticket = integer(member(receipt, "ticket"), 0, kMaxSafeInteger);
  const json* raw = member(receipt, "raw");
  const json* path = member(receipt, "path");
  const std::optional<std::string> id = raw ? text(*raw, "id") : std::nullopt;
  // An empty optional is unequal to any number, so a receipt whose epoch or ticket could not be
  // read fails these comparisons too.
  if (!current() || !isCurrent || !isCurrent() || !canLeave() || epoch != pane_.epoch ||
      ticket != generations_.read || !id || path == nullptr || !path->is_array()) {
    throw FolderConfirmationFailure::contextChanged();
  }
  // installCurrent accepts only the folder that open_.id names, so the id is switched first and
  // put back if the install throws.
  const std::optional<std::string> previous = open_.id;
  open_.id = id;
  try {
    installCurrent(*raw, path->get<std::vector<json>>());
  } catch (...) {
    open_.id = previous;
    throw;
  }
  pane_.visible = true;
  // From here on outstanding reads are stale and their Closing will not clear `loading`, which is
  // why it is cleared by hand on the next line.
  ++pane_.epoch;
  pane_.loading = false;
  // What was said about the folder left does not follow to the next one.
  pane_.message.clear();
  notes_->reset();
}

void FolderPaneCoordinator::finishNavigationCommit() {
  if (!active()) return;
  settleNavigation();
  publish();
  // The notes are asked for after publishing, so the newly opened folder is shown first.
  notes_->load(false, std::nullopt, std::nullopt);
}

// Only the message changes; the folder that was open stays open.
void FolderPaneCoordinator::navigationOpenFailed(std::exception_ptr error) {
  if (!current()) return;
  pane_.message = FolderFailureText::failure(error, "フォルダへの移動");
  publish();
}

// Answers only when the actor owns both the open folder and the private space at the root of its
// path; otherwise the result is empty.
std::optional<FolderNavigationCurrent> FolderPaneCoordinator::navigationCurrentRecord() const {
  if (!active() || !open_.raw) return std::nullopt;
  const json& raw = *open_.raw;
  const std::optional<std::string> id = text(raw, "id");
  if (!id || text(raw, "owner_id") != setup_.actor || open_.navigationPath.empty()) {
    return std::nullopt;
  }
  const json& root = open_.navigationPath.front();
  if (text(root, "kind") != "SPACE" || text(root, "space_kind") != "PRIVATE" ||
      text(root, "owner_id") != setup_.actor) {
    return std::nullopt;
  }
  FolderNavigationCurrent record;
  record.id = *id;
  record.parent = text(raw, "parent_id");
  record.label = text(raw, "name").value_or("");
  // A folder with a null parent is its own top-level folder. For [S, P, C] the top-level folder is
  // P, at index 1, since index 0 is the space.
  const json* parent = member(raw, "parent_id");
  if (parent != nullptr && parent->is_null()) {
    record.rootLabel = text(raw, "name");
  } else if (open_.navigationPath.size() >= 2) {
    record.rootLabel = text(open_.navigationPath[1], "name");
  }
  // A navigation commit changes both numbers, while installing a fresh record of the same folder
  // changes only the path revision.
  record.folderEpoch = pane_.epoch;
  record.pathRevision = open_.navigationPathRevision;
  return record;
}

std::optional<std::string> FolderPaneCoordinator::navigationCurrent() const {
  if (std::optional<FolderNavigationCurrent> record = navigationCurrentRecord()) return record->id;
  return std::nullopt;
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
