/*
 * Drives a NoteFolderPanelCoordinator through its commands against an in-memory folder service and
 * checks its slot, the requests it sends and what reaches the store. A command goes through send()
 * to the panel, whose requests arrive in FolderService::answer(); after a virtual delay a script,
 * a stored reply or the folder model answers. Requests are answered only while settle() runs the
 * executor, so a test can queue a fault after sending a command and still hit it. Service state,
 * request log and recorded mutations outlive a panel, so a second make() in one test sees what the
 * first left behind.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/json/CanonicalJSON.h"
#include "features/folders/navigation/NoteFolderPanelCoordinator.h"
#include "features/folders/navigation/NoteFolderWire.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/ContainerProjection.h"
#include "service-double/FolderStore.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using servicedouble::FolderStore;
using Request = NoteFolderPanelCoordinator::Request;

constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";

// A reply lost in transport: the request may or may not have been applied.
struct LostReply : std::exception {
  const char* what() const noexcept override { return "connection lost"; }
};

// The double's folder model behind a 10 ms (virtual) round trip, with
// replay by idempotency key, a record of the requests and scripted answers
// that take the place of both.
class FolderService {
 public:
  struct Script {
    std::string method;
    std::string path;
    std::function<json()> answer;
    // Run the request against the model first (a reply lost after the write).
    bool apply = false;
  };

  // Index i in folders and notes holds the entry numbered i + 1: folders[1] is "フォルダ2" and
  // notes[0] ends in c001. The private space and the team folder sit beside them in the store but
  // are not choices the panel should offer.
  FolderService() {
    privateSpace = store.seedWorkspace(kWorkspace, kUser);
    for (int i = 1; i <= 3; ++i) {
      folders.push_back(store.addFolder(kWorkspace, kUser, "フォルダ" + std::to_string(i)));
    }
    teamFolder = store.addTeamFolder(kWorkspace, "共有フォルダ");
    for (int i = 1; i <= 3; ++i) {
      const std::string id = "00000000-0000-4000-8000-00000000c00" + std::to_string(i);
      notes.push_back(id);
      store.addMeeting(kWorkspace, {id, "ノート" + std::to_string(i)}, {});
    }
  }

  NoteFolderPanelCoordinator::ServiceCall call() {
    // The lambda only forwards and is no coroutine itself; answer() keeps this and its own copy of
    // the request in its frame, so nothing refers to the closure once the call is suspended.
    return [this](Request request) -> Task<json> { return answer(std::move(request)); };
  }

  // Precedence is script, then stored reply, then model. The request is taken by value because it
  // is used again after the suspension, when a referenced argument could be gone.
  Task<json> answer(Request request) {
    // Logged before the delay, so a request counts as sent even if its answer never gets used, and
    // a script can find the request it answers at requests.back() while requests go out one at a
    // time.
    requests.push_back(request);
    co_await sleepFor(ClockKind::uptime, 10ms);
    // The oldest script with the same method and exact path wins and is used once; the query plays
    // no part. Scripts that do not match stay queued for later requests. The search comes after
    // the delay, so scripts added while the request is under way still count.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->method != request.method || it->path != request.path) continue;
      // Copied out before the erase, which invalidates the iterator. The answer may itself push to
      // scripts, as the conflict test does, so it must run from the copy.
      Script script = *it;
      scripts.erase(it);
      // The write lands and its answer is kept under the key before the script throws. A resend
      // with the same key then gets that answer back instead of changing the store twice.
      if (script.apply) {
        const FolderStore::Answer applied = model(request);
        if (request.key) replies[*request.key] = applied;
      }
      co_return script.answer();
    }
    // Reached only when no script matched, so a script can fail even a resend whose reply is
    // already stored.
    if (request.key) {
      if (const auto found = replies.find(*request.key); found != replies.end()) {
        co_return unwrap(found->second);
      }
    }
    // Stored before unwrap() can throw, so a refusal by the model is replayed for its key just
    // like a success.
    const FolderStore::Answer result = model(request);
    if (request.key) replies[*request.key] = result;
    co_return unwrap(result);
  }

  // Runs the request against the store at once, with no delay, log entry or replay, which lets
  // tests read records without disturbing the counts from sent(). A missing body is passed as an
  // empty string.
  FolderStore::Answer model(const Request& request) {
    std::map<std::string, std::string> query(request.query.begin(), request.query.end());
    return store.handle(kUser, request.method, request.path, query,
                        request.body ? canonicalJSONData(*request.body) : "",
                        std::string(rawValue(ContainerProjection::managementV3)));
  }

  // Only status 200 yields a body; any other status becomes an HTTPFailure carrying the model's
  // code.
  static json unwrap(const FolderStore::Answer& answer) {
    if (answer.status != 200) throw HTTPFailure(answer.status, answer.code);
    return answer.body;
  }

  // A container record as the service serves it.
  json record(const std::string& id) {
    return unwrap(model(Request{"/v1/containers/" + id,
                                "GET",
                                std::nullopt,
                                std::nullopt,
                                {{"workspace_id", kWorkspace}}}));
  }

  // Copies in the order sent. The query is not part of the path, so the requests for all pages of
  // the folder list are found under "/v1/containers".
  std::vector<Request> sent(const std::string& method, const std::string& path) const {
    std::vector<Request> found;
    for (const Request& request : requests) {
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  // With apply set, the write reaches the model and only its reply is lost; without it, the model
  // never sees the request. The caller gets the same exception either way, with no status to tell
  // them apart.
  void lose(std::string method, std::string path, bool apply) {
    scripts.push_back(
        {std::move(method), std::move(path), []() -> json { throw LostReply(); }, apply});
  }
  // The model stays untouched and nothing is stored under the key, so a later resend with that key
  // can still be applied. An empty code means that the failure carries none.
  void refuse(std::string method, std::string path, int status, std::string code = "") {
    scripts.push_back({std::move(method), std::move(path),
                       [status, code]() -> json {
                         throw HTTPFailure(status, code.empty() ? std::nullopt
                                                                : std::optional<std::string>(code));
                       },
                       false});
  }
  // Serves the body exactly as given, which lets a test return records that the model would not
  // produce.
  void reply(std::string method, std::string path, json body) {
    scripts.push_back({std::move(method), std::move(path), [body] { return body; }, false});
  }

  FolderStore store;
  std::string privateSpace;
  std::vector<std::string> folders;
  std::string teamFolder;
  std::vector<std::string> notes;
  std::vector<Request> requests;
  std::deque<Script> scripts;
  // Answers by idempotency key, kept for the whole test and across panels.
  std::map<std::string, FolderStore::Answer> replies;
};

class NoteFolderPanel : public ::testing::Test {
 protected:
  // Builds and starts a panel, then lets its first load finish. An empty list stands for all three
  // seeded notes. Scripts meant for the first load must be queued before this call.
  void make(bool create, std::vector<std::string> notes = {}) {
    NoteFolderPanelCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.actor = kUser;
    setup.notes = notes.empty() ? service.notes : std::move(notes);
    setup.create = create;
    // Reads the fixture's flag at the time of the call, so a test can withdraw authorization by
    // setting it.
    setup.authorized = [this] { return authorized; };
    setup.call = service.call();
    panel = std::make_unique<NoteFolderPanelCoordinator>(executor, std::move(setup));
    // NoteFolderWire::state accepts null, so a change reported without a snapshot is caught by its
    // own check and recorded as JSON null. Tests assert that invalidSlots is empty at the end.
    panel->onChange = [this] {
      ++changes;
      const std::optional<json> slot = panel->snapshot();
      if (!slot || !NoteFolderWire::state(&*slot)) invalidSlots.push_back(slot.value_or(json()));
    };
    panel->onClose = [this] { ++closes; };
    panel->onMutation = [this](const std::string& kind, const std::string& id) {
      mutations.push_back(kind + " " + id);
    };
    panel->start();
    settle();
  }

  // The condition never holds, so the run is not cut short by it; 10 s of virtual time leaves room
  // for about 1000 round trips of 10 ms in sequence.
  void settle() {
    executor.runUntil([] { return false; }, 10s);
  }

  json slot() const { return panel->snapshot().value_or(json()); }

  // Stamps the command with the epoch and revision of the current slot, overwriting any in the
  // payload; tests of stale commands call handle() directly instead. Needs a live snapshot, since
  // indexing a const null JSON value throws.
  void send(const std::string& action, json payload = json::object()) {
    const json state = slot();
    payload["epoch"] = state["epoch"];
    payload["revision"] = state["revision"];
    panel->handle(action, payload);
  }

  // The token of the folder labelled `label` on the page shown.
  std::string token(const std::string& label) const {
    const json state = slot();
    for (const json& item : state["items"]) {
      if (item["label"] == label) return item["token"];
    }
    return "";
  }

  // Asks the store, not the panel, so it shows what was really written. Only the three seeded
  // notes are looked at.
  std::set<std::string> members(const std::string& folder) const {
    std::set<std::string> found;
    for (const std::string& note : service.notes) {
      if (service.store.meetingFolders(note).contains(folder)) found.insert(note);
    }
    return found;
  }

  // The executor and the service are declared before the panel and so are destroyed after it; keep
  // that order, as the panel works through both.
  ManualExecutor executor;
  FolderService service;
  bool authorized = true;
  std::unique_ptr<NoteFolderPanelCoordinator> panel;
  int changes = 0;
  int closes = 0;
  std::vector<json> invalidSlots;
  std::vector<std::string> mutations;
};

TEST_F(NoteFolderPanel, AddsThreeNotesOneChangeAtATimeEachReadBack) {
  make(false);
  EXPECT_EQ(slot()["phase"], "READY");
  const std::vector<Request> pages = service.sent("GET", "/v1/containers");
  ASSERT_EQ(pages.size(), 1u);
  // The comparison covers order as well: workspace, then limit, and no cursor on the first page.
  EXPECT_EQ(pages[0].query, (std::vector<std::pair<std::string, std::string>>{
                                {"workspace_id", kWorkspace}, {"limit", "100"}}));
  // Only the user's own folders that accept notes are offered.
  std::set<std::string> labels;
  // Kept in a local because, before C++23, a range-for over slot()["items"] would refer into a
  // temporary that is already destroyed.
  const json shown = slot();
  for (const json& item : shown["items"]) labels.insert(item["label"]);
  EXPECT_EQ(labels, (std::set<std::string>{"フォルダ1", "フォルダ2", "フォルダ3"}));

  send("NOTE_FOLDER_CHOOSE", {{"token", token("フォルダ2")}});
  settle();

  EXPECT_EQ(slot()["phase"], "DONE");
  EXPECT_EQ(slot()["completed"], 3);
  EXPECT_EQ(slot()["message"], "3件のノートをフォルダーに追加しました。");
  EXPECT_EQ(members(service.folders[1]),
            std::set<std::string>(service.notes.begin(), service.notes.end()));
  const std::vector<Request> writes = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(writes.size(), 3u);
  std::set<std::string> keys;
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Collected in a set, so its size of 3 further down proves the keys distinct. A reused key
    // would get the earlier note's stored reply and the new note would never be added.
    keys.insert(*writes[i].key);
    EXPECT_EQ(writes[i].body->size(), 14u);
    EXPECT_EQ((*writes[i].body)["action"], "ADD_MEETING");
    EXPECT_EQ((*writes[i].body)["meeting_id"], service.notes[i]);
    EXPECT_EQ((*writes[i].body)["id"], service.folders[1]);
  }
  EXPECT_EQ(keys.size(), 3u);
  // The version each write carries is the one read just before it.
  EXPECT_LT((*writes[0].body)["expected_version"], (*writes[2].body)["expected_version"]);
  // Per note: one folder read before the write and one read-back after it.
  EXPECT_EQ(service.sent("GET", "/v1/containers/" + service.folders[1]).size(), 6u);
  // One report per note, all naming the same folder.
  EXPECT_EQ(mutations, std::vector<std::string>(3, "ADD " + service.folders[1]));
  EXPECT_TRUE(invalidSlots.empty());
  EXPECT_FALSE(panel->hasPending());
  // Closing needs no request, so the callback is expected without a settle().
  send("NOTE_FOLDER_CLOSE");
  EXPECT_EQ(closes, 1);
}

TEST_F(NoteFolderPanel, AConflictOnTheSecondNoteStopsAndRetryResendsItUnderANewKey) {
  make(false);
  send("NOTE_FOLDER_CHOOSE", {{"token", token("フォルダ1")}});
  // The first note's write goes to the model; the second is refused.
  service.scripts.push_back({"POST", "/v1/containers/changes",
                             [this] {
                               // Queued from inside the first answer, so it meets the second POST.
                               // The running script has already been erased, which leaves the
                               // refusal as the next match.
                               service.refuse("POST", "/v1/containers/changes", 409,
                                              "VERSION_CONFLICT");
                               // The last request logged is the POST being answered, because the
                               // panel sends the next one only after this reply.
                               return FolderService::unwrap(service.model(service.requests.back()));
                             },
                             false});
  settle();

  EXPECT_EQ(slot()["phase"], "ERROR");
  EXPECT_EQ(slot()["completed"], 1);
  EXPECT_EQ(slot()["message"],
            "3件中1件の追加を確認しました。ノートのフォルダー追加が完了していません。フォルダーが"
            "更新されました。最新状態を確認して再試行してください。（確認コード: "
            "VERSION_CONFLICT / HTTP 409）");
  // A 409 on the first send is a definite refusal, so nothing is left to reconcile and RETRY is
  // allowed.
  EXPECT_FALSE(panel->hasPending());
  const std::string refusedKey = *service.sent("POST", "/v1/containers/changes").back().key;

  send("NOTE_FOLDER_RETRY");
  settle();
  EXPECT_EQ(slot()["phase"], "DONE");
  const std::vector<Request> writes = service.sent("POST", "/v1/containers/changes");
  // Note 1 accepted, note 2 refused, then notes 2 and 3 after the retry: 4 writes. Index 2 is the
  // resend, and note 1 is not written again.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ((*writes[2].body)["meeting_id"], service.notes[1]);
  EXPECT_NE(*writes[2].key, refusedKey);
  EXPECT_EQ(members(service.folders[0]).size(), 3u);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(NoteFolderPanel, ALostReplyBlocksEverythingButReconcileWhichResendsTheSameRequest) {
  make(false, {service.notes[0]});
  send("NOTE_FOLDER_CHOOSE", {{"token", token("フォルダ3")}});
  // Queued after the command but before the executor runs, so it takes the coming write. The store
  // does get the note; only the reply is lost.
  service.lose("POST", "/v1/containers/changes", true);
  settle();
  EXPECT_EQ(slot()["phase"], "UNKNOWN");
  EXPECT_TRUE(panel->hasPending());
  // While the outcome is unknown, closing, retrying and changing mode must send nothing and leave
  // the panel open in its mode. Dropping the pending write here would lose track of a change that
  // may have been applied.
  const int before = static_cast<int>(service.requests.size());
  for (const char* action : {"NOTE_FOLDER_CLOSE", "NOTE_FOLDER_RETRY"}) send(action);
  send("NOTE_FOLDER_MODE", {{"mode", "CREATE"}});
  settle();
  EXPECT_EQ(static_cast<int>(service.requests.size()), before);
  EXPECT_EQ(closes, 0);
  EXPECT_EQ(slot()["mode"], "PICKER");

  // A resend refused with 409 may answer a write the lost send applied.
  service.refuse("POST", "/v1/containers/changes", 409, "VERSION_CONFLICT");
  send("NOTE_FOLDER_RECONCILE");
  settle();
  EXPECT_EQ(slot()["phase"], "UNKNOWN");

  // No script is left, so the resend finds the reply stored by the lost send under the same key.
  send("NOTE_FOLDER_RECONCILE");
  settle();
  EXPECT_EQ(slot()["phase"], "DONE");
  const std::vector<Request> writes = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0], writes[1]);
  EXPECT_EQ(writes[0], writes[2]);
  // Three sends make one change: the first was applied and its reply lost, the second was refused
  // by a script before the model, the third was replayed. The mutation is likewise reported once.
  EXPECT_EQ(service.store.appliedChanges(), 1);
  EXPECT_EQ(mutations, std::vector<std::string>{"ADD " + service.folders[2]});
}

TEST_F(NoteFolderPanel, ClassifiesAFailedWriteAsRefusedOrUnknown) {
  struct Case {
    int status;
    const char* code;
    const char* phase;
  };
  // The status alone does not settle it: a bare 413 or 429 stays unknown, while the same status
  // with its palette code counts as refused. The listed 5xx answers stay unknown with or without a
  // code.
  const Case cases[] = {
      {400, "", "ERROR"},          {403, "", "ERROR"},
      {404, "NOT_FOUND", "ERROR"}, {409, "", "ERROR"},
      {410, "", "ERROR"},          {422, "", "ERROR"},
      {413, "", "UNKNOWN"},        {413, "PALETTE_SCOPE_TOO_LARGE", "ERROR"},
      {429, "", "UNKNOWN"},        {429, "PALETTE_BUSY", "ERROR"},
      {500, "", "UNKNOWN"},        {503, "SERVICE_UNAVAILABLE", "UNKNOWN"},
  };
  for (const Case& c : cases) {
    // The same note and folder serve for each case because a scripted refusal never changes the
    // store.
    make(false, {service.notes[0]});
    send("NOTE_FOLDER_CHOOSE", {{"token", token("フォルダ1")}});
    service.refuse("POST", "/v1/containers/changes", c.status, c.code);
    settle();
    EXPECT_EQ(slot()["phase"], c.phase) << c.status << " " << c.code;
    EXPECT_EQ(panel->hasPending(), std::string(c.phase) == "UNKNOWN") << c.status;
    EXPECT_TRUE(invalidSlots.empty()) << c.status;
    // The unknown cases leave a write pending, so the panel is shut down before the next make()
    // replaces it.
    panel->invalidate();
  }
}

TEST_F(NoteFolderPanel, CreatesAFolderInThePrivateSpaceAndAddsTheNotesToIt) {
  make(true, {service.notes[0], service.notes[1]});
  // Create mode starts without loading folders, so it is ready before any request is made.
  EXPECT_TRUE(service.requests.empty());
  EXPECT_EQ(slot()["phase"], "READY");
  EXPECT_EQ(slot()["revision"], 2);

  // The name has an ideographic space in front and an ASCII space behind; the write below must
  // carry it with both trimmed.
  send("NOTE_FOLDER_CREATE", {{"name", "　議事録 "}});
  settle();

  EXPECT_EQ(slot()["phase"], "DONE");
  const std::vector<Request> space = service.sent("POST", "/v1/containers/personal-space");
  ASSERT_EQ(space.size(), 1u);
  EXPECT_EQ(*space[0].body, json({{"workspace_id", kWorkspace}}));
  const std::vector<Request> writes = service.sent("POST", "/v1/containers/changes");
  // One CREATE and two additions. The CREATE has a null id and version 0, since no folder exists
  // yet to name or to compare versions with.
  ASSERT_EQ(writes.size(), 3u);
  const json& create = *writes[0].body;
  EXPECT_EQ(create["action"], "CREATE");
  EXPECT_EQ(create["name"], "議事録");
  EXPECT_EQ(create["id"], nullptr);
  EXPECT_EQ(create["expected_version"], 0);
  EXPECT_EQ(create["space_id"], service.privateSpace);
  ASSERT_EQ(mutations.size(), 3u);
  // The new id is known only from the report. Cutting 7 characters and putting "CREATE " back in
  // front also checks that the report began with that word.
  const std::string created = mutations[0].substr(std::string("CREATE ").size());
  EXPECT_EQ(mutations[0], "CREATE " + created);
  EXPECT_EQ(members(created).size(), 2u);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(NoteFolderPanel, AReadBackThatFailsOnlyRepeatsTheReadAndOneThatContradictsEndsTheStep) {
  make(true, {service.notes[0]});
  // The space read-back fails in transport: the write stands, reconcile
  // repeats only the read.
  service.lose("GET", "/v1/containers/" + service.privateSpace, false);
  send("NOTE_FOLDER_CREATE", {{"name", "週次"}});
  settle();
  EXPECT_EQ(slot()["phase"], "REFRESH");
  // REFRESH also counts as pending, although the write itself is accepted.
  EXPECT_TRUE(panel->hasPending());
  EXPECT_TRUE(slot()["message"].get<std::string>().ends_with(
      "保存は受け付けられています。表示の確認だけを再試行してください。"));
  send("NOTE_FOLDER_RECONCILE");
  settle();
  EXPECT_EQ(slot()["phase"], "DONE");
  EXPECT_EQ(service.sent("POST", "/v1/containers/personal-space").size(), 1u);

  // A space read back that may not hold new folders ends the step instead
  // of asking for the same read again.
  make(true, {service.notes[0]});
  // The request log still holds the first panel's writes, so the check below compares against this
  // count instead of zero.
  const std::size_t writesBefore = service.sent("POST", "/v1/containers/changes").size();
  json space = service.record(service.privateSpace);
  // Takes a genuine record and flips one capability, so nothing else about the answer can be what
  // ends the step.
  space["capabilities"]["can_create_root"] = false;
  service.reply("GET", "/v1/containers/" + service.privateSpace, space);
  send("NOTE_FOLDER_CREATE", {{"name", "月次"}});
  settle();
  EXPECT_EQ(slot()["phase"], "ERROR");
  EXPECT_FALSE(panel->hasPending());
  EXPECT_NE(slot()["message"].get<std::string>().find("CONTAINER_CONTEXT_CHANGED"),
            std::string::npos);
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), writesBefore);
  // Back to READY without a settle(): leaving this error takes no request.
  send("NOTE_FOLDER_RETRY");
  EXPECT_EQ(slot()["phase"], "READY");
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(NoteFolderPanel, PagesThroughFoldersAndRetriesThePageShownBeforeAFailedMove) {
  // Adds 227 folders to the 3 seeded ones. At 100 a page, 230 folders need at least three pages,
  // so NEXT is available on the first and on the second page.
  for (int i = 4; i <= 230; ++i) {
    service.folders.push_back(
        service.store.addFolder(kWorkspace, kUser, "フォルダ" + std::to_string(i)));
  }
  make(false, {service.notes[0]});
  EXPECT_EQ(slot()["hasNext"], true);
  EXPECT_EQ(slot()["hasPrevious"], false);
  const json first = slot()["items"];

  send("NOTE_FOLDER_PAGE", {{"direction", "NEXT"}});
  settle();
  EXPECT_EQ(slot()["hasPrevious"], true);
  EXPECT_NE(slot()["items"], first);
  const json second = slot()["items"];
  // The cursor is the last query pair. This is the one that fetched the second page, to compare
  // with the retry below.
  const std::string nextCursor = service.sent("GET", "/v1/containers").back().query.back().second;

  // Fails the move to the third page, so the second page remains the one shown.
  service.refuse("GET", "/v1/containers", 503);
  send("NOTE_FOLDER_PAGE", {{"direction", "NEXT"}});
  settle();
  EXPECT_EQ(slot()["phase"], "ERROR");
  // The second page's choices still work in the error state; a token of the
  // first page does not.
  const std::string stale = first[0]["token"];
  send("NOTE_FOLDER_CHOOSE", {{"token", stale}});
  EXPECT_EQ(slot()["phase"], "ERROR");

  send("NOTE_FOLDER_RETRY");
  settle();
  // The retry repeats the second page's cursor, not the one of the refused move.
  EXPECT_EQ(service.sent("GET", "/v1/containers").back().query.back().second, nextCursor);
  EXPECT_EQ(slot()["phase"], "READY");
  EXPECT_EQ(slot()["items"].size(), second.size());

  send("NOTE_FOLDER_PAGE", {{"direction", "PREVIOUS"}});
  settle();
  EXPECT_EQ(slot()["hasPrevious"], false);
  EXPECT_EQ(slot()["items"].size(), first.size());
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(NoteFolderPanel, RefusesMalformedPagesAndSaysWhenNoFolderQualifies) {
  const json folder = service.record(service.folders[0]);
  json duplicate = {{"items", {folder, folder}}, {"next_cursor", nullptr}};
  json extra = {{"items", json::array()}, {"next_cursor", nullptr}, {"total", 0}};
  json noID = {{"items", {folder}}, {"next_cursor", nullptr}};
  noID["items"][0].erase("id");
  json tooMany = {{"items", json::array()}, {"next_cursor", nullptr}};
  for (int i = 0; i < 101; ++i) tooMany["items"].push_back(folder);
  // Queued before make(), whose first load consumes it. Each malformed page must reject the whole
  // answer with the same message, not just drop the bad entry.
  for (const json& reply : {duplicate, extra, noID, tooMany}) {
    service.reply("GET", "/v1/containers", reply);
    make(false);
    EXPECT_EQ(slot()["phase"], "ERROR");
    EXPECT_EQ(slot()["message"],
              "追加先フォルダーの取得が完了していません。最新状態を確認してください。（確認コー"
              "ド: CONTAINER_RESPONSE_INVALID）");
  }

  json others = service.record(service.folders[1]);
  others["owner_id"] = "00000000-0000-4000-8000-00000000a002";
  json closed = service.record(service.folders[2]);
  closed["capabilities"]["can_add_meeting"] = false;
  // Three well-formed records, none eligible: one has another owner, one takes no notes, one is
  // the private space itself. That is an empty page, not an error, and the cursor still offers a
  // next page.
  service.reply(
      "GET", "/v1/containers",
      {{"items", {others, closed, service.record(service.privateSpace)}}, {"next_cursor", "c2"}});
  make(false);
  EXPECT_EQ(slot()["phase"], "READY");
  EXPECT_EQ(slot()["items"], json::array());
  EXPECT_EQ(slot()["hasNext"], true);
  EXPECT_EQ(slot()["message"],
            "このページに追加できるフォルダーはありません。新しく作成することもできます。");
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(NoteFolderPanel, IgnoresStaleCommandsAndEverythingAfterInvalidation) {
  make(false);
  const json state = slot();
  const std::string chosen = token("フォルダ1");
  // Three commands that must be ignored: a revision one too low, an epoch one too high, and a
  // token in upper case. The slot is compared whole, so even a raised revision would show.
  panel->handle("NOTE_FOLDER_CHOOSE", {{"epoch", state["epoch"]},
                                       {"revision", state["revision"].get<int>() - 1},
                                       {"token", chosen}});
  panel->handle("NOTE_FOLDER_CHOOSE", {{"epoch", state["epoch"].get<int>() + 1},
                                       {"revision", state["revision"]},
                                       {"token", chosen}});
  panel->handle("NOTE_FOLDER_CHOOSE", {{"epoch", state["epoch"]},
                                       {"revision", state["revision"]},
                                       {"token", "0F8FAD5B-D9CB-469F-A165-70867728950E"}});
  EXPECT_EQ(slot(), state);

  panel->departureBlocked();
  // A blocked departure changes the message and raises the revision by one but keeps the phase,
  // and a command sent after it needs the new revision.
  EXPECT_EQ(slot()["revision"], state["revision"].get<int>() + 1);
  EXPECT_EQ(slot()["phase"], "READY");
  EXPECT_EQ(slot()["message"], "ノートの整理画面を閉じてから移動してください。");

  send("NOTE_FOLDER_CHOOSE", {{"token", chosen}});
  // Invalidated before the executor runs, so the accepted choice must end without a write or a
  // report.
  panel->invalidate();
  settle();
  EXPECT_FALSE(panel->snapshot());
  EXPECT_TRUE(service.sent("POST", "/v1/containers/changes").empty());
  EXPECT_TRUE(mutations.empty());

  authorized = false;
  make(false);
  // The single request is the one from the first make(); the unauthorized panel sent none and
  // shows no slot.
  EXPECT_TRUE(service.sent("GET", "/v1/containers").size() == 1u);
  EXPECT_FALSE(panel->snapshot());
}

TEST_F(NoteFolderPanel, EverySnapshotOfRandomRunsPassesTheSlotCheck) {
  // The seed is fixed and the generator's sequence is set by the standard, so a failing run
  // repeats exactly.
  std::mt19937 random(7);
  const char* actions[] = {"NOTE_FOLDER_RETRY",  "NOTE_FOLDER_RECONCILE", "NOTE_FOLDER_PAGE",
                           "NOTE_FOLDER_CHOOSE", "NOTE_FOLDER_CREATE",    "NOTE_FOLDER_MODE"};
  for (int run = 0; run < 20; ++run) {
    make(run % 2 == 0);
    for (int step = 0; step < 12; ++step) {
      const std::string action = actions[random() % std::size(actions)];
      // Faults are queued whether or not this step sends a matching request, so they may strike
      // several steps later.
      if (random() % 3 == 0) service.lose("POST", "/v1/containers/changes", random() % 2 == 0);
      if (random() % 4 == 0) service.refuse("GET", "/v1/containers", 409);
      json payload = json::object();
      if (action == "NOTE_FOLDER_PAGE") payload["direction"] = random() % 2 ? "NEXT" : "PREVIOUS";
      if (action == "NOTE_FOLDER_MODE") payload["mode"] = random() % 2 ? "PICKER" : "CREATE";
      if (action == "NOTE_FOLDER_CREATE") payload["name"] = "新規" + std::to_string(step);
      if (action == "NOTE_FOLDER_CHOOSE") {
        const json items = slot()["items"];
        // With no items, a well-formed token is sent anyway, so the command passes the format
        // rules and the panel has to turn it down itself.
        payload["token"] = items.empty() ? std::string("0f8fad5b-d9cb-469f-a165-70867728950e")
                                         : items[0]["token"].get<std::string>();
      }
      send(action, payload);
      // About half of the steps do not wait, so commands also arrive while requests are still in
      // flight.
      if (random() % 2) settle();
    }
    settle();
    // Drops faults that no request met, so they do not carry over into the next run.
    service.scripts.clear();
    panel->invalidate();
  }
  // The message after << is evaluated only on failure, so front() is never called on an empty
  // vector.
  EXPECT_TRUE(invalidSlots.empty()) << invalidSlots.front().dump();
}

}  // namespace
}  // namespace norvale
