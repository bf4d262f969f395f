/*
 * Builds the whole double by running the route installers in dependency order: each returns a
 * store, and later installers take the stores they build on. Once both ends of a link exist,
 * callbacks join them, so an ended capture reaches the summaries, a calendar event the meetings, a
 * streamed final the transcripts, and a folder chat the folder documents. Order matters twice
 * over, since some installers take over paths an earlier one registered, and a store passed on
 * before its own installer has run would be a null pointer.
 */
#include "service-double/AllRoutes.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/crypto/UUID.h"
#include "service-double/AccountRoutes.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/BinaryRoutes.h"
#include "service-double/CalendarRoutes.h"
#include "service-double/CaptureRoutes.h"
#include "service-double/CaptureStreamRoutes.h"
#include "service-double/ChatRoutes.h"
#include "service-double/DefaultRoutes.h"
#include "service-double/DirectSttRoutes.h"
#include "service-double/FolderDocumentStore.h"
#include "service-double/FolderRoutes.h"
#include "service-double/FolderStore.h"
#include "service-double/LoginRoutes.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/PaletteRoutes.h"
#include "service-double/PlaybackRoutes.h"
#include "service-double/PreferenceRoutes.h"
#include "service-double/ProfileRoutes.h"
#include "service-double/RecipeRoutes.h"
#include "service-double/RetainedChunkRoutes.h"
#include "service-double/RewriteRoutes.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SharingRoutes.h"
#include "service-double/SummaryRoutes.h"
#include "service-double/SummaryVariantRoutes.h"
#include "service-double/TranscriptRoutes.h"

namespace norvale::servicedouble {

using nlohmann::json;

ServiceStores installAllRoutes(ServiceDouble& service) {
  installDefaultRoutes(service);
  ServiceStores stores;
  // Nearly every installer below takes these accounts, so this stays ahead of them.
  stores.accounts = installSessionRoutes(service);
  stores.logins = installLoginRoutes(service, stores.accounts);
  stores.access = installAccountRoutes(service, stores.accounts);
  stores.meetings = installMeetingRoutes(service, stores.accounts);
  stores.sharing = installSharingRoutes(service, stores.accounts, stores.meetings);
  // Must precede the attachment and retained chunk installers, whose handlers are meant to win on
  // the paths they share with this one.
  stores.binaries = installBinaryRoutes(service);
  // Replaces the binary routes' generic attachment content.
  stores.attachments = installAttachmentRoutes(service);
  stores.captures = installCaptureRoutes(service, stores.accounts, stores.meetings);
  stores.captureStreams = installCaptureStreamRoutes(service, stores.accounts, stores.captures);
  stores.directStt = installDirectSttRoutes(service, stores.accounts, stores.captures);
  stores.preferences = installPreferenceRoutes(service, stores.accounts);
  stores.profiles = installProfileRoutes(service, stores.accounts);
  stores.transcripts = installTranscriptRoutes(service, stores.accounts);
  stores.summaries = installSummaryRoutes(service, stores.accounts, stores.meetings);
  // Replaces the binary routes' generic receipts of retained chunks.
  stores.retainedChunks = installRetainedChunkRoutes(service, stores.accounts, stores.captures);
  // An ended recording's summary is decided after two reads of the session.
  stores.captures->setSummaryDispatch(2,
                                      [summaries = stores.summaries](const std::string& meeting) {
                                        // The callback holds its own reference to the summary
                                        // store, so it stays usable after `stores` goes out of
                                        // scope here.
                                        return summaries->createJob(meeting);
                                      });
  // Needs both the binary store and the transcript store, so it cannot move above either
  // installer.
  stores.playback =
      installPlaybackRoutes(service, stores.accounts, stores.binaries, stores.transcripts);
  stores.palette = installPaletteRoutes(service, stores.accounts);
  // After the template catalogue and the folder search: it hands them on.
  stores.recipes = installRecipeRoutes(service, stores.accounts);
  stores.calendar = installCalendarRoutes(service, stores.accounts);
  // A calendar event's note is a meeting of the workspace, opened as any.
  stores.calendar->makeNotesWith([meetings = stores.meetings](const std::string& workspace,
                                                              const std::string& user,
                                                              const std::string& title) {
    return meetings->addMeeting(workspace, user, title);
  });
  stores.folders = installFolderRoutes(service, stores.accounts, stores.meetings);
  // What the stream transcribed is the meeting's transcript afterwards.
  stores.captureStreams->onFinal([captures = stores.captures, transcripts = stores.transcripts](
                                     const std::string& sessionID, const json& final) {
    // The callback is given a session id alone; the meeting it belongs to has to be looked up in
    // the capture store.
    const std::optional<json> session = captures->session(sessionID);
    // The key is tested before it is read, because indexing a const json object with a missing key
    // is undefined. A final for an unknown session, or for one without a text meeting id, is
    // dropped silently.
    if (!session || !session->contains("meeting_id") || !(*session)["meeting_id"].is_string())
      return;
    const std::string meeting = (*session)["meeting_id"];
    // `final` is const, so a copy is completed. Its own fields carry over, except where the
    // assignments below set the same key.
    json utterance = final;
    // A new id each time: the same final delivered twice becomes two utterances.
    utterance["part_id"] = crypto::UUID::random().lowercaseString();
    utterance["part_revision"] = 1;
    utterance["speaker_key"] = nullptr;
    utterance["speaker_label"] = "話者1";
    // Counted before the append, so it is a zero-based position: the first utterance gets 0, and
    // one that follows three others gets 3.
    utterance["part_order"] = transcripts->utteranceRecords(meeting).size();
    transcripts->appendUtterances(meeting, {std::move(utterance)});
  });
  stores.summaryVariants = installSummaryVariantRoutes(service, stores.accounts, stores.meetings);
  stores.chat = installChatRoutes(service, stores.accounts);
  // Dereferences the chat store, so the chat routes must already be installed.
  stores.rewrites = installRewriteRoutes(service, stores.accounts, stores.meetings, *stores.chat);
  // Last: it hands the note images' attachments and the other jobs on. The
  // documents belong to the folder model's folders.
  stores.folderDocuments = std::make_shared<FolderDocumentStore>(
      [folders = std::weak_ptr<FolderStore>(stores.folders)](
          const std::string& id) -> std::optional<FolderDocumentStore::Folder> {
        // Held weakly, so the document store does not keep the folder store alive. A folder store
        // that is gone reads the same as an unknown folder.
        const std::shared_ptr<FolderStore> model = folders.lock();
        const std::optional<json> record = model ? model->folder(id) : std::nullopt;
        if (!record) return std::nullopt;
        // The record must carry a numeric version and a capabilities object, or the json access
        // fails. A capabilities object that lacks the flag means the folder may not be updated.
        return FolderDocumentStore::Folder{
            (*record)["version"].get<std::int64_t>(),
            (*record)["capabilities"].value("can_update_metadata", false)};
      });
  installFolderDocumentRoutes(service, stores.folderDocuments);
  // A folder chat's question about chosen documents is answered from them.
  stores.chat->citeFolderDocumentsWith(
      [documents = std::weak_ptr<FolderDocumentStore>(stores.folderDocuments)](
          const std::string& id) -> std::optional<json> {
        // Weak again: the chat store does not own the documents, and once they are gone a citation
        // comes back empty.
        const std::shared_ptr<FolderDocumentStore> store = documents.lock();
        return store ? store->citation(id) : std::nullopt;
      });
  return stores;
}

}  // namespace norvale::servicedouble
