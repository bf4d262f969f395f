/*
 * Runs the pane's coordinator against a service double in virtual time and checks what it
 * publishes, sends and leaves in the store. A test builds the pane with make(), posts commands
 * through send() and lets settle() run the executor; replies come in only while it runs, so the
 * state right after a command can be checked too. The pane's requests end in
 * FolderService::answer, and its publications in the fixture's paneChanged(), which collects slots
 * that fail the wire check. One service lasts for a whole test, so its store, requests and stored
 * replies carry over when make() replaces the pane.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskTesting.h"
#include "base/crypto/UUID.h"
#include "base/json/CanonicalJSON.h"
#include "features/folders/rules/FakeFolderPaneDeparture.h"
#include "features/folders/rules/FolderOperationFailure.h"
#include "features/folders/rules/FolderPaneCoordinator.h"
#include "features/folders/rules/FolderPaneHost.h"
#include "features/folders/rules/FolderWire.h"
#include "features/session/http/HTTPFailure.h"
#include "service-double/FolderStore.h"

namespace norvale {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using servicedouble::FolderStore;
using Request = FolderPaneCoordinator::Request;

// The double is seeded with these two ids and make() hands the same two to the pane, so both sides
// speak of one workspace and one user.
constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
constexpr char kUser[] = "00000000-0000-4000-8000-00000000a001";

// A transport failure: the request may or may not have reached the service.
struct LostReply : std::exception {
  // It carries no HTTP status, unlike the HTTPFailure that refuse() throws. The tests below expect
  // a change ending in it to stay UNKNOWN rather than count as refused.
  const char* what() const noexcept override { return "connection lost"; }
};

// The service as the coordinator sees it: the double's folder model behind
// a 10 ms (virtual) round trip, with idempotent replay by key, a record of
// every request and per-test scripts that answer instead of the model.
class FolderService {
 public:
  // Answers one request instead of the model; may throw. `apply` runs the
  // request against the model first (a reply lost after the write).
  struct Script {
    // Compared for equality with the request's method.
    std::string method;
    // A prefix of the request's path, not the whole of it: "/v1/containers" with GET catches the
    // folder list and a single record alike, and "/v1/containers/" with POST catches both the
    // changes and the personal-space requests.
    std::string path;
    // Runs after the round trip's delay, and after the model when `apply` is set, so a throw from
    // here comes too late to undo the write.
    std::function<json()> answer;
    bool apply = false;
  };

  // Seeds what the tests count on: three top-level folders in the user's own space, a child under
  // the first and a team folder, so a full list has 3 + 1 + 1 = 5 rows.
  FolderService() {
    privateSpace = store.seedWorkspace(kWorkspace, kUser);
    for (int i = 1; i <= 3; ++i) {
      roots.push_back(store.addFolder(kWorkspace, kUser, "フォルダ" + std::to_string(i)));
    }
    child = store.addFolder(kWorkspace, kUser, "子フォルダ", roots[0]);
    teamFolder = store.addTeamFolder(kWorkspace, "共有フォルダ");
    // Notes 1 and 2 are filed in the first folder and 3 to 5 in none, so the tests have notes to
    // remove from a folder and notes still to add. The appended digit completes the id's last
    // group, which holds for one-digit numbers.
    for (int i = 1; i <= 5; ++i) {
      const std::string id = "00000000-0000-4000-8000-00000000c00" + std::to_string(i);
      meetings.push_back(id);
      store.addMeeting(kWorkspace, {id, "ノート" + std::to_string(i)},
                       i <= 2 ? std::set<std::string>{roots[0]} : std::set<std::string>{});
    }
  }

  // The returned call keeps `this`, so the service must outlive the pane that holds it. The
  // fixture sees to that by declaring `service` before `pane`.
  FolderPaneCoordinator::ServiceCall call(ContainerProjection projection, bool managed) {
    return [this, projection, managed](Request request) -> Task<json> {
      return answer(std::move(request), projection, managed);
    };
  }

  // The order of the steps matters: record, wait, replay by key, script, model. A request is on
  // record even when its reply is later lost, and a resend under an answered key reaches neither a
  // script nor the store.
  Task<json> answer(Request request, ContainerProjection projection, bool managed) {
    requests.push_back(request);
    managedFlags.push_back(managed);
    // The store is touched after the wait, so a request still under way has changed nothing yet,
    // and a clock or a script changed meanwhile counts for it.
    co_await sleepFor(ClockKind::uptime, delay);
    // Looked up before the scripts, so a resend whose first attempt was applied gets the first
    // answer even while a failure for the same path is queued; that script then stays for a later
    // request.
    if (request.key) {
      if (const auto found = replies.find(*request.key); found != replies.end()) {
        co_return unwrap(found->second);
      }
    }
    std::optional<FolderStore::Answer> result;
    // The first match from the front wins and is used up, so two scripts for one path answer two
    // requests in the order they were queued. Scripts that do not match keep their place.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->method != request.method || !request.path.starts_with(it->path)) continue;
      // Copied before the erase, which ends the life of the element `it` points to.
      Script script = *it;
      scripts.erase(it);
      if (script.apply) {
        const FolderStore::Answer applied = model(request, projection);
        // The model's answer is kept though the caller never sees it here. A resend with this key
        // then gets the stored answer, and the write is not applied twice.
        if (request.key) replies[*request.key] = applied;
      }
      co_return script.answer();
    }
    result = model(request, projection);
    // Stored before unwrap(), which throws for a status other than 200: a change the model refused
    // is refused the same way when its key comes again.
    if (request.key) replies[*request.key] = *result;
    co_return unwrap(*result);
  }

  // Runs one request on the store at once, without delay, script or replay. Both the plain path
  // and a script with `apply` go through it, so a lost write changes the store just as an answered
  // one does.
  FolderStore::Answer model(const Request& request, ContainerProjection projection) {
    std::map<std::string, std::string> query(request.query.begin(), request.query.end());
    std::optional<std::string> header;
    // The legacy projection is told by the absence of the header, not by a value in it.
    if (projection != ContainerProjection::legacy) header = std::string(rawValue(projection));
    return store.handle(kUser, request.method, request.path, query,
                        request.body ? canonicalJSONData(*request.body) : "", header);
  }

  // Turns the store's status into what the pane's call gives: the body for 200, otherwise a thrown
  // HTTPFailure with status and code, as a 409 with CONTAINER_VERSION_CONFLICT would be.
  static json unwrap(const FolderStore::Answer& answer) {
    if (answer.status != 200) throw HTTPFailure(answer.status, answer.code);
    return answer.body;
  }

  // The requests for `path` made with `method`.
  std::vector<Request> sent(const std::string& method, const std::string& path) const {
    std::vector<Request> found;
    for (const Request& request : requests) {
      // The whole path must match here, unlike a script's prefix, so counting posts to
      // "/v1/containers/changes" leaves out those to "/v1/containers/personal-space".
      if (request.method == method && request.path == path) found.push_back(request);
    }
    return found;
  }

  // `apply` picks the side on which the connection broke: true leaves the change in the store with
  // its answer under the key, false leaves both untouched. The pane sees the same exception either
  // way.
  void lose(std::string method, std::string path, bool apply) {
    scripts.push_back(
        {std::move(method), std::move(path), []() -> json { throw LostReply(); }, apply});
  }
  // Fails one request without running the model, so the store stays as it was and no answer is
  // kept under the key; a later request for the path is answered normally.
  void refuse(std::string method, std::string path, int status, std::string code = "") {
    scripts.push_back({std::move(method), std::move(path),
                       [status, code]() -> json {
                         // An empty code becomes no code at all, which is how a failure that names
                         // only its status reaches the pane.
                         throw HTTPFailure(status, code.empty() ? std::nullopt
                                                                : std::optional<std::string>(code));
                       },
                       false});
  }
  void reply(std::string method, std::string path, json body) {
    scripts.push_back({std::move(method), std::move(path), [body] { return body; }, false});
  }

  // The store and the pane's `now` read the same `wall`, so moving it ages a preview for both
  // sides at once.
  FolderStore store{[this] { return wall; }};
  // A fixed instant that moves only when a test moves it. The executor's virtual time runs apart
  // from it, so the waiting in settle() never makes a preview expire.
  std::chrono::system_clock::time_point wall =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  std::string privateSpace;
  std::vector<std::string> roots;
  std::string child;
  std::string teamFolder;
  std::vector<std::string> meetings;
  // Filled together with `managedFlags`, one entry per request in the order sent, so index i in
  // both means the same request.
  std::vector<Request> requests;
  std::vector<bool> managedFlags;
  std::deque<Script> scripts;
  // Kept by idempotency key for the life of the service, refusals included.
  std::map<std::string, FolderStore::Answer> replies;
  // One round trip in virtual time. A test raises it to act while a reply is still on its way.
  Nanoseconds delay = 10ms;
};

// The fixture is the application the pane reports to.
class FolderPane : public ::testing::Test, public FolderPaneHost {
 public:
  // Called from inside the operation that changed the pane. It takes a snapshot at once, so states
  // that pass before a test looks are checked as well. A bad slot is kept rather than asserted
  // here, and the test reports it.
  void paneChanged() override {
    ++changes;
    const json slot = pane->snapshot();
    if (!FolderWire::state(slot)) invalidSlots.push_back(slot);
  }
  void openNote(const std::string& id) override { opened.push_back(id); }
  // Stands for the saving of the user's input before a deletion. By default it counts itself,
  // waits 5 ms and commits; its result tells the pane whether the deletion went ahead.
  Task<bool> prepareDelete(std::string, std::function<bool()> isCurrent,
                           std::function<void()> commit) override {
    // A test's own settlement takes over completely, so `settlements` is not counted and
    // `settleCommits` has no say.
    if (settlement) co_return co_await settlement(std::move(isCurrent), std::move(commit));
    ++settlements;
    co_await sleepFor(ClockKind::uptime, 5ms);
    // Asked after the wait, because the pane may have moved on in those 5 ms. commit() is what
    // sends the deletion, so it must run before this task returns.
    if (settleCommits && isCurrent()) commit();
    co_return settleCommits;
  }
  void navigationEnteredCatalog() override {}
  void navigationSettled(std::optional<FolderNavigationCurrent>) override {}
  void navigationWrote(const std::string& kind, std::optional<std::string> before,
                       std::optional<std::string> after, const std::string& id) override {
    // Reads "KIND before after id" with "-" for none: deleting the child of the first folder gives
    // "DELETE", the first folder's id, "-" and the child's id.
    writes.push_back(kind + " " + before.value_or("-") + " " + after.value_or("-") + " " + id);
  }
  void deletedSubtree(const std::set<std::string>& ids) override { deleted = ids; }

 protected:
  // Builds a fresh pane over the same service. Called again within a test it replaces the pane but
  // not the store or the recorded requests, so such tests compare counts with those taken before.
  void make(ContainerProjection projection = ContainerProjection::managementV3,
            FolderMembershipMode mode = FolderMembershipMode::descendants) {
    FolderPaneCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.actor = kUser;
    setup.projection = projection;
    setup.membershipMode = mode;
    setup.authorized = [this] { return authorized; };
    // Both calls end in the same service and differ in the flag they record, which lets a test
    // tell which of the two the pane chose for a request.
    setup.call = service.call(projection, false);
    setup.managedCall = service.call(projection, true);
    setup.now = [this] {
      // The system clock's own tick may be finer than the microseconds of the pane's Date, so the
      // time is cast.
      return std::chrono::time_point_cast<std::chrono::microseconds>(service.wall);
    };
    pane = std::make_unique<FolderPaneCoordinator>(executor, std::move(setup), documents);
    // Set after `pane` is assigned, because paneChanged() reads the snapshot through `pane`.
    pane->setHost(this);
  }

  // The condition never holds, so the run does not stop at a first finished task but also lets in
  // the reads that follow from it. The 10 s bound leaves room for hundreds of 10 ms round trips.
  void settle() {
    executor.runUntil([] { return false; }, 10s);
  }

  json slot() const { return pane->snapshot(); }

  // Sends a command the way the page would: the current epoch and revision.
  void send(const std::string& action, json payload = json::object()) {
    // Read at the moment of sending, so the command fits the pane as it stands now, even when the
    // payload was built earlier.
    const json state = slot();
    if (action != "OPEN_FOLDERS" && action != "NEW_FOLDER") {
      payload["folderEpoch"] = state["epoch"];
      // A revision the caller put in the payload is kept, while the epoch above is overwritten in
      // any case.
      if (!payload.contains("projectionRevision") && needsRevision(action)) {
        payload["projectionRevision"] = state["revision"];
      }
    }
    pane->handle(action, payload);
  }

  // These commands are read without a projectionRevision. Adding one would give them a key set
  // that does not read as the action's, and the pane would ignore them.
  static bool needsRevision(const std::string& action) {
    static const std::set<std::string> without = {"FOLDER_DRAFT",   "FOLDER_COMMIT",
                                                  "FOLDER_CLOSE",   "FOLDER_CANCEL",
                                                  "FOLDER_ABANDON", "FOLDER_QUERY"};
    return !without.contains(action);
  }

  // Carries the name with the icon and description the slot shows, so the name alone changes. With
  // the slot at draft revision 1, step 1 makes revision 2, a new draft; step 0 repeats the
  // revision already shown, as a commit of that draft does.
  json draft(const std::string& name, std::int64_t revisionStep = 1, bool composing = false) {
    const json state = slot();
    return {{"modalRevision", state["modalRevision"]},
            {"draftRevision", state["draft"]["revision"].get<std::int64_t>() + revisionStep},
            {"name", name},
            {"icon", state["draft"]["icon"]},
            {"description", state["draft"]["description"]},
            {"composing", composing}};
  }

  // Both commands are handled at once: the second draft() reads the revision the first one left.
  // Nothing is settled here, so the caller can still see the SAVING phase.
  void typeAndCommit(const std::string& name) {
    send("FOLDER_DRAFT", draft(name));
    send("FOLDER_COMMIT", draft(name, 0));
  }

  // The first settle() is needed, because the pane ignores an open for a folder it does not know
  // and the list has to arrive first.
  void showAndOpen(const std::string& id) {
    pane->show();
    settle();
    send("OPEN_FOLDER", {{"id", id}});
    settle();
  }

  // Gives the name in the list's row, which may be checked apart from the open folder's record, or
  // an empty string when the folder is not listed.
  std::string itemName(const std::string& id) const {
    const json state = slot();
    for (const json& item : state["items"]) {
      if (item["id"] == id) return item["name"].get<std::string>();
    }
    return "";
  }

  // Declared before `pane`, as are the service and the documents. Members are destroyed in reverse
  // order, so the pane goes first and never outlives what it refers to.
  ManualExecutor executor;
  FolderService service;
  bool authorized = true;
  // Set to false, the settlement ends without calling commit and answers false.
  bool settleCommits = true;
  // A test's own settlement of the user's input before a deletion, in
  // place of the one that counts and waits.
  std::function<Task<bool>(std::function<bool()>, std::function<void()>)> settlement;
  // The pane's departure object, which canLeave() depends on; with `documentsLeave` false it holds
  // back a pane that could otherwise be left.
  FakeFolderPaneDeparture documents;
  std::unique_ptr<FolderPaneCoordinator> pane;
  // Counts publications, for the test that bounds how many one page of labels may cost.
  int changes = 0;
  int settlements = 0;
  std::vector<json> invalidSlots;
  std::vector<std::string> opened;
  std::vector<std::string> writes;
  std::set<std::string> deleted;
};

// The labels of the rows are filled in after the list itself, so loading and labels are checked
// once both have settled.
TEST_F(FolderPane, PublishesNothingUntilShownAndThenListsTheFolders) {
  make();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(slot()["active"], false);
  EXPECT_TRUE(FolderWire::state(slot()));

  pane->show();
  // Set by show() itself, before a reply can have come.
  EXPECT_EQ(slot()["loading"], true);
  settle();
  const json state = slot();
  EXPECT_EQ(state["loading"], false);
  EXPECT_EQ(state["items"].size(), 5u);  // three roots, a child, a team folder
  EXPECT_EQ(state["message"], "");
  // The text after << is evaluated only on failure, when the list has a front element to print.
  EXPECT_TRUE(invalidSlots.empty()) << invalidSlots.front().dump();
  // The labels resolve in the background: a root in the user's own space is
  // labelled with that space.
  for (const json& item : state["items"]) {
    EXPECT_EQ(item["hierarchy"]["pathLoading"], false) << item.dump();
  }
  EXPECT_EQ(itemName(service.roots[0]), "フォルダ1");
  const auto labelOf = [&](const std::string& id) {
    for (const json& item : state["items"]) {
      if (item["id"] == id) return item["hierarchy"]["pathLabel"];
    }
    // A null value, so a folder missing from the list fails the comparison with its label instead
    // of throwing.
    return json();
  };
  EXPECT_EQ(labelOf(service.roots[0]), "自分のノート");
  // A label names what stands directly above the row: the child of the first folder shows that
  // folder and not the space above it, while a team folder shows the team space.
  EXPECT_EQ(labelOf(service.child), "フォルダ1");
  EXPECT_EQ(labelOf(service.teamFolder), "チーム");
  // Every container read declared the projection through the managed call.
  for (std::size_t i = 0; i < service.requests.size(); ++i) {
    if (service.requests[i].path.starts_with("/v1/containers")) {
      EXPECT_TRUE(service.managedFlags[i]) << service.requests[i].path;
    }
  }
}

// An idle pane is left only when the documents beside it let it go too,
// and it asks them about itself.
TEST_F(FolderPane, TheDocumentsBesideAnIdlePaneHoldIt) {
  make();
  showAndOpen(service.roots[0]);
  // With no change pending and canLeave() true first, the false below can come from the documents
  // alone.
  ASSERT_EQ(slot()["pending"]["phase"], "IDLE");
  EXPECT_TRUE(pane->canLeave());
  documents.documentsLeave = false;
  EXPECT_FALSE(pane->canLeave());
}

TEST_F(FolderPane, ReadsEachAncestorOnceWhileLabellingAPage) {
  // Rows that share a parent and a space: their labels need those two
  // records, not a fresh read of both for every row.
  for (int i = 1; i <= 6; ++i) {
    service.store.addFolder(kWorkspace, kUser, "子" + std::to_string(i), service.roots[1]);
  }
  make();
  pane->show();
  settle();
  const json state = slot();
  // The five seeded rows and the six added under the second folder.
  ASSERT_EQ(state["items"].size(), 11u);
  for (const json& item : state["items"]) {
    EXPECT_EQ(item["hierarchy"]["pathLoading"], false) << item.dump();
    // The prefix also matches the seeded child, whose parent is the first folder, hence the two
    // expected labels.
    if (item["name"].get<std::string>().starts_with("子"))
      EXPECT_EQ(item["hierarchy"]["pathLabel"],
                item["name"] == "子フォルダ" ? "フォルダ1" : "フォルダ2");
  }
  std::map<std::string, int> reads;
  for (const Request& request : service.requests) {
    // The trailing slash leaves out the list request, so these are reads of single records.
    if (request.method == "GET" && request.path.starts_with("/v1/containers/"))
      ++reads[request.path];
  }
  // A count of 2 would mean a row fetched an ancestor that another row had already brought in. The
  // third folder has no row beneath it and so is not among the four.
  for (const auto& [path, count] : reads) EXPECT_EQ(count, 1) << path;
  EXPECT_EQ(reads.size(), 4u);  // the private space, the team space, two parents
  EXPECT_EQ(slot()["message"], "");
}

TEST_F(FolderPane, LabelsRowsWhoseAncestorsAreReadInOnePublication) {
  // Thirty rows under one parent: once the parent and the space are read,
  // the rest are labelled without a read, and the page gets them together
  // rather than one whole publication per row.
  for (int i = 1; i <= 30; ++i) {
    service.store.addFolder(kWorkspace, kUser, "子" + std::to_string(i), service.roots[1]);
  }
  make();
  pane->show();
  settle();
  const json state = slot();
  ASSERT_EQ(state["items"].size(), 35u);
  for (const json& item : state["items"]) {
    EXPECT_EQ(item["hierarchy"]["pathLoading"], false) << item.dump();
    // The seeded child is left out here because it lies under the first folder, not the second.
    if (item["name"].get<std::string>().starts_with("子") && item["name"] != "子フォルダ")
      EXPECT_EQ(item["hierarchy"]["pathLabel"], "フォルダ2") << item.dump();
  }
  std::size_t reads = 0;
  for (const Request& request : service.requests) {
    if (request.method == "GET" && request.path.starts_with("/v1/containers/")) ++reads;
  }
  // With four reads the bound below comes to 2 + 4 + 1 = 7 publications for 35 rows, far fewer
  // than one for each labelled row.
  EXPECT_EQ(reads, 4u);  // the private space, the team space, two parents
  // The list's loading and its arrival, one before each of the four reads
  // and one at the end.
  EXPECT_LE(changes, 2 + static_cast<int>(reads) + 1);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, OpensAChildFolderWithItsPathAndNotes) {
  make();
  showAndOpen(service.child);
  json state = slot();
  EXPECT_EQ(state["currentID"], service.child);
  const json crumbs = state["hierarchy"]["breadcrumbs"];
  // The path runs from the space down to the open folder itself: the private space, the first
  // folder, the child.
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[0]["label"], "自分のノート");
  EXPECT_EQ(crumbs[1]["label"], "フォルダ1");
  EXPECT_EQ(crumbs[2]["label"], "子フォルダ");
  EXPECT_EQ(crumbs[2]["isCurrent"], true);
  // The root label is the top-level folder of the path, the second crumb, not the space that
  // stands before it.
  EXPECT_EQ(pane->navigationCurrentRecord()->rootLabel, "フォルダ1");
  // The child has no notes of its own; its parent has two (descendants).
  EXPECT_TRUE(state["notes"].empty());

  // A breadcrumb opens the parent (the application asks openingTarget
  // first), whose notes are listed.
  const json command = {{"action", "FOLDER_BREADCRUMB"},
                        {"payload",
                         {{"folderEpoch", state["epoch"]},
                          {"projectionRevision", state["revision"]},
                          {"pathToken", crumbs[1]["pathToken"]}}}};
  // openingTarget() takes a command already read, while handle() also takes the raw payload, so
  // the same payload is read here by hand.
  const std::optional<FolderCommand> read =
      readFolderCommand("FOLDER_BREADCRUMB", command["payload"]);
  ASSERT_TRUE(read);
  // Gives the id of the folder behind the crumb's token, so the application learns the target
  // before the pane is told to open it.
  EXPECT_EQ(pane->openingTarget(*read), service.roots[0]);
  pane->handle("FOLDER_BREADCRUMB", command["payload"]);
  settle();
  state = slot();
  EXPECT_EQ(state["currentID"], service.roots[0]);
  ASSERT_EQ(state["notes"].size(), 2u);
  EXPECT_EQ(state["notes"][0]["title"], "ノート1");
  EXPECT_EQ(state["notes"][0]["canRemove"], true);
  EXPECT_EQ(state["notes"][0]["details"]["author"], "同僚");
  EXPECT_EQ(state["notes"][0]["details"]["occurredAt"], "2026-12-01T01:00:00.000Z");

  // No settle() is needed before the check: the pane calls openNote() while it handles the
  // command.
  send("OPEN_FOLDER_NOTE", {{"id", service.meetings[0]}});
  EXPECT_EQ(opened, std::vector<std::string>{service.meetings[0]});
  EXPECT_TRUE(invalidSlots.empty());
}

// A top-level folder takes two writes under one commit: the personal space is asked for first, and
// the CREATE then names the space that came back.
TEST_F(FolderPane, CreatesATopLevelFolderThroughThePersonalSpaceAndReadsItBack) {
  make();
  pane->show();
  settle();
  send("NEW_FOLDER");
  EXPECT_EQ(slot()["modal"], "CREATE");
  typeAndCommit("  予算会議 ");
  // Checked before time moves, while the first of the two requests is under way. Its kind is
  // BOOTSTRAP although the user asked for a folder.
  EXPECT_EQ(slot()["pending"]["phase"], "SAVING");
  EXPECT_EQ(slot()["pending"]["kind"], "BOOTSTRAP");
  settle();

  const auto bootstrap = service.sent("POST", "/v1/containers/personal-space");
  ASSERT_EQ(bootstrap.size(), 1u);
  EXPECT_EQ(*bootstrap[0].body, (json{{"workspace_id", kWorkspace}}));
  // The personal-space key is upper case; the CREATE that follows has its own
  // lower-case key.
  EXPECT_EQ(*bootstrap[0].key, crypto::UUID::parse(*bootstrap[0].key)->uppercaseString());
  const auto creates = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(creates.size(), 1u);
  EXPECT_TRUE(crypto::UUID::isCanonical(*creates[0].key));
  const json& body = *creates[0].body;
  // The body has all its fields even where there is nothing to say: parent_id and icon are sent as
  // null rather than left out.
  EXPECT_EQ(body.size(), 14u);
  EXPECT_EQ(body["action"], "CREATE");
  // The name was typed with spaces on both sides and is sent without them.
  EXPECT_EQ(body["name"], "予算会議");
  EXPECT_EQ(body["space_id"], service.privateSpace);
  // No parent: the folder lies directly in the space named above.
  EXPECT_EQ(body["parent_id"], nullptr);
  EXPECT_EQ(body["icon"], nullptr);

  const json state = slot();
  EXPECT_EQ(state["message"], "保存しました。");
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(state["pending"]["phase"], "IDLE");
  ASSERT_TRUE(state["currentID"].is_string());
  EXPECT_EQ(state["hierarchy"]["current"]["name"], "予算会議");
  // Saved only after the new folder was read back.
  const auto reads = service.sent("GET", "/v1/containers/" + state["currentID"].get<std::string>());
  EXPECT_FALSE(reads.empty());
  EXPECT_EQ(writes.size(), 1u);
  EXPECT_TRUE(writes[0].starts_with("CREATE - - ")) << writes[0];
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, RenameRefusedAsAConflictKeepsTheDraftAndSaysWhy) {
  make();
  showAndOpen(service.roots[1]);
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  ASSERT_EQ(slot()["modal"], "RENAME");
  EXPECT_EQ(slot()["draft"]["name"], "フォルダ2");
  // Queued once the dialog is open. The refusal answers in place of the model, so the store stays
  // unchanged, as the last check of the test shows.
  service.refuse("POST", "/v1/containers/changes", 409, "CONTAINER_VERSION_CONFLICT");
  typeAndCommit("新しい名前");
  settle();
  const json state = slot();
  EXPECT_EQ(state["pending"]["phase"], "CONFLICT");
  EXPECT_EQ(state["pending"]["kind"], "RENAME");
  EXPECT_EQ(state["modal"], "RENAME");
  EXPECT_EQ(state["draft"]["name"], "新しい名前");
  EXPECT_EQ(state["hierarchy"]["settings"]["fieldResults"]["name"], "FAILED");
  EXPECT_EQ(
      state["message"],
      "フォルダの保存が完了していません。別の更新がありました。最新状態を確認し、入力内容を確認"
      "してください。（確認コード: CONTAINER_VERSION_CONFLICT / HTTP 409）");
  // A refusal settles the outcome, so nothing is held for a resend. The draft alone remains, and a
  // new commit would be a new change.
  EXPECT_FALSE(pane->intentForTesting().has_value());
  EXPECT_EQ(service.store.appliedChanges(), 0);
}

TEST_F(FolderPane, ALostReplyIsResentByReconcileWithTheSameKeyAndBytesAndAppliedOnce) {
  make();
  showAndOpen(service.roots[1]);
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  // With `apply` the rename is already in the store when the pane sees the connection fail. That
  // is the case in which a second, different request could do harm.
  service.lose("POST", "/v1/containers/changes", /*apply=*/true);
  typeAndCommit("再送される名前");
  settle();
  json state = slot();
  EXPECT_EQ(state["pending"]["phase"], "UNKNOWN");
  EXPECT_EQ(
      state["pending"]["message"],
      "フォルダの保存結果の確認が完了していません。接続を確認して状態を更新してください。（確認"
      "コード: CONTAINER_CONTEXT_CHANGED） 同じ操作を確認してください。結果が不明な間は別の保存"
      "を送りません。");
  EXPECT_FALSE(pane->canLeave());
  // Nothing else may be sent meanwhile.
  send("FOLDER_COMMIT", draft("別の名前", 0));
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), 1u);

  send("FOLDER_RECONCILE");
  settle();
  // The resend must match in key and in bytes. The key lets the service answer with the stored
  // reply, which is why the store counts one applied change for two requests.
  const auto sent = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].key, sent[1].key);
  EXPECT_EQ(canonicalJSONData(*sent[0].body), canonicalJSONData(*sent[1].body));
  EXPECT_EQ(service.store.appliedChanges(), 1);
  state = slot();
  EXPECT_EQ(state["pending"]["phase"], "IDLE");
  EXPECT_EQ(state["message"], "保存しました。");
  EXPECT_EQ(itemName(service.roots[1]), "再送される名前");
  EXPECT_TRUE(invalidSlots.empty());
}

// A change the service accepted but whose read-back failed is not done:
// it stays pending under the same intent, and the reconcile asks only for
// the read again. Once read back, a rename closes its dialog.
TEST_F(FolderPane, AFailedReadBackKeepsTheAcceptedChangePendingUntilItIsReadAgain) {
  make();
  showAndOpen(service.roots[1]);
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  // Queued only after opening the dialog has settled, so the GET it catches is the one made after
  // the save and not one that fills the dialog.
  service.refuse("GET", "/v1/containers/" + service.roots[1], 503);
  typeAndCommit("読み直す名前");
  settle();
  const auto posts = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(posts.size(), 1u);
  json state = slot();
  // Not UNKNOWN: the service's answer came, and what is missing is the record. The change still
  // blocks leaving, and its dialog stays open.
  EXPECT_EQ(state["pending"]["phase"], "ACK_REFRESH");
  ASSERT_TRUE(pane->intentForTesting().has_value());
  // The intent kept is the one that was sent, told by its key.
  EXPECT_EQ(pane->intentForTesting()->key, posts[0].key);
  EXPECT_EQ(state["modal"], "RENAME");
  EXPECT_FALSE(pane->canLeave());
  EXPECT_NE(state["message"], "保存しました。");

  send("FOLDER_RECONCILE");
  settle();
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), 1u) << "only read again";
  EXPECT_EQ(service.store.appliedChanges(), 1);
  state = slot();
  EXPECT_EQ(state["pending"]["phase"], "IDLE");
  EXPECT_EQ(state["message"], "保存しました。");
  EXPECT_EQ(state["modal"], "NONE") << "a saved rename is done";
  EXPECT_EQ(state["hierarchy"]["current"]["name"], "読み直す名前");
  EXPECT_FALSE(pane->intentForTesting().has_value());
  EXPECT_TRUE(invalidSlots.empty());
}

// A folder renamed while open and then left for another folder straight
// from the navigation: the list page behind the pane still describes it the
// way its row does, so the slot keeps passing its check.
TEST_F(FolderPane, AFolderRenamedAndLeftByTheNavigationKeepsTheSlotWhole) {
  make();
  showAndOpen(service.roots[1]);
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  typeAndCommit("改めた名前");
  settle();
  ASSERT_EQ(slot()["message"], "保存しました。");
  ASSERT_TRUE(invalidSlots.empty());
  // The switch goes in steps: a read that gives a receipt, its installation at once, and a closing
  // call. The isCurrent given here never withdraws, so the receipt stays good throughout.
  const json receipt = runTaskForTesting(
      executor, pane->prepareNavigationTarget(service.roots[2], false, [] { return true; }));
  pane->installNavigationTarget(receipt, [] { return true; });
  pane->finishNavigationCommit();
  settle();
  EXPECT_EQ(slot()["currentID"], service.roots[2]);
  // Checked on the final slot too, since the list row and the open folder's record come from
  // different reads and must still agree.
  EXPECT_TRUE(FolderWire::state(slot())) << slot().dump();
  EXPECT_TRUE(invalidSlots.empty());
}

// The deletion's commit sends once, and only while its settlement is the
// one running: a second call, or one after the settlement ended, sends
// nothing.
TEST_F(FolderPane, ADeletionIsSentOnceAndNeverByALateCommit) {
  struct Case {
    const char* name;
    // Also what the settlement answers, so in one case the pane hears true and in the other false.
    bool commitInside;  // the settlement commits before it answers
    // The first case makes this call while its settlement still runs, the second after it has
    // ended.
    int calls;          // commit calls after that
    std::size_t sent;
    // The cases share one store, so the second needs a folder the first has not deleted.
    int folder;  // which top-level folder (the first case deletes its own)
  };
  for (const Case c :
       {Case{"twice inside", true, 1, 1, 2}, Case{"only after the end", false, 1, 0, 1}}) {
    const std::string target = service.roots[static_cast<std::size_t>(c.folder)];
    // Taken before the case starts, because the requests of the earlier case are still on record.
    const std::size_t before = service.sent("POST", "/v1/containers/changes").size();
    make();
    std::function<void()> kept;
    // The coroutine reads `c` and `kept` through this closure after its sleep. The closure is
    // stored in the fixture's `settlement`, so it is still there when the coroutine resumes.
    settlement = [&](std::function<bool()> isCurrent, std::function<void()> commit) -> Task<bool> {
      co_await sleepFor(ClockKind::uptime, 5ms);
      if (c.commitInside && isCurrent()) commit();
      // In the first case this is the second commit after the one above, two calls for one
      // deletion sent.
      for (int i = 0; c.commitInside && i < c.calls; ++i) commit();
      // Kept beyond the settlement so that the second case can call it once the task has answered.
      kept = commit;
      co_return c.commitInside;
    };
    showAndOpen(target);
    send("OPEN_FOLDER_DELETE", {{"id", target}, {"modalRevision", slot()["modalRevision"]}});
    settle();
    // Built anew for the preview and again for the confirmation, because a preview may move the
    // revision that the confirmation has to name.
    const auto proof = [&] {
      const json d = slot()["deletion"];
      return json{{"modalRevision", slot()["modalRevision"]},
                  {"previewRevision", d["previewRevision"]},
                  {"targetToken", d["targetToken"]}};
    };
    send("FOLDER_DELETE_PREVIEW", proof());
    settle();
    send("FOLDER_DELETE_CONFIRM", proof());
    settle();
    ASSERT_TRUE(kept) << c.name;
    for (int i = 0; !c.commitInside && i < c.calls; ++i) kept();
    settle();
    EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size() - before, c.sent) << c.name;
    // The folder is gone from the store exactly when a deletion was sent.
    EXPECT_EQ(service.store.folder(target).has_value(), c.sent == 0) << c.name;
    EXPECT_TRUE(invalidSlots.empty()) << c.name;
    // Ends this pane before the locals its settlement refers to go out of scope.
    pane->invalidate();
  }
}

// Listing a folder with the notes of its subfolders, only the notes filed
// in the folder itself may be taken out of it there.
TEST_F(FolderPane, OnlyANoteFiledInTheFolderItselfMayBeRemovedFromIt) {
  const std::string below = "00000000-0000-4000-8000-00000000c0ff";
  // Filed in the child alone. The first folder lists it all the same, since the pane is made with
  // the descendants mode.
  service.store.addMeeting(kWorkspace, {below, "子フォルダのノート"}, {service.child});
  make();
  showAndOpen(service.roots[0]);
  const json state = slot();
  std::map<std::string, bool> removable;
  for (const json& note : state["notes"]) removable[note["id"]] = note["canRemove"] == true;
  // The folder's own two notes and the one from its child.
  ASSERT_EQ(removable.size(), 3u);
  EXPECT_FALSE(removable[below]);
  EXPECT_TRUE(removable[service.meetings[0]]);
  EXPECT_TRUE(removable[service.meetings[1]]);
  // A count of requests, which hides the fixture's list of the same name in this test.
  const std::size_t writes = service.sent("POST", "/v1/containers/changes").size();
  // Sent although the slot offers no removal for this note: the pane itself must ignore the
  // command, not just leave out the button.
  send("REMOVE_FOLDER_NOTE", {{"id", below}});
  settle();
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), writes);
  EXPECT_EQ(service.store.meetingFolders(below), std::set<std::string>{service.child});
}

TEST_F(FolderPane, ClassifiesAFailedChangeByStatusAndCode) {
  struct Case {
    int status;
    std::string code;
    std::string phase;
  };
  // The status alone does not decide. 413 and 429 count as refused with the palette codes and as
  // unknown otherwise, 409 is a conflict, and the 5xx rows stay unknown because the write may have
  // gone through.
  const std::vector<Case> cases = {
      {400, "", "IDLE"},
      {403, "CONTAINER_PERMISSION_DENIED", "IDLE"},
      {404, "", "IDLE"},
      {409, "CONCURRENT_CHANGE", "CONFLICT"},
      {410, "CONTAINER_PREVIEW_EXPIRED", "IDLE"},
      {422, "INVALID_CONTAINER_CHANGE", "IDLE"},
      {413, "PALETTE_SCOPE_TOO_LARGE", "IDLE"},
      {413, "", "UNKNOWN"},
      {429, "PALETTE_BUSY", "IDLE"},
      {429, "RATE_LIMITED", "UNKNOWN"},
      {500, "", "UNKNOWN"},
      {503, "FOLDER_DEPENDENCY_UNAVAILABLE", "UNKNOWN"},  // only a deletion takes it as refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    make();
    showAndOpen(service.roots[0]);
    // None of these failures runs the model, so the note stays in the folder and the next case can
    // try to remove it again.
    service.refuse("POST", "/v1/containers/changes", c.status, c.code);
    // Removing a note needs no dialog: the command sends the change directly.
    send("REMOVE_FOLDER_NOTE", {{"id", service.meetings[0]}});
    settle();
    EXPECT_EQ(slot()["pending"]["phase"], c.phase);
    // A conflict leaves no intent either, although its phase is not IDLE.
    EXPECT_EQ(pane->intentForTesting().has_value(), c.phase == "UNKNOWN");
    // Retires a pane that may still hold an unknown change, so the next case begins with none
    // pending.
    pane->invalidate();
  }
}

// A selection is sent as single changes, not as one request: each has its own key and waits for
// the folder to be read back.
TEST_F(FolderPane, AddsThreeNotesOneAfterAnotherEachReadBack) {
  make();
  showAndOpen(service.roots[2]);
  send("ADD_FOLDER_NOTES", {{"id", service.roots[2]}});
  settle();
  json state = slot();
  ASSERT_EQ(state["modal"], "ADD");
  ASSERT_EQ(state["candidates"]["items"].size(), 5u);
  // Notes 3 to 5, which are in no folder yet.
  for (int i = 2; i < 5; ++i)
    send("FOLDER_SELECT", {{"id", service.meetings[i]}, {"selected", true}});
  EXPECT_EQ(slot()["selectedCandidateIDs"].size(), 3u);
  send("FOLDER_ADD_SELECTED");
  // The size of the batch is known at once, before the first add is answered.
  EXPECT_EQ(slot()["pending"]["total"], 3);
  settle();
  state = slot();
  EXPECT_EQ(state["pending"]["phase"], "IDLE");
  // The count stays after the batch has ended, while the phase is IDLE again.
  EXPECT_EQ(state["pending"]["completed"], 3);
  EXPECT_EQ(state["message"], "保存しました。");
  EXPECT_TRUE(state["selectedCandidateIDs"].empty());
  const auto adds = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(adds.size(), 3u);
  std::set<std::string> keys;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ((*adds[i].body)["action"], "ADD_MEETING");
    EXPECT_EQ((*adds[i].body)["meeting_id"], service.meetings[i + 2]);
    // Each add carries the version read back after the one before.
    EXPECT_EQ((*adds[i].body)["expected_version"], 1 + i);
    keys.insert(*adds[i].key);
  }
  EXPECT_EQ(keys.size(), 3u);
  for (int i = 2; i < 5; ++i) {
    EXPECT_TRUE(service.store.meetingFolders(service.meetings[i]).contains(service.roots[2]));
  }
  // The candidates still on show learn of their new membership, so a note just added is marked as
  // a member.
  for (const json& candidate : state["candidates"]["items"]) {
    if (candidate["id"] != service.meetings[0] && candidate["id"] != service.meetings[1]) {
      EXPECT_EQ(candidate["isMember"], true);
    }
  }
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, MovesAFolderAfterTheServicePreviewAndRefusesAnExpiredOne) {
  make();
  showAndOpen(service.roots[1]);
  send("OPEN_FOLDER_MOVE", {{"id", service.roots[1]}, {"modalRevision", slot()["modalRevision"]}});
  settle();
  json state = slot();
  ASSERT_EQ(state["modal"], "MOVE");
  json move = state["hierarchy"]["move"];
  std::string into;
  for (const json& row : move["items"]) {
    if (row["label"] == "フォルダ3") into = row["destinationToken"];
    // The row marked as current is where the folder lies now. The second folder is top-level, so
    // that is the private space.
    if (row["isCurrent"] == true) EXPECT_EQ(row["label"], "自分のノート");
  }
  ASSERT_FALSE(into.empty());
  // The revisions are read anew at each use, while the destination token found above is kept for
  // the whole test.
  const auto selection = [&] {
    return json{{"modalRevision", slot()["modalRevision"]},
                {"previewRevision", slot()["hierarchy"]["move"]["previewRevision"]},
                {"destinationToken", into}};
  };
  send("FOLDER_MOVE_SELECT", selection());
  send("FOLDER_MOVE_PREVIEW", selection());
  settle();
  move = slot()["hierarchy"]["move"];
  EXPECT_EQ(move["previewPhase"], "READY");
  EXPECT_EQ(move["warning"], std::string(FolderHTTP::retainedLinksNotice));
  EXPECT_EQ(move["canConfirm"], true);

  // Time passes beyond the preview's two minutes: shown as expired, no
  // confirmation.
  service.wall += 121s;
  // The 121 s are one more than the preview's 120. No task has run since the clock moved: the
  // snapshot compares the times when it is taken.
  move = slot()["hierarchy"]["move"];
  EXPECT_EQ(move["previewPhase"], "EXPIRED");
  EXPECT_EQ(move["canConfirm"], false);
  // The pane ignores the confirmation without sending anything, so the count of posts below stays
  // at zero.
  send("FOLDER_MOVE_CONFIRM", selection());
  settle();
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), 0u);

  // A fresh preview, then the move.
  send("FOLDER_MOVE_PREVIEW", selection());
  settle();
  send("FOLDER_MOVE_CONFIRM", selection());
  settle();
  state = slot();
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(state["message"], "保存しました。");
  const json crumbs = state["hierarchy"]["breadcrumbs"];
  // The private space, the third folder and the moved one, in place of the two crumbs of a
  // top-level folder.
  ASSERT_EQ(crumbs.size(), 3u);
  EXPECT_EQ(crumbs[1]["label"], "フォルダ3");
  EXPECT_EQ(service.store.folder(service.roots[1])->at("parent_id"), service.roots[2]);
  const auto moves = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(moves.size(), 1u);
  // The move carries the token of its preview, which ties it to what the user was shown.
  EXPECT_TRUE((*moves[0].body)["preview_token"].get<std::string>().starts_with("v1."));
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, DeletesAFolderAfterPreviewAndSettlementAndReturnsToItsParent) {
  make();
  showAndOpen(service.child);
  send("OPEN_FOLDER_DELETE", {{"id", service.child}, {"modalRevision", slot()["modalRevision"]}});
  settle();
  json deletion = slot()["deletion"];
  ASSERT_EQ(slot()["modal"], "DELETE");
  EXPECT_EQ(deletion["targetLabel"], "子フォルダ");
  // Reads the deletion afresh for the preview and for the confirmation, whose preview revision may
  // differ.
  const auto target = [&] {
    const json d = slot()["deletion"];
    return json{{"modalRevision", slot()["modalRevision"]},
                {"previewRevision", d["previewRevision"]},
                {"targetToken", d["targetToken"]}};
  };
  send("FOLDER_DELETE_PREVIEW", target());
  settle();
  deletion = slot()["deletion"];
  EXPECT_EQ(deletion["previewPhase"], "READY");
  EXPECT_EQ(deletion["warning"], std::string(FolderDeletionHTTP::warning));
  EXPECT_EQ(deletion["canConfirm"], true);
  send("FOLDER_DELETE_CONFIRM", target());
  settle();
  EXPECT_EQ(settlements, 1);
  const json state = slot();
  EXPECT_EQ(state["message"], "フォルダーを削除しました。ノートの内容は残っています。");
  EXPECT_EQ(state["modal"], "NONE");
  // The parent opens in place of the folder that is gone.
  EXPECT_EQ(state["currentID"], service.roots[0]);
  // The child has no folders beneath it, so the deleted subtree is the child alone.
  EXPECT_EQ(deleted, std::set<std::string>{service.child});
  EXPECT_FALSE(service.store.folder(service.child).has_value());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], "DELETE " + service.roots[0] + " - " + service.child);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, ADeletionWhoseSettlementDoesNotCommitSendsNothing) {
  make();
  // The settlement still runs and answers, but never calls commit, which is the one way a deletion
  // gets sent.
  settleCommits = false;
  showAndOpen(service.roots[2]);
  send("OPEN_FOLDER_DELETE",
       {{"id", service.roots[2]}, {"modalRevision", slot()["modalRevision"]}});
  settle();
  const auto target = [&] {
    const json d = slot()["deletion"];
    return json{{"modalRevision", slot()["modalRevision"]},
                {"previewRevision", d["previewRevision"]},
                {"targetToken", d["targetToken"]}};
  };
  send("FOLDER_DELETE_PREVIEW", target());
  settle();
  send("FOLDER_DELETE_CONFIRM", target());
  settle();
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), 0u);
  EXPECT_EQ(
      slot()["deletion"]["message"],
      "フォルダー削除前の入力確認を完了できませんでした。削除は送信していません。入力の保存・変"
      "換状態を確認し、削除をもう一度選んでください。（確認コード: CONTAINER_CONTEXT_CHANGED）");
  EXPECT_TRUE(service.store.folder(service.roots[2]).has_value());
}

TEST_F(FolderPane, RefusesCommandsOfAnotherEpochRevisionOrToken) {
  make();
  pane->show();
  settle();
  const json state = slot();
  const std::string id = service.roots[0];
  struct Case {
    std::string name;
    json payload;
    bool admitted;
  };
  // Taken from the first pane and used for all cases. That holds because a new pane goes through
  // the same steps to the same numbers, which is asserted at the end of the loop.
  const std::int64_t epoch = state["epoch"];
  const std::int64_t revision = state["revision"];
  // Each case runs on a fresh coordinator, whose navigation token is its own.
  const std::string token = "current token";
  // One value is off in each refused case. The token has the last word on the revision: the
  // current token admits an old revision, and another token refuses even the current one.
  const std::vector<Case> cases = {
      {"current", {{"folderEpoch", epoch}, {"projectionRevision", revision}, {"id", id}}, true},
      {"old epoch",
       {{"folderEpoch", epoch - 1}, {"projectionRevision", revision}, {"id", id}},
       false},
      {"future revision",
       {{"folderEpoch", epoch}, {"projectionRevision", revision + 1}, {"id", id}},
       false},
      {"old revision",
       {{"folderEpoch", epoch}, {"projectionRevision", revision - 1}, {"id", id}},
       false},
      {"old revision with the token",
       {{"folderEpoch", epoch},
        {"projectionRevision", revision - 1},
        {"id", id},
        {"navigationToken", token}},
       true},
      {"another token",
       {{"folderEpoch", epoch},
        {"projectionRevision", revision},
        {"id", id},
        {"navigationToken", "00000000-0000-4000-8000-000000000000"}},
       false},
      {"unknown folder",
       {{"folderEpoch", epoch},
        {"projectionRevision", revision},
        {"id", "00000000-0000-4000-8000-000000000000"}},
       false},
      {"upper-case id",
       {{"folderEpoch", epoch},
        {"projectionRevision", revision},
        {"id", crypto::UUID::parse(id)->uppercaseString()}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = service.requests.size();
    json payload = c.payload;
    // The marker in the table is swapped for this pane's own token, which cannot be known when the
    // table is built.
    if (payload.value("navigationToken", "") == token)
      payload["navigationToken"] = slot()["navigationToken"];
    // Handled directly, because send() would put the current epoch over the stale one under test.
    pane->handle("OPEN_FOLDER", payload);
    // An admitted open shows as loading at once, and a refused one leaves the pane as it was.
    EXPECT_EQ(slot()["loading"], c.admitted);
    // Lets the queued work start, so that an admitted open has made its request by the time they
    // are counted.
    executor.runUntilIdle();
    EXPECT_EQ(service.requests.size() > before, c.admitted);
    // Let an admitted open finish, then return to the same list state.
    pane->invalidate();
    make();
    pane->show();
    settle();
    // The new coordinator's epoch and revision equal the old ones: the
    // table's values stay meaningful.
    ASSERT_EQ(slot()["epoch"], epoch);
    ASSERT_EQ(slot()["revision"], revision);
  }
}

TEST_F(FolderPane, DropsRepliesThatArriveAfterTheFolderWasHiddenAndShownAgain) {
  make();
  pane->show();
  settle();
  // Raised after the list has loaded, so the open below takes a full second and can be overtaken.
  service.delay = 1s;
  send("OPEN_FOLDER", {{"id", service.roots[0]}});
  // Half way: the open's read is due at 1000 ms, and the pane is hidden and shown at 500 ms. The
  // next advance ends at 1100 ms, after that read but before the new list, due at 1500 ms.
  executor.advance(500ms);
  pane->hide();
  pane->show();
  const std::int64_t revision = slot()["revision"];
  executor.advance(600ms);  // the first open's read returns now
  EXPECT_EQ(slot()["currentID"], nullptr);
  // The revision may move on but never back, or a page holding the newer state would take an older
  // one for current.
  EXPECT_GE(slot()["revision"], revision);
  settle();
  EXPECT_EQ(slot()["currentID"], nullptr);
  EXPECT_EQ(slot()["items"].size(), 5u);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, AnAcceptedChangeLeftAfterTheWorkWasRetiredStaysUnknownUntilReconciled) {
  make();
  showAndOpen(service.roots[1]);
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  // The arbiter retires the queued write (the screen was left): the call
  // fails without a status, and the change waits for the same request.
  service.scripts.push_back(
      {"POST", "/v1/containers/changes",
       []() -> json { throw FolderOperationFailure(FolderOperationFailure::Kind::retired); },
       true});
  // The script applies the rename first and then fails without a status, so the pane cannot tell
  // it from a write that was never sent.
  typeAndCommit("退避後の名前");
  settle();
  EXPECT_EQ(slot()["pending"]["phase"], "UNKNOWN");
  ASSERT_TRUE(pane->intentForTesting().has_value());
  const std::string key = pane->intentForTesting()->key;
  send("FOLDER_RECONCILE");
  settle();
  const auto sent = service.sent("POST", "/v1/containers/changes");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(*sent[1].key, key);
  // The resend was answered from the reply stored under the key, so the store has changed once.
  EXPECT_EQ(service.store.appliedChanges(), 1);
  EXPECT_EQ(slot()["message"], "保存しました。");
}

TEST_F(FolderPane, AChangeStillUnknownAfterAReconcileMayBeGivenUpOnLeaving) {
  make();
  showAndOpen(service.roots[1]);
  const json before = service.store.folder(service.roots[1])->at("name");
  send("RENAME_FOLDER", {{"id", service.roots[1]}});
  settle();
  // Without `apply` the rename never reaches the store, which the last checks of the test rely on.
  service.lose("POST", "/v1/containers/changes", /*apply=*/false);
  typeAndCommit("取りやめる名前");
  settle();
  ASSERT_EQ(slot()["pending"]["phase"], "UNKNOWN");
  // Before any reconcile, refusals never offer to give the change up.
  pane->departureBlocked();
  pane->departureBlocked();
  EXPECT_FALSE(pane->abandonOffered());
  // Refused as well when asked for directly: while nothing has been reconciled, the change stays
  // pending.
  EXPECT_FALSE(pane->abandonPendingChange().has_value());

  // Needed a second time: the first loss left no reply under the key, so the resend would
  // otherwise reach the model and succeed.
  service.lose("POST", "/v1/containers/changes", /*apply=*/false);
  send("FOLDER_RECONCILE");
  settle();
  ASSERT_EQ(slot()["pending"]["phase"], "UNKNOWN");
  // Once a reconcile settled nothing, every way out may offer it.
  ASSERT_TRUE(pane->abandonOffered());
  pane->departureBlocked();
  EXPECT_EQ(slot()["message"],
            "フォルダの保存結果を確認してから移動してください。同じ操作の確認を続けられます。");

  const std::size_t posts = service.sent("POST", "/v1/containers/changes").size();
  // Counts all requests so far, to show further down that giving up the change leads to new reads.
  const std::size_t reads = service.requests.size();
  const std::string key = pane->intentForTesting()->key;
  // Hands back what was dropped, so the caller knows which change was given up without its outcome
  // being known.
  const std::optional<FolderPaneCoordinator::Intent> dropped = pane->abandonPendingChange();
  ASSERT_TRUE(dropped.has_value());
  EXPECT_EQ(dropped->key, key);
  settle();
  EXPECT_EQ(service.sent("POST", "/v1/containers/changes").size(), posts) << "dropped unsent";
  EXPECT_GT(service.requests.size(), reads) << "what the pane shows is read again";
  const json state = slot();
  EXPECT_EQ(state["pending"]["phase"], "IDLE");
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(
      state["message"],
      "結果を確認できなかったフォルダーの変更を取りやめました。サービス上では反映されている場合"
      "があります。");
  EXPECT_TRUE(pane->canLeave());
  EXPECT_FALSE(pane->intentForTesting().has_value());
  EXPECT_FALSE(pane->abandonOffered());
  // Here the rename was never applied. The pane cannot know that, which is why its message says
  // the change may still have taken effect.
  EXPECT_EQ(service.store.folder(service.roots[1])->at("name"), before);
  EXPECT_EQ(service.store.appliedChanges(), 0);
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderPane, EverySnapshotOfRandomRunsPassesTheSlotCheck) {
  // Commands in random order with random (often stale) payload values, the
  // service answering, failing or losing replies at random: whatever the
  // pane publishes must pass the check that guards the shell page.
  std::mt19937 random(20261218);
  // The generator above has a fixed seed, so a failure comes back with the same commands.
  // FOLDER_PAGE is listed twice and so is drawn twice as often.
  const std::vector<std::string> actions = {"OPEN_FOLDERS",          "NEW_FOLDER",
                                            "OPEN_FOLDER",           "RENAME_FOLDER",
                                            "ADD_FOLDER_NOTES",      "REMOVE_FOLDER_NOTE",
                                            "FOLDER_DRAFT",          "FOLDER_COMMIT",
                                            "FOLDER_CLOSE",          "FOLDER_CANCEL",
                                            "FOLDER_ABANDON",        "FOLDER_SELECT_PAGE",
                                            "FOLDER_ADD_SELECTED",   "FOLDER_RECONCILE",
                                            "FOLDER_REFRESH",        "NEW_CHILD_FOLDER",
                                            "OPEN_FOLDER_SETTINGS",  "OPEN_FOLDER_MOVE",
                                            "FOLDER_SETTINGS_SAVE",  "FOLDER_KEEP_EDITING",
                                            "FOLDER_MOVE_SELECT",    "FOLDER_MOVE_PREVIEW",
                                            "FOLDER_MOVE_CONFIRM",   "OPEN_FOLDER_DELETE",
                                            "FOLDER_DELETE_PREVIEW", "FOLDER_DELETE_CONFIRM",
                                            "FOLDER_DELETE_CANCEL",  "FOLDER_PAGE",
                                            "FOLDER_QUERY",          "FOLDER_SELECT",
                                            "FOLDER_MORE_NOTES",     "FOLDER_MOVE_PAGE",
                                            "FOLDER_MOVE_QUERY",     "FOLDER_BREADCRUMB",
                                            "OPEN_FOLDER_NOTE",      "FOLDER_PAGE"};
  const std::vector<std::string> targets = {"FOLDERS", "NOTES", "CANDIDATES"};
  const std::vector<std::string> directions = {"NEXT", "PREVIOUS", "FIRST"};
  // More notes than a page of candidates holds, so that paging them moves.
  for (int i = 0; i < 60; ++i) {
    // Room for the 36 characters of an id and the terminating zero.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-0000000d%04d", i);
    service.store.addMeeting(
        kWorkspace, {id, "候補" + std::to_string(i)},
        i % 3 == 0 ? std::set<std::string>{service.roots[0]} : std::set<std::string>{});
  }
  // The store is shared by the twelve runs, so renames, moves and deletions from one run are still
  // there in the next, and a chosen id may name a folder that no longer exists.
  for (int run = 0; run < 12; ++run) {
    make();
    pane->show();
    settle();
    // Two runs in three start inside the add-notes or the move dialog of an
    // open folder, where the candidates and destinations are paged.
    if (run % 3 != 2) {
      send("OPEN_FOLDER", {{"id", service.roots[0]}});
      settle();
      // Runs 0, 3, 6 and 9 start in the add-notes dialog, runs 1, 4, 7 and 10 in the move dialog,
      // and the rest on the plain list.
      if (run % 3 == 0) {
        send("ADD_FOLDER_NOTES", {{"id", service.roots[0]}});
      } else {
        send("OPEN_FOLDER_MOVE",
             {{"id", service.roots[0]}, {"modalRevision", slot()["modalRevision"]}});
      }
      settle();
    }
    for (int step = 0; step < 80; ++step) {
      // The payload is filled from this one snapshot and no time passes before handle(), so epoch
      // and revisions are current and the command gets as far as the action's own checks.
      const json state = slot();
      std::vector<std::string> ids = service.roots;
      ids.push_back(service.child);
      ids.push_back(service.teamFolder);
      const std::string id = ids[random() % ids.size()];
      std::string destination;
      // Guards the remainder below, which must not divide by zero when no destinations are shown.
      if (!state["hierarchy"]["move"]["items"].empty()) {
        const json& rows = state["hierarchy"]["move"]["items"];
        destination = rows[random() % rows.size()]["destinationToken"];
      }
      // Inside a dialog its own commands come more often, so that a run
      // pages, ticks and searches the candidates and destinations.
      static const std::map<std::string, std::vector<std::string>> within = {
          {"ADD",
           {"FOLDER_SELECT", "FOLDER_SELECT_PAGE", "FOLDER_PAGE", "FOLDER_PAGE", "FOLDER_QUERY",
            "FOLDER_ADD_SELECTED", "FOLDER_CANCEL", "FOLDER_RECONCILE"}},
          {"MOVE",
           {"FOLDER_MOVE_QUERY", "FOLDER_MOVE_PAGE", "FOLDER_MOVE_SELECT", "FOLDER_MOVE_PREVIEW",
            "FOLDER_MOVE_CONFIRM", "FOLDER_CANCEL"}},
      };
      const auto own = within.find(state["modal"].get<std::string>());
      // In the add and move dialogs three draws in four come from the dialog's own list; the
      // fourth, and every draw elsewhere, comes from all actions.
      const std::string action = own != within.end() && random() % 4 != 0
                                     ? own->second[random() % own->second.size()]
                                     : actions[random() % actions.size()];
      // A ticked candidate, a path token and a shown note, when there are.
      std::string candidate = id;
      if (!state["candidates"]["items"].empty()) {
        const json& rows = state["candidates"]["items"];
        candidate = rows[random() % rows.size()]["id"];
      }
      // The folder's id stands in when there are no crumbs, so the payload keeps its shape and the
      // pane has to turn the wrong value away.
      json pathToken = id;
      if (!state["hierarchy"]["breadcrumbs"].empty()) {
        const json& crumbs = state["hierarchy"]["breadcrumbs"];
        pathToken = crumbs[random() % crumbs.size()]["pathToken"];
      }
      // The dialogs open on the folder shown, most of the time.
      std::string shown = id;
      // Three times in four an opener names the folder that is open. The rest name a random one
      // and try the pane's refusal.
      if (state["currentID"].is_string() && random() % 4 != 0) shown = state["currentID"];
      static const std::set<std::string> openers = {"RENAME_FOLDER",        "ADD_FOLDER_NOTES",
                                                    "OPEN_FOLDER_SETTINGS", "OPEN_FOLDER_MOVE",
                                                    "NEW_CHILD_FOLDER",     "OPEN_FOLDER_DELETE"};
      std::string note = service.meetings[random() % 5];
      if (!state["notes"].empty()) note = state["notes"][random() % state["notes"].size()]["id"];
      // Holds a value for each key that some action takes. The table below cuts it down to the
      // keys of the action drawn. A draft and a move query count their revision up by one, while
      // paging the destinations repeats the current one.
      json payload = {
          {"folderEpoch", state["epoch"]},
          {"projectionRevision", state["revision"]},
          {"modalRevision", state["modalRevision"]},
          {"draftRevision", state["draft"]["revision"].get<std::int64_t>() + 1},
          {"name", random() % 4 == 0 ? "" : "名前" + std::to_string(step)},
          {"icon", "📁"},
          {"description", "説明"},
          {"composing", random() % 5 == 0},
          {"id", action == "FOLDER_SELECT"        ? candidate
                 : action == "OPEN_FOLDER_NOTE"   ? note
                 : action == "REMOVE_FOLDER_NOTE" ? note
                 : openers.contains(action)       ? shown
                 : random() % 3 == 0              ? service.meetings[random() % 5]
                                                  : id},
          {"selected", random() % 4 != 0},
          {"query", random() % 2 == 0 ? "" : "候補" + std::to_string(random() % 6)},
          {"queryRevision", state["hierarchy"]["move"]["queryRevision"].get<std::int64_t>() +
                                (action == "FOLDER_MOVE_QUERY" ? 1 : 0)},
          {"pathToken", pathToken},
          {"previewRevision", action.starts_with("FOLDER_DELETE")
                                  ? state["deletion"]["previewRevision"]
                                  : state["hierarchy"]["move"]["previewRevision"]},
          {"destinationToken", destination.empty() ? id : destination},
          {"targetToken", state["deletion"]["targetToken"].is_string()
                              ? state["deletion"]["targetToken"]
                              : json(id)},
          {"target", state["modal"] == "ADD" && random() % 4 != 0
                         ? std::string("CANDIDATES")
                         : targets[random() % targets.size()]},
          {"direction", directions[random() % directions.size()]}};
      // The keys each action takes, as the page sends them; a payload of
      // another key set is refused before the pane sees it.
      static const std::map<std::string, std::vector<std::string>> takes = {
          {"OPEN_FOLDER", {"projectionRevision", "id"}},
          {"RENAME_FOLDER", {"projectionRevision", "id"}},
          {"ADD_FOLDER_NOTES", {"projectionRevision", "id"}},
          {"REMOVE_FOLDER_NOTE", {"projectionRevision", "id"}},
          {"OPEN_FOLDER_NOTE", {"projectionRevision", "id"}},
          {"FOLDER_DRAFT",
           {"modalRevision", "draftRevision", "name", "icon", "description", "composing"}},
          {"FOLDER_COMMIT",
           {"modalRevision", "draftRevision", "name", "icon", "description", "composing"}},
          {"FOLDER_CLOSE",
           {"modalRevision", "draftRevision", "name", "icon", "description", "composing"}},
          {"FOLDER_CANCEL", {"modalRevision"}},
          {"FOLDER_ABANDON", {"modalRevision"}},
          {"FOLDER_QUERY", {"query"}},
          {"FOLDER_SELECT", {"projectionRevision", "id", "selected"}},
          {"FOLDER_SELECT_PAGE", {"projectionRevision", "selected"}},
          {"FOLDER_PAGE", {"projectionRevision", "target", "direction"}},
          {"FOLDER_ADD_SELECTED", {"projectionRevision"}},
          {"FOLDER_RECONCILE", {"projectionRevision"}},
          {"FOLDER_REFRESH", {"projectionRevision"}},
          {"FOLDER_MORE_NOTES", {"projectionRevision"}},
          {"FOLDER_BREADCRUMB", {"projectionRevision", "pathToken"}},
          {"NEW_CHILD_FOLDER", {"projectionRevision", "modalRevision", "id"}},
          {"OPEN_FOLDER_SETTINGS", {"projectionRevision", "modalRevision", "id"}},
          {"OPEN_FOLDER_MOVE", {"projectionRevision", "modalRevision", "id"}},
          {"OPEN_FOLDER_DELETE", {"projectionRevision", "modalRevision", "id"}},
          {"FOLDER_KEEP_EDITING", {"projectionRevision", "modalRevision"}},
          {"FOLDER_SETTINGS_SAVE",
           {"projectionRevision", "modalRevision", "draftRevision", "name", "icon", "description",
            "composing"}},
          {"FOLDER_MOVE_QUERY",
           {"projectionRevision", "modalRevision", "queryRevision", "query", "composing"}},
          {"FOLDER_MOVE_PAGE",
           {"projectionRevision", "modalRevision", "queryRevision", "direction"}},
          {"FOLDER_MOVE_SELECT",
           {"projectionRevision", "modalRevision", "previewRevision", "destinationToken"}},
          {"FOLDER_MOVE_PREVIEW",
           {"projectionRevision", "modalRevision", "previewRevision", "destinationToken"}},
          {"FOLDER_MOVE_CONFIRM",
           {"projectionRevision", "modalRevision", "previewRevision", "destinationToken"}},
          {"FOLDER_DELETE_PREVIEW",
           {"projectionRevision", "modalRevision", "previewRevision", "targetToken"}},
          {"FOLDER_DELETE_CONFIRM",
           {"projectionRevision", "modalRevision", "previewRevision", "targetToken"}},
          {"FOLDER_DELETE_CANCEL",
           {"projectionRevision", "modalRevision", "previewRevision", "targetToken"}},
      };
      if (const auto row = takes.find(action); row != takes.end()) {
        // Rebuilt from nothing rather than trimmed, so no key of another action can slip through.
        json exact = {{"folderEpoch", payload["folderEpoch"]}};
        for (const std::string& key : row->second) exact[key] = payload[key];
        // Paging the notes back to the first page is the one FIRST.
        if (action == "FOLDER_PAGE" && exact["direction"] == "FIRST") exact["target"] = "NOTES";
        // Destinations are paged forward and back only, so the third direction is turned into a
        // step back.
        if (action == "FOLDER_MOVE_PAGE" && exact["direction"] == "FIRST")
          exact["direction"] = "PREVIOUS";
        payload = exact;
        // Makes sure the generator itself sends well-formed commands. Otherwise the run could pass
        // with the pane ignoring them all for their shape.
        ASSERT_TRUE(FolderWire::command(action, payload)) << action << " " << payload.dump();
      }
      // These two have no row in the table and would still carry the full payload.
      if (action == "OPEN_FOLDERS" || action == "NEW_FOLDER") payload = json::object();
      // Failures less often inside a dialog, which one would otherwise end.
      const bool dialog = run % 3 != 2;
      if (random() % (dialog ? 24 : 6) == 0)
        service.lose("POST", "/v1/containers/", random() % 2 == 0);
      // The prefix catches the list and single records alike. A script waits until a matching
      // request comes, so a failure drawn now may strike many steps later.
      if (random() % (dialog ? 24 : 8) == 0) service.refuse("GET", "/v1/containers", 503);
      pane->handle(action, payload);
      // One step in ten leaves the pane and returns with replies possibly still under way, which
      // must then be dropped.
      if (random() % 10 == 0) {
        pane->hide();
        pane->show();
      }
      // Between 0 and 39 ms against round trips of 10 ms: the next command may come before a
      // reply, between two replies or after several.
      executor.advance(std::chrono::milliseconds(random() % 40));
      // Stops at the first bad slot, while the action that led to it is still known. The
      // publications in between are covered by paneChanged().
      ASSERT_TRUE(FolderWire::state(slot())) << action << " " << slot().dump();
    }
    settle();
    // Failures that met no request are dropped, so the next run can load its list and open its
    // dialog.
    service.scripts.clear();
    pane->invalidate();
  }
  EXPECT_TRUE(invalidSlots.empty()) << invalidSlots.front().dump();
}

}  // namespace
}  // namespace norvale
