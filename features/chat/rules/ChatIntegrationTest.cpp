/*
 * Runs the note chat end to end: a command enters through the coordinator, its requests pass
 * through the session client and libsoup to a service double on another thread, and each state the
 * coordinator publishes is copied into state_. The tests wait on state_ with until(), which turns
 * the loop, and then compare it with what the double has recorded. Each test calls ready() before
 * its first command, because command() takes the epoch from the last published state. Failures are
 * scripted on the double before the request that is to meet them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/async/Sleep.h"
#include "base/files/TemporaryDirectoryForTesting.h"
#include "features/chat/rules/ChatAttachmentPicker.h"
#include "features/chat/rules/ServiceChatCoordinator.h"
#include "features/session/client/APIClient.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/glib/GLibExecutor.h"
#include "platform/glib/GLibTestLoop.h"
#include "platform/soup/SoupHTTPTransport.h"
#include "platform/ui/FakeFileChooser.h"
#include "service-double/AttachmentRoutes.h"
#include "service-double/ChatRoutes.h"
#include "service-double/Reply.h"
#include "service-double/ScriptedReply.h"
#include "service-double/ServiceDouble.h"
#include "service-double/ServiceDoubleThread.h"
#include "service-double/SessionRoutes.h"
#include "service-double/SummaryRoutes.h"

namespace norvale {
namespace chat_integration_test {

using namespace std::chrono_literals;
using json = nlohmann::json;
using servicedouble::Reply;
using servicedouble::ScriptedReply;

constexpr const char* kUser = "00000000-0000-4000-8000-00000000a001";
constexpr const char* kWorkspace = "00000000-0000-4000-8000-00000000b001";
constexpr const char* kNote = "00000000-0000-4000-8000-00000000c001";
// Registered with the double and handed to the client alike, so requests are authorized from the
// start and a refresh happens only where a test scripts a 401.
constexpr const char* kAccess = "chat-integration-access";
constexpr const char* kModel = "norvale-standard";

// The note chat as the application runs it: the coordinator over the real
// session client, through libsoup to the double on its own thread. Polls
// wait 20 ms instead of a second.
class ChatIntegrationTest : public ::testing::Test {
 protected:
  // The executor comes first because the client, its transports and the coordinator are all built
  // on it. Routes and tokens are in place before the client exists, and state_ stays null until
  // the coordinator first calls onUpdate.
  ChatIntegrationTest() {
    executor_ = std::make_unique<GLibExecutor>(loop_.context());
    accounts_ = servicedouble::installSessionRoutes(double_.service());
    accounts_->addAccessToken(kAccess, kUser);
    accounts_->addRefreshToken("chat-integration-refresh", kUser);
    servicedouble::installSummaryRoutes(double_.service(), accounts_, nullptr);
    chat_ = servicedouble::installChatRoutes(double_.service(), accounts_);
    attachments_ = servicedouble::installAttachmentRoutes(double_.service());
    client_ = std::make_unique<APIClient>(
        APIClient::Parameters{.url = double_.baseURL(),
                              .userID = kUser,
                              .access = kAccess,
                              .refresh = "chat-integration-refresh",
                              .storage = "memory"},
        APIClient::Services{std::make_unique<SoupHTTPTransport>(*executor_),
                            std::make_unique<SoupHTTPTransport>(*executor_), nullptr},
        *executor_);
    ChatCoordinatorClosures closures;
    closures.canAct = [] { return true; };
    // This lambda is a coroutine, so its by-value parameters move into the coroutine's frame and
    // survive the wait. The captured this is read through the lambda object itself, which
    // therefore has to live until the call has finished.
    closures.transport = [this](std::string path, std::string method, std::optional<json> body,
                                std::optional<std::string> key,
                                ChatCoordinatorClosures::QueryItems query) -> Task<json> {
      NativeSessionClient::Query items;
      for (auto& [name, value] : query) items.push_back({name, value});
      co_return co_await client_->call(std::move(path), std::move(method), std::move(body),
                                       std::move(key), std::move(items));
    };
    // Uses the fixture's chooser, so a test sets chooser_.answer before it gives PICK_ATTACHMENTS.
    closures.pickAttachments = [this] { return ChatAttachmentPicker::pick(chooser_); };
    closures.uploadAttachment = [this](std::string id, std::string bytes,
                                       std::string key) -> Task<json> {
      co_return co_await client_->native().uploadAttachment(std::move(id), std::move(bytes),
                                                            std::move(key));
    };
    ServiceChatCoordinator::Options options;
    // The length asked for is ignored. At 20 ms a wait, up to 500 polls fit into the 10 seconds
    // until() allows.
    options.pause = [](std::uint64_t) -> Task<void> { co_await sleepFor(ClockKind::uptime, 20ms); };
    ChatResume resume;
    resume.modelID = kModel;
    coordinator_ = ServiceChatCoordinator::make(*executor_, ChatScope::meeting(kNote), kWorkspace,
                                                resume, std::move(closures), std::move(options));
    ChatCoordinatorHooks hooks;
    // Keeps a copy, so a test can go on reading one state while the coordinator works on the next.
    hooks.onUpdate = [this](const json& state) { state_ = state; };
    coordinator_->setHooks(std::move(hooks));
  }
  // The order matters. The coordinator goes before the client because its closures call the
  // client, and the loop is drained while the executor still exists, so work already queued on it
  // can run. The executor goes last.
  ~ChatIntegrationTest() override {
    if (coordinator_) coordinator_->close();
    coordinator_.reset();
    client_.reset();
    loop_.drain(100);
    executor_.reset();
  }

  // The null check comes first because the conditions index the state by key, which a null value
  // does not allow. Gives false when 10 seconds pass without the condition holding, so callers
  // assert on the result.
  bool until(const std::function<bool(const json&)>& done) {
    return loop_.iterateUntil([&] { return !state_.is_null() && done(state_); }, 10s);
  }
  // Sends the epoch of the newest state along with the action. Before the first state there is no
  // epoch, and the conversion to a number would throw.
  void command(const std::string& action, json payload = json::object()) {
    coordinator_->handle({state_["epoch"].get<std::int64_t>(), action, std::move(payload)});
  }
  // Both conditions are needed before a test may send: loading has ended and the composer accepts
  // a question. It returns void because ASSERT_TRUE leaves the enclosing function with a plain
  // return.
  void ready() {
    coordinator_->refresh();
    ASSERT_TRUE(until([](const json& s) { return s["busy"] == false && s["canSend"] == true; }))
        << state_.dump();
  }
  // Counts the requests that reached the double, repeats included, whereas chat_->questions()
  // counts the questions it took in. Comparing the two shows whether a resend made a second
  // question.
  std::size_t posts() {
    std::size_t count = 0;
    for (const auto& request : double_.service().requests())
      if (request.method == "POST" && request.path == "/v1/chat/messages") ++count;
    return count;
  }

  // Members are destroyed in reverse order, so the loop and the double outlast everything that was
  // built on them.
  GLibTestLoop loop_;
  servicedouble::ServiceDoubleThread double_;
  std::unique_ptr<GLibExecutor> executor_;
  std::shared_ptr<servicedouble::SessionAccounts> accounts_;
  std::shared_ptr<servicedouble::ChatStore> chat_;
  std::shared_ptr<servicedouble::AttachmentStore> attachments_;
  FakeFileChooser chooser_;
  std::unique_ptr<APIClient> client_;
  std::shared_ptr<ServiceChatCoordinator> coordinator_;
  json state_;
};

TEST_F(ChatIntegrationTest, SendsAQuestionAndShowsTheAnswerGrowingToItsCitations) {
  ready();
  command("SEND", {{"text", "決まったことは？"}, {"modelId", kModel}});
  // The condition runs many times over the same state, so a revision is noted only when it differs
  // from the last one: seeing 1, 1, 2, 3 leaves 1, 2, 3.
  std::vector<std::int64_t> revisions;
  ASSERT_TRUE(until([&](const json& s) {
    if (s["messages"].size() == 2) {
      const auto revision = s["messages"][1]["contentRevision"].get<std::int64_t>();
      if (revisions.empty() || revisions.back() != revision) revisions.push_back(revision);
    }
    return s["messages"].size() == 2 && s["messages"][1]["state"] == "VISIBLE";
  })) << state_.dump();
  // Three different revisions show that the answer was drawn while it grew, not just once when
  // finished.
  EXPECT_GE(revisions.size(), 3u);
  EXPECT_EQ(state_["messages"][0]["body"], "決まったことは？");
  EXPECT_EQ(state_["messages"][1]["citations"].size(), 2u);
  // The label has the form ChatMessageDecoder builds: the word, a space and the citation's place
  // counted from 1.
  EXPECT_EQ(state_["messages"][1]["citations"][0]["label"], "参照元 1");
  EXPECT_EQ(chat_->questions(), 1);

  command("OPEN_CITATION", {{"citationId", state_["messages"][1]["citations"][0]["id"]}});
  ASSERT_TRUE(until([](const json& s) { return !s["citation"].is_null(); }));
  EXPECT_EQ(state_["citation"]["text"], "リリースは来週金曜に決定。");
}

TEST_F(ChatIntegrationTest, ALostReplyIsSettledByReconcilingAsOneQuestion) {
  ready();
  // The double handles the question and then drops the reply, so the chat cannot tell whether it
  // arrived. It must offer to reconcile and keep the draft.
  double_.service().script("POST", "/v1/chat/messages", ScriptedReply::dropAfterHandling());
  command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  ASSERT_TRUE(until([](const json& s) { return s["canReconcileSend"] == true; })) << state_.dump();
  EXPECT_EQ(state_["draft"], "質問");
  command("RECONCILE_SEND");
  ASSERT_TRUE(until([](const json& s) {
    return s["hasPendingSend"] == false && s["messages"].size() == 2;
  })) << state_.dump();
  // The question was posted twice but taken in once, so the second post was recognised as the same
  // question.
  EXPECT_EQ(posts(), 2u);
  EXPECT_EQ(chat_->questions(), 1);
}

TEST_F(ChatIntegrationTest, StopsTheAnswerAndDeletesTheThread) {
  ready();
  command("SEND", {{"text", "質問"}, {"modelId", kModel}});
  ASSERT_TRUE(until([](const json& s) { return s["canStop"] == true; })) << state_.dump();
  command("STOP");
  // A state with stopping false may also date from before the command took effect, so the answer
  // must have left PENDING as well.
  ASSERT_TRUE(until([](const json& s) {
    return s["stopping"] == false && s["messages"].size() == 2 &&
           s["messages"][1]["state"] != "PENDING";
  })) << state_.dump();
  EXPECT_EQ(state_["messages"][1]["state"], "CANCELED");
  EXPECT_EQ(state_["messages"][1]["stopReason"], "USER_STOP");

  // Copied now, because threadId becomes null once the thread is deleted and the double is asked
  // for it afterwards.
  const std::string thread = state_["threadId"];
  coordinator_->deleteThread();
  ASSERT_TRUE(until([](const json& s) { return s["threadId"].is_null() && s["busy"] == false; }));
  EXPECT_FALSE(chat_->thread(thread));
}

TEST_F(ChatIntegrationTest, ARefusedTokenIsRefreshedAndA404EndsTheChat) {
  // Scripted before ready(), so the 401 strikes during the first load. That ready() still succeeds
  // shows that the chat recovers without help from the user.
  double_.service().script("GET", "/v1/ai/summary-models",
                           ScriptedReply::respond(Reply::error(401, "UNAUTHENTICATED")));
  ready();
  bool refreshed = false;
  for (const auto& request : double_.service().requests())
    refreshed = refreshed || request.path == "/v1/auth/refresh";
  EXPECT_TRUE(refreshed);
  // The same refresh() now meets a 404 for the threads. This is no passing failure: the chat turns
  // inactive and its draft is cleared.
  double_.service().script("GET", "/v1/chat/threads",
                           ScriptedReply::respond(Reply::error(404, "NOT_FOUND")));
  coordinator_->refresh();
  ASSERT_TRUE(until([](const json& s) { return s["active"] == false; })) << state_.dump();
  EXPECT_EQ(state_["draft"], "");
}

TEST_F(ChatIntegrationTest, AttachesChosenFilesAndSendsTheQuestionWithTheAcceptedOnes) {
  files::TemporaryDirectoryForTesting folder;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    const auto path = folder.path() / name;
    // The stream is a temporary that is destroyed at the end of this statement, so the file is
    // flushed and closed before its path is handed out.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  };
  ready();
  // One pick with both outcomes: the first file is accepted and the second refused. The capital
  // .PDF also checks that the case of the extension does not matter, as the media type below is
  // still application/pdf.
  chooser_.answer = {write("議事録.PDF", "%PDF-1.4 議事録"), write("図.png", "REJECT me")};
  command("PICK_ATTACHMENTS");
  ASSERT_TRUE(until([](const json& s) {
    return s["busy"] == false && s["attachments"].size() == 2 &&
           s["attachments"][1]["state"] != "UPLOADING";
  })) << state_.dump();
  EXPECT_EQ(state_["attachments"][0]["name"], "議事録.PDF");
  EXPECT_EQ(state_["attachments"][0]["kind"], "FILE");
  EXPECT_EQ(state_["attachments"][0]["state"], "READY");
  EXPECT_EQ(state_["attachments"][0]["status"], "添付できます");
  EXPECT_EQ(state_["attachments"][1]["kind"], "IMAGE");
  EXPECT_EQ(state_["attachments"][1]["state"], "FAILED");
  EXPECT_EQ(state_["attachments"][1]["status"],
            "ファイルを利用できません。外して別のファイルを選んでください。");
  EXPECT_EQ(state_["status"], "添付を確認してから質問を送信してください。");
  // The thread was reserved for the files before any question.
  const std::string thread = state_["threadId"];
  ASSERT_TRUE(chat_->thread(thread));
  EXPECT_FALSE(state_["canSend"]) << "a refused file must be removed first";

  // The refused file alone was holding back the send. It is removed by the id from the state, not
  // by its position.
  command("REMOVE_ATTACHMENT", {{"attachmentId", state_["attachments"][1]["id"]}});
  ASSERT_TRUE(until([](const json& s) { return s["attachments"].size() == 1; }));
  // The reserved thread is read once before a question may go.
  ASSERT_TRUE(until([](const json& s) { return s["canSend"] == true; })) << state_.dump();
  command("SEND", {{"text", "この資料の要点は？"}, {"modelId", kModel}});
  ASSERT_TRUE(until([](const json& s) { return s["messages"].size() == 2; })) << state_.dump();
  EXPECT_EQ(state_["attachments"], json::array()) << "sent attachments leave the composer";

  // Both uploads must belong to the reserved thread, but only the accepted one is AVAILABLE, and
  // its id is the one the question has to carry.
  std::string sentID;
  for (const auto& [id, attachment] : attachments_->attachments()) {
    EXPECT_EQ(attachment.ownerKind, "CHAT");
    EXPECT_EQ(attachment.owner, thread);
    if (attachment.state == "AVAILABLE") {
      sentID = id;
      EXPECT_EQ(attachment.content, "%PDF-1.4 議事録");
      EXPECT_EQ(attachment.mediaType, "application/pdf");
    }
  }
  // Read from the request body the double received, so this checks what was really sent and not
  // what the pane shows.
  json question;
  for (const auto& request : double_.service().requests())
    if (request.method == "POST" && request.path == "/v1/chat/messages")
      question = json::parse(request.body);
  EXPECT_EQ(question["attachment_ids"], json::array({sentID}));
  EXPECT_EQ(question["thread_id"], thread);
}

TEST_F(ChatIntegrationTest, AFileOfAnotherTypeEndsThePickAndAMissingOneFailsItsChipOnly) {
  files::TemporaryDirectoryForTesting folder;
  // Neither this file nor 表.xlsx below is ever written to disk. The spreadsheet gets no chip at
  // all while this one gets a chip that fails, so the difference comes from the type in the name.
  const auto missing = folder.path() / "消えた.txt";
  const auto kept = folder.path() / "メモ.txt";
  std::ofstream(kept) << "メモ";
  ready();
  chooser_.answer = {folder.path() / "表.xlsx"};
  command("PICK_ATTACHMENTS");
  ASSERT_TRUE(until([](const json& s) { return s["busy"] == false; })) << state_.dump();
  EXPECT_EQ(state_["attachments"].size(), 0u);
  EXPECT_EQ(state_["status"], "ファイルを選べませんでした。添付は20件までです。");

  // The missing file is chosen first, to show that its failure does not keep the next one from
  // being uploaded. Chips keep the order of the choice.
  chooser_.answer = {missing, kept};
  command("PICK_ATTACHMENTS");
  ASSERT_TRUE(until([](const json& s) {
    return s["busy"] == false && s["attachments"].size() == 2;
  })) << state_.dump();
  EXPECT_EQ(state_["attachments"][0]["state"], "FAILED");
  EXPECT_EQ(state_["attachments"][0]["status"],
            "添付できませんでした。PDF・TXT・PNG・JPEG、20MiB以内を選んでください。");
  EXPECT_EQ(state_["attachments"][1]["state"], "READY");
}

}  // namespace chat_integration_test
}  // namespace norvale
