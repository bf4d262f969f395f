/*
 * Connects images in notes to the editor page: it reports whether an image may go in, sends an
 * image placement back to the page, and turns a dropped file into an import. The methods work on
 * the shared EditorHostState and judge it anew at the moment of the call. Both exchanges with the
 * page take time, so they remember the web view's identity and the session or binding they began
 * with, and compare these again when an answer comes. A drop passes from the page's answer to the
 * image authoring port, while a placement goes as a begin, its chunks and an end.
 */
#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/check/Verify.h"
#include "base/crypto/Base64.h"
#include "base/crypto/Sha256.h"
#include "base/crypto/UUID.h"
#include "base/json/BridgeValues.h"
#include "base/json/CanonicalJSON.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorHostViews.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPage.h"
#include "platform/web/PageCall.h"
#include "platform/web/PageFunction.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

// The page answers with the selection revision as an integer from 0 to kMaxSafeInteger;
// dropNoteImage takes another value as a failure to start.
constexpr PageFunction<2> kPrepareImageDrop("norvalePrepareImageDrop", {"session", "id"});
constexpr char kOneAtATime[] = "画像は1枚ずつノートにドロップしてください。";
constexpr char kNotStarted[] =
    "画像の添付を開始できませんでした。ノートの処理が終わってから、もう一度ドロップしてください。";

// A placement travels in pieces of this many bytes, so no one call of the
// page carries more than 87,384 characters of Base64.
constexpr std::size_t kPlacementChunk = 65536;
// The page answers each piece at once; the last one after a digest.
constexpr Nanoseconds kPlacementAnswerLimit = std::chrono::seconds(5);

// The attachment is null here, so this serves just the results without an image, canceled or
// rejected. The id must be the one the page was given when the drop was prepared.
json importResult(const std::string& id, std::int64_t revision, const char* status,
                  const char* code) {
  return {{"command_message_id", id},       {"name", "REQUEST_IMAGE_IMPORT"},
          {"selection_revision", revision}, {"status", status},
          {"attachment", nullptr},          {"error_code", code}};
}

}  // namespace

// The port in place is retired before it is replaced, so one must already be there: the old
// pointer is used without a null check.
void EditorHost::installImageAuthoring(std::unique_ptr<NoteImageAuthoringPort> authoring) {
  VERIFY(authoring != nullptr);
  state_->imageAuthoring->retire();
  state_->imageAuthoring = std::move(authoring);
}

// Returns nothing when no applied note is bound or its revision or kind cannot be read. A note
// that is shown but busy still gives a document, with editable false, so a caller must look at
// that flag before changing anything.
std::optional<EditorImageDocument> EditorHost::imageDocument() const {
  const EditorHostState& s = *state_;
  if (!s.binding || s.stopped || !s.ready || !s.applied || !s.note || !s.note->is_object())
    return std::nullopt;
  const std::optional<std::int64_t> revision =
      integer(member(*s.note, "revision"), 0, kMaxSafeInteger);
  const std::string* kind = stringAt(*s.note, "kind");
  if (!revision || kind == nullptr) return std::nullopt;
  // Native code may put an image in only while nothing else holds or
  // changes the document and the user can see it.
  const bool quiet = !s.remoteFailureTerminal && !s.recoveryHold && !s.releaseRecoveryCommit &&
                     !s.composition && !s.transfer && !s.outstandingSnapshot &&
                     !s.pendingComparison && !s.summary.operation && !s.settingsObscured &&
                     !s.modalInputInhibited;
  const bool editable = !s.readOnly && quiet && !s.saveBusy && !s.recoveryPending &&
                        !s.rewriteIdentity && !environment_.views->rootHiddenOrInHiddenAncestor();
  return EditorImageDocument{s.binding->sessionID(),
                             s.binding->handle(),
                             s.binding->nonce(),
                             *revision,
                             s.draftState.latestRevision(),
                             *kind,
                             editable,
                             s.readOnly};
}

// The pointer leads into the host's own state. Use it at once, and do not keep it across anything
// that may replace or reset the note.
const nlohmann::json* EditorHost::imageNote() const {
  const EditorHostState& s = *state_;
  if (!s.binding || s.stopped || !s.ready || !s.applied || !s.note || !s.note->is_object())
    return nullptr;
  return &*s.note;
}

bool EditorHost::imagesShown() const {
  const EditorHostState& s = *state_;
  return s.presentationRequestedVisible && !s.settingsObscured && !s.modalInputInhibited &&
         !environment_.views->rootHiddenOrInHiddenAncestor();
}

// Answers taken only when the page said true to the end and the document had not moved. A failed
// call gives pageFailed; refused covers the rest, a host destroyed on the way included.
Task<EditorHost::ImagePlacementRestore> EditorHost::restoreImagePlacement(std::string kind,
                                                                          json body,
                                                                          std::string editID) {
  using Outcome = ImagePlacementRestore;
  const EditorHostState& s = *state_;
  const std::string* shownKind =
      s.note && s.note->is_object() ? stringAt(*s.note, "kind") : nullptr;
  // Only into the same document, clean, with nothing else on its way.
  if (shownKind == nullptr || *shownKind != kind || s.stopped || !s.applied || s.readOnly ||
      s.draftState.cleanRevision() < s.draftState.latestRevision() || s.saveBusy ||
      s.recoveryPending || s.composition || s.transfer || s.outstandingSnapshot ||
      s.rewriteIdentity || s.summary.operation || !s.binding || !s.web)
    co_return Outcome::refused;
  const std::weak_ptr<WebView> view = s.web;
  const std::uint64_t asked = s.webIdentity;
  // Copied, since the state's binding can change while the coroutine waits, and holds() needs the
  // one it began with.
  const Binding binding = *s.binding;
  const std::int64_t latest = s.draftState.latestRevision();
  const std::string transfer = crypto::UUID::random().lowercaseString();
  const std::string payload = canonicalJSONData(body);
  // Rounds up, so the last chunk may be short: 65,536 bytes make 1 chunk, 65,537 make 2 and
  // therefore 4 calls with the begin and the end.
  const std::size_t chunks = (payload.size() + kPlacementChunk - 1) / kPlacementChunk;
  const WeakPtr<EditorHost> alive = weakFactory_.weakPtr();
  // The document is still the one taken, and nothing started on it.
  const auto holds = [&] {
    // This test must come first: the lambda reaches state_ through the host, which may be gone
    // after a wait.
    if (!alive) return false;
    const EditorHostState& now = *state_;
    return now.web && now.webIdentity == asked && now.binding && *now.binding == binding &&
           now.draftState.latestRevision() == latest && !now.stopped && !now.saveBusy &&
           !now.recoveryPending && !now.composition && !now.rewriteIdentity &&
           !now.summary.operation;
  };
  // Step 0 begins, steps 1 to chunks carry data, and step chunks + 1 ends. With 2 chunks, step 2
  // sends index 1, the bytes from 65,536 on.
  for (std::size_t step = 0; step <= chunks + 1; ++step) {
    json request = {{"session_id", binding.sessionID()},
                    {"document_handle", binding.handle()},
                    {"nonce", binding.nonce()},
                    {"transfer_id", transfer}};
    const bool last = step == chunks + 1;
    if (step == 0) {
      request["stage"] = "BEGIN";
      request["edit_id"] = editID;
      request["bytes"] = payload.size();
      request["chunks"] = chunks;
      request["sha256"] = crypto::sha256Hex(payload);
    } else if (!last) {
      const std::size_t index = step - 1;
      request["stage"] = "CHUNK";
      request["index"] = index;
      request["base64"] = crypto::base64(
          std::string_view(payload).substr(index * kPlacementChunk, kPlacementChunk));
    } else {
      request["stage"] = "END";
    }
    // Checked before the call and again after each answer but the last, because the document can
    // change during either stretch.
    if (!holds()) co_return Outcome::refused;
    const PageCallResult answer = co_await callPage(
        view, EditorPage::imagePlacementRestore(std::move(request)), kPlacementAnswerLimit);
    if (!alive) co_return Outcome::refused;
    if (!answer.succeeded) co_return Outcome::pageFailed;
    if (!last) {
      if (!holds() || !answer.isTrue()) co_return Outcome::refused;
      continue;
    }
    // The page applies the placement only after it answered, so the
    // document must not have moved before its answer came.
    const EditorHostState& now = *state_;
    // Narrower than holds(): once the end is answered, only a changed binding, a newer draft
    // revision or a stopped host refuses the placement. A save that began meanwhile does not.
    if (!now.binding || *now.binding != binding || now.draftState.latestRevision() != latest ||
        now.stopped)
      co_return Outcome::refused;
    co_return answer.isTrue() ? Outcome::taken : Outcome::refused;
  }
  co_return Outcome::refused;
}

void EditorHost::installNoteImages(std::shared_ptr<EditorNoteImages> images) {
  VERIFY(images != nullptr);
  // Before the first web view, which registers the images' scheme.
  if (state_->noteImages) state_->noteImages->reset();
  state_->noteImages = std::move(images);
}

}  // namespace norvale

namespace norvale {

bool EditorHost::webCreated() const {
  return state_->webCreated;
}

bool EditorHost::loaded() const {
  return state_->loaded;
}

// Nothing means no drop hint at all: no view, hidden, or a kind other than RAW and ENHANCED.
// Read-only is judged before busy, so a read-only note with a drop pending reports readOnly.
std::optional<NoteImageDropPresentation> EditorHost::noteImageDropPresentation() const {
  const EditorHostState& s = *state_;
  if (!s.web || !s.presentationRequestedVisible || s.modalInputInhibited ||
      environment_.views->rootHiddenOrInHiddenAncestor() || !environment_.views->inVisibleWindow())
    return std::nullopt;
  const std::string* kind = s.note && s.note->is_object() ? stringAt(*s.note, "kind") : nullptr;
  if (kind == nullptr || (*kind != "RAW" && *kind != "ENHANCED")) return std::nullopt;
  if (s.readOnly) return NoteImageDropPresentation::readOnly;
  if (s.pendingImageDrop) return NoteImageDropPresentation::busy;
  return s.imageAuthoring->canDrop() ? NoteImageDropPresentation::accepting
                                     : NoteImageDropPresentation::busy;
}

// True means only that the page was asked; the import itself is settled later in the callback. Two
// files, or one that is not a file URL, get a status message, while a host that is not accepting
// returns false silently.
bool EditorHost::dropNoteImage(const std::vector<std::string>& fileURLs) {
  EditorHostState& s = *state_;
  if (noteImageDropPresentation() != NoteImageDropPresentation::accepting || !s.binding)
    return false;
  if (fileURLs.size() != 1 || !fileURLs[0].starts_with("file://")) {
    status(kOneAtATime);
    return false;
  }
  const std::string id = crypto::UUID::random().lowercaseString();
  // From here until the answer clears it, the presentation is busy, which keeps a second drop out.
  s.pendingImageDrop = id;
  const std::string session = s.binding->sessionID();
  const std::string file = fileURLs[0];
  const std::uint64_t asked = s.webIdentity;
  const WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  s.web->callPageFunction(kPrepareImageDrop(session, id), [weak, session, id, file,
                                                           asked](PageCallResult answer) {
    EditorHost* self = weak.get();
    if (self == nullptr) return;
    EditorHostState& now = *self->state_;
    // An answer from an earlier web view or session ends here, without a status or a result for
    // the document shown now.
    if (!now.web || now.webIdentity != asked || !now.binding || now.binding->sessionID() != session)
      return;
    // The pending id is cleared before the presentation is asked again. Left in place it would
    // make that answer busy, and the drop would be canceled by its own mark.
    const bool matched = now.pendingImageDrop == id;
    if (matched) now.pendingImageDrop.reset();
    const std::optional<std::int64_t> revision =
        answer.succeeded ? integer(&answer.value, 0, kMaxSafeInteger) : std::nullopt;
    if (!revision) {
      if (matched && self->noteImageDropPresentation()) self->status(kNotStarted);
      return;
    }
    // The page has already given a revision for this id, so it is sent a result even though the
    // import no longer goes ahead.
    if (!matched || self->noteImageDropPresentation() != NoteImageDropPresentation::accepting) {
      self->send("COMMAND_RESULT", importResult(id, *revision, "CANCELED", "USER_CANCELED"));
      return;
    }
    const json payload = {
        {"name", "REQUEST_IMAGE_IMPORT"}, {"selection_revision", *revision}, {"href", nullptr}};
    bool taken = false;
    try {
      // An exception counts as an import not taken, so the page still receives its rejection and
      // nothing is thrown into the code that runs the callback.
      taken = now.imageAuthoring->receiveImport(id, payload, file);
    } catch (...) {
      taken = false;
    }
    if (!taken)
      self->send("COMMAND_RESULT", importResult(id, *revision, "REJECTED", "SELECTION_CHANGED"));
  });
  return true;
}

}  // namespace norvale
