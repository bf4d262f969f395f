/*
 * Drives the note coordinators and loaders end to end: a real client sends HTTP through libsoup to
 * a service double on its own thread, while the test turns a GLib loop until a task or condition
 * finishes. Entry tests run a creation followed by a load; save tests set openOwner_, make a
 * coordinator, begin an envelope and watch what its host writes into the fixture's fields. Results
 * are checked on both sides, in the replies and in the double's store and request log. The
 * fixture's owner check stands before and after requests of the save path, so openOwner_ has to be
 * set before begin().
 */
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "features/account/rules/OrdinaryNoteEntryOperation.h"
#include "features/notes/document/rules/AuthoritativeNoteLoader.h"
#include "features/notes/document/rules/ImplicitNoteEntryLoader.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/document/rules/NoteRecoveryAccessPolicy.h"
#include "features/notes/document/rules/NoteReplyRules.h"
#include "features/notes/document/rules/NoteSaveEnvelope.h"
#include "features/notes/document/rules/NoteSaveRecoveryCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/failures/NoteRecoveryAccessFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/http/ServicePath.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "service-double/MeetingRoutes.h"
#include "service-double/Request.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::RecordedRequest;
using servicedouble::ScriptedReply;

// The client, the double's account and the save owner share this id; the access token is
// registered for it, which is what lets the double match a request to the meeting's owner.
constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kAccess = "note-integration-access";
// The editor id and session go into both entry receipts and save owners, and the session has to be
// given again when a test confirms a save through applied().
constexpr std::uint64_t kEditor = 41;
constexpr const char* kEditorSession = "editor-session-1";

// Fields that do not apply to a paragraph are present as null, not left out. The text becomes a
// single unmarked inline, which is where firstText() finds it again.
json paragraph(const std::string& id, const std::string& text) {
  return {{"id", id},
          {"parent_id", nullptr},
          {"kind", "PARAGRAPH"},
          {"level", nullptr},
          {"checked", nullptr},
          {"inlines", json::array({{{"text", text}, {"marks", json::array()}, {"href", nullptr}}})},
          {"image_attachment_id", nullptr}};
}

// The save body the editor page would send for rewriting one block.
json updateBody(std::int64_t revision, std::int64_t orderVersion, const std::string& blockID,
                std::int64_t blockVersion, const std::string& text) {
  // Three versions are stated separately: the note's revision, the order of its blocks and the
  // block itself. The tests pass 1, 1 and 1, matching a note fresh from meetingWithRawNote(); one
  // accepted update then takes the note to revision 2.
  return {{"base_revision", revision},
          {"base_order_version", orderVersion},
          {"block_operations", json::array({{{"block_id", blockID},
                                             {"base_block_version", blockVersion},
                                             {"action", "UPDATE"},
                                             {"block", paragraph(blockID, text)},
                                             {"after_block_id", nullptr}}})}};
}

// The note must hold at least one block: a const json array is indexed without a bounds check, so
// an empty note must not be passed here.
std::string firstBlockID(const json& note) {
  return note["blocks"][0]["block"]["id"];
}

// Reads only the first inline of the first block, which is the whole text for notes with one
// inline per paragraph; the block must exist, as for firstBlockID().
std::string firstText(const json& note) {
  return note["blocks"][0]["block"]["inlines"][0]["text"];
}

// The note screen's side of the application, reduced to what the core asks
// of it: the session client (real, through libsoup to the double on its own
// thread), the open note's owner, and the note request generation. The
// closures the core coordinators take are built here the way the
// application builds them, over the real client.
class NoteIntegrationTest : public ::testing::Test {
 protected:
  // The executor comes first because both transports and the client keep using it. The meeting
  // routes receive the same accounts object as the session routes, so the token added here also
  // counts for meeting requests.
  NoteIntegrationTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    accounts_->addAccessToken(kAccess, kUser);
    store_ = servicedouble::installMeetingRoutes(double_.service(), accounts_);
    store_->allowWorkspace(kUser, kWorkspace);
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = kAccess,
                              .refresh = "note-integration-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    // Counts failures seen by the client itself, whichever caller sent the request; a lost
    // creation reply shows up here although no save coordinator exists.
    client_->onConnectionFailure = [this](std::exception_ptr) { ++connectionFailures_; };
  }
  // The order matters: the coordinator goes before the client its host sends through, and the
  // executor goes last because callbacks of the transports may still be queued on the loop after
  // the client is gone.
  ~NoteIntegrationTest() override {
    coordinator_.reset();
    client_.reset();
    // Let the callbacks of finished exchanges run while their executor lives.
    loop_.drain(100);
    executor_.reset();
  }

  // Blocks the test by turning the loop until the task ends, with ten seconds as the limit, so a
  // reply that never comes fails the test instead of hanging it.
  template <class T>
  T run(Task<T> task) {
    return loop_.run(*executor_, std::move(task), 10s);
  }
  bool iterateUntil(const std::function<bool()>& done) { return loop_.iterateUntil(done, 10s); }

  // --- reads, as the note loader and the save path send them ---

  Task<json> get(std::optional<std::string> path) {
    // This is a plain function and not a coroutine, so a missing path throws at the call, before a
    // task exists and before anything is sent.
    if (!path) throw SessionFailure(SessionFailure::Kind::invalidConfiguration);
    return client_->call(*path, "GET");
  }
  // The id is captured by value because the loader calls the closure later, when the caller's
  // string may be gone; the fixture itself must outlive the load.
  AuthoritativeNoteLoader::Load meetingFetch(const std::string& meetingID) {
    return [this, meetingID] { return get(ServicePath::meeting(meetingID)); };
  }
  ImplicitNoteEntryLoader::FetchNote noteFetch(const std::string& meetingID) {
    return [this, meetingID](std::string kind) {
      return get(ServicePath::meetingNote(meetingID, kind));
    };
  }

  // The explicit load of one kind: both replies, and the kind they may be
  // adopted as (none: refused).
  struct Loaded {
    json meeting;
    json note;
    // Holds the kind the reply rules accepted, which can differ from the kind requested on an
    // implicit entry.
    std::optional<std::string> kind;
  };
  // The final false passed to the reply rules marks the requested kind as binding; loadImplicit()
  // passes true, and there a request for ENHANCED may end as RAW.
  Loaded loadExplicit(const std::string& meetingID, const std::string& kind) {
    const auto note = noteFetch(meetingID);
    AuthoritativeNoteLoader::Result result = run(AuthoritativeNoteLoader::fetch(
        meetingFetch(meetingID), [note, kind] { return note(kind); }, [] { return true; },
        [] { return false; }));
    // std::get throws when the loader ended in any other outcome, so a test cannot go on with
    // replies that were never loaded. The reference points into the local result, hence the copies
    // in the return value.
    auto& loaded = std::get<AuthoritativeNoteLoader::Loaded>(result);
    return {loaded.meeting, loaded.note,
            NoteReplyRules::acceptedKind(loaded.meeting, loaded.note, meetingID, kWorkspace, kind,
                                         false)};
  }
  // The requested kind goes only to the reply rules, not to the loader, which chooses what to read
  // from the meeting and note replies alone.
  Loaded loadImplicit(const std::string& meetingID, const std::string& requestedKind) {
    AuthoritativeNoteLoader::Result result = run(ImplicitNoteEntryLoader::fetch(
        meetingID, meetingFetch(meetingID), noteFetch(meetingID), [] { return true; },
        [] { return false; }));
    auto& loaded = std::get<AuthoritativeNoteLoader::Loaded>(result);
    return {loaded.meeting, loaded.note,
            NoteReplyRules::acceptedKind(loaded.meeting, loaded.note, meetingID, kWorkspace,
                                         requestedKind, true)};
  }

  // --- the ordinary note entry's two steps ---

  Task<NoteEntryOutcome> loadEntry(const OrdinaryNoteEntryOperation* entry, std::string meetingID) {
    // Named before the await: temporaries inside a co_await expression are
    // not safe with every compiler we build with.
    AuthoritativeNoteLoader::Load meeting = meetingFetch(meetingID);
    const ImplicitNoteEntryLoader::FetchNote notes = noteFetch(meetingID);
    AuthoritativeNoteLoader::Load note = [notes] { return notes("RAW"); };
    AuthoritativeNoteLoader::Result result = co_await AuthoritativeNoteLoader::fetch(
        std::move(meeting), std::move(note), [] { return true; }, [] { return false; });
    std::optional<std::string> kind;
    // Two cases leave the kind empty and end as loadFailed: the loader stopped without a result,
    // or the reply rules refused the pair of replies.
    if (const auto* loaded = std::get_if<AuthoritativeNoteLoader::Loaded>(&result)) {
      kind = NoteReplyRules::acceptedKind(loaded->meeting, loaded->note, meetingID, kWorkspace,
                                          "RAW", false);
    }
    if (!kind) co_return NoteEntryOutcome::failed(NoteEntryFailure::Kind::loadFailed);
    // The receipt ties the note to the client, user, workspace, generation and editor it was
    // loaded for, and carries the entry's token so that the receiver can match it to its
    // operation.
    co_return NoteEntryOutcome::ready(NoteEntryReceipt{
        entry->token(), meetingID, *kind, client_->serial(), client_->native().lifetimeIdentity(),
        kUser, kWorkspace, generation_, kEditor, kEditorSession, 0});
  }
  // Gives the operation its creation and load steps. Body and key come from the operation and are
  // passed on as they are, so a repeated run can send an identical creation. The closures refer to
  // the entry, which must live until the task ends.
  Task<NoteEntryOutcome> runEntry(OrdinaryNoteEntryOperation& entry) {
    return entry.run(
        [] { return true; },
        [this](const json& body, const std::string& key) {
          return client_->call(*ServicePath::fixed("/v1/meetings"), "POST", body, key);
        },
        [this, &entry](std::string meetingID) { return loadEntry(&entry, std::move(meetingID)); });
  }

  // --- the save path ---

  NoteSaveRecoveryOwner ownerOf(const std::string& meetingID) const {
    // Takes a snapshot of who a save belongs to. The kind is fixed to raw, so saves made with it
    // go to the /notes/RAW path.
    return {client_->serial(),
            client_->native().lifetimeIdentity(),
            kUser,
            kWorkspace,
            kEditor,
            kEditorSession,
            "document-handle-1",
            meetingID,
            NoteKind::raw,
            generation_};
  }
  // An empty openOwner_ makes every owner stale. A session that is refreshing still counts as
  // current, so renewing the token during a save does not end it. The comparison is with
  // openOwner_, so changing generation_ alone does not make a save stale.
  bool current(const NoteSaveRecoveryOwner& owner) const {
    const SessionState state = client_->state();
    return openOwner_ && *openOwner_ == owner &&
           (state == SessionState::active || state == SessionState::refreshing);
  }
  // Every request leaves only while the save's owner is still the open note.
  NativeSessionClient::BeforeDispatch guard(const NoteSaveRecoveryOwner& owner) {
    // The owner is copied into the closure because the check runs when the request is about to
    // leave, possibly long after the call. Throwing there stops the request from being sent.
    return [this, owner] {
      if (!current(owner)) throw SessionFailure(SessionFailure::Kind::ended);
    };
  }
  // Sends one save. The envelope is taken by value so that the coroutine keeps its own copy while
  // suspended; its edit id serves as the idempotency key, which makes a resend recognisable to the
  // service.
  Task<json> patch(NoteSaveEnvelope envelope) {
    const NoteSaveRecoveryOwner owner = envelope.owner();
    Task<json> sent =
        client_->call(*ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind)), "PATCH",
                      envelope.request(), envelope.editID(), {}, guard(owner));
    json reply = co_await std::move(sent);
    // Ownership is checked again because the loop ran while the reply was awaited and the open
    // note may have changed. A reply that does not fit the envelope is treated the same way and is
    // not committed.
    if (!current(owner) || !envelope.validResult(reply)) {
      throw SessionFailure(SessionFailure::Kind::ended);
    }
    co_return reply;
  }
  // Reads the meeting and then the note, one after the other. The edit right is judged on the
  // fresh meeting, so when it is lost the note is never requested and the access failure is what
  // the coordinator sees.
  Task<json> latest(NoteSaveEnvelope envelope) {
    const NoteSaveRecoveryOwner owner = envelope.owner();
    Task<json> meetingRead = client_->call(*ServicePath::meeting(owner.meetingID), "GET",
                                           std::nullopt, std::nullopt, {}, guard(owner));
    const json meeting = co_await std::move(meetingRead);
    if (!NoteRecoveryAccessPolicy::currentEditPermission(meeting, owner.meetingID,
                                                         owner.workspace)) {
      throw NoteRecoveryAccessFailure(NoteRecoveryAccessFailure::Kind::editPermissionLost);
    }
    Task<json> noteRead =
        client_->call(*ServicePath::meetingNote(owner.meetingID, rawValue(owner.kind)), "GET",
                      std::nullopt, std::nullopt, {}, guard(owner));
    json note = co_await std::move(noteRead);
    // A note that arrives for a stale owner or does not fit the envelope is thrown as a failure,
    // so it cannot reach the comparison or be opened.
    if (!current(owner) || !envelope.validResult(note)) throw HTTPFailure(0);
    co_return note;
  }

  // A save recovery coordinator over the real client; the editor's side
  // (preflight, delivery, latest hand-over) always agrees.
  NoteSaveRecoveryCoordinator& makeCoordinator() {
    // The coordinator owns the host and the host refers to the fixture. A second call replaces the
    // previous coordinator, and references returned earlier are then dangling.
    coordinator_ = std::make_unique<NoteSaveRecoveryCoordinator>(
        *executor_, std::make_unique<ClientSaveHost>(*this));
    return *coordinator_;
  }

  // Sends and reads through the fixture's client and records what the
  // coordinator reports in the fixture's fields.
  class ClientSaveHost final : public NoteSaveRecoveryHost {
   public:
    explicit ClientSaveHost(NoteIntegrationTest& f) : f_(f) {}

    bool saveOwnerCurrent(const NoteSaveRecoveryOwner& owner) override { return f_.current(owner); }
    bool resendReady(const NoteSaveEnvelope& envelope) override {
      return f_.current(envelope.owner());
    }
    bool latestReady(const NoteSaveEnvelope& envelope) override {
      return f_.current(envelope.owner());
    }
    // The envelope arrives by reference, but patch() and latest() take it by value, so the copy is
    // made here and the running task does not depend on the coordinator's object.
    Task<json> sendSave(const NoteSaveEnvelope& envelope) override { return f_.patch(envelope); }
    Task<json> readLatest(const NoteSaveEnvelope& envelope) override { return f_.latest(envelope); }
    Task<bool> preflightCommit(const json&, const NoteSaveEnvelope&) override { co_return true; }
    Task<bool> prepareCommit(const json&, const NoteSaveEnvelope&) override { co_return true; }
    Task<bool> prepareLatest(const NoteSaveEnvelope&) override { co_return true; }
    // Accepts the reply without confirming it to the coordinator. Tests call applied() themselves,
    // which lets them look at the state between commit and confirmation.
    bool commitSave(const json& reply, const NoteSaveEnvelope&) override {
      f_.committed_.push_back(reply);
      return true;
    }
    void showComparison(const json& note, const NoteSaveEnvelope&) override {
      f_.comparisons_.push_back(note);
    }
    bool openLatest(const json& note, const NoteSaveEnvelope&) override {
      f_.opened_.push_back(note);
      return true;
    }
    // Denials and transport failures are counted apart, so a test can show that a refusal by the
    // service was not taken for a lost connection.
    void saveAccessDenied(std::exception_ptr) override { ++f_.denials_; }
    void saveTransportFailed(std::exception_ptr) override { ++f_.transportFailures_; }
    void saveRecoveryChanged() override {}

   private:
    NoteIntegrationTest& f_;
  };

  // A meeting of the workspace whose RAW note holds `paragraphs`
  // (revision 1, order version 1, each block at version 1).
  std::string meetingWithRawNote(const std::vector<std::string>& paragraphs) {
    // The meeting belongs to kUser in kWorkspace, the same workspace the reply rules and the edit
    // permission check are given.
    const std::string id = store_->addMeeting(kWorkspace, kUser, "定例ミーティング");
    store_->setNote(id, "RAW", noteForTesting(id, "RAW", 1, 1, paragraphs));
    return id;
  }

  // Returns copies in the order recorded, so a list taken earlier keeps its length when more
  // requests follow.
  std::vector<RecordedRequest> requests(const std::string& method) {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : double_.service().requests()) {
      if (request.method == method) found.push_back(request);
    }
    return found;
  }

  // Declared first and therefore destroyed last: the executor works on this loop's context and the
  // client on the executor.
  GLibTestLoop loop_;
  std::unique_ptr<GLibExecutor> executor_;
  servicedouble::ServiceDoubleThread double_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::MeetingStore> store_;
  std::unique_ptr<APIClient> client_;
  std::int64_t generation_ = 1;
  // Stands for the note now open on the screen. While it is empty the guard refuses every request
  // of the save path.
  std::optional<NoteSaveRecoveryOwner> openOwner_;
  std::unique_ptr<NoteSaveRecoveryCoordinator> coordinator_;
  // Counted by the client, while transportFailures_ is counted by the coordinator's host; one lost
  // save reply raises both to 1.
  int connectionFailures_ = 0;
  std::vector<json> committed_;
  std::vector<json> comparisons_;
  std::vector<json> opened_;
  int denials_ = 0;
  int transportFailures_ = 0;
};

// The service creates the note but its reply is lost: the entry cannot know
// whether the note exists, keeps its key, and the user's second press sends
// the same creation again, which the service answers from its idempotency
// store. One note exists, and it is the one that opens.
TEST_F(NoteIntegrationTest, CreateWithLostReply) {
  OrdinaryNoteEntryOperation entry(crypto::UUID::random(), crypto::UUID::random().lowercaseString(),
                                   json{{"workspace_id", kWorkspace}, {"title", ""}}, generation_);
  // The double carries out the creation and then drops the connection, so the store holds one
  // meeting while the entry has seen no answer. The script covers one request; the second is
  // answered normally.
  double_.service().script("POST", "/v1/meetings", ScriptedReply::dropAfterHandling());

  const NoteEntryOutcome lost = run(runEntry(entry));
  ASSERT_EQ(lost.kind, NoteEntryOutcome::Kind::failed);
  EXPECT_EQ(lost.failure->kind, NoteEntryFailure::Kind::createUnknown);
  EXPECT_TRUE(entry.unknown());
  // Without a reply there is no meeting id to load, so this run ends before its load step.
  EXPECT_FALSE(entry.meetingID());
  EXPECT_EQ(store_->createCount(), 1);
  EXPECT_EQ(connectionFailures_, 1);

  // The same entry object is run again, since it holds the key that makes the second creation a
  // repetition and not a new note.
  const NoteEntryOutcome opened = run(runEntry(entry));
  ASSERT_EQ(opened.kind, NoteEntryOutcome::Kind::ready);
  EXPECT_EQ(store_->createCount(), 1);
  EXPECT_FALSE(entry.unknown());
  EXPECT_TRUE(entry.readyDelivered());
  ASSERT_TRUE(entry.meetingID());
  EXPECT_EQ(opened.receipt->meetingID, *entry.meetingID());
  EXPECT_EQ(opened.receipt->kind, "RAW");
  EXPECT_EQ(opened.receipt->operation, entry.token());
  const std::optional<json> created = store_->meeting(*entry.meetingID(), kUser);
  ASSERT_TRUE(created);
  EXPECT_EQ((*created)["workspace_id"], kWorkspace);

  const std::vector<RecordedRequest> posts = requests("POST");
  // Two creations were sent while createCount() stayed at 1, which shows that the service
  // recognised the repetition. Key and body are both compared, because both have to be unchanged.
  ASSERT_EQ(posts.size(), 2u);
  for (const RecordedRequest& post : posts) {
    EXPECT_EQ(post.header("Idempotency-Key"), entry.key());
    EXPECT_EQ(post.body, posts[0].body);
  }
  const std::vector<RecordedRequest> gets = requests("GET");
  // Exactly two reads in total, meeting before note, belong to the second run; the first
  // contributed none.
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].path, "/v1/meetings/" + *entry.meetingID());
  EXPECT_EQ(gets[1].path, "/v1/meetings/" + *entry.meetingID() + "/notes/RAW");

  // A third run of the settled entry only loads again.
  ASSERT_EQ(run(runEntry(entry)).kind, NoteEntryOutcome::Kind::ready);
  EXPECT_EQ(requests("POST").size(), 2u);
  EXPECT_EQ(store_->createCount(), 1);
}

// Checks which kind is adopted and which notes are read for it, first when the kind is named and
// then when the loader chooses.
TEST_F(NoteIntegrationTest, LoadKinds) {
  const std::string id = meetingWithRawNote({"自分のメモ"});
  // Revision 3 and order version 2 differ from the RAW note's 1 and 1, so a mix-up of the two
  // notes would show in the comparison of whole documents.
  store_->setNote(id, "ENHANCED", noteForTesting(id, "ENHANCED", 3, 2, {"共有ノートの要約"}));

  for (const char* kind : {"RAW", "ENHANCED"}) {
    const Loaded loaded = loadExplicit(id, kind);
    EXPECT_EQ(loaded.kind, kind);
    EXPECT_EQ(loaded.note, *store_->note(id, kind)) << kind;
    EXPECT_EQ(loaded.meeting["id"], id);
  }

  // Implicit entry: the note's own kind decides, whatever kind was asked.
  struct Case {
    const char* name;
    std::vector<std::string> enhanced;
    bool rawRead;
    const char* chosen;
    // Note kinds in the order they must be requested, after the meeting itself.
    std::vector<std::string> notesRead;
  };
  const Case cases[] = {
      {"empty ENHANCED, RAW readable", {}, true, "RAW", {"ENHANCED", "RAW"}},
      {"ENHANCED with content", {"要約"}, true, "ENHANCED", {"ENHANCED"}},
      {"empty ENHANCED, RAW not readable", {}, false, "ENHANCED", {"ENHANCED"}},
  };
  for (const Case& c : cases) {
    // Each case gets its own meeting, so access set for one case cannot affect the next.
    const std::string meetingID = meetingWithRawNote({"議事メモ"});
    store_->setNote(meetingID, "ENHANCED", noteForTesting(meetingID, "ENHANCED", 1, 1, c.enhanced));
    json access = {{"edit_note", true},       {"summary_read", true}, {"raw_read", c.rawRead},
                   {"transcript_read", true}, {"audio_play", true},   {"edit_transcript", true},
                   {"evidence_read", true},   {"audio_export", true}};
    store_->setAccess(meetingID, kUser, access, true);
    // Drops the requests of earlier loads and cases, as the whole log is compared below.
    double_.service().clearRequests();

    const Loaded loaded = loadImplicit(meetingID, "ENHANCED");
    EXPECT_EQ(loaded.kind, c.chosen) << c.name;
    EXPECT_EQ(loaded.note, *store_->note(meetingID, c.chosen)) << c.name;
    std::vector<std::string> expected = {"/v1/meetings/" + meetingID};
    for (const std::string& kind : c.notesRead) {
      expected.push_back("/v1/meetings/" + meetingID + "/notes/" + kind);
    }
    std::vector<std::string> sent;
    for (const RecordedRequest& request : double_.service().requests()) {
      sent.push_back(request.method + " " + request.path);
    }
    // The first case, for example, expects three entries: GET of the meeting, GET of its ENHANCED
    // note and, because that is empty and RAW is readable, GET of its RAW note. An extra read
    // fails the comparison as much as a missing one.
    for (std::string& path : expected) path = "GET " + path;
    EXPECT_EQ(sent, expected) << c.name;
  }
}

// One edit saved: one PATCH carrying exactly the envelope's bytes under the
// edit id as its key; the reply is committed without a notice ever showing,
// and the editor's confirmation ends the save.
TEST_F(NoteIntegrationTest, Save) {
  const std::string id = meetingWithRawNote({"最初の段落"});
  const json stored = *store_->note(id, "RAW");
  openOwner_ = ownerOf(id);
  NoteSaveRecoveryCoordinator& coordinator = makeCoordinator();
  const NoteSaveEnvelope envelope(updateBody(1, 1, firstBlockID(stored), 1, "書き換えた段落/２"),
                                  crypto::UUID::random().lowercaseString(), 7, *openOwner_,
                                  crypto::UUID::random().lowercaseString());

  coordinator.begin(envelope);
  ASSERT_TRUE(iterateUntil([&] { return !committed_.empty(); }));
  // The service has accepted the save but the editor has not confirmed it, so the coordinator is
  // still at work while the notice it offers for display stays hidden.
  EXPECT_EQ(coordinator.phase(), "APPLYING");
  EXPECT_EQ(coordinator.snapshot()["phase"], "HIDDEN");

  const std::vector<RecordedRequest> patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches[0].path, "/v1/meetings/" + id + "/notes/RAW");
  // Compares the raw body, not parsed JSON, so a change in key order or in the encoding of the
  // Japanese text would be noticed.
  EXPECT_EQ(patches[0].body, envelope.requestData());
  EXPECT_EQ(patches[0].header("Idempotency-Key"), envelope.editID());

  const json saved = *store_->note(id, "RAW");
  EXPECT_EQ(committed_[0], saved);
  EXPECT_EQ(saved["revision"], 2);
  EXPECT_EQ(firstText(saved), "書き換えた段落/２");

  // The confirmation names the edit, its local revision and the editor session, all matching the
  // envelope and owner that were sent; only then is nothing pending.
  coordinator.applied(envelope.editID(), envelope.localRevision(), kEditorSession);
  EXPECT_FALSE(coordinator.hasPending());
  EXPECT_EQ(coordinator.phase(), "HIDDEN");
  EXPECT_EQ(transportFailures_, 0);
  EXPECT_EQ(requests("PATCH").size(), 1u);
}

// The service applies the save but the reply is lost: nothing is resent by
// itself; the user's resend carries the same bytes and key, and the service
// answers it from its idempotency store, so the edit lands once.
TEST_F(NoteIntegrationTest, SaveResentAfterALostReplyLandsOnce) {
  const std::string id = meetingWithRawNote({"最初の段落"});
  openOwner_ = ownerOf(id);
  NoteSaveRecoveryCoordinator& coordinator = makeCoordinator();
  const NoteSaveEnvelope envelope(
      updateBody(1, 1, firstBlockID(*store_->note(id, "RAW")), 1, "一度だけ反映する"),
      crypto::UUID::random().lowercaseString(), 3, *openOwner_,
      crypto::UUID::random().lowercaseString());
  // Must be set before begin(), or the save could be answered normally.
  double_.service().script("PATCH", "/v1/meetings/" + id + "/notes/RAW",
                           ScriptedReply::dropAfterHandling());

  coordinator.begin(envelope);
  ASSERT_TRUE(iterateUntil([&] { return coordinator.phase() == "UNKNOWN"; }));
  EXPECT_EQ(transportFailures_, 1);
  EXPECT_EQ(connectionFailures_, 1);
  const json notice = coordinator.snapshot();
  EXPECT_EQ(notice["canRetry"], true);
  // Give a stray resend every chance to happen.
  loop_.iterateUntil([] { return false; }, 300ms);
  EXPECT_EQ(requests("PATCH").size(), 1u);
  // The edit is already stored even though the coordinator reports the outcome as unknown.
  EXPECT_EQ((*store_->note(id, "RAW"))["revision"], 2);

  // The epoch is read at the moment of the call because it changes as the save moves on; a value
  // kept from before begin() would be out of date.
  coordinator.retry(envelope.operation(), coordinator.epoch());
  ASSERT_TRUE(iterateUntil([&] { return !committed_.empty(); }));
  const std::vector<RecordedRequest> patches = requests("PATCH");
  ASSERT_EQ(patches.size(), 2u);
  for (const RecordedRequest& sent : patches) {
    EXPECT_EQ(sent.body, envelope.requestData());
    EXPECT_EQ(sent.header("Idempotency-Key"), envelope.editID());
  }
  EXPECT_EQ(committed_[0]["revision"], 2);
  // Revision 2 and not 3: the resend returned the stored answer and did not apply the edit a
  // second time.
  EXPECT_EQ((*store_->note(id, "RAW"))["revision"], 2);
  coordinator.applied(envelope.editID(), envelope.localRevision(), kEditorSession);
  EXPECT_FALSE(coordinator.hasPending());
}

// The user lost the note between the edit and its save: the service's
// refusal, read from its real error body, is a denial; the note closes and no
// notice shows, whatever the phase was.
TEST_F(NoteIntegrationTest, SaveRefusedForLostAccessIsADenial) {
  struct Case {
    const char* name;
    // Withdraws access directly in the double's store, so the client learns of it only from the
    // reply to its save.
    std::function<void(servicedouble::MeetingStore&, const std::string&)> revoke;
  };
  const Case cases[] = {
      {"edit right withdrawn (403 EDIT_FORBIDDEN)",
       [](servicedouble::MeetingStore& store, const std::string& id) {
         store.setAccess(id, kUser, json{{"edit_note", false}, {"raw_read", true}}, false);
       }},
      {"meeting gone (404 NOT_FOUND)",
       [](servicedouble::MeetingStore& store, const std::string& id) {
         store.deny(id, 404, "NOT_FOUND");
       }},
  };
  for (const Case& c : cases) {
    const std::string id = meetingWithRawNote({"段落"});
    const json stored = *store_->note(id, "RAW");
    c.revoke(*store_, id);
    // The owner is still the open note, so the local guard lets the save leave and the refusal has
    // to come from the service.
    openOwner_ = ownerOf(id);
    // The fixture lives through both cases, so the count has to start again or the second wait
    // would end at once.
    denials_ = 0;
    NoteSaveRecoveryCoordinator& coordinator = makeCoordinator();
    const NoteSaveEnvelope envelope(updateBody(1, 1, firstBlockID(stored), 1, "保存できない変更"),
                                    crypto::UUID::random().lowercaseString(), 2, *openOwner_,
                                    crypto::UUID::random().lowercaseString());
    // Taken before begin() so that the check below can tell the one change made by sending from a
    // further change made by the denial.
    const std::int64_t epoch = coordinator.epoch();

    coordinator.begin(envelope);
    ASSERT_TRUE(iterateUntil([&] { return denials_ == 1; })) << c.name;
    EXPECT_EQ(coordinator.phase(), "HIDDEN") << c.name;
    EXPECT_EQ(coordinator.epoch(), epoch + 1) << c.name;  // the send's own change only
    EXPECT_EQ(coordinator.snapshot()["phase"], "HIDDEN") << c.name;
    EXPECT_EQ(*store_->note(id, "RAW"), stored) << c.name;
    EXPECT_EQ(transportFailures_, 0) << c.name;
  }
}

// Another writer changed the block first: the save is refused as an edit
// conflict, the draft stays pending, the latest note is read (meeting, edit
// right, note) and handed over for comparison; nothing is resent. Opening the
// latest note after that ends the save.
TEST_F(NoteIntegrationTest, EditConflictToComparison) {
  const std::string id = meetingWithRawNote({"元の段落", "二つ目"});
  const json original = *store_->note(id, "RAW");
  // Happens before the save begins, so the draft built on revision 1 is already behind when it
  // reaches the service.
  store_->bumpNote(id, "RAW");
  const json remote = *store_->note(id, "RAW");
  openOwner_ = ownerOf(id);
  NoteSaveRecoveryCoordinator& coordinator = makeCoordinator();
  const NoteSaveEnvelope envelope(updateBody(1, 1, firstBlockID(original), 1, "手元の変更"),
                                  crypto::UUID::random().lowercaseString(), 4, *openOwner_,
                                  crypto::UUID::random().lowercaseString());

  coordinator.begin(envelope);
  // The comparison is handed over only after the refusal and both reads, so one wait covers the
  // whole chain.
  ASSERT_TRUE(iterateUntil([&] { return !comparisons_.empty(); }));
  EXPECT_EQ(comparisons_[0], remote);
  EXPECT_EQ(firstText(comparisons_[0]), "元の段落 (更新)");
  EXPECT_EQ(coordinator.phase(), "CONFLICT");
  EXPECT_TRUE(coordinator.hasPending());
  const json notice = coordinator.snapshot();
  EXPECT_EQ(notice["phase"], "CONFLICT");
  EXPECT_EQ(notice["errorCode"], "EDIT_CONFLICT");
  EXPECT_EQ(notice["httpStatus"], 409);
  ASSERT_TRUE(notice["requestID"].is_string());
  EXPECT_TRUE(ServicePath::canonicalID(notice["requestID"].get<std::string>()));
  // A resend would carry the same outdated base versions, so the notice offers loading the latest
  // note and no retry.
  EXPECT_EQ(notice["canRetry"], false);
  EXPECT_EQ(notice["canLoadLatest"], true);
  EXPECT_TRUE(committed_.empty());
  EXPECT_EQ(*store_->note(id, "RAW"), remote);

  std::vector<std::string> sent;
  for (const RecordedRequest& request : double_.service().requests()) {
    sent.push_back(request.method + " " + request.path);
  }
  const std::string meetingPath = "/v1/meetings/" + id;
  // The full log is compared in order: the refused save, then the meeting for the edit right, then
  // the note.
  EXPECT_EQ(sent,
            (std::vector<std::string>{"PATCH " + meetingPath + "/notes/RAW", "GET " + meetingPath,
                                      "GET " + meetingPath + "/notes/RAW"}));

  // Opening the latest note ends the save without applied(), since the draft was never stored; the
  // PATCH count stays at 1.
  coordinator.loadLatest(envelope.operation(), coordinator.epoch(), true);
  ASSERT_TRUE(iterateUntil([&] { return !opened_.empty(); }));
  EXPECT_EQ(opened_[0], remote);
  EXPECT_FALSE(coordinator.hasPending());
  EXPECT_EQ(requests("PATCH").size(), 1u);
  EXPECT_EQ(denials_, 0);
}

}  // namespace
}  // namespace norvale
