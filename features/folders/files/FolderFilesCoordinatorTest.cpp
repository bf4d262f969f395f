/*
 * Drives a folder documents coordinator through its public commands on a manual clock and checks
 * the slots it shows and the requests it sends. A fake host passes calls and uploads to a scripted
 * in-memory service, which notes each request on arrival and answers it 10 ms of virtual time
 * later. A typical test fills the store, builds the coordinator with make(), brings it to the
 * documents tab, sends commands stamped with the current epoch and revision, lets time run, and
 * reads the slot again. Since answers are picked after the delay, a test can still choose the
 * outcome of a request already on its way. Each slot read goes through one accessor that pairs it
 * with its revision number, and the teardown fails the test when the slot changed under an unmoved
 * number.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>

#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/crypto/Sha256.h"
#include "base/json/CanonicalJSON.h"
#include "base/json/SameJSON.h"
#include "features/folders/files/FolderFilesCoordinator.h"
#include "features/folders/files/FolderFilesWire.h"
#include "features/session/failures/FolderFilesFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "service-double/FolderDocumentStore.h"

namespace norvale {
namespace files_coordinator_test {

using namespace std::chrono_literals;
using nlohmann::json;
using servicedouble::FolderDocumentStore;
using Request = FolderFilesCoordinator::Request;

constexpr char kWorkspace[] = "00000000-0000-4000-8000-00000000b001";
// The folder the service double is built with; its version there is 3, so a coordinator made with
// another version is refused as out of date when it writes.
constexpr char kFolder[] = "00000000-0000-4000-8000-00000000f001";

// Carries no HTTP status, so the coordinator cannot tell from it whether a write took effect; the
// tests expect such a write to end in the UNKNOWN phase with its intent kept.
struct LostReply : std::exception {
  const char* what() const noexcept override { return "connection lost"; }
};

// One request as the service saw it: the calls and the uploads alike.
struct Sent {
  std::string method;
  std::string path;
  // The exact bytes sent: canonical JSON for a call, the raw file content for an upload, empty for
  // a call without a body. Tests compare it byte for byte between a write and its resend.
  std::string body;
  // The idempotency key; empty for a request made without one, which is then neither stored in nor
  // answered from the replay table.
  std::optional<std::string> key;
  std::vector<std::pair<std::string, std::string>> query;
};

// The double's document model behind a 10 ms (virtual) round trip, with
// replay by idempotency key and scripted answers in front of it.
class DocumentService {
 public:
  // One scripted answer, used up by the first request that matches its method and exact path.
  // Several scripts for the same path serve successive requests in the order they were queued.
  struct Script {
    std::string method;
    std::string path;
    std::function<json()> answer;
    // Run the request against the model first (a reply lost after the write).
    bool apply = false;
  };

  // Version 3 is also the default of the fixture's make(), so writes of a default coordinator
  // agree with the folder from the start.
  DocumentService() { store.addFolder(kFolder, 3); }

  // Decides in a fixed order: a matching script first, then the answer stored under the same key,
  // then the model. A script therefore wins over a replay, which lets a test lose the reply of a
  // resend as well.
  Task<json> answer(std::string method, std::string path, std::string body,
                    std::optional<std::string> key,
                    std::vector<std::pair<std::string, std::string>> query) {
    // Noted before the delay, so a test can wait until the request shows up here and still has the
    // 10 ms round trip to queue its answer.
    sent.push_back({method, path, body, key, query});
    co_await sleepFor(ClockKind::uptime, 10ms);
    // Searched after the delay on purpose: a script queued while the request is under way still
    // applies to it.
    for (auto it = scripts.begin(); it != scripts.end(); ++it) {
      if (it->method != method || it->path != path) continue;
      // Copied before the erase, which destroys the queued element; its answer is called further
      // down.
      Script script = *it;
      scripts.erase(it);
      // The write happens and its result is kept under the key, yet the caller gets the scripted
      // outcome. A resend with the same key then receives the stored result instead of writing
      // twice.
      if (script.apply) {
        const auto applied = model(method, path, body, query);
        if (key) replies[*key] = applied;
      }
      co_return script.answer();
    }
    // A repeated key gets the first result back without a look at path or body, refusals included.
    // Scripted answers without `apply` are not stored, so a resend after a scripted 503 does reach
    // the model.
    if (key) {
      if (const auto found = replies.find(*key); found != replies.end())
        co_return unwrap(found->second);
    }
    const auto result = model(method, path, body, query);
    // Stored before unwrap(), which throws for a refusal; the other way round a refused write
    // would leave nothing to replay.
    if (key) replies[*key] = result;
    co_return unwrap(result);
  }

  FolderDocumentStore::Answer model(const std::string& method, const std::string& path,
                                    const std::string& body,
                                    const std::vector<std::pair<std::string, std::string>>& query) {
    return store.handle(method, path, {query.begin(), query.end()}, body);
  }

  // Turns any status but 200 into an HTTPFailure with the store's code, so model refusals and
  // scripted ones reach the coordinator in the same form.
  static json unwrap(const FolderDocumentStore::Answer& answer) {
    if (answer.status != 200) throw HTTPFailure(answer.status, answer.code);
    return answer.body;
  }

  // Counts requests by exact method and path whatever became of them, lost and refused ones too.
  // It returns copies, which stay valid while more requests are appended or the record is cleared.
  std::vector<Sent> of(const std::string& method, const std::string& path) const {
    std::vector<Sent> found;
    for (const Sent& s : sent) {
      if (s.method == method && s.path == path) found.push_back(s);
    }
    return found;
  }

  // With `apply` the service has done the write and just the reply is gone; without it the model
  // never sees the request. The coordinator gets the same exception either way.
  void lose(std::string method, std::string path, bool apply) {
    scripts.push_back(
        {std::move(method), std::move(path), []() -> json { throw LostReply(); }, apply});
  }
  // The model is not run, so the store stays as it was. An empty code stands for a refusal without
  // any code, which is passed on as nullopt.
  void refuse(std::string method, std::string path, int status, std::string code = "") {
    scripts.push_back({std::move(method), std::move(path),
                       [status, code]() -> json {
                         throw HTTPFailure(status, code.empty() ? std::nullopt
                                                                : std::optional<std::string>(code));
                       },
                       false});
  }
  // Answers 200 with the given body as it stands, without running the model; used for replies that
  // do not fit the request.
  void reply(std::string method, std::string path, json body) {
    scripts.push_back({std::move(method), std::move(path), [body] { return body; }, false});
  }

  FolderDocumentStore store;
  std::vector<Sent> sent;
  std::deque<Script> scripts;
  // First result per idempotency key. Tests also look in here for the id the model gave to a new
  // attachment.
  std::map<std::string, FolderDocumentStore::Answer> replies;
};

// Builds a picked file whose bytes are produced on demand. `reads` counts how often they are asked
// for, so a test can show that a later file of a batch was left unopened; the counter must outlive
// the source.
FolderFilesPickedSource picked(std::string name, std::string type, std::string bytes,
                               int* reads = nullptr) {
  // A coroutine lambda's captures live in its closure and not in the coroutine frame, so the
  // source holding this closure has to stay alive until the task has run.
  return {std::move(name), std::move(type), [bytes, reads]() -> Task<FolderFilesPickedBytes> {
            if (reads) ++*reads;
            co_return FolderFilesPickedBytes{std::make_shared<const std::string>(bytes),
                                             crypto::sha256Hex(bytes)};
          }};
}

// Holds what outlives a single coordinator: the clock, the service, the host's counters and the
// slots seen. A test may call make() several times; the counters and lists then carry over, which
// is why looping tests reset `denials` or the sent requests themselves.
class FolderFiles : public ::testing::Test {
 protected:
  // The application as the coordinator sees it: the scripted service, a
  // chooser and a download that take a moment, what they were asked, and
  // the notices counted (each published slot checked against the wire).
  class FakeHost final : public FolderFilesHost {
   public:
    explicit FakeHost(FolderFiles& test) : test_(test) {}
    // Read from the fixture at every question, so a test can take the authorisation away under a
    // running coordinator.
    bool authorized() const override { return test_.authorized; }
    Task<json> call(Request request) override {
      // Looks the service up at the time of the call, so a service replaced by the test serves the
      // requests that follow.
      return test_.service->answer(request.method, request.path,
                                   request.body ? canonicalJSONData(*request.body) : "",
                                   request.key, request.query);
    }
    // Presents the upload as a PUT on the attachment's content path, so that scripts, replay by
    // key and the record of requests treat it like any call.
    Task<json> upload(std::string id, std::shared_ptr<const std::string> bytes,
                      std::string key) override {
      return test_.service->answer("PUT", "/v1/attachments/" + id + "/content", *bytes, key, {});
    }
    Task<std::vector<FolderFilesPickedSource>> pick() override {
      ++test_.picks;
      // The chooser stays open for 100 ms of virtual time, long enough for a test to look at the
      // slot before anything was picked.
      co_await sleepFor(ClockKind::uptime, 100ms);
      if (test_.pickFailure) throw *test_.pickFailure;
      co_return test_.toPick;
    }
    Task<bool> download(json record, std::function<bool()> current) override {
      // Noted before the wait, so the list also shows downloads that fail afterwards.
      test_.downloads.push_back(record);
      co_await sleepFor(ClockKind::uptime, 50ms);
      // Asked at the end of the transfer, not at its start: it tells whether the coordinator still
      // stood by this download once the bytes had come.
      test_.downloadWasCurrent = current();
      if (test_.downloadFailure) throw *test_.downloadFailure;
      co_return test_.downloadAnswer;
    }
    // Runs inside the coordinator's own publication. Reading through slot() also checks the
    // number, so the revision must have moved before the host is told. A slot the wire refuses is
    // collected here; the tests that care assert the list is empty.
    void filesChanged() override {
      ++test_.changes;
      const json slot = test_.slot();
      if (!FolderFilesWire::state(&slot)) test_.invalidSlots.push_back(slot);
    }
    void accessDenied() override { ++test_.denials; }
    void folderVersionStale() override {}

   private:
    FolderFiles& test_;
  };

  // Builds a coordinator without starting it. The new one exists before the assignment destroys
  // the previous one and cancels its tasks. Pass a version other than 3 to have the service refuse
  // its folder writes.
  void make(std::int64_t folderVersion = 3, bool canManage = true) {
    FolderFilesCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.folder = kFolder;
    setup.folderVersion = folderVersion;
    setup.canManage = canManage;
    files = std::make_unique<FolderFilesCoordinator>(executor, std::move(setup),
                                                     std::make_unique<FakeHost>(*this));
  }

  // The condition is never true, so virtual time alone bounds the run. The default second leaves
  // room for many 10 ms round trips in a row and is half the 2 s poll interval, so one call does
  // not reach a poll scheduled during it.
  void settle(std::chrono::milliseconds limit = 1s) {
    executor.runUntil([] { return false; }, limit);
  }

  // Every slot read is noted with the number it was read at while the
  // coordinator acted: two different slots at one number are a change
  // nobody numbered, which a slot kept by its number would go on hiding.
  json slot() const {
    json state = files->snapshot();
    // Skipped once the coordinator no longer acts: the denied slot may then appear under a number
    // that stood for another slot before, and that is allowed.
    if (files->isActing()) {
      // emplace() leaves an existing entry alone, so `seen` is either the slot just stored or the
      // one first read at this number, and `first` tells which.
      const auto [seen, first] = numbered.emplace(files->snapshotRevision(), state);
      if (!first && !sameJSON(seen->second, state)) {
        unnumbered.push_back(seen->second.dump() + "\n  then\n" + state.dump());
        // The newer slot takes the place of the older one, so a single unnumbered change is
        // reported once and not again at each later read.
        seen->second = state;
      }
    }
    return state;
  }
  // Applies to every test of the fixture without its doing, so a forgotten revision bump fails
  // whichever test happens to read the slot on both sides of it.
  void TearDown() override {
    for (const std::string& change : unnumbered) ADD_FAILURE() << "unnumbered change:\n" << change;
  }

  // Adds the folder, epoch and revision of the slot as it is now. Build it right before use: once
  // the revision has moved, the same payload is stale and gets dropped, which some tests use on
  // purpose.
  json payload(json extra = json::object()) const {
    const json state = slot();
    extra["folderID"] = kFolder;
    extra["epoch"] = state["epoch"];
    extra["revision"] = state["revision"];
    return extra;
  }
  void send(const std::string& action, json extra = json::object()) {
    files->handle(action, payload(std::move(extra)));
  }
  // Sends the editor's save or close under the open editor's token, so an editor has to be open:
  // the lookup in a null editor throws. Without a given revision the draft counts one up, so the
  // first one sent for a new editor, which starts at 1, carries 2.
  void sendText(const std::string& action, const std::string& title, const std::string& text,
                std::optional<std::int64_t> revision = std::nullopt) {
    const json editor = slot()["editor"];
    files->handleText(
        action,
        payload({{"token", editor["token"]},
                 {"draftRevision", revision.value_or(editor["draftRevision"].get<int>() + 1)},
                 {"title", title},
                 {"text", text},
                 {"composing", false}}));
  }
  // The 100 ms after the command cover the tab's list read but stay well short of the 2 s poll, so
  // tests begin with the list loaded and a poll, if one is due, still ahead.
  void openFiles() {
    files->start();
    settle();
    send("FILES_OPEN");
    settle(100ms);
  }
  // The first shown row with exactly this title, or an empty string when the page has none;
  // callers that need the id assert that it is not empty.
  std::string idOf(const std::string& title) const {
    const json state = slot();
    for (const json& item : state["items"]) {
      if (item["title"] == title) return item["id"];
    }
    return "";
  }

  ManualExecutor executor;
  // Replace it only when no request is under way: a waiting answer() goes on using the object it
  // was called on.
  std::unique_ptr<DocumentService> service = std::make_unique<DocumentService>();
  bool authorized = true;
  // Declared after the clock and the service, so it is destroyed before them, together with the
  // tasks that use both.
  std::unique_ptr<FolderFilesCoordinator> files;
  int changes = 0;
  int denials = 0;
  int picks = 0;
  std::vector<FolderFilesPickedSource> toPick;
  // When set, the chooser throws this after its wait instead of returning files.
  std::optional<FolderFilesFailure> pickFailure;
  std::vector<json> downloads;
  // What the host's download returns; false makes it end without an error and without a success to
  // announce.
  bool downloadAnswer = true;
  bool downloadWasCurrent = false;
  std::optional<HTTPFailure> downloadFailure;
  std::vector<json> invalidSlots;
  // Keeps the slots of all coordinators of a test in one map, which works because a revision
  // number is not repeated by another coordinator. Mutable, as reading a slot is const for the
  // tests but notes it here.
  mutable std::map<std::uint64_t, json> numbered;
  mutable std::vector<std::string> unnumbered;
};

// Follows the first load from construction to the loaded page. The slot is read once before time
// moves, to see the loading state, and once after the reply.
TEST_F(FolderFiles, StartsOnTheNotesTabAndLoadsTheFirstPage) {
  service->store.addText(kFolder, "議事メモ", "本文");
  make();
  EXPECT_EQ(changes, 0) << "construction publishes nothing";
  files->start();
  json state = slot();
  EXPECT_EQ(state["tab"], "NOTES");
  EXPECT_EQ(state["loading"], true);
  EXPECT_EQ(state["epoch"], 1);
  // The revision starts at 1 and start() publishes the loading state, which makes it 2; the epoch
  // stays at its initial 1.
  EXPECT_EQ(state["revision"], 2);
  settle();
  state = slot();
  EXPECT_EQ(state["loading"], false);
  ASSERT_EQ(state["items"].size(), 1u);
  EXPECT_EQ(state["items"][0]["title"], "議事メモ");
  EXPECT_EQ(files->hasAvailableSources(), true);
  const std::vector<Sent> reads =
      service->of("GET", std::string("/v1/folders/") + kFolder + "/documents");
  // A ready document on the first page settles the question of available sources, so no further
  // page is read for it.
  ASSERT_EQ(reads.size(), 1u);
  // The whole query is compared: the first page is asked for with its size and without a cursor.
  EXPECT_EQ(reads[0].query, (std::vector<std::pair<std::string, std::string>>{{"limit", "100"}}));
  EXPECT_TRUE(invalidSlots.empty());
}

TEST_F(FolderFiles, ADeniedCoordinatorShowsTheFixedProjectionAndIgnoresCommands) {
  make();
  openFiles();
  // Taken while still authorised, so folder, epoch and revision all fit when it is sent later;
  // what turns the command away is the lost authorisation.
  const json before = payload();
  authorized = false;
  const json state = slot();
  EXPECT_EQ(state["message"], "資料のアクセス権を確認してください。");
  EXPECT_EQ(state["tab"], "NOTES");
  // The denied projection has to pass the same wire check as a working slot, since the page
  // receives it in the same place.
  EXPECT_TRUE(FolderFilesWire::state(&state));
  const std::size_t sent = service->sent.size();
  files->handle("FILES_REFRESH", before);
  settle();
  EXPECT_EQ(service->sent.size(), sent);
}

// Spoils one field of the command head at a time, each time from a fresh payload, so each dropped
// command tests one check. None may cause a request.
TEST_F(FolderFiles, StaleOrForeignCommandsAreDropped) {
  service->store.addText(kFolder, "A", "a");
  make();
  openFiles();
  const std::size_t sent = service->sent.size();
  json stale = payload();
  stale["revision"] = stale["revision"].get<int>() - 1;
  files->handle("FILES_REFRESH", stale);
  json foreign = payload();
  foreign["folderID"] = "00000000-0000-4000-8000-00000000f999";
  files->handle("FILES_REFRESH", foreign);
  json older = payload();
  // Epochs start at 1, so 0 is older than any the coordinator has had.
  older["epoch"] = 0;
  files->handle("FILES_REFRESH", older);
  settle();
  EXPECT_EQ(service->sent.size(), sent);
  // The same command with a fitting head makes exactly one request, which shows that the three
  // before were dropped for their heads and not because refreshing was impossible.
  send("FILES_REFRESH");
  settle();
  EXPECT_EQ(service->sent.size(), sent + 1);
}

// Searching works on the rows already loaded: the slot shows the result right after the command,
// with no time passing for a request.
TEST_F(FolderFiles, SearchFiltersTheShownPageIgnoringCase) {
  service->store.addText(kFolder, "Budget Review", "a");
  service->store.addText(kFolder, "議事録", "b");
  make();
  openFiles();
  send("FILES_SEARCH", {{"query", "budget"}});
  json state = slot();
  ASSERT_EQ(state["items"].size(), 1u);
  EXPECT_EQ(state["items"][0]["title"], "Budget Review");
  EXPECT_EQ(state["message"], "このページに表示された資料のタイトルを検索しています。");
  send("FILES_SEARCH", {{"query", "ない"}});
  EXPECT_TRUE(slot()["items"].empty());
  // An empty query ends the search: both rows come back and the note about searching this page
  // goes.
  send("FILES_SEARCH", {{"query", ""}});
  state = slot();
  EXPECT_EQ(state["items"].size(), 2u);
  EXPECT_EQ(state["message"], "");
}

// Offers 21 ready documents and one still being scanned, and checks the limit of 20, repeated
// choices and the order of what is left.
TEST_F(FolderFiles, SelectionKeepsAtMostTwentyReadyDocuments) {
  std::vector<std::string> ids;
  for (int i = 0; i < 21; ++i)
    ids.push_back(service->store.addText(kFolder, "T" + std::to_string(i), "x"));
  const std::string scanning =
      service->store.addFile(kFolder, "scan.pdf", "application/pdf", "%PDF", "SCANNING");
  make();
  openFiles();
  for (int i = 0; i < 20; ++i) send("FILES_SELECT", {{"id", ids[i]}, {"selected", true}});
  EXPECT_EQ(files->documentSelection().size(), 20u);
  // Choosing a document that is already chosen does not count as a 21st, so no limit message
  // appears although the selection is full.
  send("FILES_SELECT", {{"id", ids[0]}, {"selected", true}});
  EXPECT_EQ(slot()["message"], "");
  // This one is the 21st: the selection stays as it was and the message names the limit.
  send("FILES_SELECT", {{"id", ids[20]}, {"selected", true}});
  EXPECT_EQ(files->documentSelection().size(), 20u);
  EXPECT_EQ(slot()["message"],
            "AIで参照する資料は20件まで選択できます。（確認コード: FILES_SELECTION_LIMIT）");
  // Giving up a document that was not selected changes nothing, even though it is not ready.
  send("FILES_SELECT", {{"id", scanning}, {"selected", false}});
  send("FILES_SELECT", {{"id", ids[3]}, {"selected", false}});
  // The selection keeps the order of choosing: T0 to T19 without T3, 19 ids.
  std::vector<std::string> expected(ids.begin(), ids.begin() + 20);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(files->documentSelection(), expected);
  send("FILES_CLEAR_SELECTION");
  EXPECT_TRUE(files->documentSelection().empty());
  EXPECT_TRUE(invalidSlots.empty());
}

// Walks 230 documents in pages of 100, 100 and 30, to the end and back. The commands at either end
// have nowhere to go and must not disturb the one that follows.
TEST_F(FolderFiles, PagesForwardAndBackWithTheFirstPageWithoutACursor) {
  for (int i = 0; i < 230; ++i) service->store.addText(kFolder, "T" + std::to_string(i), "x");
  make();
  openFiles();
  EXPECT_EQ(slot()["hasPrevious"], false);
  // There is no page before the first. The NEXT right behind it is sent without waiting, so it
  // would be lost if this command had started a read.
  send("FILES_PAGE", {{"direction", "PREVIOUS"}});
  send("FILES_PAGE", {{"direction", "NEXT"}});
  settle();
  send("FILES_PAGE", {{"direction", "NEXT"}});
  settle();
  json state = slot();
  // 230 less two full pages of 100 leaves 30, and with them the last page.
  EXPECT_EQ(state["items"].size(), 30u);
  EXPECT_EQ(state["hasNext"], false);
  send("FILES_PAGE", {{"direction", "NEXT"}});
  settle();
  send("FILES_PAGE", {{"direction", "PREVIOUS"}});
  settle();
  send("FILES_PAGE", {{"direction", "PREVIOUS"}});
  settle();
  const std::vector<Sent> reads =
      service->of("GET", std::string("/v1/folders/") + kFolder + "/documents");
  // At least one read of the first page, two forward and two back.
  ASSERT_GE(reads.size(), 5u);
  // The last read went back to the first page: no cursor at all.
  EXPECT_EQ(reads.back().query.size(), 1u);
  // With the history used up, the first page again offers no way back.
  EXPECT_EQ(slot()["hasPrevious"], false);
}

// The position may move only when a page has arrived: after the refused read the slot still
// describes the first of the two pages of 100 and 20.
TEST_F(FolderFiles, AFailedNextPageKeepsThePageShown) {
  for (int i = 0; i < 120; ++i) service->store.addText(kFolder, "T" + std::to_string(i), "x");
  make();
  openFiles();
  service->refuse("GET", std::string("/v1/folders/") + kFolder + "/documents", 503);
  send("FILES_PAGE", {{"direction", "NEXT"}});
  settle();
  json state = slot();
  EXPECT_EQ(state["hasNext"], true);
  EXPECT_EQ(state["hasPrevious"], false);
  EXPECT_TRUE(state["message"].get<std::string>().starts_with(
      "資料一覧の読み込みを完了できませんでした。"));
  // The 503 was scripted for one read, so the same command now gets through; that it can be sent
  // at all shows the failure left the way forward open.
  send("FILES_PAGE", {{"direction", "NEXT"}});
  settle();
  EXPECT_EQ(slot()["hasPrevious"], true);
}

// Pages of a folder whose documents are all still being read, but for one
// page: the scan looks at most ten pages past the first.
class ScanService {
 public:
  // `availableOn` is the page whose document is ready, 0 for none. With `cycle` the third page
  // points back to the second instead of on to the fourth.
  ScanService(int pages, int availableOn, bool cycle = false)
      : pages_(pages), availableOn_(availableOn), cycle_(cycle) {}

  // Treats every request as a list read. The cursor is the page number behind a letter, so \"p3\"
  // is page 3, and a request without a cursor is page 1.
  Task<json> answer(Request request) {
    int page = 1;
    for (const auto& [name, value] : request.query) {
      if (name == "cursor") page = std::stoi(value.substr(1));
    }
    read.push_back(page);
    co_await sleepFor(ClockKind::uptime, 10ms);
    json items = json::array();
    const std::string state = page == availableOn_ ? "AVAILABLE" : "PROCESSING";
    // 36 characters of id and the closing null. The page number fills the last group, so each page
    // has a document of its own: page 7 ends in 000000000007.
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", page);
    items.push_back({{"id", id},
                     {"folder_id", kFolder},
                     {"kind", "TEXT"},
                     {"title", "t"},
                     {"version", 1},
                     {"revision", 1},
                     {"generation", 1},
                     {"state", state},
                     {"attachment_id", nullptr},
                     {"media_type", nullptr},
                     {"bytes", nullptr},
                     {"can_manage", true},
                     {"extraction_job_id", nullptr}});
    // A page before the last names its successor, the last one answers null. In a cycle page 3
    // names p2, so the cursors never end by themselves.
    json next = page < pages_ ? json("p" + std::to_string(cycle_ && page == 3 ? 2 : page + 1))
                              : json(nullptr);
    co_return json{{"items", items}, {"next_cursor", next}};
  }

  // The pages in the order they were asked for, noted before the delay; its size is the number of
  // reads.
  std::vector<int> read;

 private:
  int pages_;
  int availableOn_;
  bool cycle_;
};

// Only the scanned pages behind the coordinator, its publications counted.
class ScanHost final : public FolderFilesHost {
 public:
  // Both arguments are kept by reference and have to outlive the coordinator that owns this host.
  ScanHost(ScanService& pages, int& publications) : pages_(pages), publications_(publications) {}
  bool authorized() const override { return true; }
  Task<json> call(Request request) override { return pages_.answer(std::move(request)); }
  // The upload, the chooser and the download throw, so a test that strays from list reads fails
  // instead of getting an invented answer.
  Task<json> upload(std::string, std::shared_ptr<const std::string>, std::string) override {
    throw std::logic_error("no upload here");
  }
  Task<std::vector<FolderFilesPickedSource>> pick() override {
    throw std::logic_error("no chooser here");
  }
  Task<bool> download(json, std::function<bool()>) override {
    throw std::logic_error("no download here");
  }
  void filesChanged() override { ++publications_; }
  void accessDenied() override {}
  void folderVersionStale() override {}

 private:
  ScanService& pages_;
  int& publications_;
};

// Tells \"none\" from \"not known\". Three pages read to the end without a ready document give
// false. With twelve pages the scan stops after the first and ten more, 11 reads, and must answer
// nullopt, even where page 12 would have had one.
TEST(FolderFilesReadiness, ScansAtMostTenFollowingPagesForAReadyDocument) {
  struct Case {
    const char* name;
    int pages;
    int availableOn;
    bool cycle;
    std::optional<bool> expected;
    std::size_t reads;
  } cases[] = {
      {"one page without ready documents", 1, 0, false, false, 1},
      {"ready on the first page", 5, 1, false, true, 1},
      {"ready on the third page", 5, 3, false, true, 3},
      {"last of three pages read, none ready", 3, 0, false, false, 3},
      {"eleven following pages, none ready", 12, 0, false, std::nullopt, 11},
      {"ready only on the twelfth page", 12, 12, false, std::nullopt, 11},
      {"a cycle in the cursors", 6, 0, true, std::nullopt, 3},
  };
  // Each case has its own clock, service and coordinator, so neither reads nor timers carry over.
  // Eleven reads of 10 ms take 110 ms, well within the second given.
  for (const Case& c : cases) {
    ManualExecutor executor;
    ScanService pages(c.pages, c.availableOn, c.cycle);
    FolderFilesCoordinator::Setup setup;
    setup.workspace = kWorkspace;
    setup.folder = kFolder;
    int publications = 0;
    FolderFilesCoordinator files(executor, std::move(setup),
                                 std::make_unique<ScanHost>(pages, publications));
    files.start();
    // Stay on the notes tab: no poll, the scan alone reads.
    executor.runUntil([] { return false; }, 1s);
    EXPECT_EQ(files.hasAvailableSources(), c.expected) << c.name;
    EXPECT_EQ(pages.read.size(), c.reads) << c.name;
  }
}

// Polling a document that stays PROCESSING must go on reading without telling the host, since the
// slot does not change. ScanHost counts the notices, ScanService the reads.
TEST(FolderFilesPoll, AnUnchangedPollSendsThePageNothing) {
  ManualExecutor executor;
  ScanService pages(1, 0);
  FolderFilesCoordinator::Setup setup;
  setup.workspace = kWorkspace;
  setup.folder = kFolder;
  int publications = 0;
  FolderFilesCoordinator files(executor, std::move(setup),
                               std::make_unique<ScanHost>(pages, publications));
  files.start();
  executor.runUntilIdle();
  executor.advance(50ms);
  const json state = files.snapshot();
  // Opening the tab is what starts the polling; the head is taken from the slot just read so that
  // the command fits.
  files.handle("FILES_OPEN",
               {{"folderID", kFolder}, {"epoch", state["epoch"]}, {"revision", state["revision"]}});
  executor.advance(50ms);
  // Taken after the opening and its reload have published, so the comparison below covers polls
  // alone.
  const int settled = publications;
  const std::size_t reads = pages.read.size();
  // Each round is a 2 s wait and a 10 ms reply, so four rounds surely fit into 10 s; the fifth
  // would fall about on the edge and is not counted on.
  executor.advance(10s);
  EXPECT_GE(pages.read.size(), reads + 4) << "the document in progress is polled every 2 s";
  EXPECT_EQ(publications, settled) << "an unchanged page is no change of the screen";
}

// Follows one document from SCANNING to AVAILABLE by polls and checks that the polling then ends
// by itself.
TEST_F(FolderFiles, PollsEveryTwoSecondsOnlyWhileDocumentsAreInProgress) {
  make();
  files->start();
  settle();
  // Each list read of the double moves it one step: PROCESSING when the tab
  // opens, AVAILABLE at the poll.
  service->store.addFile(kFolder, "新しい.pdf", "application/pdf", "%PDF", "SCANNING");
  send("FILES_OPEN");
  settle(100ms);
  const std::string path = std::string("/v1/folders/") + kFolder + "/documents";
  EXPECT_EQ(slot()["items"][0]["state"], "PROCESSING");
  const std::size_t first = service->of("GET", path).size();
  // Together with the 100 ms since the opening this makes at most 2000 ms, and the reply that the
  // 2 s wait follows took 10 ms of it, so the poll is not due yet.
  executor.advance(1900ms);
  EXPECT_EQ(service->of("GET", path).size(), first);
  executor.advance(200ms);
  EXPECT_EQ(service->of("GET", path).size(), first + 1);
  EXPECT_EQ(slot()["items"][0]["state"], "AVAILABLE");
  const std::size_t settled = service->of("GET", path).size();
  executor.advance(10s);
  EXPECT_EQ(service->of("GET", path).size(), settled) << "nothing in progress: no poll";
  // No timer is left at all: the polling has stopped, rather than waking up and finding nothing to
  // do.
  EXPECT_EQ(executor.pendingTimerCount(), 0u);
}

// A poll waits on its timer when the tab is closed; the time it was due passes without a read.
TEST_F(FolderFiles, APollAfterPagingOrClosingTheTabDoesNotReload) {
  make();
  files->start();
  settle();
  service->store.addFile(kFolder, "新しい.pdf", "application/pdf", "%PDF", "SCANNING");
  send("FILES_OPEN");
  settle(100ms);
  // Makes sure that there is a poll to stop; without this the rest would pass even if none had
  // been scheduled.
  ASSERT_EQ(executor.pendingTimerCount(), 1u);
  const std::string path = std::string("/v1/folders/") + kFolder + "/documents";
  send("FILES_CLOSE");
  const std::size_t reads = service->of("GET", path).size();
  // More than two poll intervals, so a timer that survived the closing would have shown itself by
  // a read.
  executor.advance(5s);
  EXPECT_EQ(service->of("GET", path).size(), reads);
  EXPECT_EQ(slot()["tab"], "NOTES");
}

// Covers a new document, whose editor closes with the save, and then an update during which the
// user types on, whose editor has to stay.
TEST_F(FolderFiles, CreatesAndUpdatesATextDocumentAndKeepsTypingDuringTheSave) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  ASSERT_EQ(slot()["modal"], "TEXT");
  // Blanks around the title and three kinds of line break: the request must carry the trimmed
  // title and \"\\n\" throughout.
  sendText("FILES_TEXT_SAVE", "  新しいメモ ", "一行目\r\n二行目\r三行目");
  EXPECT_EQ(slot()["phase"], "SAVING");
  settle();
  const std::vector<Sent> creates =
      service->of("POST", std::string("/v1/folders/") + kFolder + "/texts");
  ASSERT_EQ(creates.size(), 1u);
  // Compared as text, because the bytes matter for a resend: canonical JSON with sorted keys and
  // the folder version 3 from the setup.
  EXPECT_EQ(
      creates[0].body,
      R"({"expected_folder_version":3,"text":"一行目\n二行目\n三行目","title":"新しいメモ"})");
  json state = slot();
  EXPECT_EQ(state["phase"], "IDLE");
  EXPECT_EQ(state["message"], "保存しました。資料の内容は読み取り完了後にチャットで参照できます。");
  // Saved with nothing typed meanwhile, the editor is done.
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(state["editor"], nullptr);
  const std::string id = idOf("新しいメモ");
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(state["items"][0]["id"], id);

  // A save while the user keeps typing: the newer draft stays open.
  send("FILES_EDIT_TEXT", {{"id", id}});
  settle();
  ASSERT_EQ(slot()["modal"], "TEXT");
  ASSERT_EQ(slot()["editor"]["documentID"], id);
  sendText("FILES_TEXT_SAVE", "新しいメモ", "変更1");
  const std::string savedToken = slot()["editor"]["token"];
  const int revision = slot()["editor"]["draftRevision"];
  // Arrives between the save and its reply, with a draft revision one above the saved one: that is
  // how the coordinator learns that the saved text is no longer the newest.
  files->handle("FILES_TEXT_STATUS", payload({{"token", savedToken},
                                              {"draftRevision", revision + 1},
                                              {"dirty", true},
                                              {"composing", false}}));
  settle();
  state = slot();
  // Same token and still dirty, so the typing goes on in the same editor. The expected version has
  // gone from 1 to 2 with the save; otherwise the next save would conflict with the user's own
  // change.
  EXPECT_EQ(state["editor"]["token"], savedToken);
  EXPECT_EQ(state["editor"]["dirty"], true);
  EXPECT_EQ(state["editor"]["expectedVersion"], 2);
  const std::vector<Sent> updates = service->of("PUT", "/v1/folder-documents/" + id + "/text");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].body, R"({"expected_version":1,"text":"変更1","title":"新しいメモ"})");
  EXPECT_TRUE(invalidSlots.empty());
}

// Tries a title of nothing but spaces, the full-width one among them, and a text of nothing but
// line breaks. The refusal is there at once, without a request, and the editor stays.
TEST_F(FolderFiles, RefusesAnUnsavableDraftAndKeepsIt) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  for (const auto& [title, text] :
       std::vector<std::pair<std::string, std::string>>{{"　 ", "本文"}, {"題", "\n\n\n"}}) {
    sendText("FILES_TEXT_SAVE", title, text);
    const json state = slot();
    EXPECT_EQ(state["phase"], "IDLE");
    EXPECT_EQ(state["message"],
              "テキストの保存を完了できませんでした。タイトルと本文の文字数・内容を確認してくださ"
              "い。入力内容は保持しています。（確認コード: FILES_INVALID_TEXT）");
    // The title is kept as typed, not trimmed, so that the user finds the same input again.
    EXPECT_EQ(state["editor"]["title"], title);
  }
  EXPECT_TRUE(service->of("POST", std::string("/v1/folders/") + kFolder + "/texts").empty());
}

// Status reports may come late or out of order, so the draft revision decides which of them count.
TEST_F(FolderFiles, EditorReportsFollowTheDraftRevision) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  // Closing with typed text does not close: the editor stays and remembers the wish in
  // `closeRequested`.
  sendText("FILES_TEXT_CLOSE", "題", "本文");
  json editor = slot()["editor"];
  EXPECT_EQ(editor["closeRequested"], true);
  const int revision = editor["draftRevision"];
  const auto status = [&](int rev, bool dirty, bool composing) {
    files->handle("FILES_TEXT_STATUS", payload({{"token", editor["token"]},
                                                {"draftRevision", rev},
                                                {"dirty", dirty},
                                                {"composing", composing}}));
  };
  status(revision, true, true);  // a flag flipped without a newer revision
  EXPECT_EQ(slot()["editor"]["composing"], false);
  // A newer revision is accepted. It withdraws the wish to close, as the user went on typing, and
  // sets the composing mark, while its claim of an unchanged draft is not taken over.
  status(revision + 1, false, true);
  editor = slot()["editor"];
  EXPECT_EQ(editor["closeRequested"], false);
  EXPECT_EQ(editor["dirty"], true) << "a report never withdraws the dirty mark";
  EXPECT_EQ(editor["composing"], true);
  // No save or discard while composing.
  sendText("FILES_TEXT_SAVE", "題", "本文", revision + 2);
  send("FILES_TEXT_DISCARD", {{"modalToken", slot()["modalToken"]}});
  EXPECT_EQ(slot()["modal"], "TEXT");
  EXPECT_TRUE(service->of("POST", std::string("/v1/folders/") + kFolder + "/texts").empty());
}

// A slot kept by its number is shown until the number moves: each change
// that publishes nothing of its own numbers the slot all the same.
TEST_F(FolderFiles, AChangeWithoutAPublicationMovesTheSlotsNumber) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"the right to manage taken away", [this] { openFiles(); },
       [this] { files->update(3, false); }},
      {"hidden while reading", [this] { files->start(); }, [this] { files->hide(); }},
      {"the editor's report of a newer draft",
       [this] {
         openFiles();
         send("FILES_NEW_TEXT");
         sendText("FILES_TEXT_CLOSE", "題", "本文");
       },
       [this] {
         const json editor = slot()["editor"];
         files->handle("FILES_TEXT_STATUS",
                       payload({{"token", editor["token"]},
                                {"draftRevision", editor["draftRevision"].get<int>() + 1},
                                {"dirty", true},
                                {"composing", true}}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make();
    c.prepare();
    const json before = slot();
    const std::uint64_t number = files->snapshotRevision();
    const int published = changes;
    c.change();
    // Guards the case itself: a change that left the slot alike would make the check of the number
    // pointless.
    EXPECT_FALSE(sameJSON(slot(), before)) << "the case changes the slot";
    EXPECT_EQ(changes, published) << "and publishes nothing";
    EXPECT_NE(files->snapshotRevision(), number);
  }
}

// Runs one conflict for each choice against the same stored document. Its version grows from round
// to round, so the expected number is read from the store and not written down.
TEST_F(FolderFiles, AConflictResolvesBothWays) {
  const std::string id = service->store.addText(kFolder, "方針", "最初");
  for (const std::string choice : {"KEEP_LOCAL", "USE_CURRENT"}) {
    make();
    openFiles();
    send("FILES_EDIT_TEXT", {{"id", id}});
    settle();
    ASSERT_EQ(slot()["modal"], "TEXT") << choice;
    // Changed after the editor has read it, so the save that follows carries a version the service
    // has left behind.
    service->store.changeText(id, "方針（改）", "ほかの人の変更 " + choice);
    const std::int64_t current = (*service->store.record(id))["version"];
    sendText("FILES_TEXT_SAVE", "方針", "私の変更");
    settle();
    json state = slot();
    ASSERT_EQ(state["phase"], "CONFLICT") << choice;
    EXPECT_TRUE(state["message"].get<std::string>().find("VERSION_CONFLICT") != std::string::npos);
    // Resolving before the current version was read does nothing.
    send("FILES_TEXT_RESOLVE", {{"modalToken", state["modalToken"]}, {"choice", choice}});
    EXPECT_EQ(slot()["phase"], "CONFLICT");
    // In the CONFLICT phase this command does not resend the write; it fetches the current version
    // so that there is something to choose between.
    send("FILES_RECONCILE");
    settle();
    state = slot();
    EXPECT_EQ(state["editor"]["conflict"]["currentVersion"], current);
    EXPECT_EQ(state["editor"]["conflict"]["serverTitle"], "方針（改）");
    const std::string oldToken = state["editor"]["token"];
    send("FILES_TEXT_RESOLVE", {{"modalToken", state["modalToken"]}, {"choice", choice}});
    state = slot();
    EXPECT_EQ(state["phase"], "IDLE");
    EXPECT_EQ(state["message"], "基準を更新しました。入力内容を確認してから保存してください。");
    if (choice == "USE_CURRENT") {
      // Taking over the server's text starts a new draft with its own token, so that anything
      // still on its way from the old editor cannot reach it.
      EXPECT_NE(state["editor"]["token"], oldToken);
      EXPECT_EQ(state["editor"]["text"], "ほかの人の変更 USE_CURRENT");
      EXPECT_EQ(state["editor"]["dirty"], false);
      // A save under the old token is ignored.
      files->handleText("FILES_TEXT_SAVE", payload({{"token", oldToken},
                                                    {"draftRevision", 99},
                                                    {"title", "x"},
                                                    {"text", "y"},
                                                    {"composing", false}}));
      EXPECT_EQ(slot()["phase"], "IDLE");
    } else {
      EXPECT_EQ(state["editor"]["text"], "私の変更");
      // Keeping the local text changes just the version it is based on: the same draft is now sent
      // with the version read during the reconcile and is accepted.
      sendText("FILES_TEXT_SAVE", "方針", "私の変更");
      settle();
      const std::vector<Sent> updates = service->of("PUT", "/v1/folder-documents/" + id + "/text");
      EXPECT_EQ(updates.back().body, R"({"expected_version":)" + std::to_string(current) +
                                         R"(,"text":"私の変更","title":"方針"})");
      EXPECT_EQ(slot()["phase"], "IDLE");
    }
    EXPECT_TRUE(invalidSlots.empty()) << choice;
    // The service is shared by both rounds; without this the updates of the first would appear
    // among those of the second.
    service->sent.clear();
  }
}

// Sorts failures into two groups. After a lost connection, 408, 429 or 503 the write may have
// happened, so it is kept for a reconcile. Other refusals are definite and drop it: 409 opens a
// conflict for an update but not for a retry or a create, and 404 counts as a denial.
TEST_F(FolderFiles, WriteFailuresAreClassifiedAndAnUnknownOneResendsTheSameBytes) {
  struct Case {
    int status;  // 0: the connection was lost
    std::string kind;
    std::string phase;
    bool kept;
  } cases[] = {
      {0, "RETRY", "UNKNOWN", true},       {408, "RETRY", "UNKNOWN", true},
      {429, "RETRY", "UNKNOWN", true},     {503, "RETRY", "UNKNOWN", true},
      {409, "RETRY", "IDLE", false},       {422, "RETRY", "IDLE", false},
      {404, "RETRY", "IDLE", false},       {409, "UPDATE_TEXT", "CONFLICT", false},
      {409, "CREATE_TEXT", "IDLE", false},
  };
  for (const Case& c : cases) {
    service = std::make_unique<DocumentService>();
    const std::string failed =
        service->store.addFile(kFolder, "壊れた.pdf", "application/pdf", "%PDF", "FAILED");
    const std::string text = service->store.addText(kFolder, "メモ", "本文");
    make();
    openFiles();
    std::string path;
    if (c.kind == "RETRY") {
      path = "/v1/folder-documents/" + failed + "/retry";
      // Neither script runs the model nor stores a reply, so the document is still FAILED when the
      // reconcile sends the retry again.
      c.status ? service->refuse("POST", path, c.status) : service->lose("POST", path, false);
      send("FILES_RETRY", {{"id", failed}});
    } else if (c.kind == "UPDATE_TEXT") {
      path = "/v1/folder-documents/" + text + "/text";
      service->refuse("PUT", path, c.status);
      send("FILES_EDIT_TEXT", {{"id", text}});
      settle();
      sendText("FILES_TEXT_SAVE", "メモ", "変更");
    } else {
      path = std::string("/v1/folders/") + kFolder + "/texts";
      service->refuse("POST", path, c.status);
      send("FILES_NEW_TEXT");
      sendText("FILES_TEXT_SAVE", "題", "本文");
    }
    settle();
    const json state = slot();
    EXPECT_EQ(state["phase"], c.phase) << c.kind << " " << c.status;
    EXPECT_EQ(files->hasPending(), c.kept) << c.kind << " " << c.status;
    EXPECT_EQ(denials, c.status == 404 ? 1 : 0);
    if (c.kept) {
      // A write of unknown outcome keeps the user on this screen until it is settled.
      EXPECT_FALSE(files->canLeave());
      send("FILES_RECONCILE");
      settle();
      const std::vector<Sent> sent = service->of("POST", path);
      ASSERT_EQ(sent.size(), 2u);
      // The resend has to repeat key and body exactly: the service recognises a repeated write by
      // its key.
      EXPECT_EQ(sent[0].key, sent[1].key);
      EXPECT_EQ(sent[0].body, sent[1].body);
      EXPECT_EQ(slot()["phase"], "IDLE");
      // Raised once from 1 to 2: of the two requests exactly one took effect.
      EXPECT_EQ((*service->store.record(failed))["generation"], 2);
    }
    EXPECT_TRUE(invalidSlots.empty());
    // The counter belongs to the fixture and outlives make(), so the 404 case would spill into the
    // next one.
    denials = 0;
  }
}

// The retry is answered with the valid record of another document. That proves neither success nor
// refusal, so the write has to end UNKNOWN instead of being taken as done.
TEST_F(FolderFiles, ARepliedRecordThatDoesNotFitLeavesTheWriteUnknown) {
  const std::string failed =
      service->store.addFile(kFolder, "壊れた.pdf", "application/pdf", "%PDF", "FAILED");
  const std::string other = service->store.addText(kFolder, "別", "x");
  make();
  openFiles();
  service->reply("POST", "/v1/folder-documents/" + failed + "/retry",
                 *service->store.record(other));
  send("FILES_RETRY", {{"id", failed}});
  settle();
  json state = slot();
  EXPECT_EQ(state["phase"], "UNKNOWN");
  EXPECT_EQ(state["message"],
            "資料の保存を完了できませんでした。応答を安全に検証できません。現在の資料と接続状態を確"
            "認してください。（確認コード: FILES_RESPONSE_INVALID）");
  // Only the reconcile acts while the outcome is unknown.
  send("FILES_CLOSE");
  send("FILES_NEW_TEXT");
  EXPECT_EQ(slot()["modal"], "NONE");
  EXPECT_EQ(slot()["tab"], "FILES");
}

// The confirmation opens only after the document was read again, and the delete carries the
// version from that reading. Afterwards the id has to be gone from the rows and from the chat's
// selection.
TEST_F(FolderFiles, DeletesAfterReadingTheDocumentAgain) {
  const std::string id = service->store.addText(kFolder, "消すメモ", "x");
  make();
  openFiles();
  send("FILES_SELECT", {{"id", id}, {"selected", true}});
  send("FILES_DELETE", {{"id", id}});
  settle();
  json state = slot();
  ASSERT_EQ(state["modal"], "DELETE");
  // A well-formed token of another modal: the confirmation is ignored and no write begins, so the
  // phase stays IDLE.
  send("FILES_DELETE_CONFIRM", {{"modalToken", "00000000-0000-4000-8000-000000000001"}});
  EXPECT_EQ(slot()["phase"], "IDLE");
  send("FILES_DELETE_CONFIRM", {{"modalToken", state["modalToken"]}});
  settle();
  const std::vector<Sent> deletes = service->of("DELETE", "/v1/folder-documents/" + id);
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].body, R"({"expected_version":1})");
  state = slot();
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_TRUE(state["items"].empty());
  EXPECT_TRUE(files->documentSelection().empty());
}

// The service answers the delete with the record unchanged. Since that does not confirm the
// deletion, the row and the dialog stay and the outcome is unknown.
TEST_F(FolderFiles, ADeleteReplyThatIsNotDeletedStaysUnknown) {
  const std::string id = service->store.addText(kFolder, "消すメモ", "x");
  make();
  openFiles();
  send("FILES_DELETE", {{"id", id}});
  settle();
  // The record is copied now, so the reply shows the document as it was before the delete.
  service->reply("DELETE", "/v1/folder-documents/" + id, *service->store.record(id));
  send("FILES_DELETE_CONFIRM", {{"modalToken", slot()["modalToken"]}});
  settle();
  EXPECT_EQ(slot()["phase"], "UNKNOWN");
  EXPECT_EQ(slot()["modal"], "DELETE");
  EXPECT_EQ(slot()["items"].size(), 1u);
}

// Each of these commands would replace the editor with another modal or start a read for one, and
// with it lose the draft. They must leave the modal alone and send nothing.
TEST_F(FolderFiles, OtherModalsAreRefusedWhileTheEditorIsOpen) {
  const std::string id = service->store.addText(kFolder, "メモ", "x");
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  const std::size_t sent = service->sent.size();
  for (const char* action :
       {"FILES_OPEN_SOURCE", "FILES_DOWNLOAD", "FILES_DELETE", "FILES_EDIT_TEXT"}) {
    send(action, {{"id", id}});
    settle();
    const json state = slot();
    EXPECT_EQ(state["modal"], "TEXT") << action;
    EXPECT_TRUE(FolderFilesWire::state(&state)) << action;
  }
  EXPECT_EQ(service->sent.size(), sent);
  EXPECT_TRUE(invalidSlots.empty());
}

// Brings a picked file through the upload to a failed extraction and opens its detail: the message
// has to carry the failure code of the extraction, which the list row does not explain.
TEST_F(FolderFiles, OpensTheDetailAndExplainsAFailedExtraction) {
  make();
  openFiles();
  toPick = {picked("読めない-fail.pdf", "application/pdf", "%PDF broken")};
  send("FILES_IMPORT");
  settle();
  // Two more list reads take it through PROCESSING to FAILED.
  executor.advance(5s);
  const std::string id = slot()["items"][0]["id"];
  ASSERT_EQ(slot()["items"][0]["state"], "FAILED");
  send("FILES_OPEN_SOURCE", {{"id", id}});
  settle();
  const json state = slot();
  EXPECT_EQ(state["modal"], "DETAIL");
  EXPECT_EQ(state["message"],
            "資料の内容を読み取れませんでした。形式と読み取り設定を確認してから、再読み取りしてく"
            "ださい。（確認コード: DOCUMENT_PARSER_UNAVAILABLE）");
}

// A document a chat answer cites opens in the 資料 tab from the answer: its
// detail, read again, over the documents list. A cited document that has
// gone since is said so without taking the folder's documents away.
TEST_F(FolderFiles, ACitedDocumentOpensInTheDocumentsTab) {
  const std::string cited = service->store.addText(kFolder, "議事メモ", "決定事項を共有する");
  const std::string gone = "00000000-0000-4000-8000-0000000000ee";
  make();
  files->start();
  settle();
  ASSERT_EQ(slot()["tab"], "NOTES");
  EXPECT_FALSE(files->openCitedDocument("not an id"));
  ASSERT_TRUE(files->openCitedDocument(cited));
  settle();
  json state = slot();
  EXPECT_EQ(state["tab"], "FILES");
  EXPECT_EQ(state["modal"], "DETAIL");
  EXPECT_EQ(state["selected"]["id"], cited);
  EXPECT_EQ(state["content"], "決定事項を共有する");
  EXPECT_EQ(service->of("GET", "/v1/folder-documents/" + cited).size(), 1u) << "read again";
  EXPECT_FALSE(files->openCitedDocument(cited)) << "a dialog is open";
  send("FILES_CANCEL_MODAL", {{"modalToken", state["modalToken"]}});
  ASSERT_EQ(slot()["modal"], "NONE");

  // A 404 here concerns the one cited document. Unlike the 404 of a write it is no denial: the
  // rows and the right to manage stay.
  service->refuse("GET", "/v1/folder-documents/" + gone, 404);
  ASSERT_TRUE(files->openCitedDocument(gone));
  settle();
  state = slot();
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(denials, 0);
  EXPECT_EQ(state["items"].size(), 1u);
  EXPECT_EQ(state["canManage"], true);
  EXPECT_TRUE(
      state["message"].get<std::string>().starts_with("資料の読み込みを完了できませんでした。"));

  // A read under way holds it: the tab says so, and nothing more is read.
  send("FILES_CLOSE");
  ASSERT_EQ(slot()["tab"], "NOTES");
  // Starts a read and does not wait for it, so that the next call meets a busy coordinator.
  send("FILES_REFRESH");
  ASSERT_EQ(slot()["loading"], true);
  const std::size_t reads = service->of("GET", "/v1/folder-documents/" + cited).size();
  // Refused, yet the tab changes and says why; no read is queued for later, as the count below
  // shows.
  EXPECT_FALSE(files->openCitedDocument(cited));
  state = slot();
  EXPECT_EQ(state["tab"], "FILES");
  EXPECT_EQ(state["message"], "資料の操作が終わってから、もう一度開いてください。");
  settle();
  EXPECT_EQ(service->of("GET", "/v1/folder-documents/" + cited).size(), reads);
  EXPECT_TRUE(invalidSlots.empty());
}

// Before a download the document is read again and has to be available. The rejected file
// therefore ends in a message and does not reach the host at all.
TEST_F(FolderFiles, DownloadsAnAvailableFileAfterReadingItAgain) {
  const std::string file = service->store.addFile(kFolder, "資料.pdf", "application/pdf", "%PDF");
  const std::string rejected =
      service->store.addFile(kFolder, "拒否.pdf", "application/pdf", "%PDF", "REJECTED");
  make();
  openFiles();
  send("FILES_DOWNLOAD", {{"id", rejected}});
  settle();
  EXPECT_TRUE(downloads.empty());
  EXPECT_EQ(slot()["message"],
            "資料の読み込みを完了できませんでした。応答を安全に検証できません。現在の資料と接続状態"
            "を確認してください。（確認コード: FILES_RESPONSE_INVALID）");
  send("FILES_DOWNLOAD", {{"id", file}});
  EXPECT_EQ(slot()["loading"], true);
  settle();
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0]["id"], file);
  // The host asked for the currency at the end of its wait, so the coordinator still held the
  // download then.
  EXPECT_TRUE(downloadWasCurrent);
  json state = slot();
  EXPECT_EQ(state["modal"], "DETAIL");
  EXPECT_EQ(state["loading"], false);
  EXPECT_EQ(state["message"], "資料を保存しました。");
  const std::string token = state["modalToken"];
  // A download that returns false is neither announced as saved nor reported as a failure: the
  // message is simply empty.
  downloadAnswer = false;
  send("FILES_DOWNLOAD", {{"id", file}});
  settle();
  EXPECT_EQ(slot()["modalToken"], token) << "the open detail keeps its token";
  EXPECT_EQ(slot()["message"], "");
}

// The download's own request is never refreshed: its 401 is an expired
// token, not a refusal of the folder's documents; a 403 still is one.
TEST_F(FolderFiles, ADownloadRefusedWith401KeepsTheListAndTheManageRight) {
  const std::string file = service->store.addFile(kFolder, "資料.pdf", "application/pdf", "%PDF");
  struct Case {
    int status;
    bool denial;
  };
  for (const Case c : {Case{401, false}, Case{403, true}}) {
    denials = 0;
    make();
    openFiles();
    downloadFailure = HTTPFailure(c.status, std::nullopt);
    send("FILES_DOWNLOAD", {{"id", file}});
    settle();
    const json state = slot();
    EXPECT_EQ(denials, c.denial ? 1 : 0) << c.status;
    EXPECT_EQ(state["items"].size(), c.denial ? 0u : 1u) << c.status;
    EXPECT_EQ(state["canManage"], !c.denial) << c.status;
    EXPECT_TRUE(state["message"].get<std::string>().starts_with(
        "資料の読み込みを完了できませんでした。現在の資料のアクセス権と状態を確認できません。"))
        << c.status;
  }
}

// The files are taken strictly in turn: the first is uploaded, the second is too large, and the
// third is not even opened.
TEST_F(FolderFiles, ImportsPickedFilesOneByOneAndStopsAtTheFirstRefusedOne) {
  make();
  openFiles();
  int thirdReads = 0;
  toPick = {picked(" 議事録.pdf", "application/pdf", "%PDF-1"),
            picked("大きい.png", "image/png", std::string(20971521, 'x')),
            picked("三つ目.txt", "text/plain", "三", &thirdReads)};
  send("FILES_IMPORT");
  EXPECT_EQ(slot()["message"], "追加する資料を選んでください。");
  settle();
  const std::vector<Sent> begins = service->of("POST", "/v1/attachments");
  ASSERT_EQ(begins.size(), 1u);
  const json body = json::parse(begins[0].body);
  // Unlike a text document's title, the file name goes out with its leading space, and so does the
  // title taken from it.
  EXPECT_EQ(body["filename"], " 議事録.pdf");
  EXPECT_EQ(body["folder_context"],
            (json{{"expected_folder_version", 3}, {"title", " 議事録.pdf"}}));
  EXPECT_EQ(body["owner_kind"], "FOLDER");
  const json state = slot();
  EXPECT_EQ(state["phase"], "IDLE");
  EXPECT_EQ(state["message"],
            "次の資料の読み込みを完了できませんでした。タイトルと本文の文字数・内容を確認してくださ"
            "い。入力内容は保持しています。（確認コード: FILES_INVALID_TEXT）");
  // The bytes of a file are asked for when its turn comes, so a batch that stops early leaves the
  // later ones unread.
  EXPECT_EQ(thirdReads, 0);
  EXPECT_EQ(state["items"][0]["title"], " 議事録.pdf");
  EXPECT_FALSE(files->hasPending());
}

// Three picks that begin no upload: 21 files, one more than allowed; no file at all, which ends
// silently; and a name with a control character.
TEST_F(FolderFiles, ARefusedPickOrAnEmptyOneBeginsNothing) {
  make();
  openFiles();
  for (int i = 0; i < 21; ++i) toPick.push_back(picked("f.pdf", "application/pdf", "x"));
  send("FILES_IMPORT");
  settle();
  EXPECT_EQ(slot()["message"],
            "資料の選択を完了できませんでした。タイトルと本文の文字数・内容を確認してください。入力"
            "内容は保持しています。（確認コード: FILES_INVALID_TEXT）");
  toPick.clear();
  send("FILES_IMPORT");
  settle();
  EXPECT_EQ(slot()["phase"], "IDLE");
  EXPECT_EQ(slot()["message"], "");
  toPick = {picked("名前\a.pdf", "application/pdf", "x")};
  send("FILES_IMPORT");
  settle();
  EXPECT_TRUE(
      slot()["message"].get<std::string>().starts_with("資料の選択を完了できませんでした。"));
  EXPECT_TRUE(service->of("POST", "/v1/attachments").empty());
}

// An upload has four stages: begin, content, complete and read-back. In each round the reply of
// one of them is lost after the service applied it, and the reconcile has to take up exactly
// there, with the old key and bytes, and then go on to the next file.
TEST_F(FolderFiles, AnUploadResumesAtTheStageItStoppedWithItsKeys) {
  const std::string contentPath = "/v1/attachments/{id}/content";
  for (int stage = 0; stage < 4; ++stage) {
    service = std::make_unique<DocumentService>();
    make();
    openFiles();
    toPick = {picked("議事録.pdf", "application/pdf", "%PDF-1.4 body"),
              picked("次.txt", "text/plain", "次の資料")};
    // The reply of stage `stage` is lost after the service applied it.
    std::string attachment;
    // The begin is the first request of the import, so its script has to be in place before the
    // command. The later stages need the attachment id, which the begin yields.
    if (stage == 0) service->lose("POST", "/v1/attachments", true);
    send("FILES_IMPORT");
    executor.runUntil([&] { return !service->of("POST", "/v1/attachments").empty(); }, 1s);
    if (stage > 0) {
      // Waits for the request behind the begin, whose path contains the new id. It is still in its
      // round trip here, so even the loss of the content upload can be scripted in time.
      executor.runUntil([&] { return service->sent.back().path != "/v1/attachments"; }, 1s);
      attachment = service->sent.back().path.substr(std::string("/v1/attachments/").size(), 36);
      const std::string paths[] = {"", "/v1/attachments/" + attachment + "/content",
                                   "/v1/attachments/" + attachment + "/complete",
                                   "/v1/folder-documents/" + attachment};
      const std::string methods[] = {"", "PUT", "POST", "GET"};
      service->lose(methods[stage], paths[stage], true);
    }
    settle();
    ASSERT_EQ(slot()["phase"], "UNKNOWN") << stage;
    // A copy of all requests up to the loss; whatever comes after this count was sent by the
    // reconcile.
    const std::vector<Sent> before = service->sent;
    send("FILES_RECONCILE");
    settle();
    ASSERT_EQ(slot()["phase"], "IDLE") << stage;
    // The resend starts at the lost stage with the same key and bytes.
    std::vector<Sent> resent(service->sent.begin() + static_cast<long>(before.size()),
                             service->sent.end());
    ASSERT_FALSE(resent.empty());
    // Looks backwards for the latest earlier request with the same method and path as the first
    // one resent, which is the one whose reply was lost.
    const Sent& lostOne = [&]() -> const Sent& {
      for (auto it = before.rbegin(); it != before.rend(); ++it) {
        if (it->path == resent[0].path && it->method == resent[0].method) return *it;
      }
      return before.back();
    }();
    EXPECT_EQ(resent[0].key, lostOne.key) << stage;
    EXPECT_EQ(resent[0].body, lostOne.body) << stage;
    // A lost begin is sent twice and the second file adds its own, three in all. Lost later, the
    // begin is not repeated, which leaves one for each file.
    EXPECT_EQ(service->of("POST", "/v1/attachments").size(), stage == 0 ? 3u : 2u) << stage;
    // The batch went on with the second file.
    const json state = slot();
    EXPECT_EQ(state["items"].size(), 2u) << stage;
    EXPECT_TRUE(invalidSlots.empty());
  }
  (void)contentPath;
}

// Each receipt is a 200 whose state or version does not follow from the stage before. The upload
// must stop there as UNKNOWN instead of carrying on with a receipt it cannot trust.
TEST_F(FolderFiles, AReceiptOutOfStepEndsTheUploadUnknown) {
  struct Case {
    const char* name;
    std::string method;
    // The full path for the begin, but just the last part for the later stages, as the id in front
    // of it is not known until the model has given it out.
    std::string path;
    std::function<json(const std::string& id)> receipt;
    const char* code;
  };
  const std::vector<Case> cases = {
      {"begin already scanning", "POST", "/v1/attachments",
       [](const std::string&) {
         return json{
             {"id", "00000000-0000-4000-8000-0000000000aa"}, {"state", "SCANNING"}, {"version", 1}};
       },
       "FILES_CONTEXT_CHANGED"},
      {"content version not raised", "PUT", "content",
       [](const std::string& id) {
         return json{{"id", id}, {"state", "UPLOADING"}, {"version", 1}};
       },
       "FILES_RESPONSE_INVALID"},
      {"completion rejected", "POST", "complete",
       [](const std::string& id) {
         return json{{"id", id}, {"state", "REJECTED"}, {"version", 9}};
       },
       "FILES_RESPONSE_INVALID"},
  };
  for (const Case& c : cases) {
    service = std::make_unique<DocumentService>();
    make();
    openFiles();
    toPick = {picked("議事録.pdf", "application/pdf", "%PDF")};
    if (c.path == "/v1/attachments") service->reply(c.method, c.path, c.receipt(""));
    send("FILES_IMPORT");
    if (c.path != "/v1/attachments") {
      executor.runUntil([&] { return !service->of("POST", "/v1/attachments").empty(); }, 1s);
      // Lets the reply to the begin arrive. It is the one keyed answer stored so far, so its body
      // holds the attachment's id; the content upload is still without an answer.
      executor.advance(10ms);
      const auto& receipts = service->replies;
      ASSERT_EQ(receipts.size(), 1u);
      const std::string id = receipts.begin()->second.body["id"];
      service->reply(c.method, "/v1/attachments/" + id + "/" + c.path, c.receipt(id));
    }
    settle();
    const json state = slot();
    EXPECT_EQ(state["phase"], "UNKNOWN") << c.name;
    EXPECT_NE(state["message"].get<std::string>().find(c.code), std::string::npos) << c.name;
    EXPECT_TRUE(state["message"].get<std::string>().starts_with("資料のアップロード")) << c.name;
  }
}

// A read-back that answers with another record than the uploaded document
// would answer the same on every reconcile: the upload ends with its
// message, the rest of the batch is not begun and the screen can be left.
// A read-back that is only lost stays unknown for the reconcile.
TEST_F(FolderFiles, AReadBackThatFailsItsCheckEndsTheUpload) {
  for (const bool lost : {false, true}) {
    service = std::make_unique<DocumentService>();
    const std::string other = service->store.addText(kFolder, "別", "x");
    make();
    openFiles();
    int laterReads = 0;
    toPick = {picked("議事録.pdf", "application/pdf", "%PDF"),
              picked("次.pdf", "application/pdf", "%PDF", &laterReads)};
    send("FILES_IMPORT");
    executor.runUntil([&] { return !service->of("POST", "/v1/attachments").empty(); }, 1s);
    executor.advance(10ms);
    std::string id;
    // The attachment's id is found by its receipt: among the stored answers it is the one in the
    // state UPLOADING.
    for (const auto& [key, answer] : service->replies)
      if (answer.body.contains("state") && answer.body["state"] == "UPLOADING")
        id = answer.body["id"];
    ASSERT_FALSE(id.empty());
    if (lost) {
      service->lose("GET", "/v1/folder-documents/" + id, false);
    } else {
      service->reply("GET", "/v1/folder-documents/" + id,
                     json{{"document", *service->store.record(other)},
                          {"text", "x"},
                          {"download_path", nullptr}});
    }
    settle();
    const json state = slot();
    EXPECT_EQ(state["phase"], lost ? "UNKNOWN" : "IDLE") << lost;
    EXPECT_EQ(files->hasPending(), lost) << lost;
    EXPECT_EQ(files->canLeave(), !lost) << lost;
    EXPECT_EQ(laterReads, 0) << lost;
    if (!lost) {
      EXPECT_EQ(state["message"],
                "資料のアップロードを完了できませんでした。応答を安全に検証できません。現在の資料"
                "と接続状態を確認してください。（確認コード: FILES_RESPONSE_INVALID）");
      // The list is read again: it shows what the service holds.
      EXPECT_EQ(state["items"].size(), 2u);
    }
    EXPECT_TRUE(invalidSlots.empty());
  }
}

// The service refuses the begin for its outdated folder version. That answer is definite, so
// nothing stays pending, and the second file, which would meet the same refusal, is not opened.
TEST_F(FolderFiles, ADefinitelyRefusedUploadDropsTheRestOfTheBatch) {
  make(2);  // the folder moved on to version 3 meanwhile
  openFiles();
  int laterReads = 0;
  toPick = {picked("a.pdf", "application/pdf", "%PDF"),
            picked("b.pdf", "application/pdf", "%PDF", &laterReads)};
  send("FILES_IMPORT");
  settle();
  const json state = slot();
  EXPECT_EQ(state["phase"], "IDLE");
  // The folder's version moved on: the refusal says so by its code.
  EXPECT_TRUE(state["message"].get<std::string>().starts_with(
      "資料のアップロードを完了できませんでした。ほかの変更と版が一致しません。"))
      << state["message"];
  EXPECT_FALSE(files->hasPending());
  EXPECT_EQ(laterReads, 0);
  // With the current version the coordinator can import again; the one row at the end is this
  // file, so nothing of the refused batch was stored.
  files->update(3, true);
  toPick = {picked("c.pdf", "application/pdf", "%PDF")};
  send("FILES_IMPORT");
  settle();
  EXPECT_EQ(slot()["items"].size(), 1u);
}

// A 403 on the list takes everything from the screen: the rows, the right to manage and the
// available sources, which become a plain false and not unknown.
TEST_F(FolderFiles, ADenialClearsTheScreenAndTellsTheApplication) {
  service->store.addText(kFolder, "メモ", "x");
  make();
  openFiles();
  service->refuse("GET", std::string("/v1/folders/") + kFolder + "/documents", 403);
  send("FILES_REFRESH");
  settle();
  const json state = slot();
  EXPECT_EQ(denials, 1);
  EXPECT_TRUE(state["items"].empty());
  EXPECT_EQ(state["canManage"], false);
  EXPECT_EQ(files->hasAvailableSources(), false);
  EXPECT_TRUE(state["message"].get<std::string>().starts_with(
      "資料一覧の読み込みを完了できませんでした。現在の資料のアクセス権と状態を確認できません。"));
}

// An open editor blocks leaving even with nothing typed. The reason shown belongs to that modal
// and has to vanish with it.
TEST_F(FolderFiles, DepartureIsRefusedWithTheReasonBoundToTheModal) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  EXPECT_FALSE(files->canLeave());
  files->departureBlocked();
  EXPECT_NE(slot()["message"].get<std::string>().find("FILES_EDITOR_OPEN"), std::string::npos);
  // Closing with an empty title and text loses nothing, so the editor closes at once instead of
  // asking.
  sendText("FILES_TEXT_CLOSE", "", "");
  const json state = slot();
  EXPECT_EQ(state["modal"], "NONE");
  EXPECT_EQ(state["message"], "");
  EXPECT_TRUE(files->canLeave());
}

// A write whose outcome stayed unknown through the user's reconcile may be
// given up (a quit asks before it does), and an open editor's typing may be
// discarded; before the reconcile nothing may be given up.
TEST_F(FolderFiles, AWriteStillUnknownAfterAReconcileMayBeGivenUp) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  sendText("FILES_TEXT_SAVE", "題", "本文");
  // Its reply is lost (the service answers after the 10 ms round trip).
  service->lose("POST", std::string("/v1/folders/") + kFolder + "/texts", false);
  settle();
  ASSERT_EQ(slot()["phase"], "UNKNOWN");
  EXPECT_FALSE(files->abandonOffered()) << "not before a reconcile";
  EXPECT_FALSE(files->abandonPendingWrite());
  EXPECT_FALSE(files->discardModal()) << "the write holds the screen";
  // Queued before the reconcile, so that the resend loses its reply as well; the offer to give up
  // depends on that second loss.
  service->lose("POST", std::string("/v1/folders/") + kFolder + "/texts", false);
  send("FILES_RECONCILE");
  // The resend has left but not come back: giving up now could drop a write about to be confirmed.
  EXPECT_FALSE(files->abandonOffered()) << "the resend is in flight";
  settle();
  ASSERT_EQ(slot()["phase"], "UNKNOWN");
  ASSERT_TRUE(files->abandonOffered());
  const std::size_t sent = service->sent.size();
  ASSERT_TRUE(files->abandonPendingWrite());
  settle();
  EXPECT_EQ(service->sent.size(), sent) << "given up unsent";
  json state = slot();
  EXPECT_EQ(state["phase"], "IDLE");
  EXPECT_FALSE(files->hasPending());
  EXPECT_EQ(
      state["message"],
      "結果を確認できなかった資料の保存を取りやめました。サービス上では反映されている場合があり"
      "ます。");
  EXPECT_EQ(state["modal"], "TEXT") << "the text stays until it is discarded";
  EXPECT_FALSE(files->canLeave());
  ASSERT_TRUE(files->discardModal());
  EXPECT_EQ(slot()["modal"], "NONE");
  EXPECT_TRUE(files->canLeave());
  // Neither lost request reached the model, so the store is still empty.
  EXPECT_EQ(service->store.documentCount(kFolder), 0u);
  EXPECT_TRUE(invalidSlots.empty());
}

// The save is on its way when the coordinator is ended. Its reply comes due during the wait and
// must neither notify the host nor bring the pending write back.
TEST_F(FolderFiles, AReplyAfterInvalidationChangesNothing) {
  make();
  openFiles();
  send("FILES_NEW_TEXT");
  sendText("FILES_TEXT_SAVE", "題", "本文");
  const int before = changes;
  files->invalidate();
  settle();
  EXPECT_EQ(changes, before);
  EXPECT_FALSE(files->hasPending());
}

// Random command runs over the double's model: every published slot passes
// its own check.
TEST_F(FolderFiles, EverySlotOfARandomRunPassesItsCheck) {
  for (int i = 0; i < 8; ++i) service->store.addText(kFolder, "T" + std::to_string(i), "x");
  service->store.addFile(kFolder, "f.pdf", "application/pdf", "%PDF");
  service->store.addFile(kFolder, "g-fail.pdf", "application/pdf", "%PDF", "FAILED");
  make();
  openFiles();
  // A fixed seed gives the same run each time, so a failure can be repeated.
  std::mt19937 random(40);
  const std::vector<std::string> actions = {
      "FILES_OPEN",        "FILES_CLOSE",        "FILES_REFRESH",      "FILES_NEW_TEXT",
      "FILES_OPEN_SOURCE", "FILES_EDIT_TEXT",    "FILES_DELETE",       "FILES_DOWNLOAD",
      "FILES_RETRY",       "FILES_CANCEL_MODAL", "FILES_SELECT",       "FILES_DELETE_CONFIRM",
      "FILES_TEXT_SAVE",   "FILES_TEXT_CLOSE",   "FILES_TEXT_DISCARD", "FILES_SEARCH",
      "FILES_IMPORT",      "FILES_RECONCILE"};
  toPick = {picked("p.pdf", "application/pdf", "%PDF")};
  for (int step = 0; step < 400; ++step) {
    const std::string action = actions[random() % actions.size()];
    const json state = slot();
    std::string id;
    if (!state["items"].empty()) id = state["items"][random() % state["items"].size()]["id"];
    // About every seventh step a list read is lost. The script waits until such a read comes, so
    // several may pile up and hit reads in a row.
    if (random() % 7 == 0)
      service->lose("GET", std::string("/v1/folders/") + kFolder + "/documents", false);
    if (action == "FILES_TEXT_SAVE" || action == "FILES_TEXT_CLOSE") {
      // sendText() needs an open editor, so the step passes without a command when there is none.
      if (state["editor"].is_object()) sendText(action, "題" + std::to_string(step), "本文");
    } else if (action == "FILES_SELECT") {
      if (!id.empty()) send(action, {{"id", id}, {"selected", random() % 2 == 0}});
    } else if (action == "FILES_SEARCH") {
      send(action, {{"query", random() % 2 ? "t" : ""}});
    } else if (action.find("MODAL") != std::string::npos || action == "FILES_DELETE_CONFIRM" ||
               action == "FILES_TEXT_DISCARD") {
      // Without an open modal there is no token to send, and the step does nothing but let time
      // pass.
      if (state["modalToken"].is_string()) send(action, {{"modalToken", state["modalToken"]}});
    } else if (action == "FILES_OPEN_SOURCE" || action == "FILES_EDIT_TEXT" ||
               action == "FILES_DELETE" || action == "FILES_DOWNLOAD" || action == "FILES_RETRY") {
      if (!id.empty()) send(action, {{"id", id}});
    } else {
      send(action);
    }
    // Steps of 0 to 299 ms are at times shorter than a round trip or the 100 ms chooser, so
    // commands also meet work in flight; over 400 steps about a minute passes, time enough for
    // polls.
    executor.advance(std::chrono::milliseconds(random() % 300));
  }
  EXPECT_TRUE(invalidSlots.empty()) << (invalidSlots.empty() ? "" : invalidSlots[0].dump());
}

}  // namespace files_coordinator_test
}  // namespace norvale
