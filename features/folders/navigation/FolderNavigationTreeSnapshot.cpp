// What the navigation publishes, and how it follows the folders pane and
// the application's own folder writes.

#include <nlohmann/json.hpp>
#include <utility>

#include "base/crypto/UUID.h"
#include "features/folders/navigation/FolderNavigationTreeCoordinator.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// An absent value is written as null, so the key is present in the slot either way.
json nullable(const std::optional<std::string>& value) {
  return value ? json(*value) : json(nullptr);
}

}  // namespace

// The switch has no default, so a compiler can warn when a phase is added. A value outside the
// enumerators reads as FAILED.
const char* FolderNavigationTreeCoordinator::phaseText(ListPhase phase) {
  switch (phase) {
    case ListPhase::idle:
      return "IDLE";
    case ListPhase::loading:
      return "LOADING";
    case ListPhase::ready:
      return "READY";
    case ListPhase::failed:
      return "FAILED";
  }
  return "FAILED";
}

// A total stays useful while its list is not ready: with 30 known and the next page loading, the
// entry is STALE with 30. Before any total it is UNKNOWN with null, and a ready list that has none
// reads as KNOWN with 0.
json FolderNavigationTreeCoordinator::countEntry(const Consumer& consumer) const {
  if (consumer.phase == ListPhase::ready)
    return {{"state", "KNOWN"}, {"value", consumer.count ? json(*consumer.count) : json(0)}};
  if (!consumer.count) return {{"state", "UNKNOWN"}, {"value", nullptr}};
  return {{"state", "STALE"}, {"value", *consumer.count}};
}

json FolderNavigationTreeCoordinator::projection(const Consumer& consumer) const {
  const bool ready = consumer.phase == ListPhase::ready;
  const bool roots = consumer.scope == Scope::roots;
  json items = json::array();
  // Rows are written only for a ready list, so a loading or failed one offers no row tokens to act
  // on, whatever the consumer still holds.
  if (ready) {
    for (const auto& [token, node] : consumer.rows) {
      // While an entry runs no row is marked current, since the user is on the way elsewhere. Only
      // roots can expand, which keeps the tree at two levels.
      items.push_back({{"rowToken", token},
                       {"label", node.name},
                       {"icon", nullable(node.icon)},
                       {"level", roots ? "ROOT" : "CHILD"},
                       {"isCurrent", !entry_ && detail_ && detail_->id == node.id},
                       {"canExpand", roots}});
    }
  }
  return {{"scopeToken", nullable(consumer.scopeToken)},
          {"scope", FolderNavigationHTTP::rawValue(consumer.scope)},
          {"scopeLabel", nullable(consumer.label)},
          {"revision", consumer.revision},
          {"phase", phaseText(consumer.phase)},
          {"items", std::move(items)},
          {"count", countEntry(consumer)},
          {"previousPageToken",
           ready && consumer.previous ? json(consumer.previous->first) : json(nullptr)},
          {"nextPageToken", ready && consumer.next ? json(consumer.next->first) : json(nullptr)},
          {"message", consumer.message}};
}

// Gives nothing when the tree is not usable. The context epoch is the caller's and is passed
// through unchanged, while the other numbers are the coordinator's own.
std::optional<json> FolderNavigationTreeCoordinator::snapshot(std::int64_t contextEpoch) const {
  if (!usable()) return std::nullopt;
  json branches = json::array();
  for (const auto& [token, node] : roots_->rows) {
    const auto found = branches_.find(node.id);
    // A branch is shown only under a root row on the present page that still carries the same
    // token. Walking the rows also puts the branches in the order of their roots.
    if (found == branches_.end() || found->second.rootToken != token) continue;
    branches.push_back({{"rootToken", found->second.rootToken},
                        {"expanded", found->second.expanded},
                        {"page", projection(*found->second.page)}});
  }
  // Interaction needs a closure that is set and says yes, and no running entry. A closed popup has
  // a null page but keeps its revision.
  return json{
      {"version", 1},
      {"epoch", epoch_},
      {"revision", revision_},
      {"contextEpoch", contextEpoch},
      {"active", true},
      {"canInteract", setup_.canInteract && setup_.canInteract() && !entry_},
      {"roots", projection(*roots_)},
      {"branches", std::move(branches)},
      {"rootsPopupOpenToken", nullable(rootsOpen_)},
      {"childrenPopupOpenToken", nullable(childrenOpen_)},
      {"currentChildrenCount", header_ ? countEntry(*header_) : json(nullptr)},
      {"backToken", nullable(backToken_)},
      {"popup",
       {{"revision", popupRevision_},
        {"status", popup_ ? "OPEN" : "CLOSED"},
        {"openToken", nullable(popupToken_)},
        {"page", popup_ ? projection(*popup_) : json(nullptr)}}},
      {"focusRequest",
       {{"revision", focusRevision_},
        {"kind", wireText(focusKind_)},
        {"targetToken", nullable(focusTarget_)}}},
  };
}

// An absent scoped leaves the earlier flag standing, while an absent current clears it whatever
// was passed.
void FolderNavigationTreeCoordinator::attachCurrent(
    const std::optional<FolderNavigationCurrent>& current, std::optional<bool> scoped) {
  if (!usable()) return;
  const bool wasScoped = scopedDetail_;
  if (scoped) scopedDetail_ = *scoped;
  if (!current) scopedDetail_ = false;
  // For the same folder only the back token can change, so the header and an open popup are left
  // alone. If the flag is the same too, nothing is published.
  if (current == detail_) {
    if (scopedDetail_ == wasScoped) return;
    backToken_ = scopedDetail_ && detail_ ? std::optional(token()) : std::nullopt;
    publish();
    return;
  }
  if (header_) retireConsumer(*header_);
  header_.reset();
  detail_ = current;
  // Only a folder without a parent gets a children opener. Fresh tokens make those handed out for
  // the previous folder useless.
  childrenOpen_ = current && !current->parent ? std::optional(token()) : std::nullopt;
  backToken_ = scopedDetail_ && current ? std::optional(token()) : std::nullopt;
  closePopup(false, false);
  if (current && !current->parent) {
    // The header and an expanded branch of the same folder share one read,
    // and the branch's page fills the header.
    header_ = makeConsumer(Scope::children, current->id);
    const Request request = firstRequest(Scope::children, current->id);
    start(header_, request);
    // Only an idle branch is started here: one that is loading or ready has its read already.
    if (const auto found = branches_.find(current->id);
        found != branches_.end() && found->second.expanded &&
        found->second.page->phase == ListPhase::idle)
      start(found->second.page, request);
  }
  publish();
}

// The roots are read again after any kind of write, seeking the new folder only for CREATE. A move
// from A to B refreshes both branches, and the set makes a write within one parent a single read.
void FolderNavigationTreeCoordinator::knownWrite(const std::string& kind,
                                                 const std::optional<std::string>& oldParent,
                                                 const std::optional<std::string>& newParent,
                                                 const std::string& id) {
  if (!usable()) return;
  start(roots_, firstRequest(Scope::roots, std::nullopt,
                             kind == "CREATE" ? std::optional(id) : std::nullopt));
  std::set<std::string> parents;
  if (oldParent) parents.insert(*oldParent);
  if (newParent) parents.insert(*newParent);
  for (const std::string& parent : parents) {
    const auto found = branches_.find(parent);
    // A collapsed branch shows nothing, so it is not read.
    if (found == branches_.end() || !found->second.expanded) continue;
    const bool seek = kind == "CREATE_CHILD" && newParent == parent;
    start(found->second.page,
          firstRequest(Scope::children, parent, seek ? std::optional(id) : std::nullopt));
  }
  // The header is read again when its folder gained or lost a child, or was itself written.
  if (header_ && header_->parent && (parents.contains(*header_->parent) || *header_->parent == id))
    start(header_, firstRequest(Scope::children, header_->parent));
  closePopup(false, false);
  publish();
}

// Matches exact ids only, so the caller must pass the descendants along with the deleted folder.
void FolderNavigationTreeCoordinator::deletedSubtree(const std::set<std::string>& ids) {
  if (!usable() || ids.empty()) return;
  for (const std::string& id : ids) {
    if (const auto found = branches_.find(id); found != branches_.end()) {
      // Retired before the erase, which drops the map's hold on the page and invalidates the
      // iterator.
      retireConsumer(*found->second.page);
      branches_.erase(found);
    }
    // Done even without a branch, because an expanded root on another page is remembered here and
    // would open again when its page returns.
    expanded_.erase(id);
  }
  // The root list is read again at once: left idle, no command could
  // bring it back.
  start(roots_, firstRequest(Scope::roots, std::nullopt));
  closePopup(false, false);
  if (header_ && header_->parent && ids.contains(*header_->parent)) {
    retireConsumer(*header_);
    header_.reset();
    childrenOpen_.reset();
  }
  if (detail_ && ids.contains(detail_->id)) {
    detail_.reset();
    backToken_.reset();
    scopedDetail_ = false;
  }
  // Only folder routes are compared, as other kinds use the id for something else, such as MINE
  // for home.
  std::erase_if(history_, [&](const Route& route) {
    return (route.kind == Route::Kind::folder || route.kind == Route::Kind::globalFolder) &&
           ids.contains(route.id);
  });
  // Published last, because the host may read the snapshot from within the call and must not find
  // the deleted folders half removed.
  publish();
}

}  // namespace norvale
