/*
 * Drives ServiceChatCoordinator through its commands and checks the states it publishes, against a
 * chat service held in memory. ChatHarness plays the service, the clock, the file picker and the
 * pane: requests pass through its closures into `requests`, a test's `script` may answer or throw
 * first, and published states land in `published`. Work moves when the manual executor is drained
 * or its clock advanced, so a typical test starts the chat, calls `refresh`, drains the executor,
 * sends commands and advances a second per read. Two fake rewrites record what the chat asks of a
 * note's rewrite.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/async/Completion.h"
#include "base/async/ManualExecutor.h"
#include "base/async/Sleep.h"
#include "base/async/TaskScope.h"
#include "base/crypto/UUID.h"
#include "base/files/AttachmentFailure.h"
#include "base/json/BridgeFailure.h"
#include "base/json/CanonicalJSON.h"
#include "features/chat/rules/ChatStateValidation.h"
#include "features/chat/rules/ServiceChatCoordinator.h"
#include "features/notes/rewrite/FakeNoteRewriteCoordinator.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"

namespace norvale {
namespace service_chat_coordinator_test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The ids are canonical lower-case UUID text because the coordinator checks ids before it uses
// them: a thread listed as …B1 instead of …b1 makes a whole load fail in a test below. They differ
// from one another so that a job id used as a thread id shows up as a wrong path.
constexpr char kWorkspace[] = "c0ffee00-1234-4abc-9def-0123456789ab";
constexpr char kNote[] = "00000000-0000-4000-8000-00000000000a";
constexpr char kThread[] = "00000000-0000-4000-8000-0000000000b1";
constexpr char kJob[] = "00000000-0000-4000-8000-0000000000d1";
constexpr char kQuestion[] = "00000000-0000-4000-8000-0000000000e1";
constexpr char kAnswer[] = "00000000-0000-4000-8000-0000000000e2";
constexpr char kCitation[] = "00000000-0000-4000-8000-0000000000c1";
// The same text as ServiceChatCoordinator::kPreferredModel, and the load test relies on it: a
// stored model the service no longer lists gives way to this id. If the constant in the header
// changes, this one has to follow.
constexpr char kModel[] = "openai:gpt-6-luna";
constexpr char kFolder[] = "00000000-0000-4000-8000-0000000000f1";
constexpr char kDocument[] = "00000000-0000-4000-8000-0000000000a1";
constexpr char kOtherDocument[] = "00000000-0000-4000-8000-0000000000a2";

// A malformed reply gives exactly this text, while after an HTTP error more can follow it. Tests
// of HTTP failures therefore compare the start of the status with `rfind(text, 0) == 0`, which
// holds just when the text stands at position 0.
constexpr char kReadFailure[] =
    "履歴のアクセス権を確認できません。原稿を残して再接続を待っています。";
constexpr char kReadConflict[] =
    "チャット履歴の更新が競合しています。原稿は保持しています。時間をおいて再試行してください。";
// The start of the status after a send whose outcome is unknown. The HTTP status follows it, so a
// 502 is expected as this text plus "（HTTP 502）".
constexpr char kSendUnknown[] =
    "質問の送信結果を確認できません。原稿と送信内容を保持しています。「送信結果を確認」を押すと元の"
    "内容で確認します。（確認コード: CHAT_SEND_OUTCOME_UNKNOWN）";

// One call as the coordinator made it. `body` and `key` are empty when the call carried none; a
// file upload is kept as a PUT whose body is the file's bytes in a JSON string, so uploads and
// JSON calls can be searched in one list.
struct Request {
  std::string method;
  std::string path;
  std::optional<json> body;
  std::optional<std::string> key;
  ChatCoordinatorClosures::QueryItems query;
};

// A chat service in memory: one thread whose answer grows a step per read,
// plus whatever a test answers in `script` first (nothing: the default).
class ChatHarness {
 public:
  // Declared first and so destroyed last: the coordinator keeps a reference to its executor, and
  // its own destruction is a job on it. `chat`, declared last, goes before the other members.
  ManualExecutor executor;
  std::vector<Request> requests;
  // Asked before the default answers, for each transport call. Returning nullopt passes the
  // request on, a value is the reply, and a throw makes the request fail the way the service or
  // the session would.
  std::function<std::optional<json>(const Request&)> script;
  // Read anew at each question by the coordinator, so a change takes effect without restarting the
  // chat.
  bool canAct = true;
  std::vector<json> published;
  // The seconds asked for before each wait between reads, in order; the back-off test reads its
  // sequence from here.
  std::vector<std::uint64_t> pauses;
  int denied = 0;
  json models = json::array({{{"id", kModel}, {"label", "Luna"}, {"available", true}}});
  json threadItems = json::array();
  std::vector<json> thread;  // newest first
  // Counts reads of pending answers over the whole life of the harness and is not reset when an
  // answer completes. An answer that becomes pending after the count has reached 3 would therefore
  // be complete at its first read.
  int growth = 0;
  std::vector<std::function<std::string()>> pickedReads;
  std::vector<ChatPickedFile> picks;
  // Answers the content upload when set. When empty, the upload is accepted with state SCANNING
  // and version 2, which follows the version 1 given at registration.
  std::function<json(const std::string&, const std::string&)> upload;
  // A folder chat's documents chosen with 「AIで参照」.
  std::vector<std::string> documentSelection;
  int sessionChanges = 0;
  std::shared_ptr<ServiceChatCoordinator> chat;

  // The coordinator goes in a later job: let it. Every state it published
  // must have been one the pane takes.
  ~ChatHarness() {
    // Checked at the end instead of in `onUpdate`, so every test that uses the harness also checks
    // the shape of its states without asking for it. ADD_FAILURE does not stop the loop, so
    // several refused states are reported, each cut to 2000 bytes.
    for (const json& state : published) {
      try {
        validateChatState(state);
      } catch (const BridgeFailure&) {
        ADD_FAILURE() << "the pane would refuse " << state.dump().substr(0, 2000);
      }
    }
    // The order matters: the reset queues the coordinator's destruction and the drain runs it
    // here, while the members its closures reach through `this` still exist.
    chat.reset();
    executor.runUntilIdle();
  }

  // Builds the coordinator but loads nothing: the tests call `refresh` for that. The hooks are set
  // after `make`, so `published` stays empty until the first state after this, and a test that
  // wants the initial state takes it from `snapshot()`.
  void start(ChatScope scope, ChatResume resume = {}) {
    ChatCoordinatorClosures closures;
    closures.canAct = [this] { return canAct; };
    // A coroutine that takes its arguments by value, so they live in its frame for as long as the
    // call does. `this` is held by the closure object, which the coordinator keeps for its whole
    // life.
    closures.transport = [this](std::string path, std::string method, std::optional<json> body,
                                std::optional<std::string> key,
                                ChatCoordinatorClosures::QueryItems query) -> Task<json> {
      Request request{method, path, body, key, query};
      // Recorded before it is answered, so a request whose answer throws still counts. The lost
      // send in the unknown-outcome test is one of its two recorded posts for that reason.
      requests.push_back(request);
      co_return answer(request);
    };
    closures.pickAttachments = [this]() -> Task<std::vector<ChatPickedFile>> { co_return picks; };
    closures.uploadAttachment = [this](std::string id, std::string bytes,
                                       std::string key) -> Task<json> {
      requests.push_back({"PUT", "/v1/attachments/" + id + "/content", json(bytes), key, {}});
      if (upload) co_return upload(id, bytes);
      co_return json{{"id", id}, {"state", "SCANNING"}, {"version", 2}};
    };
    // Given to folder chats alone. It reads `documentSelection` when it is called, so a test may
    // change the choice after the chat has started.
    if (scope.kind() == ChatScope::Kind::folder)
      closures.folderDocumentSelection = [this] { return documentSelection; };
    ServiceChatCoordinator::Options options;
    // Notes the wait and then really waits on the uptime clock, which the manual executor moves.
    // Without the sleep the poll loop would go round without end inside `runUntilIdle`.
    options.pause = [this](std::uint64_t seconds) -> Task<void> {
      pauses.push_back(seconds);
      co_await sleepFor(ClockKind::uptime, std::chrono::seconds(seconds));
    };
    // Reads on the spot instead of on another thread, which keeps the order of steps the same on
    // every run and lets `runUntilIdle` carry an upload to its end.
    options.backgroundRead = [](std::function<std::string()> read) -> Task<std::string> {
      co_return read();
    };
    chat = ServiceChatCoordinator::make(executor, std::move(scope), kWorkspace, std::move(resume),
                                        std::move(closures), std::move(options));
    ChatCoordinatorHooks hooks;
    hooks.onUpdate = [this](const json& state) { published.push_back(state); };
    hooks.onDenied = [this] { ++denied; };
    hooks.onSessionChange = [this] { ++sessionChanges; };
    chat->setHooks(std::move(hooks));
  }

  // The routes every chat needs, after `script` has had its turn. A request no branch knows ends
  // as a 404; since a 404 on some routes ends the chat as denied, a test that uses a further route
  // has to answer it in `script`.
  json answer(const Request& request) {
    if (script)
      if (auto scripted = script(request)) return *scripted;
    if (request.path == "/v1/ai/summary-models") return {{"models", models}};
    if (request.path == "/v1/chat/threads" && request.method == "GET")
      return {{"items", threadItems}, {"next_cursor", nullptr}};
    if (request.path == std::string("/v1/chat/threads/") + kThread && request.method == "GET")
      return page();
    // A question adds two messages at the front, giving [answer, question] because the thread is
    // newest first. The pending answer carries the job id, which is what the chat follows and
    // stops. A script that throws comes first, so a failed send leaves the thread without the
    // question.
    if (request.path == "/v1/chat/messages") {
      thread.insert(thread.begin(),
                    message(kQuestion, "USER", "VISIBLE", (*request.body)["message"]));
      thread.insert(thread.begin(), message(kAnswer, "ASSISTANT", "PENDING", nullptr));
      thread.front()["job_id"] = kJob;
      return {{"thread_id", kThread},
              {"job_id", kJob},
              {"assistant_message_id", kAnswer},
              {"message_id", kQuestion}};
    }
    throw HTTPFailure(404);
  }

  // Each read of a pending answer grows it by one step; the third read
  // completes it with a citation.
  json page() {
    // For an answer sent in a fresh harness: read 1 gives "回答." at revision 1, read 2 "回答.." at
    // revision 2, read 3 "回答..." at revision 3, now VISIBLE, without its job and with one
    // citation. The change is made in `thread` itself, so later reads find the answer complete and
    // leave it as it is.
    for (auto& raw : thread) {
      if (raw["state"] != "PENDING") continue;
      ++growth;
      raw["content_revision"] = growth;
      raw["body"] = std::string("回答") + std::string(growth, '.');
      if (growth >= 3) {
        raw["state"] = "VISIBLE";
        raw.erase("job_id");
        raw["citations"] = {{{"id", kCitation}, {"state", "AVAILABLE"}, {"excerpt", "抜粋"}}};
      }
    }
    return {{"thread_id", kThread}, {"messages", thread}, {"next_cursor", nullptr}};
  }

  // Builds a message as the service sends it, at revision 1 and without citations. `body` is JSON
  // and not a string because a pending answer has null there.
  static json message(const std::string& id, const std::string& role, const std::string& state,
                      json body) {
    return {{"id", id},       {"role", role},
            {"state", state}, {"content_revision", 1},
            {"body", body},   {"citations", json::array()}};
  }

  // Needs at least one published state. The reference points into a vector that grows with each
  // new state, so it must not be used once another command or clock step has run; tests that go on
  // call `last()` again.
  const json& last() const { return published.back(); }
  std::size_t count(const std::string& method, const std::string& path) const {
    return static_cast<std::size_t>(
        std::count_if(requests.begin(), requests.end(),
                      [&](const Request& r) { return r.method == method && r.path == path; }));
  }
  // Takes the epoch from the latest published state, as the pane would, so the command is not
  // dropped as belonging to another one. It then drains the jobs that are ready but does not move
  // the clock, so a waiting poll stays asleep.
  void command(const std::string& action, json payload = json::object()) {
    chat->handle(ChatCommand{last()["epoch"].get<std::int64_t>(), action, std::move(payload)});
    executor.runUntilIdle();
  }
  // Starts a chat already bound to kThread and lets it load and read once. The resume has no scope
  // key and is still taken. A folder chat is also told that its folder has sources before it
  // loads.
  void loadBound(ChatScope scope = ChatScope::meeting(kNote)) {
    ChatResume resume;
    resume.threadID = kThread;
    resume.modelID = kModel;
    const bool folder = scope.kind() == ChatScope::Kind::folder;
    start(std::move(scope), resume);
    if (folder) chat->setFolderReadiness(true);
    chat->refresh();
    executor.runUntilIdle();
  }
};

// The coordinator goes in a later job. When the loop never runs that job (the
// program ends by a signal, its loop stopped before the owners let go), the
// executor drops it on its way out, and dropping it must still destroy the
// coordinator; LeakSanitizer reports it, and all it holds, otherwise.
TEST(ServiceChatCoordinator, ReleasedAfterItsLoopStoppedItIsDestroyedWithTheExecutor) {
  // Held by pointer so that the test can destroy the executor while the coordinator's destruction
  // is still queued on it.
  auto executor = std::make_unique<ManualExecutor>();
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  ChatCoordinatorClosures closures;
  // The token lives in a closure that the coordinator owns, so it expires exactly when the
  // coordinator is gone. For this the closures must be moved into `make` and the test's own
  // pointer dropped; a copy left in either place would keep the token alive.
  closures.canAct = [held] { return true; };
  held.reset();
  auto chat = ServiceChatCoordinator::make(*executor, ChatScope::meeting(kNote), kWorkspace, {},
                                           std::move(closures));
  // Letting go only queues the destruction. The executor is never run here, so the token must
  // still be held after this and expire with the executor.
  chat.reset();
  EXPECT_FALSE(watch.expired()) << "destroyed at once, not in a later job";
  executor.reset();
  EXPECT_TRUE(watch.expired()) << "the coordinator outlived its executor";
}

// A folder chat says the folder is empty while it is, and says it can be
// asked once notes or documents arrive.
TEST(ServiceChatCoordinator, AFolderChatFollowsWhetherItsFolderHasSources) {
  constexpr char kEmpty[] =
      "このフォルダーにノートか読み取り済みの資料を追加すると、チャットを始められます。";
  ChatHarness h;
  h.start(ChatScope::folder(kFolder));
  h.chat->refresh();
  h.executor.runUntilIdle();
  EXPECT_EQ(h.last()["status"], "このフォルダーの現在の内容について質問できます。");
  h.chat->setFolderReadiness(false);
  EXPECT_EQ(h.last()["status"], kEmpty);
  // Unknown readiness (no value) counts like true: the chat can be asked. Each round goes back to
  // false first, so that the text checked comes from a real change and not from the round before.
  for (const std::optional<bool> ready : {std::optional<bool>(), std::optional<bool>(true)}) {
    h.chat->setFolderReadiness(false);
    h.chat->setFolderReadiness(ready);
    EXPECT_EQ(h.last()["status"], "このフォルダーの現在の内容について質問できます。");
  }
}

TEST(ServiceChatCoordinator, LoadsModelsAndTheScopesCurrentThreads) {
  ChatHarness h;
  h.models = json::array({{{"id", "a"}, {"label", "A"}, {"available", true}},
                          {{"id", kModel}, {"label", "L"}, {"available", false}}});
  const json own = {{"kind", "MEETINGS"}, {"ids", {kNote}}};
  // Three threads of which one may be listed: the first is of this note and current, the second is
  // of this note but STALE, the third is current but belongs to another meeting.
  h.threadItems = json::array(
      {{{"id", kThread}, {"display_title", "会話"}, {"scope", own}, {"scope_state", "CURRENT"}},
       {{"id", kJob}, {"display_title", "古い"}, {"scope", own}, {"scope_state", "STALE"}},
       {{"id", kAnswer},
        {"display_title", "他"},
        {"scope", {{"kind", "MEETINGS"}, {"ids", {kThread}}}},
        {"scope_state", "CURRENT"}}});
  ChatResume resume;
  resume.modelID = "x";
  h.start(ChatScope::meeting(kNote), resume);
  // Before the first load the chat already counts as busy, so the pane has something to show from
  // the start. This comes from `snapshot()` because nothing has been published yet.
  EXPECT_EQ(h.chat->snapshot()["status"], "チャットを準備しています…");
  EXPECT_EQ(h.chat->snapshot()["busy"], true);
  h.chat->refresh();
  h.executor.runUntilIdle();
  const json& state = h.last();
  EXPECT_EQ(state["busy"], false);
  EXPECT_EQ(state["status"], "このノートについて質問できます。");
  EXPECT_EQ(state["threads"],
            json::parse(R"([{"id":")" + std::string(kThread) + R"(","label":"会話"}])"));
  // The stored model is gone: the preferred one is chosen even though it is
  // not available, and nothing can be sent until the user picks "a".
  EXPECT_EQ(state["selectedModelId"], kModel);
  EXPECT_EQ(state["canSend"], false);
  // Picking a listed, available model is enough to make sending possible; no further load is
  // needed.
  h.command("SELECT_MODEL", {{"modelId", "a"}});
  EXPECT_EQ(h.last()["selectedModelId"], "a");
  EXPECT_EQ(h.last()["canSend"], true);
}

TEST(ServiceChatCoordinator, RefusesMalformedLoadsWithTheReadFailureText) {
  struct Case {
    const char* name;
    std::function<void(ChatHarness&)> arrange;
  };
  // Each case breaks one rule of the load and leaves the rest valid, so a failure points at that
  // rule. One bad entry fails the whole load; it is not skipped.
  const std::vector<Case> cases = {
      {"101 models",
       [](ChatHarness& h) {
         // The harness lists one model already, so 100 more make 101.
         for (int i = 0; i < 100; ++i)
           h.models.push_back(
               {{"id", "m" + std::to_string(i)}, {"label", "m"}, {"available", true}});
       }},
      {"a duplicate model", [](ChatHarness& h) { h.models.push_back(h.models[0]); }},
      {"a title of 101 scalars",
       [](ChatHarness& h) {
         std::string title;
         // Each added character is one Unicode scalar but three bytes in UTF-8, so the title has
         // 101 scalars in 303 bytes.
         for (int i = 0; i < 101; ++i) title += "題";
         h.threadItems = json::array({{{"id", kThread},
                                       {"display_title", title},
                                       {"scope", {{"kind", "MEETINGS"}, {"ids", {kNote}}}},
                                       {"scope_state", "CURRENT"}}});
       }},
      {"no next_cursor",
       [](ChatHarness& h) {
         h.script = [](const Request& r) -> std::optional<json> {
           if (r.path == "/v1/chat/threads") return json{{"items", json::array()}};
           return std::nullopt;
         };
       }},
      {"an upper-case thread id",
       [](ChatHarness& h) {
         h.threadItems = json::array({{{"id", "00000000-0000-4000-8000-0000000000B1"},
                                       {"display_title", "t"},
                                       {"scope", {{"kind", "MEETINGS"}, {"ids", {kNote}}}},
                                       {"scope_state", "CURRENT"}}});
       }},
  };
  for (const auto& c : cases) {
    ChatHarness h;
    c.arrange(h);
    h.start(ChatScope::meeting(kNote));
    h.chat->refresh();
    h.executor.runUntilIdle();
    EXPECT_EQ(h.last()["status"], kReadFailure) << c.name;
    // A malformed load is not a denial: the chat stays active and offers to load again.
    EXPECT_EQ(h.last()["canRetryLoad"], true) << c.name;
    EXPECT_EQ(h.last()["active"], true) << c.name;
  }
}

TEST(ServiceChatCoordinator, ADenialEndsTheChatOnceAndEmptiesTheDraft) {
  ChatHarness h;
  h.script = [](const Request& r) -> std::optional<json> {
    // A 404 on a load means the chat may not be read any more, unlike the 500 and 502 used
    // elsewhere, after which it goes on.
    if (r.path == "/v1/ai/summary-models") throw HTTPFailure(404);
    return std::nullopt;
  };
  ChatResume resume;
  resume.draft = "下書き";
  h.start(ChatScope::meeting(kNote), resume);
  h.chat->refresh();
  h.executor.runUntilIdle();
  EXPECT_EQ(h.denied, 1);
  EXPECT_EQ(h.last()["active"], false);
  EXPECT_EQ(h.last()["draft"], "");
  EXPECT_EQ(
      h.last()["status"].get<std::string>().rfind(
          "このチャットにアクセスできません。ログイン状態と参照元のアクセス権を確認してください。",
          0),
      0u);
  // After a denial neither a direct refresh nor the REFRESH command may send anything, so the
  // count taken here must not grow.
  const std::size_t sent = h.requests.size();
  h.chat->refresh();
  h.command("REFRESH");
  h.executor.runUntilIdle();
  EXPECT_EQ(h.requests.size(), sent);
}

TEST(ServiceChatCoordinator, BacksOffAfterFailedReadsAndResetsAfterAGoodOne) {
  ChatHarness h;
  // Seven failures are enough to reach the ceiling and stay on it: 1, 2, 4, 8, 16, then 30 instead
  // of 32, then 30 again. The eighth read succeeds and waits 1.
  int failures = 7;
  h.script = [&failures](const Request& r) -> std::optional<json> {
    if (r.path == std::string("/v1/chat/threads/") + kThread && failures > 0) {
      --failures;
      throw HTTPFailure(500);
    }
    return std::nullopt;
  };
  h.loadBound();
  // Thirty seconds is the longest wait, so every step reaches at least the next read, however far
  // the back-off has come.
  for (int i = 0; i < 8; ++i) h.executor.advance(30s);
  ASSERT_GE(h.pauses.size(), 8u);
  EXPECT_EQ(std::vector<std::uint64_t>(h.pauses.begin(), h.pauses.begin() + 8),
            (std::vector<std::uint64_t>{1, 2, 4, 8, 16, 30, 30, 1}));
  EXPECT_EQ(h.last()["status"], "回答は参照元とあわせて確認してください。");
  EXPECT_EQ(h.last()["messages"].size(), 0u);
  // One more failure after the good read. It waits 1 second, not 30, which shows that success
  // started the series anew; the good read after it waits 1 as well, hence two ones at the end.
  failures = 1;
  h.executor.advance(1s);
  h.executor.advance(1s);
  EXPECT_EQ(h.pauses.back(), 1u);
  EXPECT_EQ(h.pauses[h.pauses.size() - 2], 1u);
}

TEST(ServiceChatCoordinator, RetriesOneHistoryConflictSilentlyAndShowsTheSecond) {
  ChatHarness h;
  int conflicts = 0;
  h.script = [&conflicts](const Request& r) -> std::optional<json> {
    if (r.path == std::string("/v1/chat/threads/") + kThread && conflicts > 0) {
      --conflicts;
      throw HTTPFailure(409, "CONCURRENT_CHANGE");
    }
    return std::nullopt;
  };
  h.loadBound();
  EXPECT_EQ(h.last()["status"], "回答は参照元とあわせて確認してください。");
  // One conflict, then good reads: the status must not move. The second `advance` gives a good
  // read before the next case, so that the two conflicts below are the ones that follow each
  // other.
  conflicts = 1;
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["status"], "回答は参照元とあわせて確認してください。");
  h.executor.advance(1s);
  // Two conflicts in a row, one per second of clock time. The first is passed over, the second is
  // shown.
  conflicts = 2;
  h.executor.advance(1s);
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["status"].get<std::string>().rfind(kReadConflict, 0), 0u);
}

// The note's rewrite, as the chat sees it: what it reports is set by the
// test; what the chat asks of it is kept.
class ScriptedRewrite final : public FakeNoteRewriteCoordinator {
 public:
  // Answers `blocksNewSend` and `canStop` from plain flags. Setting a flag tells the chat nothing,
  // so a test calls `onChange` afterwards when it wants the change published at once. `epochs` is
  // shared by `observe` and `handle`, so its last entry belongs to whichever was called last.
  ScriptedRewrite() : FakeNoteRewriteCoordinator(kNote, "RAW") {}
  bool blocks = false;
  bool stops = false;
  std::vector<std::int64_t> epochs;
  std::vector<json> observed;
  bool blocksNewSend() const override { return blocks; }
  bool canStop() const override { return stops; }
  void observe(const json& intent, std::int64_t epoch) override {
    observed.push_back(intent);
    epochs.push_back(epoch);
  }
  void handle(std::int64_t epoch, const std::string& action, const json&) override {
    calls.push_back("handle " + action);
    epochs.push_back(epoch);
  }
};

TEST(ServiceChatCoordinator, CarriesTheNotesRewriteBothWays) {
  ChatHarness h;
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  auto rewrite = std::make_shared<ScriptedRewrite>();
  h.chat->attachNoteRewrite(rewrite);
  // Attaching must install the change signal; the rest of the test calls it, and an empty
  // std::function would throw, so this ends the test when it is missing.
  ASSERT_TRUE(rewrite->onChange);
  // A report that changes nothing the pane shows is not passed on.
  const std::size_t published = h.published.size();
  rewrite->onChange();
  rewrite->onChange();
  EXPECT_EQ(h.published.size(), published);

  // While the rewrite holds the note, nothing is sent.
  rewrite->blocks = true;
  rewrite->onChange();
  // The block turns `canSend` to false, so this signal does change the state, and it is published
  // exactly once.
  EXPECT_EQ(h.published.size(), published + 1);
  EXPECT_EQ(h.last()["canSend"], false);
  h.command("SEND", {{"text", "整えて"}, {"modelId", kModel}});
  EXPECT_EQ(h.count("POST", "/v1/chat/messages"), 0u);
  rewrite->blocks = false;

  // A question names the note; the answer's intent reaches the rewrite
  // with the chat's epoch.
  const json intent = {{"id", "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80"},
                       {"version", 1},
                       {"meeting_id", kNote},
                       {"kind", "RAW"},
                       {"request_message_id", kQuestion},
                       {"chat_job_id", kJob},
                       {"state", "AVAILABLE"},
                       {"expires_at", "2026-12-18T09:05:00Z"},
                       {"remaining_ms", 300000},
                       {"rewrite_job_id", nullptr}};
  // Replaces the default read but still calls `page()`, so the answer keeps growing. The intent is
  // put on the copy that is returned, and only once the answer is VISIBLE, so the rewrite hears
  // nothing while the answer is being written.
  h.script = [&h, &intent](const Request& r) -> std::optional<json> {
    if (r.path != std::string("/v1/chat/threads/") + kThread) return std::nullopt;
    json page = h.page();
    for (json& raw : page["messages"])
      if (raw["role"] == "ASSISTANT" && raw["state"] == "VISIBLE")
        raw["note_rewrite_intent"] = intent;
    return page;
  };
  h.command("SEND", {{"text", "この段落を整えて"}, {"modelId", kModel}});
  ASSERT_EQ(h.count("POST", "/v1/chat/messages"), 1u);
  const Request& post = *std::find_if(h.requests.begin(), h.requests.end(),
                                      [](const Request& r) { return r.method == "POST"; });
  EXPECT_EQ(post.body->at("note_context"), (json{{"meeting_id", kNote}, {"kind", "RAW"}}));
  // The send has already read the answer once; five seconds cover the two further reads it needs
  // to become VISIBLE and carry the intent.
  h.executor.advance(5s);
  ASSERT_FALSE(rewrite->observed.empty());
  EXPECT_EQ(rewrite->observed.back(), intent);
  const std::int64_t epoch = h.last()["epoch"];
  EXPECT_EQ(rewrite->epochs.back(), epoch);

  // The pane's rewrite actions go to the rewrite; the stop button stops it
  // while it can be stopped.
  h.command("DISCARD_NOTE_REWRITE", {{"contextEpoch", epoch}, {"operationId", "x"}});
  ASSERT_FALSE(rewrite->calls.empty());
  EXPECT_EQ(rewrite->calls.back(), "handle DISCARD_NOTE_REWRITE");
  rewrite->stops = true;
  rewrite->onChange();
  EXPECT_EQ(h.last()["canStop"], true);
  // By now the answer is complete and its job is gone, so STOP has no job to stop and reaches the
  // rewrite, which records it as "discard".
  h.command("STOP");
  EXPECT_EQ(rewrite->calls.back(), "discard");
}

TEST(ServiceChatCoordinator, SendsOnceAndFollowsTheGrowingAnswer) {
  ChatHarness h;
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  // The draft is stored first and then sent, so the empty draft checked further down shows that a
  // successful send clears it.
  h.command("DRAFT_CHANGED", {{"text", " 要点は？ "}});
  h.command("SEND", {{"text", " 要点は？ "}, {"modelId", kModel}});
  ASSERT_EQ(h.count("POST", "/v1/chat/messages"), 1u);
  const Request& post = *std::find_if(h.requests.begin(), h.requests.end(),
                                      [](const Request& r) { return r.method == "POST"; });
  // The text goes out as typed, with the spaces around it; they are not trimmed. `thread_id` is
  // null because no thread is bound yet, and the reply supplies the one the chat then shows.
  EXPECT_EQ(post.body->at("message"), " 要点は？ ");
  EXPECT_EQ(post.body->at("scope"), json({{"kind", "MEETINGS"}, {"ids", {kNote}}}));
  EXPECT_TRUE(post.body->at("thread_id").is_null());
  EXPECT_EQ(post.body->at("model_policy"), json({{"mode", "MANUAL"}, {"model_id", kModel}}));
  ASSERT_TRUE(post.key);
  // Parsing the key and writing it in upper case must give the same text back, which holds just
  // for an upper-case UUID. The ids in paths are lower-case, so the two forms must not be mixed
  // up.
  EXPECT_EQ(*post.key, crypto::UUID::parse(*post.key)->uppercaseString());

  const json& sent = h.last();
  EXPECT_EQ(sent["threadId"], kThread);
  EXPECT_EQ(sent["draft"], "");
  EXPECT_EQ(sent["status"], "回答を作成しています…");
  EXPECT_EQ(sent["canStop"], true);
  std::vector<std::int64_t> revisions;
  // The first answer revision is there before the clock moves, because the chat reads the thread
  // right after the send. Each second then brings one more read: 1, 2, 3. The messages come newest
  // first from the service and are shown oldest first, so the question is at index 0.
  for (int i = 0; i < 3; ++i) {
    const json& messages = h.last()["messages"];
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["role"], "USER");
    revisions.push_back(messages[1]["contentRevision"].get<std::int64_t>());
    h.executor.advance(1s);
  }
  EXPECT_EQ(revisions, (std::vector<std::int64_t>{1, 2, 3}));
  const json& done = h.last();
  EXPECT_EQ(done["messages"][1]["state"], "VISIBLE");
  EXPECT_EQ(done["messages"][1]["citations"][0]["label"], "参照元 1");
  EXPECT_EQ(done["status"], "回答は参照元とあわせて確認してください。");
  EXPECT_EQ(done["canSend"], true);
  EXPECT_EQ(h.count("POST", "/v1/chat/messages"), 1u);
}

TEST(ServiceChatCoordinator, RefusesTextsThatMustNotBeSent) {
  struct Case {
    std::string text;
    bool sent;
  };
  std::string longest(20000, 'a');
  // The limit is inclusive: 20000 characters go out and 20001 do not. The last text is nothing but
  // white space, among it a full-width space, and counts as empty.
  const std::vector<Case> cases = {{longest, true}, {longest + "a", false}, {" \n\t　", false}};
  for (const auto& c : cases) {
    ChatHarness h;
    h.start(ChatScope::meeting(kNote));
    h.chat->refresh();
    h.executor.runUntilIdle();
    // Calls `send` directly instead of through SEND, so the refusal checked is the one in `send`
    // itself.
    h.chat->send(c.text, kModel);
    h.executor.runUntilIdle();
    EXPECT_EQ(h.count("POST", "/v1/chat/messages"), c.sent ? 1u : 0u) << c.text.size();
  }
}

TEST(ServiceChatCoordinator, AnUnknownOutcomeKeepsTheIntentAndReconcileSendsTheSameBytes) {
  ChatHarness h;
  int lost = 1;
  h.script = [&lost](const Request& r) -> std::optional<json> {
    // A 502 does not tell whether the service took the question, so the chat may neither drop it
    // nor ask anew. It keeps the draft and the frozen request and waits for the user.
    if (r.path == "/v1/chat/messages" && lost > 0) {
      --lost;
      throw HTTPFailure(502);
    }
    return std::nullopt;
  };
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  EXPECT_EQ(h.last()["status"], std::string(kSendUnknown) + "（HTTP 502）");
  EXPECT_EQ(h.last()["canReconcileSend"], true);
  EXPECT_EQ(h.last()["canSend"], false);
  EXPECT_EQ(h.last()["draft"], "質問");
  // The sticky text survives idle time; new questions are refused meanwhile.
  h.executor.advance(5s);
  EXPECT_EQ(h.last()["status"], std::string(kSendUnknown) + "（HTTP 502）");
  // While the outcome is open, another question is refused before any request: the count stays at
  // 1.
  h.command("SEND", {{"text", "別"}, {"modelId", kModel}});
  EXPECT_EQ(h.count("POST", "/v1/chat/messages"), 1u);

  h.command("RECONCILE_SEND");
  ASSERT_EQ(h.count("POST", "/v1/chat/messages"), 2u);
  std::vector<Request> posts;
  for (const auto& r : h.requests)
    if (r.path == "/v1/chat/messages") posts.push_back(r);
  // The same key and the same canonical bytes let the service recognise the repeat instead of
  // answering a second question. The first attempt threw before the harness stored anything, so
  // the thread ends with two messages: one question and its answer.
  EXPECT_EQ(posts[0].key, posts[1].key);
  EXPECT_EQ(canonicalJSONData(*posts[0].body), canonicalJSONData(*posts[1].body));
  EXPECT_EQ(h.last()["hasPendingSend"], false);
  EXPECT_EQ(h.last()["threadId"], kThread);
  EXPECT_EQ(h.last()["messages"].size(), 2u);
}

TEST(ServiceChatCoordinator, RefusalsAndGateRefusalsDropTheIntentAndKeepTheDraft) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string status;
    bool active;
  };
  // Three failures after which the question surely was not taken: two refusals by the service with
  // a known code, and a request the session layer did not let through. In contrast to a 502,
  // sending is possible again at once. The last one leaves the ordinary idle text and shows no
  // error.
  const std::vector<Case> cases = {
      {"model", [] { throw HTTPFailure(422, "MODEL_UNAVAILABLE"); },
       "選択したモデルを利用できません。モデルを選び直してください。", true},
      {"input", [] { throw HTTPFailure(413, "CHAT_INPUT_TOO_LARGE"); },
       "参照する内容が一度に扱える量を超えています。新しい会話、または個別のノートから質問してくだ"
       "さい。",
       true},
      {"gate", [] { throw SessionFailure(SessionFailure::Kind::ended); },
       "このノートについて質問できます。", true},
  };
  for (const auto& c : cases) {
    ChatHarness h;
    h.script = [&c](const Request& r) -> std::optional<json> {
      if (r.path == "/v1/chat/messages") c.fail();
      return std::nullopt;
    };
    h.start(ChatScope::meeting(kNote));
    h.chat->refresh();
    h.executor.runUntilIdle();
    h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
    EXPECT_EQ(h.last()["hasPendingSend"], false) << c.name;
    EXPECT_EQ(h.last()["draft"], "質問") << c.name;
    EXPECT_EQ(h.last()["status"].get<std::string>().rfind(c.status, 0), 0u)
        << c.name << ": " << h.last()["status"];
    EXPECT_EQ(h.last()["canSend"], true) << c.name;
  }
}

TEST(ServiceChatCoordinator, StopsTheAnswerJobNamingTheVersionItRead) {
  struct Case {
    const char* state;
    bool cancelled;
  };
  for (const Case& c : {Case{"RUNNING", true}, Case{"SUCCEEDED", false}}) {
    ChatHarness h;
    // Stopping takes two steps: read the job for its state and version, then cancel naming that
    // version. Version 7 read must come back as `expected_version` 7. A job that has SUCCEEDED
    // meanwhile is not cancelled, and `stopping` ends in both cases.
    h.script = [&c](const Request& r) -> std::optional<json> {
      if (r.method == "GET" && r.path == std::string("/v1/jobs/") + kJob)
        return json{{"id", kJob}, {"version", 7}, {"state", c.state}};
      if (r.method == "POST" && r.path == std::string("/v1/jobs/") + kJob + "/cancel")
        return json::object();
      return std::nullopt;
    };
    h.start(ChatScope::meeting(kNote));
    h.chat->refresh();
    h.executor.runUntilIdle();
    h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
    h.command("STOP");
    const std::size_t cancels = h.count("POST", std::string("/v1/jobs/") + kJob + "/cancel");
    EXPECT_EQ(cancels, c.cancelled ? 1u : 0u) << c.state;
    if (c.cancelled) {
      const auto cancel = std::find_if(h.requests.begin(), h.requests.end(), [](const Request& r) {
        return r.path.ends_with("/cancel");
      });
      EXPECT_EQ(cancel->body, json({{"expected_version", 7}}));
    }
    EXPECT_EQ(h.last()["stopping"], false) << c.state;
  }
}

TEST(ServiceChatCoordinator, AStopRefusedWithADenialEndsTheChat) {
  ChatHarness h;
  h.script = [](const Request& r) -> std::optional<json> {
    // The 404 comes from reading the job, the first step of stopping. It counts as a denial of the
    // chat and not as a failed stop: `onDenied` is called once.
    if (r.method == "GET" && r.path == std::string("/v1/jobs/") + kJob) throw HTTPFailure(404);
    return std::nullopt;
  };
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  h.command("STOP");
  EXPECT_EQ(h.last()["active"], false);
  EXPECT_EQ(h.denied, 1);
}

TEST(ServiceChatCoordinator, DeletesTheBoundThreadOrReadsItAgainAfterAFailure) {
  // Zero stands for a deletion that works. A 500 keeps the thread bound and must lead to another
  // read of it, because the chat stopped trusting nothing less than a fresh page to show what is
  // still there.
  for (int status : {0, 500}) {
    ChatHarness h;
    h.script = [status](const Request& r) -> std::optional<json> {
      if (r.method == "DELETE") {
        if (status != 0) throw HTTPFailure(status);
        return json::object();
      }
      return std::nullopt;
    };
    h.loadBound();
    const std::size_t reads = h.count("GET", std::string("/v1/chat/threads/") + kThread);
    h.chat->deleteThread();
    h.executor.runUntilIdle();
    ASSERT_EQ(h.count("DELETE", std::string("/v1/chat/threads/") + kThread), 1u);
    if (status == 0) {
      EXPECT_TRUE(h.last()["threadId"].is_null());
      // One list from the first load and one after the deletion, so that the deleted thread leaves
      // the list.
      EXPECT_EQ(h.count("GET", "/v1/chat/threads"), 2u);
    } else {
      EXPECT_EQ(h.last()["threadId"], kThread);
      EXPECT_GT(h.count("GET", std::string("/v1/chat/threads/") + kThread), reads);
    }
  }
}

TEST(ServiceChatCoordinator, OpensACitationUnlessThePageMovedOnMeanwhile) {
  ChatHarness h;
  h.thread = {ChatHarness::message(kAnswer, "ASSISTANT", "VISIBLE", "答え")};
  h.thread[0]["citations"] = {{{"id", kCitation}, {"state", "AVAILABLE"}, {"excerpt", "抜粋"}}};
  json citationReply = {{"id", kCitation}, {"state", "AVAILABLE"}, {"excerpt", "全文"}};
  h.script = [&citationReply](const Request& r) -> std::optional<json> {
    if (r.path == std::string("/v1/citations/") + kCitation) return citationReply;
    return std::nullopt;
  };
  h.loadBound();
  h.command("OPEN_CITATION", {{"citationId", kCitation}});
  // The panel first shows the text of the citation's own reply, "全文". The next page carries "抜粋"
  // for the same citation and replaces it, so an open panel follows the page last read.
  EXPECT_EQ(h.last()["citation"], json({{"label", "参照元"}, {"text", "全文"}}));
  // The next page keeps the panel in step with its excerpt.
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["citation"]["text"], "抜粋");

  // An excerpt of 4001 characters is refused. The failure closes the panel that was open, so no
  // older text stays under the error.
  citationReply["excerpt"] = std::string(4001, 'x');
  h.command("OPEN_CITATION", {{"citationId", kCitation}});
  EXPECT_TRUE(h.last()["citation"].is_null());
  EXPECT_EQ(h.last()["status"],
            "参照元を読み込めませんでした。接続を確認して、もう一度参照元を選んでください。（操作: "
            "CITATION_READ）（確認コード: CHAT_CITATION_READ_FAILED）");
}

ChatPickedFile picked(const std::string& name, const std::string& type, std::string bytes) {
  // The bytes are copied into the closure, so the file can be read long after the pick, when the
  // arguments are gone.
  return {name, type, [bytes] { return bytes; }};
}

json attachmentReply(const Request& r, const std::string& state, int version) {
  // Takes the 36 characters of the UUID after the prefix, so "/complete" at the end of the path is
  // left out and the reply names the attachment that was asked about.
  return {{"id", r.path.substr(std::string("/v1/attachments/").size(), 36)},
          {"state", state},
          {"version", version}};
}

// The attachment routes of a service that accepts every file but those
// whose content starts with "REJECT", and answers 404 for "missing".
std::optional<json> attachmentService(const Request& r, int& next) {
  if (r.method == "POST" && r.path == "/v1/chat/threads") return json{{"thread_id", kThread}};
  if (r.method == "POST" && r.path == "/v1/attachments") {
    if (r.body->at("filename") == "missing.txt") throw HTTPFailure(404);
    char id[40];
    // Ids count up from the caller's number: with `next` at 100 the first file gets …000000000101.
    // The counter is not touched for "missing.txt", which throws before. The 36 characters and the
    // final zero fit in the 40 bytes.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++next);
    return json{{"id", id}, {"state", "UPLOADING"}, {"version", 1}};
  }
  if (r.method == "POST" && r.path.ends_with("/complete"))
    return attachmentReply(r, "AVAILABLE", 3);
  return std::nullopt;
}

TEST(ServiceChatCoordinator, UploadsEachPickedFileThroughItsThreeSteps) {
  ChatHarness h;
  int next = 100;
  h.script = [&next](const Request& r) { return attachmentService(r, next); };
  // One good file, then three that fail in different ways: no bytes, a 404 on registration, and
  // one byte over 20 MiB (20 × 1048576 = 20971520). The last has exactly 20 MiB and is accepted. A
  // failure ends that file alone; the next one is still uploaded, and the 404 does not end the
  // chat.
  h.picks = {picked("メモ.txt", "text/plain", "hello"), picked("empty.png", "image/png", ""),
             picked("missing.txt", "text/plain", "x"),
             picked("big.pdf", "application/pdf", std::string(20971521, 'p')),
             picked("ok.pdf", "application/pdf", std::string(20971520, 'p'))};
  h.start(ChatScope::workspace());
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.command("PICK_ATTACHMENTS");
  const json& state = h.last();
  ASSERT_EQ(state["attachments"].size(), 5u);
  EXPECT_EQ(state["attachments"][0]["state"], "READY");
  EXPECT_EQ(state["attachments"][0]["status"], "添付できます");
  EXPECT_EQ(state["attachments"][0]["kind"], "FILE");
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(state["attachments"][i]["state"], "FAILED") << i;
    EXPECT_EQ(state["attachments"][i]["status"],
              "添付できませんでした。PDF・TXT・PNG・JPEG、20MiB以内を選んでください。");
  }
  EXPECT_EQ(state["attachments"][1]["kind"], "IMAGE");
  EXPECT_EQ(state["attachments"][4]["state"], "READY");
  EXPECT_EQ(state["threadId"], kThread);
  EXPECT_EQ(state["expanded"], true);
  // The chat had no thread, so one is reserved before the first upload, and the five files share
  // it.
  EXPECT_EQ(h.count("POST", "/v1/chat/threads"), 1u);
  const auto registration =
      std::find_if(h.requests.begin(), h.requests.end(),
                   [](const Request& r) { return r.path == "/v1/attachments"; });
  // The first registration belongs to the first pick, whose content is "hello": five bytes, and
  // this is the digest of exactly those bytes.
  EXPECT_EQ(registration->body->at("sha256"),
            "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  EXPECT_EQ(registration->body->at("owner_kind"), "CHAT");
  EXPECT_EQ(registration->body->at("bytes"), 5);
  // Failed entries keep the question from going out until they are removed.
  EXPECT_EQ(state["canSend"], false);
  // The failed entries are at 1, 2 and 3. Each removal moves the next one to index 1, so removing
  // index 1 three times takes all of them and leaves the two READY files.
  for (int removed = 0; removed < 3; ++removed)
    h.command("REMOVE_ATTACHMENT", {{"attachmentId", h.last()["attachments"][1]["id"]}});
  EXPECT_EQ(h.last()["attachments"].size(), 2u);
  EXPECT_EQ(h.last()["canSend"], true);
}

TEST(ServiceChatCoordinator, CountsAndChecksPicksBeforeUploading) {
  struct Case {
    const char* name;
    int listed;
    std::vector<ChatPickedFile> picks;
    std::size_t added;
    std::string status;
  };
  // The count is checked for the whole pick before anything is uploaded: 15 + 6 = 21 adds none, 15
  // + 5 = 20 adds all five. Types are checked file by file: the GIF stops the pick, the text file
  // before it stays, and the one after it is not tried.
  const std::vector<Case> cases = {
      {"15 + 6", 15, std::vector<ChatPickedFile>(6, picked("a.txt", "text/plain", "a")), 0,
       "ファイルを選べませんでした。添付は20件までです。"},
      {"15 + 5", 15, std::vector<ChatPickedFile>(5, picked("a.txt", "text/plain", "a")), 5,
       "添付を確認してから質問を送信してください。"},
      {"unsupported second",
       0,
       {picked("a.txt", "text/plain", "a"), picked("a.gif", "image/gif", "a"),
        picked("b.txt", "text/plain", "b")},
       1,
       "ファイルを選べませんでした。添付は20件までです。"},
  };
  for (const auto& c : cases) {
    ChatHarness h;
    int next = 100;
    h.script = [&next](const Request& r) { return attachmentService(r, next); };
    ChatResume resume;
    resume.threadID = kThread;
    // Entries restored as READY count towards the limit just like new ones, although they were not
    // uploaded in this chat.
    for (int i = 0; i < c.listed; ++i)
      resume.attachments.push_back(
          {crypto::UUID::random().lowercaseString(), "x.txt", ChatComposerAttachment::Kind::file,
           ChatComposerAttachment::State::ready, "添付できます", kJob, 3, 1});
    h.picks = c.picks;
    h.start(ChatScope::workspace(), resume);
    h.chat->refresh();
    h.executor.runUntilIdle();
    h.command("PICK_ATTACHMENTS");
    EXPECT_EQ(h.last()["attachments"].size(), c.listed + c.added) << c.name;
    // The pick's own status is published before the next read replaces it.
    EXPECT_TRUE(std::any_of(h.published.begin(), h.published.end(), [&c](const json& state) {
      return state["status"] == c.status;
    })) << c.name;
  }
}

TEST(ServiceChatCoordinator, ReusesTheReservationKeyAfterAFailedReservation) {
  ChatHarness h;
  int reservations = 0;
  h.script = [&reservations](const Request& r) -> std::optional<json> {
    if (r.method == "POST" && r.path == "/v1/chat/threads") {
      // The first reservation fails with a 503, so the service may or may not have made the
      // thread. The second answers with an id that is no UUID, which must not be bound.
      if (++reservations == 1) throw HTTPFailure(503);
      return json{{"thread_id", "not-a-uuid"}};
    }
    return std::nullopt;
  };
  h.picks = {picked("a.txt", "text/plain", "a")};
  h.start(ChatScope::workspace());
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.command("PICK_ATTACHMENTS");
  h.command("PICK_ATTACHMENTS");
  std::vector<std::string> keys;
  for (const auto& r : h.requests)
    if (r.method == "POST" && r.path == "/v1/chat/threads") keys.push_back(*r.key);
  ASSERT_EQ(keys.size(), 2u);
  // Repeating the key keeps a second try from reserving a second thread. The key stays in the
  // resume as long as no usable thread has come back, which here is after both tries.
  EXPECT_EQ(keys[0], keys[1]);
  EXPECT_TRUE(h.chat->resume().threadReservationKey.has_value());
  EXPECT_TRUE(h.last()["attachments"].empty());
}

TEST(ServiceChatCoordinator, ARejectedFileAndAVersionGoingBackEndFailed) {
  ChatHarness h;
  int next = 100;
  h.script = [&next](const Request& r) -> std::optional<json> {
    if (r.path.ends_with("/complete")) {
      // The first file's check finds it unusable.
      if (r.path.find("000000000101") != std::string::npos)
        return attachmentReply(r, "REJECTED", 3);
    }
    return attachmentService(r, next);
  };
  h.upload = [](const std::string& id, const std::string& bytes) {
    // Registration gave version 1. The content reply for "old" says 0, which goes back, so the
    // entry fails instead of taking over an older state.
    return json{{"id", id}, {"state", "SCANNING"}, {"version", bytes == "old" ? 0 : 2}};
  };
  h.picks = {picked("r.txt", "text/plain", "REJECT"), picked("o.txt", "text/plain", "old")};
  ChatResume resume;
  resume.threadID = kThread;
  h.start(ChatScope::workspace(), resume);
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.command("PICK_ATTACHMENTS");
  EXPECT_EQ(h.last()["attachments"][0]["status"],
            "ファイルを利用できません。外して別のファイルを選んでください。");
  EXPECT_EQ(h.last()["attachments"][1]["state"], "FAILED");
}

// Turns the outcome of a recipe into values a test can compare: `receipt` on success, `status` on
// an HTTP failure. The arguments are taken by value so that they live as long as the coroutine;
// what the two pointers lead to must outlive it.
Task<void> submit(std::shared_ptr<ServiceChatCoordinator> chat, RecipeRunIntent intent,
                  std::vector<json> models, std::optional<int>* status,
                  std::optional<RecipeReceipt>* receipt) {
  try {
    *receipt = co_await chat->submitRecipe(std::move(intent), std::move(models));
  } catch (const HTTPFailure& failure) {
    *status = static_cast<int>(failure.status());
  }
}

TEST(ServiceChatCoordinator, RunsARecipeOnceAndRefusesRunsThatDoNotFit) {
  const auto intent = [](const std::string& model, const std::string& key) {
    // The recipe brings its own body together with its canonical bytes and its key, so a repeat
    // under the same key can go out unchanged.
    json body = {{"workspace_id", kWorkspace}, {"message", "要約して"}};
    return RecipeRunIntent{ChatScope::meeting(kNote), model, body, canonicalJSONData(body), key, 1};
  };
  const json unavailable = json::array({{{"id", kModel}, {"label", "L"}, {"available", false}}});
  const json models = json::array({{{"id", kModel}, {"label", "L"}, {"available", true}}});

  ChatHarness h;
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  TaskScope runner(h.executor);
  std::optional<int> status;
  std::optional<RecipeReceipt> receipt;
  const auto run = [&](RecipeRunIntent i, json list) {
    // Clears the status of the run before. `receipt` needs no clearing, since the last run is the
    // first to succeed.
    status.reset();
    runner.spawn(submit(h.chat, std::move(i), list.get<std::vector<json>>(), &status, &receipt));
    h.executor.runUntilIdle();
  };
  // The model is listed but not available, so the run is refused with 422 before any question goes
  // out and the chat does not become a recipe's result.
  run(intent(kModel, "K1"), unavailable);
  EXPECT_EQ(status, 422);
  EXPECT_EQ(h.last()["recipeResult"], false);

  int lost = 1;
  h.script = [&lost](const Request& r) -> std::optional<json> {
    if (r.path == "/v1/chat/messages" && lost-- > 0) throw HTTPFailure(502);
    return std::nullopt;
  };
  run(intent(kModel, "K1"), models);
  EXPECT_EQ(status, 502);
  EXPECT_EQ(h.last()["status"], "実行結果を確認できません。");
  // K1 is still without a known outcome, so a run under another key is refused with 409 and sends
  // nothing. Running K1 again is the way on. Two posts in all: the lost one and its repeat.
  run(intent(kModel, "K2"), models);
  EXPECT_EQ(status, 409);
  run(intent(kModel, "K1"), models);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->threadID, kThread);
  EXPECT_EQ(h.count("POST", "/v1/chat/messages"), 2u);
  EXPECT_EQ(h.last()["recipeResult"], true);
  EXPECT_EQ(h.last()["threadId"], kThread);
}

TEST(ServiceChatCoordinator, AdoptsOnlyAResumeOfItsOwnScope) {
  ChatHarness h;
  ChatResume resume;
  // The key is workspace, kind and id joined by colons. Only when it matches this chat's own scope
  // is the resume taken over.
  resume.scopeKey = std::string(kWorkspace) + ":MEETINGS:" + kNote;
  resume.draft = "続き";
  resume.attachments.push_back({"00000000-0000-4000-8000-000000000111", "a.txt",
                                ChatComposerAttachment::Kind::file,
                                ChatComposerAttachment::State::uploading, "アップロードしています…",
                                std::nullopt, std::nullopt, 0});
  // Taken over on its own terms: the draft is kept, but an intent made for another scope is
  // dropped. An entry still uploading cannot go on, because its upload ended with the earlier
  // chat, so it becomes failed and the user is told to choose again.
  resume.sendIntent = ChatSendIntent{"other", kWorkspace, "{}", "K"};
  h.start(ChatScope::meeting(kNote), resume);
  EXPECT_EQ(h.chat->resume().draft, "続き");
  EXPECT_FALSE(h.chat->resume().sendIntent);
  EXPECT_EQ(h.chat->resume().attachments[0].state, ChatComposerAttachment::State::failed);
  EXPECT_EQ(h.chat->resume().attachments[0].status,
            "アップロードが中断されました。外して選び直してください。");

  ChatHarness other;
  resume.scopeKey = "elsewhere";
  other.start(ChatScope::meeting(kNote), resume);
  EXPECT_EQ(other.chat->resume().draft, "");
  EXPECT_TRUE(other.chat->resume().attachments.empty());
}

TEST(ServiceChatCoordinator, DropsCommandsOfAnOlderEpochAndLateRepliesOfAClosedChat) {
  ChatHarness h;
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  // The epoch is one away from the published one. The command must have no effect, so the draft
  // stays empty.
  h.chat->handle(
      ChatCommand{h.last()["epoch"].get<std::int64_t>() + 1, "DRAFT_CHANGED", {{"text", "古い"}}});
  EXPECT_EQ(h.chat->resume().draft, "");
  // The reply to a question arrives after the chat closed: nothing changes.
  h.script = [&h](const Request& r) -> std::optional<json> {
    // Closing from inside the transport makes the reply late by construction: it is answered in
    // full, with a thread id, yet the chat must not bind it or publish again.
    if (r.path == "/v1/chat/messages") h.chat->close();
    return std::nullopt;
  };
  const std::size_t published = h.published.size();
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  EXPECT_EQ(h.published.size(), published + 1);  // only the "sending" state
  EXPECT_FALSE(h.chat->resume().threadID);
  EXPECT_EQ(h.chat->snapshot()["active"], false);
}

TEST(ServiceChatCoordinator, ASuspendedHomeChatSendsNothingAndRevalidatesOnResume) {
  ChatHarness h;
  h.start(ChatScope::workspace());
  h.chat->refresh();
  h.executor.runUntilIdle();
  h.chat->suspend();
  const std::size_t published = h.published.size();
  const std::size_t requests = h.requests.size();
  // While suspended, neither a command nor ten seconds of clock time may lead to a request or a
  // state.
  h.command("REFRESH");
  h.executor.advance(10s);
  EXPECT_EQ(h.published.size(), published);
  EXPECT_EQ(h.requests.size(), requests);
  h.chat->resumeHome();
  h.executor.runUntilIdle();
  EXPECT_GT(h.requests.size(), requests);
  EXPECT_EQ(h.last()["revalidating"], false);
  EXPECT_EQ(h.last()["active"], true);
}

// A citation into one of the folder's documents, as the service quotes it.
json documentCitation(const std::string& state = "AVAILABLE") {
  return {
      {"id", kCitation},          {"kind", "FOLDER_DOCUMENT"},
      {"document_id", kDocument}, {"revision", 2},
      {"generation", 1},          {"locator", {{"page", 3}, {"char_start", 0}, {"char_end", 5}}},
      {"state", state},           {"excerpt", "予算は据え置き"}};
}

// A folder chat's answer that quotes a document of the folder is shown with
// the document's citation and opens it; a malformed one fails the read.
TEST(ServiceChatCoordinator, AFolderChatShowsAndOpensItsDocumentsCitations) {
  ChatHarness h;
  h.thread = {ChatHarness::message(kAnswer, "ASSISTANT", "VISIBLE", "資料によると据え置きです。")};
  h.thread[0]["citations"] = json::array({documentCitation()});
  h.script = [](const Request& r) -> std::optional<json> {
    if (r.path == std::string("/v1/citations/") + kCitation) return documentCitation("STALE");
    return std::nullopt;
  };
  // The reply of `/v1/citations/` says STALE while the page says AVAILABLE, so the two sources of
  // the panel can be told apart in what it shows.
  h.loadBound(ChatScope::folder(kFolder));
  ASSERT_EQ(h.last()["messages"].size(), 1u) << h.last()["status"];
  // The label is made from the citation itself: its locator gives page 3 and its place in the
  // answer gives the final 1.
  EXPECT_EQ(h.last()["messages"][0]["citations"],
            json::parse(R"([{"id":")" + std::string(kCitation) +
                        R"(","label":"資料の参照元 · 3ページ 1"}])"));
  EXPECT_EQ(h.last()["status"], "回答は参照元とあわせて確認してください。");

  h.command("OPEN_CITATION", {{"citationId", kCitation}});
  // The passage names the document it opens in the 資料 tab.
  EXPECT_EQ(h.last()["citation"],
            json({{"label", "資料の参照元 · 3ページ · 更新前の版"},
                  {"text", "資料は更新されています。以下は回答時の版です。\n\n予算は据え置き"},
                  {"document", kDocument}}));
  // The next page keeps the open panel in step with the quote it carries.
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["citation"], json({{"label", "資料の参照元 · 3ページ"},
                                        {"text", "予算は据え置き"},
                                        {"document", kDocument}}));
  // A document deleted since has nothing to open.
  h.thread[0]["citations"][0]["state"] = "SOURCE_DELETED";
  // A deleted document has no excerpt. The panel then shows a text of its own and has no
  // "document" entry, so there is nothing to open; both the page and the citation's own reply must
  // lead to this.
  h.thread[0]["citations"][0]["excerpt"] = nullptr;
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["citation"],
            json({{"label", "資料の参照元 · 3ページ · 削除済み"},
                  {"text", "この資料は削除されたため、内容を表示できません。"}}));
  h.command("CLOSE_CITATION");
  h.script = [](const Request& r) -> std::optional<json> {
    if (r.path != std::string("/v1/citations/") + kCitation) return std::nullopt;
    json deleted = documentCitation("SOURCE_DELETED");
    deleted["excerpt"] = nullptr;
    return deleted;
  };
  h.command("OPEN_CITATION", {{"citationId", kCitation}});
  EXPECT_EQ(h.last()["citation"],
            json({{"label", "資料の参照元 · 3ページ · 削除済み"},
                  {"text", "この資料は削除されたため、内容を表示できません。"}}));
  // Puts back a valid citation and reads it once, so that the failure below comes from the missing
  // locator alone.
  h.thread[0]["citations"][0] = documentCitation();
  h.executor.advance(1s);

  // Without its locator the citation is malformed. The whole page is refused and the messages
  // shown before are cleared, not just the one citation.
  h.thread[0]["citations"][0].erase("locator");
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["status"], kReadFailure);
  EXPECT_TRUE(h.last()["messages"].empty());
}

// The folder documents chosen for a question are read just before it goes
// out: each must be an available document of the folder, else nothing is
// asked and the user is told to choose again, with the draft kept.
TEST(ServiceChatCoordinator, ChecksTheChosenFolderDocumentsBeforeAsking) {
  const auto content = [](const std::string& id, const std::string& state,
                          const std::string& folder) {
    return json{{"document",
                 {{"id", id},
                  {"folder_id", folder},
                  {"kind", "TEXT"},
                  {"title", "議事メモ"},
                  {"version", 1},
                  {"revision", 1},
                  {"generation", 1},
                  {"state", state},
                  {"attachment_id", nullptr},
                  {"media_type", nullptr},
                  {"bytes", nullptr},
                  {"can_manage", true},
                  {"extraction_job_id", nullptr}}},
                {"text", "予算は据え置き"},
                {"download_path", nullptr}};
  };
  constexpr char kUnavailable[] =
      "選択した資料の現在の参照権限と読み取り完了を確認できません。Filesで資料を更新して選び直して"
      "くだ"
      "さい。質問はまだ送信していません。原稿は保持しています。（確認コード: "
      "FILES_SELECTION_UNAVAILABLE）";
  constexpr char kInvalid[] =
      "FilesでAIに参照させる資料を20件まで選択してください。（確認コード: "
      "FILES_SELECTION_INVALID）";
  struct Case {
    const char* name;
    std::vector<std::string> chosen;
    std::function<json(const std::string& id)> read;  // the second document's reply
    std::size_t reads;
    const char* status;  // none: asked
  };
  // 21 different ids, one over the limit of 20, so the count is the reason for the refusal and not
  // a duplicate.
  std::vector<std::string> many;
  for (int i = 0; i < 21; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", 500 + i);
    many.push_back(id);
  }
  const std::vector<Case> cases = {
      {"both available",
       {kDocument, kOtherDocument},
       [&](const std::string& id) { return content(id, "AVAILABLE", kFolder); },
       2,
       nullptr},
      {"one still processing",
       {kDocument, kOtherDocument},
       [&](const std::string& id) { return content(id, "PROCESSING", kFolder); },
       2,
       kUnavailable},
      {"one changed meanwhile",
       {kDocument, kOtherDocument},
       [](const std::string&) -> json { throw HTTPFailure(409, "VERSION_CONFLICT"); },
       2,
       kUnavailable},
      {"one gone",
       {kDocument, kOtherDocument},
       [](const std::string&) -> json { throw HTTPFailure(404); },
       2,
       kUnavailable},
      {"one of another folder",
       {kDocument, kOtherDocument},
       [&](const std::string& id) { return content(id, "AVAILABLE", kNote); },
       2,
       kUnavailable},
      {"21 documents", many, nullptr, 0, kInvalid},
      {"one twice", {kDocument, kDocument}, nullptr, 0, kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ChatHarness h;
    h.documentSelection = c.chosen;
    std::vector<std::string> order;
    h.script = [&](const Request& r) -> std::optional<json> {
      const std::string prefix = "/v1/folder-documents/";
      if (r.path.rfind(prefix, 0) != 0) return std::nullopt;
      const std::string id = r.path.substr(prefix.size());
      order.push_back(id);
      if (id == kDocument) return content(id, "AVAILABLE", kFolder);
      // The first document is available in every case; this reply decides the outcome. The two
      // cases that expect no read leave `read` empty, so a read that did happen would also show in
      // `order`.
      return c.read(id);
    };
    h.start(ChatScope::folder(kFolder));
    h.chat->setFolderReadiness(true);
    h.chat->refresh();
    h.executor.runUntilIdle();
    h.command("SEND", {{"text", "予算は？"}, {"modelId", kModel}});
    EXPECT_EQ(order.size(), c.reads);
    // No question has been sent in this chat before, so the first POST, if there is one, is the
    // question.
    const auto post = std::find_if(h.requests.begin(), h.requests.end(),
                                   [](const Request& r) { return r.method == "POST"; });
    if (c.status == nullptr) {
      ASSERT_NE(post, h.requests.end());
      // The documents are read in the order chosen, and the question names them in the same order.
      EXPECT_EQ(order, c.chosen);
      // Every document was read before the question went out.
      EXPECT_TRUE(std::all_of(h.requests.begin(), post,
                              [](const Request& r) { return r.method == "GET"; }));
      EXPECT_EQ(post->body->at("folder_document_ids"), json(c.chosen));
      continue;
    }
    EXPECT_EQ(post, h.requests.end());
    EXPECT_EQ(h.last()["status"], c.status);
    EXPECT_EQ(h.last()["hasPendingSend"], false);
    EXPECT_EQ(h.last()["draft"], "予算は？");
    // The refusal leaves nothing pending and keeps the draft, so the user can send again at once
    // after choosing other documents. This holds for the 404 as well, which here speaks of a
    // document and does not end the chat.
    EXPECT_EQ(h.last()["canSend"], true);
  }
}

// While the note's rewrite is being prepared or applied the conversation
// stays as it is: the thread, the model and the attachments are not
// changed, nothing is sent, and the rewrite is not told of a new context.
TEST(ServiceChatCoordinator, LeavesTheConversationAloneWhileTheRewriteIsUnderWay) {
  ChatHarness h;
  constexpr char kOtherThread[] = "00000000-0000-4000-8000-0000000000b2";
  const json own = {{"kind", "MEETINGS"}, {"ids", {kNote}}};
  // Both threads and both models are valid choices, so a command that has no effect below is held
  // back by the rewrite and by nothing else.
  h.threadItems = json::array(
      {{{"id", kThread}, {"display_title", "会話"}, {"scope", own}, {"scope_state", "CURRENT"}},
       {{"id", kOtherThread},
        {"display_title", "別"},
        {"scope", own},
        {"scope_state", "CURRENT"}}});
  h.models.push_back({{"id", "other"}, {"label", "別"}, {"available", true}});
  h.picks = {picked("a.txt", "text/plain", "a")};
  ChatResume resume;
  resume.attachments.push_back({"00000000-0000-4000-8000-000000000111", "a.txt",
                                ChatComposerAttachment::Kind::file,
                                ChatComposerAttachment::State::ready, "添付できます", kJob, 3, 1});
  resume.threadID = kThread;
  resume.modelID = kModel;
  h.start(ChatScope::meeting(kNote), resume);
  h.chat->refresh();
  h.executor.runUntilIdle();
  auto rewrite = std::make_shared<ScriptedRewrite>();
  h.chat->attachNoteRewrite(rewrite);
  rewrite->blocks = true;
  rewrite->onChange();
  const std::size_t requests = h.requests.size();
  const std::vector<std::pair<std::string, json>> commands = {
      {"SELECT_THREAD", {{"threadId", kOtherThread}}},
      {"NEW_THREAD", json::object()},
      {"SELECT_MODEL", {{"modelId", "other"}}},
      {"PICK_ATTACHMENTS", json::object()},
      {"REMOVE_ATTACHMENT", {{"attachmentId", "00000000-0000-4000-8000-000000000111"}}},
      {"SEND", {{"text", "質問"}, {"modelId", kModel}}}};
  for (const auto& [action, payload] : commands) {
    h.command(action, payload);
    EXPECT_EQ(h.last()["threadId"], kThread) << action;
    EXPECT_EQ(h.last()["selectedModelId"], kModel) << action;
    EXPECT_EQ(h.last()["attachments"].size(), 1u) << action;
  }
  EXPECT_EQ(std::count(rewrite->calls.begin(), rewrite->calls.end(), "contextChanged"), 0);
  // Reads may go on while the rewrite is under way; what must not appear is a request that changes
  // something, such as a question or an upload.
  for (std::size_t i = requests; i < h.requests.size(); ++i)
    EXPECT_EQ(h.requests[i].method, "GET") << h.requests[i].path;
  // Once it is over, they work again.
  rewrite->blocks = false;
  rewrite->onChange();
  // The same command as in the list above now works, which shows that the block was the reason it
  // did nothing. The rewrite hears of the new context once.
  h.command("SELECT_THREAD", {{"threadId", kOtherThread}});
  EXPECT_EQ(h.last()["threadId"], kOtherThread);
  EXPECT_EQ(std::count(rewrite->calls.begin(), rewrite->calls.end(), "contextChanged"), 1);
}

// The instruction after an unknown send outcome gives way to a failed read
// of the thread, and comes back once the thread reads again.
TEST(ServiceChatCoordinator, TheUnknownSendTextComesBackAfterAReadFailureIsOver) {
  ChatHarness h;
  int lost = 1;
  int failedReads = 0;
  h.script = [&](const Request& r) -> std::optional<json> {
    // `lost` is lowered only for a question, because the path is tested first.
    if (r.path == "/v1/chat/messages" && lost-- > 0) throw HTTPFailure(502);
    if (r.path == std::string("/v1/chat/threads/") + kThread && failedReads > 0) {
      --failedReads;
      throw HTTPFailure(500);
    }
    return std::nullopt;
  };
  h.thread = {ChatHarness::message(kAnswer, "ASSISTANT", "VISIBLE", "前の回答")};
  h.loadBound();
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  const std::string unknown = std::string(kSendUnknown) + "（HTTP 502）";
  EXPECT_EQ(h.last()["status"], unknown);
  // One failed read replaces the instruction for as long as it lasts. The pending send itself is
  // untouched, so `canReconcileSend` must still hold after the next good read.
  failedReads = 1;
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["status"].get<std::string>().rfind(kReadFailure, 0), 0u);
  h.executor.advance(5s);
  EXPECT_EQ(h.last()["status"], unknown);
  EXPECT_EQ(h.last()["canReconcileSend"], true);
}

// The chat's own job is stopped before a rewrite is, and nothing is offered
// for stopping while the chat is busy with something else.
TEST(ServiceChatCoordinator, OffersToStopOnlyWhileIdleAndTheAnswerFirst) {
  ChatHarness h;
  h.start(ChatScope::meeting(kNote));
  h.chat->refresh();
  h.executor.runUntilIdle();
  auto rewrite = std::make_shared<ScriptedRewrite>();
  h.chat->attachNoteRewrite(rewrite);
  // Set before the send without a signal. If `canStop` followed the rewrite alone it would be true
  // during the send, so the check inside the script shows that being busy comes first.
  rewrite->stops = true;
  // A question in flight keeps the chat busy: nothing is offered.
  bool checked = false;
  h.script = [&](const Request& r) -> std::optional<json> {
    if (r.path == "/v1/chat/messages") {
      EXPECT_EQ(h.last()["busy"], true);
      EXPECT_EQ(h.last()["canStop"], false);
      checked = true;
    }
    return std::nullopt;
  };
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  // Checks inside a callback pass unnoticed if it is never called; this makes sure the question
  // really went through it.
  EXPECT_TRUE(checked);
  EXPECT_EQ(h.last()["canStop"], true);
}

// An undo is offered only while the answer that proposed the rewrite is in
// view, and a click rendered from an older state does not undo it.
constexpr char kIntent[] = "0b5c2f1e-9d3a-4c8b-a1e2-3f4d5c6b7a80";

// The rewrite reports `canUndo` throughout. What changes is the thread: with the proposing answer
// in view the undo reaches the rewrite, and without it the chat turns `canUndo` off and holds the
// command back, so the count stays at 1.
TEST(ServiceChatCoordinator, UndoesARewriteOnlyWhileItsProposalIsShown) {
  class AppliedRewrite final : public FakeNoteRewriteCoordinator {
   public:
    AppliedRewrite() : FakeNoteRewriteCoordinator(kNote, "RAW") {}
    json projection() const override {
      return {{"phase", "APPLIED"},
              {"operationId", "00000000-0000-4000-8000-0000000000aa"},
              {"intentId", kIntent},
              {"candidateId", "00000000-0000-4000-8000-0000000000ac"},
              {"candidateVersion", 1},
              {"kind", "RAW"},
              {"targetMode", "WHOLE_NOTE"},
              {"canApply", false},
              {"reviewOpen", false},
              {"canUndo", true},
              {"canCancel", false},
              {"canReconcile", false},
              {"canRetryInputRelease", false},
              {"canLoadLatest", false},
              {"message", "ノートに変更を反映しました。"},
              {"errorCode", nullptr},
              {"httpStatus", nullptr},
              {"requestId", nullptr},
              {"errorStage", nullptr}};
    }
  };
  json intent = {{"id", kIntent},
                 {"version", 1},
                 {"meeting_id", kNote},
                 {"kind", "RAW"},
                 {"request_message_id", kQuestion},
                 {"chat_job_id", kJob},
                 {"state", "CONSUMED"},
                 {"expires_at", "2026-12-18T09:05:00Z"},
                 {"remaining_ms", 0},
                 {"rewrite_job_id", nullptr}};
  ChatHarness h;
  h.thread = {ChatHarness::message(kAnswer, "ASSISTANT", "VISIBLE", "書き換えます。")};
  h.thread[0]["note_rewrite_intent"] = intent;
  h.loadBound();
  auto rewrite = std::make_shared<AppliedRewrite>();
  h.chat->attachNoteRewrite(rewrite);
  const json undo = {{"contextEpoch", 1}, {"projectionRevision", 1}, {"operationId", "x"}};
  EXPECT_EQ(h.last()["noteRewrite"]["canUndo"], true);
  h.command("UNDO_NOTE_REWRITE", undo);
  EXPECT_EQ(std::count(rewrite->calls.begin(), rewrite->calls.end(), "handle UNDO_NOTE_REWRITE"),
            1);

  // The proposing answer is gone from the thread: no undo any more.
  h.thread[0] = ChatHarness::message(kAnswer, "ASSISTANT", "VISIBLE", "別の回答");
  h.executor.advance(1s);
  EXPECT_EQ(h.last()["noteRewrite"]["canUndo"], false);
  h.command("UNDO_NOTE_REWRITE", undo);
  EXPECT_EQ(std::count(rewrite->calls.begin(), rewrite->calls.end(), "handle UNDO_NOTE_REWRITE"),
            1);
}

// A parked home chat shows nothing, but whoever follows the chat's changes
// still hears of each one.
TEST(ServiceChatCoordinator, TellsOfEachChangeWhileParkedWithoutAState) {
  ChatHarness h;
  h.script = [&h](const Request& r) -> std::optional<json> {
    if (r.path == "/v1/chat/messages") {
      // Suspends the chat while its question is on the way, so the failure arrives when the chat
      // is already parked.
      h.chat->suspend();
      throw HTTPFailure(502);
    }
    return std::nullopt;
  };
  h.start(ChatScope::workspace());
  h.chat->refresh();
  h.executor.runUntilIdle();
  EXPECT_GT(h.sessionChanges, 0);
  // Taken after the load, so that only the changes caused by the question are counted.
  const int told = h.sessionChanges;
  h.command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  const std::size_t published = h.published.size();
  // The send's own state, then its outcome while parked.
  EXPECT_EQ(h.sessionChanges, told + 2);
  // The last state given out is the one from before the suspension. The outcome raised the second
  // session change but no state, and five more seconds of clock time add none.
  EXPECT_EQ(h.published.back()["status"], "質問の送信結果を確認しています…");
  h.executor.advance(5s);
  EXPECT_EQ(h.published.size(), published);
}

}  // namespace service_chat_coordinator_test
}  // namespace norvale
