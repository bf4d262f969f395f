#include <exception>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json/BridgeValues.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/EditorHostState.h"
#include "features/notes/editor/host/EditorNoteImages.h"
#include "features/notes/editor/host/EditorPageMessages.h"
#include "features/notes/editor/rules/EditorURL.h"
#include "platform/web/WebView.h"

namespace norvale {

namespace {

using json = nlohmann::json;

const std::string& stringOrEmptyAt(const json& object, std::string_view key) {
  static const std::string empty;
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ref<const std::string&>() : empty;
}

bool isImageCommand(const json& payload) {
  const std::string& name = stringOrEmptyAt(payload, "name");
  return name == "REQUEST_IMAGE_PASTE" || name == "REQUEST_IMAGE_IMPORT";
}

}  // namespace

// --- admission ---

void EditorHost::receiveScriptMessage(std::uint64_t webIdentity, const ScriptMessage& message) {
  auto& state = *state_;
  // A replaced web view's messages and anything after the session stopped
  // are dropped without a word.
  if (webIdentity != state.webIdentity || !state.web) return;
  if (state.stopped) return;
  if (!state.loaded) {
    fail();
    return;
  }
  // The engine names neither the frame, the world nor the origin of a
  // message. The handler lives only in the private world, whose script runs
  // only in the top frame, and no subframe ever loads; the view's current
  // URL stands for the frame's URL and origin. Non-string bodies never
  // reach this point.
  if (!editorURL(message.pageURL)) {
    fail();
    return;
  }
  if (!state.validator) {
    fail();
    return;
  }
  EnvelopeValidator::Admission admission;
  try {
    admission = state.validator->admit(message.body);
  } catch (...) {
    fail();
    return;
  }
  const json& frame = admission.frame;
  WeakPtr<EditorHost> weak = weakFactory_.weakPtr();
  send("ACK", {{"received_seq", frame.at("seq")},
               {"status", admission.duplicate ? "DUPLICATE" : "RECEIVED"}});
  if (!weak) return;
  bool refused = false;
  try {
    dispatch(frame, admission.duplicate);
  } catch (...) {
    // A frame the dispatcher cannot take fails the editor below, which reloads it.
    refused = true;
  }
  if (refused && weak) fail();
}

// --- dispatch ---

void EditorHost::dispatch(const json& frame, bool duplicate) {
  auto& state = *state_;
  const std::string& type = frame.at("type").get_ref<const std::string&>();
  const json& payload = frame.at("payload");
  const std::string& messageID = frame.at("message_id").get_ref<const std::string&>();
  auto refuse = [this] { fail(); };

  if (type == "NOTE_IMAGE_REQUEST") {
    // Without the image feature no request can be served.
    if (!state.noteImages) return refuse();
    state.noteImages->receive(messageID, payload, duplicate);
    return;
  }
  if (type == "COMMAND" && isImageCommand(payload)) {
    if (state.noteImages) {
      state.noteImages->receiveCommand(messageID, payload, duplicate);
      return;
    }
    if (state.imageAuthoring->receiveCommand(messageID, payload, duplicate)) return;
    // Without the image feature an image command is one more command that
    // is not available yet.
    if (!duplicate) messages_->handleCommand(messageID, payload);
    return;
  }
  if (duplicate) return;
  if (type == "READY") {
    if (!messages_->handleReady()) refuse();
    return;
  }
  if (type == "SNAPSHOT_REJECTED") {
    acceptSnapshotRejection(payload);
    return;
  }
  if (state.remoteFailureTerminal) {
    if (type == "SELECTION") {
      if (auto local = integer(member(payload, "local_revision"), 0, kMaxSafeInteger))
        state.draftState.observe(*local);
    }
    return;
  }
  if (type == "SNAPSHOT_PRESENTED" || type == "SNAPSHOT_APPLIED") {
    if (messages_->isLateRemoteAcknowledgement(payload)) return;
    bool taken = type == "SNAPSHOT_PRESENTED" ? messages_->handleSnapshotPresented(payload)
                                              : acceptSnapshotApplied(payload);
    if (!taken) refuse();
    return;
  }
  if (!state.ready || !state.applied) return refuse();

  if (type == "HISTORY_STATE") return messages_->handleHistoryState(payload);
  if (type == "REWRITE_HISTORY_REQUEST") {
    // The page holds its input for the request it sent: one the host does
    // not take is answered by giving that input back.
    if (!messages_->handleRewriteHistoryRequest(payload)) declineRewriteHistoryRequest(payload);
    return;
  }
  if (type == "REWRITE_RECEIPT") return messages_->handleRewriteReceipt(payload);
  if (type == "SELECTION") return messages_->handleSelection(payload);
  if (type == "DRAFT_CLEAN") {
    if (!messages_->handleDraftClean(payload)) refuse();
    return;
  }
  if (type == "COMPOSITION") {
    if (!messages_->handleComposition(payload)) refuse();
    return;
  }
  if (type == "EDIT_BEGIN") {
    if (!messages_->handleEditBegin(payload)) refuse();
    return;
  }
  if (type == "EDIT_CHUNK") {
    if (!messages_->handleEditChunk(payload)) refuse();
    return;
  }
  if (type == "EDIT_END") {
    if (!messages_->handleEditEnd(payload)) refuse();
    return;
  }
  if (type == "COMMAND") return messages_->handleCommand(messageID, payload);
  refuse();
}

}  // namespace norvale
