// The inline chat's slot in the shell page: its size and where the pane sits.
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/ChatPresenterEnvironment.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The idle and conversation floors win over a short window: neither kind of pane goes below its
// own floor, and kCeiling caps both in a tall one.
constexpr double kIdleFloor = 112;
constexpr double kConversationFloor = 88;
constexpr double kCeiling = 600;
// The shell page keeps this much of its height for its own bars.
constexpr double kShellChrome = 96;

bool inlineScope(const std::optional<ChatScope>& scope) {
  return scope &&
         (scope->kind() == ChatScope::Kind::folder || scope->kind() == ChatScope::Kind::mine);
}

}  // namespace

// --- binding the folder chat ---

bool ChatPresenter::folderPresentationMatches(const FolderChatContext& context) const {
  // A missing client or slot never matches. folderEpoch is compared too, so a new epoch makes the
  // slot stale even for the same folder, and bindFolderChat then builds another.
  const ChatPresenterEnvironment& env = environment_;
  const auto client = env.client();
  const auto& slot = folderChatPresentation_;
  return client && slot && slot->client == *client &&
         slot->lifetime == env.sessionLifetime().value_or("") && slot->actor == env.userID() &&
         slot->workspace == env.workspace() && slot->folder == context.id &&
         slot->epoch == context.folderEpoch;
}

// Three answers: one source known to exist is enough for true, false needs both known to be
// absent, and the rest stays unknown. With hasNotes false and the documents not yet known, the
// result is nullopt.
std::optional<bool> ChatPresenter::folderChatSourcesReady(std::optional<bool> hasNotes) const {
  const auto documents = environment_.folderSourcesAvailable();
  if (hasNotes == true || documents == true) return true;
  if (hasNotes == false && documents == false) return false;
  return std::nullopt;
}

// Called again and again with the folder now open, so it must be cheap when nothing changed. It
// closes the folder chat when the folder is gone, refreshes readiness and cover when the slot
// still matches, and otherwise closes what is shown and builds a new slot and pane.
void ChatPresenter::bindFolderChat(const std::optional<FolderChatContext>& context) {
  ChatPresenterEnvironment& env = environment_;
  const bool folderShown = chatScope_ && chatScope_->kind() == ChatScope::Kind::folder;
  if (!context || env.shellScreen() != ShellScreen::folders || !env.client() ||
      env.settingsOpen() || !env.shellOperational()) {
    // Only a folder chat is closed here; a chat of another scope is not this binding's to end.
    if (folderShown) closeChat(false);
    return;
  }
  if (folderShown && folderPresentationMatches(*context) &&
      chatScope_ == ChatScope::folder(context->id)) {
    if (chatCoordinator_)
      chatCoordinator_->setFolderReadiness(folderChatSourcesReady(context->hasNotes));
    // A dialog opened over the folder hides the pane laid over the page, and
    // its close puts it back.
    const bool obscured = folderChatIsObscured();
    // Only a change of the covered state asks for the anchor, so repeated calls on an unchanged
    // folder send no request to the shell page.
    if (obscured != folderChatWasObscured_) {
      folderChatWasObscured_ = obscured;
      refreshFolderChatAnchor();
    }
    return;
  }
  // A refreshing session keeps whatever is shown; so does a folder entry
  // still being settled.
  if (!env.sessionActive() || env.folderEntryPending()) return;
  closeChat(false);

  const std::uint64_t client = *env.client();
  const std::string lifetime = env.sessionLifetime().value_or("");
  // The key belongs to client, session lifetime, user, workspace and folder, but not to
  // folderEpoch. A folder bound again after an epoch change therefore finds its old key, while its
  // slot token is new.
  std::optional<std::string> key;
  for (const FolderChatCacheEntry& entry : folderChatCache_)
    if (entry.client == client && entry.lifetime == lifetime && entry.actor == env.userID() &&
        entry.workspace == env.workspace() && entry.folder == context->id) {
      key = entry.key;
      break;
    }
  if (!key) {
    key = crypto::UUID::random().lowercaseString();
    folderChatCache_.push_back(
        {client, lifetime, env.userID(), env.workspace(), context->id, *key});
  }

  folderChatDesiredHeight_ = 260;
  folderChatMinimumHeight_ = 0;
  folderChatWasObscured_ = folderChatIsObscured();
  FolderChatPresentation slot;
  // A fresh token for each binding: folderChatLayout compares it, so a layout report meant for an
  // earlier slot of the same folder is ignored.
  slot.token = crypto::UUID::random().lowercaseString();
  slot.client = client;
  slot.lifetime = lifetime;
  slot.actor = env.userID();
  slot.workspace = env.workspace();
  slot.folder = context->id;
  slot.epoch = context->folderEpoch;
  slot.cacheKey = *key;
  slot.revision = 1;
  // The starting height equals kIdleFloor and the mode is idle, so a first starter state with no
  // larger minimum computes 112 again and publishes nothing.
  slot.height = 112;
  slot.mode = FolderChatPresentation::Mode::idle;
  folderChatPresentation_ = std::move(slot);
  showChat(ChatScope::folder(context->id), env.workspace(), false);
  // No pane to show it in: no slot is left for the page to keep free.
  if (chatScope_ != ChatScope::folder(context->id)) folderChatPresentation_.reset();
  changed();
  env.publishShell();
}

// Dropping the folder keys together with the resumes means the next binding of a folder draws a
// new key instead of one whose resume is gone.
void ChatPresenter::forgetResumes() {
  chatResumes_.clear();
  folderChatCache_.clear();
  homeChatFailedBinding_.reset();
  changed();
}

// Two kinds of nothing: nullopt means the folders screen or a usable session is missing, so there
// is no projection to send; a JSON null means the folders screen is up but has no slot for the
// current folder.
std::optional<json> ChatPresenter::folderChatSlot() const {
  const ChatPresenterEnvironment& env = environment_;
  if (env.settingsOpen() || env.shellScreen() != ShellScreen::folders || !env.client() ||
      !env.sessionUsable())
    return std::nullopt;
  const auto context = env.folderChatContext();
  return context && folderChatPresentation_ && folderPresentationMatches(*context)
             ? folderChatPresentation_->wire()
             : json(nullptr);
}

std::optional<json> ChatPresenter::folderChatFolderProjection() const {
  std::optional<json> slot = folderChatSlot();
  if (!slot) return std::nullopt;
  auto state = environment_.foldersSnapshot();
  if (!state || !state->is_object()) return std::nullopt;
  (*state)["chatSlot"] = std::move(*slot);
  return state;
}

// --- the slot ---

void ChatPresenter::updateFolderChatSlot(const json& state) {
  if (!folderChatPresentation_ || !inlineScope(chatScope_)) return;
  FolderChatPresentation& slot = *folderChatPresentation_;
  const auto view = environment_.shellViewHeight();
  // An unknown view height gives a negative room, which is below either floor, so the ceiling
  // below becomes the floor itself.
  const double available = view ? *view - kShellChrome : -kShellChrome;
  const bool idle = FolderChatPresentation::isStarter(state);
  const FolderChatPresentation::Mode mode =
      idle ? FolderChatPresentation::Mode::idle : FolderChatPresentation::Mode::conversation;
  const double floor = idle ? kIdleFloor : kConversationFloor;
  // The conversation branch compares with >= so that a NaN height, for which the comparison is
  // false, also ends at the floor.
  const double requested =
      idle ? std::max(folderChatMinimumHeight_, kIdleFloor)
           : (folderChatDesiredHeight_ >= kConversationFloor ? folderChatDesiredHeight_
                                                             : kConversationFloor);
  // For a conversation that wants 500: a view of 540 leaves 444, so the height is 444; a view of
  // 180 leaves 84, below 88, so the height is 88; a view of 900 leaves 804, capped to 600, so it
  // gets its 500.
  const double ceiling = available >= floor ? std::min(available, kCeiling) : floor;
  const double height = std::min(requested, ceiling);
  // A page that reports the same size again causes no shell traffic.
  if (mode == slot.mode && std::fabs(slot.height - height) <= 0.5) return;
  const bool modeChanged = mode != slot.mode;
  slot.mode = mode;
  slot.height = height;
  // The revision is part of the anchor identity, so a raised one outdates layout reports for the
  // old size.
  ++slot.revision;
  // Forgetting the ticket makes a pending anchor answer, measured for the old size, count for
  // nothing, and lets the next refresh ask at once.
  folderChatAnchorTicket_.reset();
  if (modeChanged && chatPanel_) chatPanel_->setInlineFrame(std::nullopt);
  changed();
  environment_.publishShell();
}

std::optional<json> ChatPresenter::inlineNotesAnchorIdentity() const {
  if (!folderChatPresentation_ || !inlineScope(chatScope_) ||
      !isChatScopeCurrent(*chatScope_, environment_.workspace()))
    return std::nullopt;
  const FolderChatPresentation& slot = *folderChatPresentation_;
  const std::int64_t contextEpoch = environment_.shellContextEpoch();
  // The own-notes list has no folders snapshot, so the shell's context epoch stands in for the
  // folder epoch and the slot's revision for the projection revision.
  if (chatScope_->kind() == ChatScope::Kind::mine)
    return json{{"contextEpoch", contextEpoch},
                {"folderEpoch", contextEpoch},
                {"projectionRevision", slot.revision},
                {"slotToken", slot.token},
                {"slotRevision", slot.revision}};
  const auto folders = environment_.foldersSnapshot();
  if (!folders) return std::nullopt;
  // A folders snapshot without a revision of at least 1 yields no identity, and
  // refreshFolderChatAnchor then clears the pane's frame.
  const auto revision = integer(member(*folders, "revision"), 1, kMaxSafeInteger);
  if (!revision) return std::nullopt;
  return slot.identity(contextEpoch, *revision);
}

// For a folder chat the environment decides. The own-notes chat is judged here: a changed view, a
// pending entry, another panel or a selected chat covers it.
bool ChatPresenter::folderChatIsObscured() const {
  const ChatPresenterEnvironment& env = environment_;
  if (!chatScope_ || chatScope_->kind() != ChatScope::Kind::mine) return env.folderChatIsObscured();
  return !isChatScopeCurrent(ChatScope::mine(), env.workspace()) || env.settingsOpen() ||
         env.recipeEntryPending() || env.folderEntryPending() || selectedChatPresentation_ ||
         env.notePanelOpen() || env.notePanelOpening() || env.recordingBlocksChat() ||
         env.surfaceUp();
}

// Asks the shell page where the slot sits. One request is out at a time; calls made meanwhile fold
// into a single repeat, which folderChatAnchorAnswered starts.
void ChatPresenter::refreshFolderChatAnchor() {
  if (folderChatAnchorTicket_) {
    folderChatAnchorAgain_ = true;
    return;
  }
  const auto identity = inlineNotesAnchorIdentity();
  if (environment_.hasShellHost() && chatPanel_ && identity && !folderChatIsObscured()) {
    const std::string ticket = crypto::UUID::random().lowercaseString();
    folderChatAnchorTicket_ = ticket;
    WeakPtr<ChatPresenter> weak = weak_.weakPtr();
    std::weak_ptr<ChatHost> pane = chatPanel_;
    // Shell, window, pane and identity are captured as they are now, so the answer can be checked
    // against what is shown when it arrives.
    const auto shell = environment_.shellHostSerial();
    const auto window = environment_.mainWindowSerial();
    const json sent = *identity;
    environment_.requestFolderChatAnchor(
        sent, [weak, ticket, shell, window, pane, sent](std::optional<UIRect> frame) {
          if (ChatPresenter* self = weak.get())
            self->folderChatAnchorAnswered(ticket, shell, window, pane, sent, frame);
        });
    return;
  }
  if (inlineScope(chatScope_) && chatPanel_) chatPanel_->setInlineFrame(std::nullopt);
}

void ChatPresenter::folderChatAnchorAnswered(const std::string& ticket,
                                             std::optional<std::uint64_t> shell,
                                             std::optional<std::uint64_t> window,
                                             const std::weak_ptr<ChatHost>& weakPane,
                                             const json& identity, std::optional<UIRect> frame) {
  // A reply to a request made before a slot change or a close is dropped
  // whole, its repeat included.
  if (folderChatAnchorTicket_ != ticket) return;
  // Cleared before the repeat below; with the ticket still set, refreshFolderChatAnchor would only
  // mark another repeat and return.
  folderChatAnchorTicket_.reset();
  auto pane = weakPane.lock();
  // The frame counts only if pane, shell, window and identity are those of the request and nothing
  // covers the slot. Otherwise the pane that asked, if it still exists, loses its frame.
  const bool current = pane && shell && chatPanel_ == pane &&
                       environment_.shellHostSerial() == shell &&
                       environment_.mainWindowSerial() == window &&
                       inlineNotesAnchorIdentity() == identity && !folderChatIsObscured();
  if (current)
    pane->setInlineFrame(frame);
  else if (pane)
    pane->setInlineFrame(std::nullopt);
  if (folderChatAnchorAgain_) {
    folderChatAnchorAgain_ = false;
    refreshFolderChatAnchor();
  }
}

// The report carries no frame that is used here; it only triggers a fresh anchor request, and only
// when its token and its three counters name the slot as it stands now.
void ChatPresenter::folderChatLayout(const FolderChatLayoutPayload& layout) {
  const auto identity = inlineNotesAnchorIdentity();
  if (!identity) return;
  const auto counter = [&](const char* key) {
    return integer(member(*identity, key), 0, kMaxSafeInteger);
  };
  const std::string* own = stringAt(*identity, "slotToken");
  if (own != nullptr && *own == layout.slotToken &&
      counter("folderEpoch") == layout.position.folderEpoch &&
      counter("projectionRevision") == layout.position.projectionRevision &&
      counter("slotRevision") == layout.slotRevision)
    refreshFolderChatAnchor();
}

}  // namespace norvale
