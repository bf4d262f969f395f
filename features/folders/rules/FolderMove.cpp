/*
 * Runs the dialog that moves the open folder: it lists destinations, takes a selection, asks for a
 * preview and sends the confirmed move. Query and page commands go through load, which empties the
 * list and spawns read to fill it. Previews and moves are sent through the host, and acceptPreview
 * or refused takes in the outcome of a preview. Three counters keep late events out:
 * queryRevision_ for typed queries, generation_ for reads in flight and previewRevision_ for
 * selections. snapshot turns the state into the JSON that the pane receives.
 */
#include "features/folders/rules/FolderMove.h"

#include <utility>

#include "base/async/CancellationError.h"
#include "base/json/BridgeValues.h"
#include "features/folders/rules/FolderConfirmationFailure.h"
#include "features/folders/rules/FolderFailureText.h"
#include "features/folders/rules/FolderMoveHost.h"
#include "features/folders/rules/FolderPaneHelpers.h"

namespace norvale {

using folderpane::isTrueAt;
using folderpane::text;

namespace {

// The limit handed to pushHistory for the cursors kept for going back.
constexpr std::size_t kMoveHistoryLimit = 100;

}  // namespace

FolderMove::FolderMove(Environment environment, FolderMoveHost& host, TaskScope& scope)
    : workspace_(std::move(environment.workspace)),
      call_(std::move(environment.call)),
      now_(std::move(environment.now)),
      host_(host),
      scope_(scope) {}

void FolderMove::handle(const FolderMoveQueryPayload& command) {
  // Repeated and late queries are dropped: at revision 5, a command with 5 or 4 changes nothing.
  if (command.queryRevision <= queryRevision_) return;
  query_ = command.query;
  queryRevision_ = command.queryRevision;
  composing_ = command.composing;
  // While the user is composing, no load follows, so this step is what makes a read in flight drop
  // its result.
  ++generation_;
  cursor_.reset();
  next_.reset();
  history_.clear();
  items_.clear();
  targets_.clear();
  loading_ = false;
  invalidatePreview();
  message_.clear();
  // Text still being composed clears the list but is not searched. The search starts with a later
  // command that has composing false.
  if (composing_) {
    host_.publish();
  } else {
    load(std::nullopt, std::nullopt);
  }
}

bool FolderMove::quiet() const {
  return !host_.loading() && !loading_ && !composing_;
}

void FolderMove::handle(const FolderMovePagePayload& command) {
  if (!quiet() || command.queryRevision != queryRevision_) return;
  if (command.direction == "NEXT" && next_) {
    load(next_, "NEXT");
  } else if (command.direction == "PREVIOUS" && !history_.empty()) {
    // The cursor is not popped here. read removes it after the page has arrived, so a failed load
    // keeps the way back.
    load(history_.back(), "PREVIOUS");
  }
}

// Finds the destination for a token if the command matches the list and revision now shown. An
// is_current that is missing or not a boolean counts as not offered. The pointer leads into
// targets_, so it must not be used after that is cleared.
const nlohmann::json* FolderMove::offered(std::int64_t previewRevision,
                                          const std::string& token) const {
  if (!quiet() || previewRevision != previewRevision_) return nullptr;
  const auto target = targets_.find(token);
  if (target == targets_.end()) return nullptr;
  const json* isCurrent = member(target->second, "is_current");
  if (isCurrent == nullptr || !isCurrent->is_boolean() || isCurrent->get<bool>()) return nullptr;
  return &target->second;
}

void FolderMove::handle(const FolderMoveSelectPayload& command) {
  if (offered(command.previewRevision, command.destinationToken) == nullptr) return;
  // This clears the selection too, so it has to come before the assignment. It also raises the
  // revision: a select sent with 4 leaves 5, and the preview and confirm that follow must carry 5.
  invalidatePreview();
  selected_ = command.destinationToken;
  host_.publish();
}

void FolderMove::handle(const FolderMovePreviewPayload& command) {
  const json* target = offered(command.previewRevision, command.destinationToken);
  if (target == nullptr || selected_ != command.destinationToken || !canPreview()) return;
  // A copy, so the destination stays valid even if targets_ is cleared while the preview is being
  // sent.
  const json destination = *target;
  beginPreview(command.destinationToken, destination);
}

void FolderMove::handle(const FolderMoveConfirmPayload& command) {
  if (offered(command.previewRevision, command.destinationToken) == nullptr ||
      selected_ != command.destinationToken || !canConfirm() || !previewBody_ || !previewProof_) {
    return;
  }
  // Sends the very body that was previewed, with the token added, so the move cannot differ from
  // what the preview covered.
  json body = *previewBody_;
  body["preview_token"] = previewProof_->token;
  host_.send("/v1/containers/changes", std::move(body), FolderPaneChangeKind::move, true);
}

void FolderMove::reset() {
  ++generation_;
  query_.clear();
  message_.clear();
  // Raised, not set to zero, so late commands from before the reset are dropped. If it was 7 it
  // becomes 8, and the next query needs at least 9.
  ++queryRevision_;
  composing_ = false;
  loading_ = false;
  items_.clear();
  targets_.clear();
  cursor_.reset();
  next_.reset();
  history_.clear();
  invalidatePreview();
}

void FolderMove::stop(bool hidden) {
  // A read in flight sees the new generation and drops its result.
  ++generation_;
  if (hidden) loading_ = false;
}

// Forgets the selection together with the preview, since a proof is valid just for the destination
// it was made for. The new revision makes offered refuse commands that were based on the old
// state.
void FolderMove::invalidatePreview() {
  ++previewRevision_;
  previewPhase_ = FolderPreviewPhase::none;
  previewProof_.reset();
  previewBody_.reset();
  previewDestination_.reset();
  selected_.reset();
}

bool FolderMove::canPreview() const {
  if (!host_.active() || !host_.moveDialogOpen() || !host_.changeIdle() || host_.loading() ||
      loading_ || composing_ || !selected_) {
    return false;
  }
  const json* row = host_.openRow();
  const json* hierarchy = row ? member(*row, "hierarchy") : nullptr;
  return hierarchy != nullptr && isTrueAt(*hierarchy, "canMove");
}

bool FolderMove::canConfirm() const {
  // The proof must belong to the destination still selected and must not have run out. At exactly
  // expiresAt it no longer counts, which agrees with shownPhase.
  return canPreview() && previewPhase_ == FolderPreviewPhase::ready &&
         previewDestination_ == selected_ && previewProof_ && previewProof_->expiresAt > now();
}

FolderPreviewPhase FolderMove::shownPhase() const {
  // Expiry is worked out when asked for, without a timer; previewPhase_ itself stays ready.
  if (previewPhase_ == FolderPreviewPhase::ready && previewProof_ &&
      previewProof_->expiresAt <= now()) {
    return FolderPreviewPhase::expired;
  }
  return previewPhase_;
}

void FolderMove::load(std::optional<std::string> cursor, std::optional<std::string> direction) {
  const std::optional<std::string> folder = host_.openFolder();
  const json* record = host_.openRecord();
  if (!host_.active() || !host_.moveDialogOpen() || !folder || record == nullptr) return;
  const std::optional<std::int64_t> version = folderpane::versionOf(*record);
  if (!version) return;
  std::optional<std::string> ownSpace = host_.ownSpace();
  // From here on an earlier read no longer matches. The new number goes to read, which compares it
  // when the reply comes.
  const std::int64_t generation = ++generation_;
  loading_ = true;
  message_.clear();
  items_.clear();
  targets_.clear();
  invalidatePreview();
  host_.publish();
  // The values are handed over as they are now, and read takes them by value, so they live in the
  // coroutine while it waits.
  scope_.spawn(read(std::move(cursor), std::move(direction), host_.epoch(), host_.dialogRevision(),
                    generation, queryRevision_, *folder, *version, std::move(ownSpace)));
}

Task<void> FolderMove::read(std::optional<std::string> cursor, std::optional<std::string> direction,
                            std::int64_t owner, std::int64_t modal, std::int64_t generation,
                            std::int64_t queryRevision, std::string folder, std::int64_t version,
                            std::optional<std::string> ownSpace) {
  // True while the same dialog session and the same load are still current. This is enough to show
  // an error.
  const auto started = [&] {
    return host_.active() && host_.epoch() == owner && host_.dialogRevision() == modal &&
           generation_ == generation;
  };
  // Stricter, for using the rows: the query and the open folder with its version must also be
  // unchanged, because the destinations were asked for that folder.
  const auto applies = [&] {
    const json* record = host_.openRecord();
    return started() && host_.moveDialogOpen() && queryRevision_ == queryRevision &&
           host_.openFolder() == folder && record != nullptr &&
           folderpane::versionOf(*record) == version;
  };
  FolderPaneRequest request{"/v1/containers/" + folder + "/move-destinations",
                            "GET",
                            std::nullopt,
                            std::nullopt,
                            {{"workspace_id", workspace_}, {"query", query_}, {"limit", "50"}}};
  if (cursor) request.query.emplace_back("cursor", *cursor);
  FolderHTTP::Destinations page;
  std::exception_ptr failure;
  try {
    const json reply = co_await call_(std::move(request));
    // Checked before parsing, so an outdated reply is dropped without an error even if it is
    // malformed.
    if (!applies()) co_return;
    page = FolderHTTP::destinations(reply);
  } catch (const CancellationError&) {
    // Cancellation is not a failed load, so it leaves the task instead of becoming a message.
    throw;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (!started()) co_return;
    loading_ = false;
    message_ = FolderFailureText::failure(failure, "移動先の取得");
    host_.publish();
    co_return;
  }
  // The history changes once the page is here, and before cursor_ is replaced: going NEXT stores
  // the cursor of the page being left.
  if (direction == "NEXT") {
    folderpane::pushHistory(history_, cursor_, kMoveHistoryLimit);
  } else if (direction == "PREVIOUS" && !history_.empty()) {
    history_.pop_back();
  }
  cursor_ = cursor;
  next_ = page.next;
  for (const json& record : page.records) {
    // Each row gets a new token on each load, so a command that names a row of an earlier list
    // finds nothing in targets_.
    const std::string token = folderpane::lowerUUID();
    targets_[token] = record;
    // The user's own space is shown under a fixed label instead of the one from the service.
    const bool own = ownSpace && text(record, "id") == ownSpace;
    items_.push_back({{"destinationToken", token},
                      {"label", own ? json("自分のノート") : record["label"]},
                      {"kind", record["kind"]},
                      {"isCurrent", record["is_current"]}});
  }
  loading_ = false;
  host_.publish();
}

void FolderMove::beginPreview(const std::string& token, const json& target) {
  const json* record = host_.openRecord();
  if (record == nullptr || host_.changePending()) return;
  json body = host_.moveBody(*record);
  // Under a folder, the target becomes the parent and its space is taken over. For a space,
  // parent_id is null and space_id is the target's own id, which puts the folder at the top level.
  const bool folder = text(target, "kind") == "FOLDER";
  body["parent_id"] = folder ? target["id"] : json(nullptr);
  body["space_id"] = folder ? target["space_id"] : target["id"];
  // The state is set before the send, and the body is copied because the original is moved into
  // send.
  previewBody_ = body;
  previewDestination_ = token;
  previewPhase_ = FolderPreviewPhase::loading;
  previewProof_.reset();
  host_.send("/v1/containers/preview", std::move(body), FolderPaneChangeKind::movePreview, false);
}

void FolderMove::acceptPreview(const json& reply, const FolderPaneIntent& pending) {
  const json* record = host_.openRecord();
  const std::optional<std::int64_t> openVersion =
      record ? folderpane::versionOf(*record) : std::nullopt;
  const std::optional<std::int64_t> expected =
      integer(member(pending.body, "expected_version"), 0, kMaxSafeInteger);
  // The reply counts only if the dialog, selection, folder and version are still those the preview
  // was asked for. Otherwise contextChanged is thrown and the preview state stays untouched.
  if (!host_.moveDialogOpen() || !selected_ || previewDestination_ != selected_ ||
      !targets_.contains(*selected_) || openVersion != expected ||
      host_.openFolder() != text(pending.body, "id")) {
    throw FolderConfirmationFailure::contextChanged();
  }
  FolderHTTP::Preview preview = FolderHTTP::preview(reply);
  // expiresAt is read before the preview is moved away. A proof that arrives already out of date
  // shows as expired at once.
  previewPhase_ =
      preview.expiresAt > now() ? FolderPreviewPhase::ready : FolderPreviewPhase::expired;
  previewProof_ = std::move(preview);
  host_.finishChange();
  host_.publish();
}

bool FolderMove::refused(const std::string& code) {
  // Must come first, because it sets the phase back to none. Returns true for the two codes that
  // get a phase of their own; for others the preview is just cleared and the caller gets false.
  invalidatePreview();
  if (code != "CONTAINER_PREVIEW_EXPIRED" && code != "CONTAINER_PREVIEW_STALE") return false;
  previewPhase_ =
      code == "CONTAINER_PREVIEW_EXPIRED" ? FolderPreviewPhase::expired : FolderPreviewPhase::stale;
  return true;
}

// With on false the fields are blank, as FolderHierarchyWire::state demands of an inactive slot,
// but both revisions keep their values so that the numbering goes on.
nlohmann::json FolderMove::snapshot(bool on) const {
  const FolderPreviewPhase phase = on ? shownPhase() : FolderPreviewPhase::none;
  const bool warned = phase != FolderPreviewPhase::none && phase != FolderPreviewPhase::loading;
  return {{"query", on ? query_ : ""},
          {"queryRevision", queryRevision_},
          {"composing", on && composing_},
          {"items", on ? json(items_) : json::array()},
          {"selectedToken", on ? folderpane::optionalText(selected_) : json(nullptr)},
          {"loading", on && loading_},
          {"hasNext", on && next_.has_value()},
          {"hasPrevious", on && !history_.empty()},
          {"message", on ? message_ : ""},
          {"previewRevision", previewRevision_},
          {"previewPhase", folderPreviewPhaseText(phase)},
          {"warning", warned ? std::string(FolderHTTP::retainedLinksNotice) : ""},
          {"canPreview", on && canPreview()},
          {"canConfirm", on && canConfirm()}};
}

}  // namespace norvale
