/*
 * Joins the page's image requests to an image editor that is kept configured for the note on
 * screen. A request or refresh first compares a key of the present note with the one last
 * configured, and reconfigures on a difference; only then does the editor handle it. The editor
 * calls back here for the note's context, for sending frames and for status text. The network
 * source it is given checks again, before and during a request, that the same note is still shown.
 * Hosts made by one maker share the pool and the save chooser.
 */
#include "app/composition/EditorNoteImageActions.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "app/AppServices.h"
#include "app/WindowState.h"
#include "app/composition/EditorNoteEnvironment.h"
#include "app/composition/EditorNoteWiring.h"
#include "app/composition/NativeNoteImageDecoder.h"
#include "base/check/WeakPtr.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/editor/host/NoteImageAuthoringPort.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/images/actions/NativeNoteImageEditor.h"
#include "features/notes/images/actions/NativeNoteImagePool.h"
#include "features/session/client/APIClient.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "platform/ui/SaveFileChooser.h"

namespace norvale {

namespace {

using json = nlohmann::json;

}  // namespace

std::function<std::shared_ptr<EditorNoteImages>(EditorHost&)> EditorNoteImageActions::maker(
    std::shared_ptr<EditorNoteEnvironment> environment,
    std::function<std::shared_ptr<SaveFileChooser>()> chooser) {
  // Made once per call of maker and captured by value, so the hosts this function serves share one
  // pool and the last of them frees it.
  auto shared = std::make_shared<Shared>();
  shared->pool = std::make_shared<NativeNoteImagePool>(environment->services().main,
                                                       std::make_shared<NativeNoteImageDecoder>());
  shared->decoder = std::make_shared<NativeNoteImageDecoder>();
  shared->chooser = std::move(chooser);
  return [environment, shared](EditorHost& host) -> std::shared_ptr<EditorNoteImages> {
    return std::make_shared<EditorNoteImageActions>(environment, host, shared);
  };
}

// The editor is built from the members, since the parameters have been moved from by then. That
// relies on environment_ and shared_ being declared before editor_.
EditorNoteImageActions::EditorNoteImageActions(std::shared_ptr<EditorNoteEnvironment> environment,
                                               EditorHost& host, std::shared_ptr<Shared> shared)
    : environment_(std::move(environment)),
      host_(host),
      shared_(std::move(shared)),
      editor_(std::make_unique<NativeNoteImageEditor>(
          environment_->services().main,
          NativeNoteImageEditor::Services{&environment_->services().clipboard, shared_->decoder})) {
}

// Defined here because the header only forward-declares NativeNoteImageEditor, and unique_ptr
// needs the complete type to delete it.
EditorNoteImageActions::~EditorNoteImageActions() = default;

URLSchemeRegistration EditorNoteImageActions::scheme() {
  NativeNoteImageScheme* scheme = &editor_->scheme();
  // The editor, and with it the handler, lives as long as the host.
  return {NativeNoteImageScheme::kScheme,
          [scheme](const SchemeRequest& request) { return scheme->start(request); }};
}

void EditorNoteImageActions::receive(const std::string& messageID, const json& payload,
                                     bool duplicate) {
  // Must come first: the editor would otherwise handle the request with the source of the note
  // shown before.
  follow();
  editor_->receive(messageID, payload, duplicate);
}

void EditorNoteImageActions::receiveCommand(const std::string& messageID, const json& payload,
                                            bool duplicate) {
  host_.imageAuthoring().receiveCommand(messageID, payload, duplicate);
}

void EditorNoteImageActions::refresh() {
  follow();
  editor_->refresh();
}

void EditorNoteImageActions::retire(bool clearCache) {
  editor_->retire(clearCache);
  retireForeignPreviews();
}

void EditorNoteImageActions::retireForeignPreviews() {
  const std::shared_ptr<APIClient>& client = environment_->account().client();
  // Zero stands for no client and is also the starting value. With serials 0, 7, 7, 0 seen in
  // turn, the pool retires at the first 7 and at the last 0, so losing the client counts as a
  // change too.
  const std::uint64_t serial = client ? client->serial() : 0;
  if (serial == clientSerial_) return;
  clientSerial_ = serial;
  shared_->pool->retireAll();
}

void EditorNoteImageActions::reset() {
  editor_->reset();
  // With the key left in place, the next follow() would find it equal and leave the reset editor
  // unconfigured.
  configuredFor_.clear();
}

void EditorNoteImageActions::follow() {
  EditorNoteEnvironment& d = *environment_;
  const std::shared_ptr<APIClient> client = d.account().client();
  // Done ahead of the early returns below, so a changed client empties the pool even when no note
  // is open.
  retireForeignPreviews();
  const std::optional<EditorImageDocument> document = host_.imageDocument();
  const std::optional<std::string> meeting = d.noteDocuments().openNoteID();
  // The editor host and the note flows are asked separately; when their kinds differ they do not
  // describe the same note, and that is treated like having none.
  if (!document || !meeting || !client ||
      document->kind != rawValue(d.noteDocuments().noteKind())) {
    // A non-empty key means the editor was configured, so repeated refreshes without a note reset
    // it only once.
    if (!configuredFor_.empty()) editor_->reset();
    configuredFor_.clear();
    return;
  }
  const EditorNoteWiring wiring = *EditorNoteWiring::current(d, *document);
  const std::string key = wiring.key();
  if (key == configuredFor_) return;
  configuredFor_ = key;

  const WeakPtr<EditorNoteEnvironment> weak = d.weakPtr();
  EditorHost* host = &host_;
  // The wiring is copied, so later checks compare against the note as it was at configuration. The
  // environment is tested first because editorNoteStillShown needs it alive.
  auto current = [weak, wiring, host] {
    EditorNoteEnvironment* self = weak.get();
    return self != nullptr && editorNoteStillShown(*self, wiring, *host);
  };
  // Checked once more right before each request leaves.
  auto guard = [current] {
    if (!current()) throw NativeNoteImageFailure("ACCESS_REVOKED");
  };
  // Held weakly so that a configured source does not keep a replaced client alive; once the client
  // is gone, requests fail with ACCESS_REVOKED.
  const std::weak_ptr<APIClient> weakClient = client;
  auto source = std::make_shared<NativeNoteImageSource>(NativeNoteImageSource{
      std::to_string(wiring.scope.clientSerial) + "|" + document->session, current,
      [weakClient, current, guard](
          NativeNoteImageLocator locator, bool probe,
          NativeNoteImageDeadline deadline) -> Task<NativeNoteImageResponse> {
        // This strong reference lives in the coroutine and keeps the client alive until the
        // awaited reply is in.
        const std::shared_ptr<APIClient> owner = weakClient.lock();
        if (!owner || !current()) throw NativeNoteImageFailure("ACCESS_REVOKED");
        co_return co_await owner->native().noteImageContent(std::move(locator), probe,
                                                            std::move(deadline), guard);
      },
      [weakClient, current, guard](NativeNoteImageLocator locator,
                                   NativeNoteImageDeadline deadline) -> Task<json> {
        const std::shared_ptr<APIClient> owner = weakClient.lock();
        if (!owner || !current()) throw NativeNoteImageFailure("ACCESS_REVOKED");
        co_return co_await owner->native().noteImageCurrentNote(std::move(locator),
                                                                std::move(deadline), guard);
      }});

  // Stored before configure() receives *this, because imageContext() reads both and must not
  // answer with the previous note's values.
  weak_ = weak;
  meetingID_ = wiring.meeting;
  editor_->configure(shared_->pool, std::move(source), *this);
}

// Gathers a fresh snapshot of the shown note on each call. It returns nullopt when the note is
// hidden, absent or malformed, so the editor never gets a partly filled context.
std::optional<NativeNoteImageEditorContext> EditorNoteImageActions::imageContext() {
  // Images are shown only to a user who sees the note.
  EditorNoteEnvironment* self = weak_.get();
  if (self == nullptr || !noteImagesPresentable(*self) || !host_.imagesShown()) return std::nullopt;
  const std::optional<EditorImageDocument> shown = host_.imageDocument();
  const json* note = host_.imageNote();
  if (!shown || note == nullptr) return std::nullopt;
  // The note names its meeting; without that the one the editor was
  // configured for.
  const std::string* meeting = stringAt(*note, "meeting_id");
  NativeNoteImageEditorContext context;
  context.session = shown->session;
  context.handle = shown->handle;
  context.nonce = shown->nonce;
  context.revision = shown->revision;
  context.localRevision = shown->localRevision;
  context.meeting = meeting != nullptr ? *meeting : meetingID_;
  context.kind = shown->kind;
  const json* blocks = member(*note, "blocks");
  if (blocks == nullptr || !blocks->is_array()) return std::nullopt;
  // An element that is not an object rejects the whole note, while an object without a "block"
  // object is merely skipped. Three elements of which the second lacks its block give two entries,
  // so positions in context.blocks need not match those in the note.
  for (const json& element : *blocks) {
    if (!element.is_object()) return std::nullopt;
    const json* block = member(element, "block");
    if (block != nullptr && block->is_object()) context.blocks.push_back(*block);
  }
  // Both conditions count: a read-only "RAW" note and an editable note of another kind each get
  // false.
  context.outputsAllowed = !shown->readOnly && shown->kind == "RAW";
  return context;
}

// False as well when the host has no live web view, so a reply meant for an earlier view is not
// taken as current.
bool EditorNoteImageActions::imageWebViewCurrent(std::uint64_t view) {
  const std::optional<std::uint64_t> live = host_.liveWebIdentity();
  return live && *live == view;
}

void EditorNoteImageActions::sendImageFrame(const std::string& type, const json& payload) {
  // Only logs the refusal; the frame is still sent, so the page learns of the error too.
  if (const std::string* code = stringAt(payload, "error_code"))
    log::warning(log::Domain::editor, "image request refused: " + *code);
  host_.send(type, payload);
}

void EditorNoteImageActions::imageStatus(const std::string& text) {
  // The local shared_ptr keeps the owner alive during the call; without an owner the text is
  // dropped.
  if (std::shared_ptr<NoteEditorOwnerHost> owner = host_.callbacks().owner)
    owner->statusChanged(text);
}

// A preview that failed says why on the status line until the block's next
// preview succeeds.
void EditorNoteImageActions::imagePreviewNotice(const NoteImagePreviewNoticeEvent& notice) {
  if (std::shared_ptr<NoteEditorOwnerHost> owner = host_.callbacks().owner)
    owner->imagePreviewNoticed(notice);
}

// Null has two sources here: no chooser function was supplied, or the function itself found no
// dialog to give.
std::shared_ptr<SaveFileChooser> EditorNoteImageActions::imageSaveChooser() {
  return shared_->chooser ? shared_->chooser() : nullptr;
}

}  // namespace norvale
