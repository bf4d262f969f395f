/*
 * Connects one editor host's image commands, file imports and drops to the image authoring it
 * owns, and keeps that authoring set up for the note on screen. The maker gathers the main
 * executor, clipboard, data folder, keys and disk workers once, and each host's object holds them
 * through one shared pointer. Commands, imports and drop checks run follow() first, which compares
 * the note's wiring key with the last one and configures, resets or leaves things alone. Save
 * steps go straight to the authoring as last configured. Requests to the service hold the client
 * weakly and check the note again before they are made.
 */
#include "app/composition/EditorNoteImageAuthoring.h"

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/AppServices.h"
#include "app/WindowState.h"
#include "app/composition/EditorNoteEnvironment.h"
#include "app/composition/EditorNoteWiring.h"
#include "base/async/SerialQueue.h"
#include "base/check/Verify.h"
#include "base/check/WeakPtr.h"
#include "base/files/FileError.h"
#include "base/files/PrivateDirectory.h"
#include "base/json/BridgeValues.h"
#include "base/log/Log.h"
#include "features/account/flows/AccountSession.h"
#include "features/notes/editor/host/EditorHost.h"
#include "features/notes/editor/host/NoteEditorOwnerHost.h"
#include "features/notes/flows/NoteDocumentFlows.h"
#include "features/notes/images/authoring/AlertNoteImagePendingPrompt.h"
#include "features/notes/images/authoring/NoteImageAuthoring.h"
#include "features/notes/images/authoring/NoteImagePasteboard.h"
#include "features/notes/images/authoring/NoteImageStagingDisk.h"
#include "features/notes/images/staging/KeychainNoteImageStagingKeys.h"
#include "features/recording/spool/OwnedSpoolLocation.h"
#include "features/session/client/APIClient.h"
#include "features/session/images/NativeNoteImageFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibPtr.h"
#include "platform/image/ImageHeader.h"
#include "platform/ui/Clipboard.h"

namespace norvale {

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Wall clock time since the system clock's epoch. It can jump either way when the system time is
// set, so it suits timestamps, not waiting times.
std::int64_t wallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Steady clock, which never goes backwards. Its epoch is unspecified, so only the difference
// between two readings means something.
double uptimeSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The desktop clipboard as image paste reads it.
class ClipboardPasteboard final : public NoteImagePasteboard {
 public:
  explicit ClipboardPasteboard(Clipboard& clipboard) : clipboard_(clipboard) {}
  std::uint64_t changeCount() const override { return clipboard_.changeCount(); }
  // The bytes and the label are moved out of the clipboard's answer. The label is passed on just
  // as the clipboard gave it; mediaHeader below is what compares a label with the bytes.
  Task<std::optional<PastedImage>> image() override {
    std::optional<ClipboardImage> image = co_await clipboard_.image();
    if (!image) co_return std::nullopt;
    co_return PastedImage{std::move(image->bytes), std::move(image->mediaType)};
  }

 private:
  Clipboard& clipboard_;
};

// Unreadable bytes and a wrong label both give an empty result, so the caller cannot tell them
// apart: PNG bytes labelled as JPEG end like bytes with no image header at all.
std::optional<NoteImageMediaHeader> mediaHeader(std::span<const std::uint8_t> bytes,
                                                std::string_view mediaType) {
  const std::optional<ImageHeader> header = readImageHeader(bytes);
  // A label that does not match the bytes is refused by the caller.
  if (!header || header->mediaType != mediaType) return std::nullopt;
  return NoteImageMediaHeader{header->frames, header->width, header->height};
}

// Matches exactly, case included: "RAW" gives raw, while "raw" or an unknown kind gives none, and
// authoringContext() then offers no context.
std::optional<NoteImageDocumentKind> documentKind(std::string_view kind) {
  if (kind == "RAW") return NoteImageDocumentKind::raw;
  if (kind == "ENHANCED") return NoteImageDocumentKind::enhanced;
  return std::nullopt;
}

// Gives the page back the placement of an earlier image. A page that could
// not be asked is one that went away: the document the command was for.
Task<bool> restorePlacement(EditorHost* host, NoteImageStagingRecord record) {
  // The record is a by-value parameter, so it lives in the coroutine's frame and stays there while
  // the page is being asked.
  const json* body = record.placementBody();
  const std::optional<std::string> key = record.placementKey();
  // A record without a stored body or key has nothing to put back, so the page is not asked.
  if (body == nullptr || !key) co_return false;
  const EditorHost::ImagePlacementRestore outcome = co_await host->restoreImagePlacement(
      std::string(rawValue(record.scope().kind())), *body, *key);
  // Keeps two failures apart: a page that could not answer throws, while a page that answered
  // without taking the placement gives false.
  if (outcome == EditorHost::ImagePlacementRestore::pageFailed)
    throw NativeNoteImageFailure("SELECTION_CHANGED");
  co_return outcome == EditorHost::ImagePlacementRestore::taken;
}

// The application still shows this note through this client and editor binding,
// and the user may edit it.
bool stillCurrent(EditorNoteEnvironment& d, const EditorNoteWiring& wiring,
                  const EditorHost& host) {
  // The order matters: editorNoteStillShown() is true only if there is an opened note, which is
  // what allows the dereference after it.
  return editorNoteStillShown(d, wiring, host) &&
         d.noteDocuments().openedNote()->grants("edit_note");
}

}  // namespace

std::function<std::unique_ptr<NoteImageAuthoringPort>(EditorHost&)> EditorNoteImageAuthoring::maker(
    std::shared_ptr<EditorNoteEnvironment> environment) {
  AppServices& services = environment->services();
  // The four values fill the first four fields; the disk workers come from the struct's default
  // initializer, so they exist from the start.
  Shared shared{&services.main, &services.clipboard, std::nullopt, nullptr};
  // The spool's folder lies in the application's data folder.
  if (const std::optional<fs::path> spool = OwnedSpoolLocation::resolve(services.environment))
    shared.anchor = spool->parent_path();
  // The spool's keyring never prompts: a locked one is unavailable, never
  // empty (which would orphan every staged image).
  if (services.spoolKeychain)
    shared.keys = std::make_shared<KeychainNoteImageStagingKeys>(services.spoolKeychain());
  auto held = std::make_shared<const Shared>(std::move(shared));
  // Copies of this function share the same held pointer, so each authoring made through them uses
  // one set of disk workers.
  return [environment, held](EditorHost& host) -> std::unique_ptr<NoteImageAuthoringPort> {
    return std::make_unique<EditorNoteImageAuthoring>(environment, host, held);
  };
}

EditorNoteImageAuthoring::EditorNoteImageAuthoring(
    std::shared_ptr<EditorNoteEnvironment> environment, EditorHost& host,
    std::shared_ptr<const Shared> shared)
    : environment_(std::move(environment)), host_(host), shared_(std::move(shared)) {
  // The disk factory captures the shared state itself, not this object, so its worker map stays
  // alive as long as the factory does.
  const std::shared_ptr<const Shared> held = shared_;
  auto disk = [held](const fs::path& installation) -> std::shared_ptr<NoteImageStagingIO> {
    // Indexing adds an empty entry for a new base, which the next line fills; a second disk over
    // the same path finds that queue and shares it. The state is const, but the map behind the
    // workers pointer can still change. Paths are compared as written, so two spellings of one
    // folder would count as two bases.
    std::shared_ptr<SerialQueue>& worker = held->workers->byInstallation[installation];
    if (!worker) worker = std::make_shared<SerialQueue>("note-image-disk");
    return std::make_shared<NoteImageStagingDisk>(
        NoteImageStagingDisk::Environment{installation, held->anchor.value_or(fs::path()),
                                          held->keys, uptimeSeconds, wallMilliseconds},
        worker);
  };
  authoring_ = std::make_unique<NoteImageAuthoring>(
      *shared_->main, std::move(disk),
      NoteImageAuthoring::Services{std::make_shared<ClipboardPasteboard>(*shared_->clipboard),
                                   mediaHeader, wallMilliseconds});
}

// Defined here because the header only forward-declares NoteImageAuthoring, and the unique_ptr
// needs the complete type to delete it.
EditorNoteImageAuthoring::~EditorNoteImageAuthoring() = default;

// Brings the authoring in line with the note on screen. An empty configuredFor_ means it is not
// configured; otherwise it holds the key of the last configuration. Calling this again while
// nothing has changed keeps the current configuration.
void EditorNoteImageAuthoring::follow() {
  EditorNoteEnvironment& d = *environment_;
  const std::optional<EditorImageDocument> document = host_.imageDocument();
  const std::optional<std::string> meeting = d.noteDocuments().openNoteID();
  // The editor and the application must also agree on the kind: while the page still holds the raw
  // document and the application has moved to another kind, there is no configuration.
  if (!document || !meeting || !d.account().client() || !shared_->anchor || !shared_->keys ||
      document->kind != rawValue(d.noteDocuments().noteKind())) {
    // Resets only on the step from configured to not configured, so repeated calls without a
    // usable note do not reset again.
    if (!configuredFor_.empty()) authoring_->reset();
    configuredFor_.clear();
    return;
  }
  try {
    // Made private on first use, as the spool's folder is.
    files::ensurePrivateDirectory(*shared_->anchor);
  } catch (const files::FileError&) {
    // A folder that cannot be made private counts as no usable note, so nothing is staged under
    // it. This is tested on every call, even when the key has not changed.
    if (!configuredFor_.empty()) authoring_->reset();
    configuredFor_.clear();
    return;
  }
  // The dereference relies on the checks above: current() is empty only without a client or an
  // open note, and both have been ruled out.
  const EditorNoteWiring wiring = *EditorNoteWiring::current(d, *document);
  const std::string key = wiring.key();
  if (key == configuredFor_) return;
  configuredFor_ = key;

  const std::shared_ptr<APIClient> client = d.account().client();
  const WeakPtr<EditorNoteEnvironment> weak = d.weakPtr();
  // A plain pointer is enough because the check compares its address with the environment's editor
  // before it reads anything through it.
  EditorHost* host = &host_;
  // Each request is checked once more right before it leaves.
  auto current = [weak, wiring, host] {
    EditorNoteEnvironment* self = weak.get();
    return self != nullptr && stillCurrent(*self, wiring, *host);
  };
  // Requests need the note on screen; the right to edit it is the
  // authoring's to ask before it offers or takes an image.
  auto shown = [weak, wiring, host] {
    EditorNoteEnvironment* self = weak.get();
    return self != nullptr && editorNoteStillShown(*self, wiring, *host);
  };
  // Turns the same check into an exception, for the client to run during a call; a note no longer
  // shown ends the request as an ended session.
  auto guard = [shown] {
    if (!shown()) throw SessionFailure(SessionFailure::Kind::ended);
  };
  // Held weakly so that a configuration left in the authoring does not keep a replaced client
  // alive.
  std::weak_ptr<APIClient> weakClient = client;
  auto source = std::make_shared<NoteImageAuthoringSource>(NoteImageAuthoringSource{
      client->normalizedOrigin(), wiring.scope.user, wiring.scope.workspace, wiring.meeting,
      *shared_->anchor / "NoteImages", current,
      [weakClient, shown, guard](std::string path, std::string method, std::optional<json> body,
                                 std::optional<std::string> key, ServiceQuery query) -> Task<json> {
        // The locked pointer lives in the coroutine's frame, so the client stays alive until the
        // reply has come.
        const std::shared_ptr<APIClient> owner = weakClient.lock();
        if (!owner || !shown()) throw SessionFailure(SessionFailure::Kind::ended);
        co_return co_await owner->call(std::move(path), std::move(method), std::move(body),
                                       std::move(key),
                                       NativeSessionClient::queryOf(std::move(query)), guard);
      },
      [weakClient, shown, guard](std::string id, std::string data, std::string key) -> Task<json> {
        const std::shared_ptr<APIClient> owner = weakClient.lock();
        if (!owner || !shown()) throw SessionFailure(SessionFailure::Kind::ended);
        co_return co_await owner->native().uploadAttachment(std::move(id), std::move(data),
                                                            std::move(key), guard);
      }});
  weak_ = weak;
  authoring_->configure(std::move(source), *this);
}

// Reads the page's document afresh on each call, so the revisions and the editable flag are those
// of that moment, not of the last configuration.
std::optional<NoteImageAuthoringContext> EditorNoteImageAuthoring::authoringContext() {
  const std::optional<EditorImageDocument> shown = host_.imageDocument();
  if (!shown) return std::nullopt;
  const std::optional<NoteImageDocumentKind> kind = documentKind(shown->kind);
  if (!kind) return std::nullopt;
  return NoteImageAuthoringContext{
      shown->session,       shown->handle,   shown->nonce, shown->revision,
      shown->localRevision, shown->editable, *kind};
}

// The question about an earlier unfinished image, an alert on the main
// window, which shows the note.
std::shared_ptr<NoteImagePendingPrompt> EditorNoteImageAuthoring::pendingImagePrompt() {
  EditorNoteEnvironment* self = weak_.get();
  if (self == nullptr) return nullptr;
  return std::make_shared<AlertNoteImagePendingPrompt>(self->services().main,
                                                       self->services().alerts);
}

void EditorNoteImageAuthoring::sendAuthoringFrame(const std::string& type, const json& payload) {
  // Only the code goes to the log, not the rest of the payload. The frame is sent to the page
  // either way.
  if (const std::string* code = stringAt(payload, "error_code"))
    log::warning(log::Domain::editor, "image command refused: " + *code);
  host_.send(type, payload);
}

void EditorNoteImageAuthoring::authoringStatus(const std::string& text) {
  // Without an owner the status text is dropped.
  if (std::shared_ptr<NoteEditorOwnerHost> owner = host_.callbacks().owner)
    owner->statusChanged(text);
}

// The host owns this object, so it outlives every restore.
Task<bool> EditorNoteImageAuthoring::restorePlacement(NoteImageStagingRecord record) {
  // The qualifier is needed: inside the class the plain name finds this member, which hides the
  // free function.
  return norvale::restorePlacement(&host_, std::move(record));
}

std::optional<std::string> EditorNoteImageAuthoring::operation(
    std::string_view placementKey) const {
  return authoring_->operation(std::string(placementKey));
}

// Does not call follow(), so a save never switches the configuration itself; the same holds for
// acknowledge() and applied().
Task<void> EditorNoteImageAuthoring::prepare(const NoteSaveEnvelope& envelope) {
  return authoring_->prepare(envelope);
}

Task<void> EditorNoteImageAuthoring::acknowledge(const json& reply,
                                                 const NoteSaveEnvelope& envelope) {
  return authoring_->acknowledge(reply, envelope);
}

void EditorNoteImageAuthoring::applied(const NoteSaveEnvelope& envelope) {
  authoring_->applied(envelope);
}

void EditorNoteImageAuthoring::retire() {
  authoring_->retire();
}

bool EditorNoteImageAuthoring::receiveCommand(const std::string& messageID, const json& payload,
                                              bool duplicate) {
  // Must come before receive(), or a command could run under the configuration of the note shown
  // before. True only says the command was passed on, not that an image was accepted.
  follow();
  authoring_->receive(messageID, payload, duplicate, std::nullopt);
  return true;
}

bool EditorNoteImageAuthoring::busy() const {
  return authoring_->busy();
}

bool EditorNoteImageAuthoring::receiveImport(const std::string& messageID, const json& payload,
                                             const std::string& fileURL) {
  const GCharPtr path = GCharPtr::adopt(g_filename_from_uri(fileURL.c_str(), nullptr, nullptr));
  if (!path) return false;
  follow();
  authoring_->receive(messageID, payload, false, fs::path(path.get()));
  return true;
}

bool EditorNoteImageAuthoring::canDrop() {
  // The answer must be about the note shown now, so asking may itself configure or reset the
  // authoring.
  follow();
  return authoring_->canDrop();
}

}  // namespace norvale
