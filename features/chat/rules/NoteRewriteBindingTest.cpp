/*
 * Runs the real NoteRewriteBinding and ChatPresenter on a ManualExecutor, with the editor, the
 * application, the chat panes and the rewrite coordinator faked. A test shows the note chat,
 * binds, and then plays the coordinator's part: it calls the hooks the binding installed on the
 * fake rewrite (onPreview, onLoadLatest) or the transport and test closures the environment
 * recorded. The effects are read back from plain fields and call lists. Both environments share
 * one session state, so a change in the chat's fake moves presenter and binding together. The chat
 * has to be shown before binding, since the binding attaches the rewrite to the presenter's
 * current chat.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskTesting.h"
#include "features/chat/rules/ChatPresenter.h"
#include "features/chat/rules/FakeChatPaneFactory.h"
#include "features/chat/rules/FakeChatPresenterEnvironment.h"
#include "features/chat/rules/NoteRewriteBinding.h"
#include "features/chat/rules/NoteRewriteEnvironment.h"
#include "features/notes/rewrite/FakeNoteRewriteCoordinator.h"
#include "features/notes/rewrite/NoteRewritePhase.h"
#include "features/notes/rewrite/RewriteEditor.h"
#include "features/session/connection/ConnectionFailure.h"
#include "features/session/http/HTTPFailure.h"
#include "features/session/rules/SessionFailure.h"
#include "platform/net/TransportError.h"

namespace norvale {
namespace note_rewrite_binding_test {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Env = FakeChatPresenterEnvironment;

// The note editor as plain fields; the reviews it was asked to show keep
// their completions for the test to answer.
class FakeRewriteEditor final : public RewriteEditor {
 public:
  // One showRewriteReview call with its arguments. Because the completion is stored rather than
  // run, a test can answer late, after the review was closed or after a newer one took its place.
  struct Review {
    json candidate;
    json witness;
    std::int64_t remainingMS = 0;
    ReviewCompletion completion;
  };

  // The stage at which the binding accepts an editor. "READY" is still too early, as the first
  // test shows.
  std::string stage = "APPLIED";
  // A default-made Binding is a new document identity with a session ID of its own, so assigning
  // another Binding() is how the tests replace the document.
  std::optional<Binding> document = Binding();
  // Empty means the editor holds no undo history, which leaves the choice to the chat's own
  // rewrite or a new one.
  std::shared_ptr<NoteRewriteCoordinator> history;
  HistoryAttention attention;
  std::vector<Review> reviews;
  int focusedReview = 0;
  int focusedEditor = 0;
  int closed = 0;

  // The same number for each fake, so a replaced editor can't be told from the old one by its
  // serial here.
  std::uint64_t serial() const override { return 1; }
  std::string_view initializationStage() const override { return stage; }
  const std::optional<Binding>& binding() const override { return document; }
  std::shared_ptr<NoteRewriteCoordinator> activeRewriteHistory() const override { return history; }
  void setRewriteHistoryAttention(HistoryAttention value) override { attention = std::move(value); }
  void showRewriteReview(const json& candidate, const json& witness, std::int64_t remainingMS,
                         ReviewCompletion completion) override {
    reviews.push_back({candidate, witness, remainingMS, std::move(completion)});
  }
  void focusRewriteReview() override { ++focusedReview; }
  void closeRewriteReview() override { ++closed; }
  void focusEditor() override { ++focusedEditor; }

  // The page's status answers, by ask (0 first); the last repeats. A reply
  // may throw as an unreachable page does.
  std::vector<std::function<json()>> statuses = {[] {
    return json{{"state", "APPLIED"},  {"operation_id", nullptr}, {"prepared_token", nullptr},
                {"local_revision", 5}, {"composing", false},      {"ordinary_blocked", false}};
  }};
  // Also the index of the next reply. A test that swaps `statuses` has to set this back to 0, or
  // the first reply may be skipped.
  int statusAsks = 0;
  bool admits = true;
  std::vector<std::string> admissionSessions;

  Task<json> rewriteStatus() override {
    // Clamps the index to the last entry: with two replies the asks 0, 1, 2, 3 read entries 0, 1,
    // 1, 1. `statuses` must hold at least one reply, since size() - 1 would wrap around on an
    // empty list.
    const std::size_t ask = std::min<std::size_t>(statusAsks++, statuses.size() - 1);
    co_return statuses[ask]();
  }
  Task<bool> waitForInitialAdmission(std::string session,
                                     std::function<bool()> isCurrent) override {
    // Recorded before the outcome is known, so a wait that ends in false still shows which
    // document it was for.
    admissionSessions.push_back(session);
    // isCurrent is asked at the time of the wait, after the note was adopted, and not at all when
    // `admits` is false. A false answer therefore comes either from the document not settling or
    // from the caller's own test.
    co_return admits&& isCurrent();
  }
  // The rewrite's own road is not the binding's: these are never reached.
  Task<json> rewriteTarget(std::string, std::function<bool()>) override {
    co_return json::object();
  }
  Task<void> prepareRewrite(json, json, json) override { co_return; }
  Task<bool> publishRewrite(json, std::string) override { co_return false; }
  Task<bool> publishRewriteHistory(json, json, std::string) override { co_return false; }
  Task<bool> releaseRewrite(std::string) override { co_return false; }
  Task<bool> abandonUnpreparedRewrite() override { co_return false; }
  bool canUndoRewrite(const NoteRewriteUndoTarget&) const override { return false; }
  void undoRewrite(const NoteRewriteUndoTarget&) override {}
  void registerRewriteHistoryOwner(const std::string&,
                                   std::weak_ptr<NoteRewriteCoordinator>) override {}
  void requestRewriteHistoryAttention(const std::shared_ptr<NoteRewriteCoordinator>&) override {}
};

// The status the page gives while the user types: `local` as its revision.
json statusWith(std::int64_t local, bool composing = false, const char* state = "APPLIED") {
  // Apart from the parameters, the fields equal those of the editor's default status. A case built
  // on this differs from an accepted status by just what it names.
  return {{"state", state},          {"operation_id", nullptr}, {"prepared_token", nullptr},
          {"local_revision", local}, {"composing", composing},  {"ordinary_blocked", false}};
}

// The application around the binding; shares the session and note with
// the chat presenter's fake.
class FakeRewriteEnvironment final : public NoteRewriteEnvironment {
 public:
  // Keeps a reference, so the chat's fake has to outlive this one.
  explicit FakeRewriteEnvironment(Env& chat) : chat_(chat) {}

  std::optional<std::uint64_t> windowSerial = 3;
  std::shared_ptr<FakeRewriteEditor> shownEditor = std::make_shared<FakeRewriteEditor>();
  // The meeting the application has open. The binding captures its id and generation 4, and later
  // compares them with whatever stands here at that moment.
  json record = {{"id", Env::kNote}, {"meeting_generation", 4}};
  std::string kind = "RAW";
  bool visible = true;
  bool miniaturised = false;
  bool overview = false;
  bool transition = false;
  bool recipe = false;
  bool active = true;
  bool rewriteAvailable = true;
  // Makes a call fail after its dispatch check has passed, as a connection lost on the way would.
  bool failTransport = false;
  // Runs right before a call's dispatch check, as the user acting while a
  // request waits to leave.
  std::function<void()> beforeSend;

  std::vector<std::string> sent;
  int connectionFailures = 0;
  int chatsShown = 0;
  // `made`, `calls` and `currents` grow together in makeNoteRewrite, so one index means one
  // rewrite in all three. Clearing one without the others breaks that pairing.
  std::vector<std::shared_ptr<FakeNoteRewriteCoordinator>> made;
  std::vector<ChatCoordinatorClosures::Transport> calls;
  std::vector<std::function<bool()>> currents;
  std::function<void()> onShowChat;
  // Scripted service replies by "METHOD path"; a reply may throw.
  std::map<std::string, std::function<json()>> replies;
  struct Question {
    std::string message;
    std::string text;
    std::string cancel;
    std::string confirm;
  };
  std::vector<Question> questions;
  // The button the user presses in the alert: true opens the latest note, false cancels.
  bool answerOpen = true;
  // Runs while the alert is up, as the main loop does under it.
  std::function<void()> whileAsking;
  std::vector<std::string> statusLine;
  struct Adoption {
    json meeting;
    json note;
    std::string id;
    std::string kind;
  };
  std::vector<Adoption> adopted;
  // What opening the note does to the editor; by default a new document.
  std::function<void()> onAdopt;

  std::optional<std::uint64_t> window() const override { return windowSerial; }
  std::shared_ptr<RewriteEditor> editor() const override { return shownEditor; }
  // Read through chat_ on each call instead of being copied, so chatEnv_.clientSerial = 8 is seen
  // by the very next check.
  std::optional<std::uint64_t> client() const override { return chat_.client(); }
  std::optional<std::string> sessionLifetime() const override { return chat_.sessionLifetime(); }
  std::string userID() const override { return chat_.userID(); }
  std::string workspace() const override { return chat_.workspace(); }
  // Points at the live field and is never null here. Tests alter the record in place or assign a
  // new one, and the pointer stays valid either way.
  const json* meeting() const override { return &record; }
  std::string loadedKind() const override { return kind; }
  ShellScreen shellScreen() const override { return chat_.shellScreen(); }
  bool terminating() const override { return false; }
  bool sessionUsable() const override { return chat_.sessionUsable(); }
  bool mainWindowVisible() const override { return visible; }
  bool mainWindowMiniaturised() const override { return miniaturised; }
  bool overviewPresented() const override { return overview; }
  bool shellOperational() const override { return chat_.shellOperational(); }
  bool settingsOpen() const override { return chat_.settingsOpen(); }
  bool surfaceUp() const override { return chat_.surfaceUp(); }
  bool documentTransition() const override { return transition; }
  bool recipeOrTemplateEditing() const override { return recipe; }
  bool applicationActive() const override { return active; }
  bool rewritePresentationAvailable() const override { return rewriteAvailable; }
  void showChat() override {
    ++chatsShown;
    if (onShowChat) onShowChat();
  }
  Task<json> call(std::string path, std::string method, std::optional<json>,
                  std::optional<std::string>, ChatCoordinatorClosures::QueryItems,
                  std::function<void()> beforeDispatch) override {
    // The order of these steps matters. The user's act comes first, so the dispatch check sees its
    // result; the lost connection comes after the check; and the request is listed as sent only
    // when both have passed.
    if (beforeSend) beforeSend();
    // The binding's transport has no parameter for this check: the binding supplies it. It throws
    // when the note is no longer current, which keeps the refused request out of `sent`.
    beforeDispatch();
    if (failTransport) throw TransportError(TransportErrorKind::networkConnectionLost);
    sent.push_back(method + " " + path);
    // Looked up after the request is listed, so a reply that throws or changes the application
    // still leaves its request in `sent`.
    if (auto reply = replies.find(method + " " + path); reply != replies.end())
      co_return reply->second();
    co_return json{{"ok", true}};
  }
  void connectionFailed(std::exception_ptr) override { ++connectionFailures; }
  bool confirm(const std::string& message, const std::string& text, const std::string& cancel,
               const std::string& confirmButton) override {
    questions.push_back({message, text, cancel, confirmButton});
    // Runs with the question already recorded and before the answer goes back, so the caller gets
    // a "yes" about a note that may have changed under the alert.
    if (whileAsking) whileAsking();
    return answerOpen;
  }
  void setStatus(std::string text) override { statusLine.push_back(std::move(text)); }
  void adoptLatestNote(const json& meetingRecord, const json& note, const std::string& id,
                       const std::string& noteKind) override {
    // Recorded first, so a test can tell that opening was tried even when onAdopt leaves the
    // editor as it was.
    adopted.push_back({meetingRecord, note, id, noteKind});
    // onAdopt replaces the default effect entirely: a test that sets it must assign the new
    // document itself if it wants one.
    if (onAdopt) {
      onAdopt();
      return;
    }
    record = meetingRecord;
    // The fresh Binding carries a new session ID. This is the sign that a new document was opened,
    // and it also ends the hooks bound to the old one.
    shownEditor->document = Binding();
  }
  std::shared_ptr<NoteRewriteCoordinator> makeNoteRewrite(
      const std::string& meetingID, const std::string& noteKind, std::weak_ptr<RewriteEditor>,
      ChatCoordinatorClosures::Transport transport, std::function<bool()> current,
      std::function<bool()>) override {
    // The fake gets just the note and kind. The transport and the first test are kept aside for
    // the tests to call, and the editor and the second test are dropped.
    auto rewrite = std::make_shared<FakeNoteRewriteCoordinator>(meetingID, noteKind);
    made.push_back(rewrite);
    calls.push_back(std::move(transport));
    currents.push_back(std::move(current));
    return rewrite;
  }

 private:
  Env& chat_;
};

// The members are public because the case tables reach them from lambdas through a reference to
// this base class, which protected members would not allow from a derived test.
class NoteRewriteBindingTest : public ::testing::Test {
 public:
  // Declaration order is construction order: each member below takes references to ones above it.
  // Destruction runs in reverse, so the binding goes before the presenter, the environments and
  // the executor it refers to.
  ManualExecutor executor_;
  Env chatEnv_;
  FakeChatPaneFactory factory_{executor_};
  ChatPresenter presenter_{executor_, chatEnv_, factory_};
  FakeRewriteEnvironment env_{chatEnv_};
  NoteRewriteBinding binding_{executor_, presenter_, env_};

  FakeRewriteEditor& editor() { return *env_.shownEditor; }
  // The i-th chat coordinator the factory made. Chats that were closed keep their index, so a
  // reopened note chat is found at the next one; at() throws when there is none.
  FakeChatCoordinator& chat(std::size_t i = 0) { return *factory_.coordinators.at(i); }

  // The note chat shown and bound; the rewrite it made or reused.
  std::shared_ptr<FakeNoteRewriteCoordinator> openBound() {
    // Has to come before the binding call, which works on the chat the presenter currently has.
    // The count below expects this to be the first chat of the test.
    presenter_.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
    EXPECT_EQ(factory_.coordinators.size(), 1u);
    binding_.bindNoteRewriteToCurrentChat();
    // Null when nothing was bound, so callers check the result before they use it.
    return std::dynamic_pointer_cast<FakeNoteRewriteCoordinator>(chat().kept.noteRewrite);
  }

  // A candidate proposed and shown in the editor.
  std::shared_ptr<FakeNoteRewriteCoordinator> proposed() {
    auto rewrite = openBound();
    EXPECT_TRUE(rewrite);
    // Phase, witness and deadline are read from the rewrite when the preview runs, so they are set
    // before onPreview. Without a witness no review would appear.
    rewrite->currentPhase = NoteRewritePhase::proposed;
    rewrite->currentWitness = json{{"w", 1}};
    // The deadline is in seconds on the continuous clock. The manual clock moves only when told
    // to, so 30.5 s ahead becomes exactly 30500 ms in the review.
    rewrite->deadline =
        std::chrono::duration<double>(executor_.clock().now(ClockKind::continuous)).count() + 30.5;
    rewrite->onPreview(json{{"blocks", 2}}, {}, {});
    return rewrite;
  }
};

TEST(NoteRewriteBinding, BindsOnlyAnAppliedEditorToANoteChat) {
  struct Case {
    const char* name;
    std::function<void(Env&, FakeRewriteEnvironment&)> arrange;
  };
  const std::vector<Case> cases = {
      {"editor still starting", [](Env&, auto& env) { env.shownEditor->stage = "READY"; }},
      {"editor without a document", [](Env&, auto& env) { env.shownEditor->document.reset(); }},
      {"no editor", [](Env&, auto& env) { env.shownEditor.reset(); }},
      {"signed out", [](Env& chat, auto&) { chat.clientSerial.reset(); }},
      {"home chat shown instead", [](Env& chat, auto&) { chat.screen = ShellScreen::list; }},
  };
  for (const Case& c : cases) {
    // A new set of objects for each case, because the cases spoil different parts (one removes the
    // editor, another signs out) and nothing may carry over.
    ManualExecutor executor;
    Env chatEnv;
    FakeChatPaneFactory factory{executor};
    ChatPresenter presenter{executor, chatEnv, factory};
    FakeRewriteEnvironment env{chatEnv};
    NoteRewriteBinding binding{executor, presenter, env};
    // Applied before the chat is shown, so that presenter and binding both meet the spoiled state
    // from the start.
    c.arrange(chatEnv, env);
    if (chatEnv.screen == ShellScreen::list)
      presenter.showChat(ChatScope::workspace(), Env::kWorkspace, true);
    else
      presenter.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
    binding.bindNoteRewriteToCurrentChat();
    EXPECT_TRUE(env.made.empty()) << c.name;
    // Looks at whichever chats the presenter made, possibly none, as a state that forbids binding
    // may forbid the chat too.
    for (const auto& coordinator : factory.coordinators)
      EXPECT_FALSE(coordinator->kept.noteRewrite) << c.name;
  }
}

TEST_F(NoteRewriteBindingTest, ReusesTheEditorsHistoryOrTheChatsOwnOfTheSameKindOnly) {
  auto first = openBound();
  ASSERT_TRUE(first);
  EXPECT_EQ(env_.made.size(), 1u);
  // The interaction tests and hooks are handed over before anything else is asked of the rewrite.
  EXPECT_EQ(first->calls.front(), "bindInteraction");

  // Binding again finds the chat's own coordinator.
  binding_.bindNoteRewriteToCurrentChat();
  EXPECT_EQ(env_.made.size(), 1u);
  EXPECT_EQ(chat().kept.noteRewrite, first);

  // The editor's history wins over the chat's.
  auto history = std::make_shared<FakeNoteRewriteCoordinator>(Env::kNote, "RAW");
  editor().history = history;
  binding_.bindNoteRewriteToCurrentChat();
  EXPECT_EQ(env_.made.size(), 1u);
  EXPECT_EQ(chat().kept.noteRewrite, history);

  // Neither is reused once it is for another kind, no longer current or
  // without its editor.
  struct Case {
    const char* name;
    std::function<void(FakeNoteRewriteCoordinator&)> spoil;
  };
  const std::vector<Case> cases = {
      {"other kind", [](auto&) {}},
      {"not current", [](auto& c) { c.isCurrent = false; }},
      {"editor gone", [](auto& c) { c.hasEditor = false; }},
  };
  for (const Case& c : cases) {
    const std::size_t before = env_.made.size();
    // The kind is fixed when the fake is made, so the "other kind" case is spoiled here and its
    // own function has nothing to do.
    auto stale = std::make_shared<FakeNoteRewriteCoordinator>(
        Env::kNote, std::string(c.name) == "other kind" ? "ENHANCED" : "RAW");
    c.spoil(*stale);
    // The same unusable rewrite is put in both places the binding looks. Refusing it as the
    // editor's history but then taking it from the chat would still fail the check.
    editor().history = stale;
    chat().kept.noteRewrite = stale;
    binding_.bindNoteRewriteToCurrentChat();
    EXPECT_EQ(env_.made.size(), before + 1) << c.name;
    EXPECT_EQ(chat().kept.noteRewrite, env_.made.back()) << c.name;
  }
}

TEST_F(NoteRewriteBindingTest, CurrentEndsWithTheNoteItsDocumentOrTheSession) {
  struct Case {
    const char* name;
    std::function<void(NoteRewriteBindingTest&)> change;
  };
  const std::vector<Case> cases = {
      {"another kind shown", [](auto& t) { t.env_.kind = "ENHANCED"; }},
      {"another note",
       [](auto& t) { t.env_.record["id"] = "00000000-0000-4000-8000-0000000000cc"; }},
      {"generation removed", [](auto& t) { t.env_.record.erase("meeting_generation"); }},
      {"generation moved", [](auto& t) { t.env_.record["meeting_generation"] = 5; }},
      {"generation out of range", [](auto& t) { t.env_.record["meeting_generation"] = -1; }},
      {"new editor document", [](auto& t) { t.editor().document = Binding(); }},
      {"another editor",
       [](auto& t) { t.env_.shownEditor = std::make_shared<FakeRewriteEditor>(); }},
      {"another window", [](auto& t) { t.env_.windowSerial = 4; }},
      {"new session lifetime", [](auto& t) { t.chatEnv_.lifetime = "owner-1/2"; }},
      {"another client", [](auto& t) { t.chatEnv_.clientSerial = 8; }},
      {"session not usable", [](auto& t) { t.chatEnv_.usable = false; }},
      {"home screen", [](auto& t) { t.chatEnv_.screen = ShellScreen::list; }},
  };
  for (const Case& c : cases) {
    NoteRewriteBindingTest& t = *this;
    // Emptied so that index 0 of each list belongs to the rewrite this round makes.
    env_.made.clear();
    env_.calls.clear();
    env_.currents.clear();
    env_.record = {{"id", Env::kNote}, {"meeting_generation", 4}};
    env_.kind = "RAW";
    env_.windowSerial = 3;
    chatEnv_.lifetime = "owner-1/1";
    chatEnv_.clientSerial = 7;
    chatEnv_.usable = true;
    chatEnv_.screen = ShellScreen::note;
    // A new editor with a new document, since earlier cases replace one or the other.
    env_.shownEditor = std::make_shared<FakeRewriteEditor>();
    // True in the first round, and again whenever the case before made the presenter give up its
    // chat.
    if (!presenter_.chatCoordinator())
      presenter_.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
    // Without this the binding would reuse the rewrite of the round before and make none, and
    // there would be no closures to test.
    chat(factory_.coordinators.size() - 1).kept.noteRewrite.reset();
    binding_.bindNoteRewriteToCurrentChat();
    ASSERT_EQ(env_.made.size(), 1u) << c.name;
    // Shows that the closure held before the change, so the false below is due to this case and
    // not to a poor setup.
    ASSERT_TRUE(env_.currents[0]()) << c.name;
    c.change(t);
    EXPECT_FALSE(env_.currents[0]()) << c.name;
    env_.sent.clear();
    // The same condition guards the transport: a call through a lapsed binding fails with
    // SessionFailure, and the empty `sent` proves that no request left.
    EXPECT_THROW(runTaskForTesting(executor_, env_.calls[0]("/v1/x", "GET", {}, {}, {})),
                 SessionFailure)
        << c.name;
    EXPECT_TRUE(env_.sent.empty()) << c.name;
  }

  // A generation added after binding a meeting that had none ends it too.
  env_.record = {{"id", Env::kNote}};
  // The loop ended on the home screen case, so the note has to be shown again before binding.
  chatEnv_.screen = ShellScreen::note;
  env_.shownEditor = std::make_shared<FakeRewriteEditor>();
  env_.made.clear();
  env_.currents.clear();
  chat(factory_.coordinators.size() - 1).kept.noteRewrite.reset();
  binding_.bindNoteRewriteToCurrentChat();
  ASSERT_EQ(env_.currents.size(), 1u);
  EXPECT_TRUE(env_.currents[0]());
  // Zero is a generation like others and not the same as none: bound without one, the identity no
  // longer matches once the record says 0.
  env_.record["meeting_generation"] = 0;
  EXPECT_FALSE(env_.currents[0]());
}

TEST_F(NoteRewriteBindingTest, CallsAreCheckedAgainRightBeforeTheyLeave) {
  openBound();
  ASSERT_EQ(env_.calls.size(), 1u);
  auto call = env_.calls[0];
  EXPECT_EQ(runTaskForTesting(executor_, call("/v1/rewrites", "POST", json::object(), "k", {})),
            (json{{"ok", true}}));
  EXPECT_EQ(env_.sent, (std::vector<std::string>{"POST /v1/rewrites"}));

  // The user opens another kind while the request waits to leave.
  env_.beforeSend = [this] { env_.kind = "ENHANCED"; };
  EXPECT_THROW(runTaskForTesting(executor_, call("/v1/rewrites", "GET", {}, {}, {})),
               SessionFailure);
  // Still just the POST from before; the refused GET was never listed.
  EXPECT_EQ(env_.sent.size(), 1u);
  env_.beforeSend = nullptr;
  // Back on RAW the same closure works again. The test compares present state and remembers no
  // earlier lapse; otherwise the next call would end in SessionFailure instead of TransportError.
  env_.kind = "RAW";

  // A lost connection is rethrown and reported to the client's handler.
  env_.failTransport = true;
  EXPECT_THROW(runTaskForTesting(executor_, call("/v1/rewrites", "GET", {}, {}, {})),
               TransportError);
  EXPECT_EQ(env_.connectionFailures, 1);
}

TEST_F(NoteRewriteBindingTest, ASuspendCountsAgainstTheReviewTime) {
  // The service's candidate lifetime runs on while the machine sleeps: a
  // suspend of 20 s leaves 10.5 s of a 30.5 s proposal.
  auto rewrite = openBound();
  rewrite->currentPhase = NoteRewritePhase::proposed;
  rewrite->currentWitness = json{{"w", 1}};
  rewrite->deadline =
      std::chrono::duration<double>(executor_.clock().now(ClockKind::continuous)).count() + 30.5;
  // Moves the continuous clock, the one the deadline is written in. The review then gets 30.5 - 20
  // = 10.5 s, or 10500 ms; a clock that stood still during sleep would give 30500.
  executor_.jump(ClockKind::continuous, std::chrono::seconds(20));
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  ASSERT_EQ(editor().reviews.size(), 1u);
  EXPECT_EQ(editor().reviews[0].remainingMS, 10500);
}

TEST_F(NoteRewriteBindingTest, APreviewShowsOneReviewWithItsTimeLeftAndFocusesItAgain) {
  auto rewrite = openBound();
  // The chat starts expanded over the note, so the preview has something to collapse.
  chat().kept.expanded = true;
  rewrite->currentPhase = NoteRewritePhase::proposed;
  rewrite->currentWitness = json{{"w", 1}};
  rewrite->deadline =
      std::chrono::duration<double>(executor_.clock().now(ClockKind::continuous)).count() + 30.5;

  // Not while the application is in the background, nor without a witness.
  env_.active = false;
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  env_.active = true;
  rewrite->currentWitness.reset();
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  EXPECT_TRUE(editor().reviews.empty());
  rewrite->currentWitness = json{{"w", 1}};

  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  ASSERT_EQ(editor().reviews.size(), 1u);
  EXPECT_EQ(editor().reviews[0].candidate, (json{{"blocks", 2}}));
  EXPECT_EQ(editor().reviews[0].witness, (json{{"w", 1}}));
  EXPECT_EQ(editor().reviews[0].remainingMS, 30500);
  EXPECT_EQ(chat().calls.back(), "collapse") << "the note is uncovered first";
  EXPECT_EQ(rewrite->calls.back(), "notifyChange");
  EXPECT_TRUE(rewrite->isReviewOpen());

  // The same proposal again only focuses the review on screen.
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  EXPECT_EQ(editor().reviews.size(), 1u);
  // Both counts run over the whole test so far, not just over the repeated preview.
  EXPECT_EQ(editor().focusedReview, 1);
  EXPECT_EQ(editor().focusedEditor, 1);

  // An expired candidate gets no time rather than a negative one.
  binding_.closeNoteRewriteReview();
  EXPECT_EQ(editor().closed, 1);
  EXPECT_FALSE(rewrite->isReviewOpen());
  // A deadline at the clock's zero has no time left. The review was closed first because with one
  // on screen this preview would only focus it and pass no new time.
  rewrite->deadline = 0;
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  ASSERT_EQ(editor().reviews.size(), 2u);
  EXPECT_EQ(editor().reviews[1].remainingMS, 0);
}

TEST_F(NoteRewriteBindingTest, TheReviewsAnswerBecomesTheRewritesAction) {
  struct Case {
    std::optional<json> answer;
    std::string action;  // the rewrite's last call; "" for none
  };
  // The answer is taken strictly. "apply" needs a "selected" key holding null (everything) or a
  // list of strings, so two block ids give "apply 2", while a missing key, a bare string or a
  // number in the list does not count. "discard" and "close" allow no further key. Whatever else
  // arrives, none included, is reported as reviewUnavailable.
  const std::vector<Case> cases = {
      {json{{"action", "apply"}, {"selected", {"b1", "b2"}}}, "apply 2"},
      {json{{"action", "apply"}, {"selected", nullptr}}, "apply"},
      {json{{"action", "apply"}}, "reviewUnavailable"},
      {json{{"action", "apply"}, {"selected", "b1"}}, "reviewUnavailable"},
      {json{{"action", "apply"}, {"selected", {1}}}, "reviewUnavailable"},
      {json{{"action", "discard"}}, "discard"},
      {json{{"action", "discard"}, {"extra", 1}}, "reviewUnavailable"},
      {json{{"action", "close"}}, ""},
      {json{{"action", "close"}, {"extra", 1}}, "reviewUnavailable"},
      {json{{"action", "undo"}}, "reviewUnavailable"},
      {json::object(), "reviewUnavailable"},
      {json::array(), "reviewUnavailable"},
      {std::nullopt, "reviewUnavailable"},
  };
  auto rewrite = proposed();
  for (const Case& c : cases) {
    // Ends the review left by proposed() in the first round. With a review still open, the preview
    // below would focus it instead of adding the one this case answers.
    binding_.closeNoteRewriteReview();
    editor().reviews.clear();
    rewrite->onPreview(json{{"blocks", 2}}, {}, {});
    ASSERT_EQ(editor().reviews.size(), 1u);
    // Drops the notifyChange the preview itself caused, so the list holds just what the answer led
    // to.
    rewrite->calls.clear();
    editor().reviews[0].completion(c.answer);
    std::vector<std::string> expected;
    if (!c.action.empty()) expected.push_back(c.action);
    // Comes last for each answer, even for "close", which asks nothing of the rewrite but still
    // changes whether a review is open.
    expected.push_back("notifyChange");
    EXPECT_EQ(rewrite->calls, expected) << (c.answer ? c.answer->dump() : "none");
    EXPECT_FALSE(rewrite->isReviewOpen());
  }
}

TEST_F(NoteRewriteBindingTest, StaleReviewAnswersAreDropped) {
  auto rewrite = proposed();
  ASSERT_EQ(editor().reviews.size(), 1u);
  // A copy, as `reviews` grows later and the old completion must still be callable.
  auto first = editor().reviews[0].completion;

  // Replaced by a newer review of the same proposal.
  binding_.closeNoteRewriteReview();
  rewrite->onPreview(json{{"blocks", 3}}, {}, {});
  ASSERT_EQ(editor().reviews.size(), 2u);
  rewrite->calls.clear();
  // A valid action, but with the token of the review that was closed. It neither discards nor
  // closes the newer review, which stays open.
  first(json{{"action", "discard"}});
  EXPECT_TRUE(rewrite->calls.empty());
  EXPECT_TRUE(rewrite->isReviewOpen());

  // The note chat replaced by another chat coordinator.
  auto second = editor().reviews[1].completion;
  presenter_.closeChat(false);
  presenter_.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
  // This is the review last shown, but its identity names the chat coordinator that was closed.
  // Showing the same note in a new chat does not revive it.
  second(json{{"action", "discard"}});
  EXPECT_TRUE(rewrite->calls.empty());
}

TEST_F(NoteRewriteBindingTest, AReviewAnsweredWhileHiddenOrInTheBackgroundIsNotAnError) {
  auto rewrite = proposed();
  env_.active = false;
  rewrite->calls.clear();
  // In the foreground an empty answer means reviewUnavailable. In the background the review is
  // just let go: the owner is cleared and the rewrite is told of the change, with no error.
  editor().reviews[0].completion(std::nullopt);
  EXPECT_EQ(rewrite->calls, std::vector<std::string>{"notifyChange"});
  EXPECT_FALSE(binding_.reviewOwner());

  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  EXPECT_EQ(editor().reviews.size(), 1u) << "no review while in the background";
  env_.active = true;
  rewrite->onPreview(json{{"blocks", 2}}, {}, {});
  ASSERT_EQ(editor().reviews.size(), 2u);
  env_.miniaturised = true;
  rewrite->calls.clear();
  // Even a well-formed apply is not carried out while the window is miniaturised, so nothing is
  // applied that the user can't see.
  editor().reviews[1].completion(json{{"action", "apply"}, {"selected", nullptr}});
  EXPECT_EQ(rewrite->calls, std::vector<std::string>{"notifyChange"});
  EXPECT_FALSE(binding_.reviewOwner());
}

TEST_F(NoteRewriteBindingTest, BindingClosesAReviewThatCannotBeShownAndPresentsAKeptProposal) {
  auto rewrite = proposed();
  ASSERT_TRUE(rewrite->isReviewOpen());
  const int closed = editor().closed;

  // Binding again while the review is shown leaves it.
  binding_.bindNoteRewriteToCurrentChat();
  EXPECT_EQ(editor().closed, closed);
  // Counted since the rewrite was made, so it spans the binding in openBound as well as this
  // second one.
  EXPECT_EQ(std::count(rewrite->calls.begin(), rewrite->calls.end(), "presentRetainedProposal"), 1);

  // With the window miniaturised the review goes on binding.
  env_.miniaturised = true;
  // A hidden window doesn't stop the binding itself: it closes the review, and both tests given to
  // the rewrite now answer false.
  binding_.bindNoteRewriteToCurrentChat();
  EXPECT_EQ(editor().closed, closed + 1);
  EXPECT_FALSE(rewrite->isReviewOpen());
  EXPECT_FALSE(rewrite->presentation());
  EXPECT_FALSE(rewrite->interaction());

  // The window back, the binding lets the coordinator show what it kept.
  env_.miniaturised = false;
  rewrite->calls.clear();
  binding_.bindNoteRewriteToCurrentChat();
  EXPECT_TRUE(rewrite->presentation());
  EXPECT_TRUE(rewrite->interaction());
  EXPECT_EQ(rewrite->calls.back(), "presentRetainedProposal");

  // The window overview over the window and the settings count as hidden.
  env_.overview = true;
  EXPECT_FALSE(rewrite->presentation());
  env_.overview = false;
  chatEnv_.settings = true;
  EXPECT_FALSE(rewrite->presentation());
  chatEnv_.settings = false;
  // The background is where the two tests differ: the rewrite may still be presented, but the user
  // may not act on it.
  env_.active = false;
  EXPECT_TRUE(rewrite->presentation());
  EXPECT_FALSE(rewrite->interaction());
}

TEST_F(NoteRewriteBindingTest, HistoryAttentionOpensTheNoteChatAndAttachesTheCoordinator) {
  auto history = std::make_shared<FakeNoteRewriteCoordinator>(Env::kNote, "RAW");
  auto rewrite = openBound();
  ASSERT_TRUE(editor().attention);
  // A copy, because the hook binds again and may thereby set the editor's `attention` anew;
  // calling the field directly could overwrite the function while it runs.
  auto attention = editor().attention;

  // The chat closed meanwhile: the hook opens it again, then attaches.
  presenter_.closeChat(false);
  // The binding only asks the application to show the chat. This supplies the effect, without
  // which there would be no chat to attach to.
  env_.onShowChat = [this] {
    presenter_.showChat(ChatScope::meeting(Env::kNote), Env::kWorkspace, true);
  };
  attention(history);
  EXPECT_EQ(env_.chatsShown, 1);
  // The closed chat keeps index 0 in the factory's list, so the reopened one is at index 1.
  ASSERT_EQ(factory_.coordinators.size(), 2u);
  EXPECT_EQ(chat(1).kept.noteRewrite, history);
  EXPECT_NE(std::find(chat(1).calls.begin(), chat(1).calls.end(), "attachNoteRewrite"),
            chat(1).calls.end());
  EXPECT_EQ(history->calls.front(), "bindInteraction") << "bound again with its hooks";
  EXPECT_TRUE(history->isReviewOpen != nullptr);

  // Once the note is gone the hook does nothing.
  env_.kind = "ENHANCED";
  auto other = std::make_shared<FakeNoteRewriteCoordinator>(Env::kNote, "RAW");
  // The hook still carries the identity with kind RAW, so it neither shows the chat nor replaces
  // the attached rewrite, although `other` is itself for RAW.
  attention(other);
  EXPECT_EQ(env_.chatsShown, 1);
  EXPECT_EQ(chat(1).kept.noteRewrite, history);
}

// --- opening the latest saved note ---

constexpr char kMeetingPath[] = "GET /v1/meetings/00000000-0000-4000-8000-00000000000a";
// Written as method, space and path, the form that serves both as a key of `replies` and as an
// entry of `sent`.
constexpr char kNotePath[] = "GET /v1/meetings/00000000-0000-4000-8000-00000000000a/notes/RAW";
constexpr char kQuestion[] = "最新の本文を開きますか？";
// The part of the alert's text that both variants share. It follows a first sentence that says
// either that the rewrite was saved or that it may have been.
constexpr char kDiscards[] =
    "この画面の原稿、選択範囲、元に戻す・やり直す履歴を破棄して、サーバーの最新の本文を開きます。"
    "必要な原稿は先にコピーしてください。";

// A record that passes: same note and workspace, the generation the binding captured, and the
// right to edit. The cases below change one of these at a time.
json latestMeeting() {
  return {{"id", Env::kNote},
          {"workspace_id", Env::kWorkspace},
          {"meeting_generation", 4},
          {"effective_access", {{"edit_note", true}}}};
}

// A canonical note of the bound kind at revision 9 and order 4. It is accepted for a saved or
// expected revision up to 9 and an order up to 4; asking for revision 10 or order 5 makes it too
// old.
json latestNote() {
  // json::array and the inner json{...} are spelled out because nlohmann reads a brace list of
  // string and value pairs as an object, and here an array of one object is needed.
  json inlines = json::array({json{{"text", "予算"}, {"marks", json::array()}, {"href", nullptr}}});
  json block = {{"id", "b1b1b1b1-0000-4000-8000-000000000001"},
                {"parent_id", nullptr},
                {"kind", "PARAGRAPH"},
                {"level", nullptr},
                {"checked", nullptr},
                {"inlines", inlines},
                {"image_attachment_id", nullptr}};
  return {{"meeting_id", Env::kNote},
          {"kind", "RAW"},
          {"revision", 9},
          {"order_version", 4},
          {"blocks", json::array({json{{"block", block}, {"version", 1}}})},
          {"origin_annotations", json::object()},
          {"evidence_links", json::array()}};
}

class LoadLatestTest : public NoteRewriteBindingTest {
 public:
  std::shared_ptr<FakeNoteRewriteCoordinator> rewrite_;
  std::string boundSession_;

  void SetUp() override {
    rewrite_ = openBound();
    ASSERT_TRUE(rewrite_);
    ASSERT_TRUE(rewrite_->onLoadLatest);
    // Kept to tell later whether the editor still has the document it was bound with.
    boundSession_ = editor().document->sessionID();
    env_.replies[kMeetingPath] = [] { return latestMeeting(); };
    env_.replies[kNotePath] = [] { return latestNote(); };
  }

  // Goes through the hook currently on rewrite_ and drives its task to the end. `saved` is the
  // receipt of a finished save and `expected` what the rewrite counted on; either may be missing.
  bool load(std::optional<json> saved, std::optional<json> expected = std::nullopt) {
    return runTaskForTesting(executor_, rewrite_->onLoadLatest(saved, expected));
  }
};

TEST_F(LoadLatestTest, OpensTheLatestNoteAsANewDocumentWhenTheUserAgrees) {
  EXPECT_TRUE(load(json{{"revision", 9}, {"order_version", 4}},
                   json{{"expected_note_revision", 8}, {"expected_order_version", 4}}));
  ASSERT_EQ(env_.questions.size(), 1u);
  EXPECT_EQ(env_.questions[0].message, kQuestion);
  EXPECT_EQ(env_.questions[0].text, std::string("書き換えは保存済みです。") + kDiscards);
  EXPECT_EQ(env_.questions[0].cancel, "キャンセル");
  EXPECT_EQ(env_.questions[0].confirm, "最新の本文を開く");
  EXPECT_EQ(env_.sent, (std::vector<std::string>{kMeetingPath, kNotePath}));
  ASSERT_EQ(env_.adopted.size(), 1u);
  EXPECT_EQ(env_.adopted[0].meeting, latestMeeting());
  EXPECT_EQ(env_.adopted[0].note, latestNote());
  EXPECT_EQ(env_.adopted[0].id, Env::kNote);
  EXPECT_EQ(env_.adopted[0].kind, "RAW");
  // The wait is for the new document, and its test holds for it.
  ASSERT_EQ(editor().admissionSessions.size(), 1u);
  EXPECT_NE(editor().admissionSessions[0], boundSession_);
  EXPECT_EQ(editor().admissionSessions[0], editor().document->sessionID());
  // One look before the alert and one before the document is replaced, so that typing in between
  // can be noticed.
  EXPECT_EQ(editor().statusAsks, 2);
  EXPECT_TRUE(env_.statusLine.empty());

  // The hook bound to the replaced document asks nothing any more.
  env_.questions.clear();
  // The default adoption replaced the document, so the captured identity no longer matches and the
  // hook stops before the alert.
  EXPECT_FALSE(load(json{{"revision", 9}}));
  EXPECT_TRUE(env_.questions.empty());

  // Bound again to the new document; without a saved receipt the rewrite
  // only may have been saved.
  binding_.bindNoteRewriteToCurrentChat();
  // Expected revision 9 against a note at 9: equal is new enough.
  EXPECT_TRUE(load(std::nullopt, json{{"expected_note_revision", 9}}));
  ASSERT_EQ(env_.questions.size(), 1u);
  EXPECT_EQ(env_.questions[0].text,
            std::string("書き換えはすでに保存されている可能性があります。") + kDiscards);
}

TEST_F(LoadLatestTest, EveryRefusalLeavesTheDocumentAndAnswersFalse) {
  struct Case {
    const char* name;
    std::function<void(LoadLatestTest&)> arrange;
    std::optional<json> saved;
    std::optional<json> expected;
    // With `sent` this tells how far the attempt got. The order is editor status, alert, meeting,
    // note, editor status again, so a refusal at the first look has no question and no requests,
    // and one at the second look has both requests.
    bool asked;                     // the alert came up
    std::vector<std::string> sent;  // the requests that left
  };
  const std::vector<std::string> none;
  const std::vector<std::string> meetingOnly = {kMeetingPath};
  const std::vector<std::string> both = {kMeetingPath, kNotePath};
  const json saved = {{"revision", 9}, {"order_version", 4}};
  const std::vector<Case> cases = {
      {"in the background", [](auto& t) { t.env_.active = false; }, saved, {}, false, none},
      {"editor composing",
       [](auto& t) { t.editor().statuses = {[] { return statusWith(5, true); }}; },
       saved,
       {},
       false,
       none},
      {"composing given as a number",
       [](auto& t) {
         // The status has to hold real booleans: a 0 is not taken for "not composing".
         t.editor().statuses = {[] {
           json s = statusWith(5);
           s["composing"] = 0;
           return s;
         }};
       },
       saved,
       {},
       false,
       none},
      {"no rewrite in the editor",
       [](auto& t) { t.editor().statuses = {[] { return statusWith(5, false, "ABSENT"); }}; },
       saved,
       {},
       false,
       none},
      {"editor unreachable",
       [](auto& t) {
         // An editor that can't answer counts as one that may hold unsaved typing, so the user
         // isn't even asked.
         t.editor().statuses = {[]() -> json { throw std::runtime_error("page gone"); }};
       },
       saved,
       {},
       false,
       none},
      {"cancelled", [](auto& t) { t.env_.answerOpen = false; }, saved, {}, true, none},
      {"another kind opened under the alert",
       [](auto& t) { t.env_.whileAsking = [&t] { t.env_.kind = "ENHANCED"; }; },
       saved,
       {},
       true,
       none},
      {"edit right lost",
       [](auto& t) {
         // The right is checked on the meeting just read, which stops the attempt before the note
         // is requested.
         t.env_.replies[kMeetingPath] = [] {
           json m = latestMeeting();
           m["effective_access"]["edit_note"] = false;
           return m;
         };
       },
       saved,
       {},
       true,
       meetingOnly},
      {"another note opened while the meeting was read",
       [](auto& t) {
         // The record itself is fine. What ends the attempt is the open note, compared again after
         // the read.
         t.env_.replies[kMeetingPath] = [&t] {
           t.env_.record["id"] = "00000000-0000-4000-8000-0000000000cc";
           return latestMeeting();
         };
       },
       saved,
       {},
       true,
       meetingOnly},
      {"note older than the saved revision", [](auto&) {}, json{{"revision", 10}}, {}, true, both},
      {"note older than the expected order", [](auto&) {}, std::nullopt,
       json{{"expected_order_version", 5}}, true, both},
      {"note not canonical",
       [](auto& t) {
         // One unknown key is enough for the note to be refused as not canonical.
         t.env_.replies[kNotePath] = [] {
           json n = latestNote();
           n["title"] = "x";
           return n;
         };
       },
       saved,
       {},
       true,
       both},
      {"note of the other kind",
       [](auto& t) {
         t.env_.replies[kNotePath] = [] {
           json n = latestNote();
           n["kind"] = "ENHANCED";
           return n;
         };
       },
       saved,
       {},
       true,
       both},
      {"user typed meanwhile",
       [](auto& t) {
         // Revision 5 at the first look and 6 at the second means the user typed after the alert's
         // warning, and opening the note now would destroy that text.
         t.editor().statuses = {[] { return statusWith(5); }, [] { return statusWith(6); }};
       },
       saved,
       {},
       true,
       both},
      {"composing at the second look",
       [](auto& t) {
         t.editor().statuses = {[] { return statusWith(5); }, [] { return statusWith(5, true); }};
       },
       saved,
       {},
       true,
       both},
      {"home shown while the note was read",
       [](auto& t) {
         // The last read succeeds, but the note is no longer on screen, so the document must not
         // be replaced behind the home screen.
         t.env_.replies[kNotePath] = [&t] {
           t.chatEnv_.screen = ShellScreen::list;
           return latestNote();
         };
       },
       saved,
       {},
       true,
       both},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadLatestTest& t = *this;
    // The cases share one binding, so whatever any of them touches is put back first. The document
    // isn't reset, because no refusal may change it; the check against boundSession_ below relies
    // on that.
    env_.active = true;
    env_.answerOpen = true;
    env_.whileAsking = nullptr;
    env_.kind = "RAW";
    env_.record = {{"id", Env::kNote}, {"meeting_generation", 4}};
    chatEnv_.screen = ShellScreen::note;
    env_.replies[kMeetingPath] = [] { return latestMeeting(); };
    env_.replies[kNotePath] = [] { return latestNote(); };
    editor().statuses = {[] { return statusWith(5); }};
    editor().statusAsks = 0;
    env_.questions.clear();
    env_.sent.clear();
    env_.adopted.clear();
    env_.statusLine.clear();
    c.arrange(t);
    EXPECT_FALSE(load(c.saved, c.expected));
    EXPECT_EQ(env_.questions.size(), c.asked ? 1u : 0u);
    EXPECT_EQ(env_.sent, c.sent);
    EXPECT_TRUE(env_.adopted.empty());
    EXPECT_TRUE(env_.statusLine.empty()) << "a refusal is not a failed read";
    EXPECT_EQ(editor().document->sessionID(), boundSession_);
    EXPECT_TRUE(editor().admissionSessions.empty());
  }
}

TEST_F(LoadLatestTest, AFailedReadIsShownInTheStatusLine) {
  struct Case {
    const char* name;
    const char* failing;  // the request that fails
    std::function<void()> fail;
    // Whether the failure is also passed to the connection handler. The 503 and the lost
    // connection are; the 403 is an answer of the service and goes to the status line alone.
    bool transport;
  };
  const std::vector<Case> cases = {
      {"meeting read unavailable", kMeetingPath,
       [] { throw HTTPFailure(503, std::string("MAINTENANCE"), std::string("req-1")); }, true},
      {"meeting read lost", kMeetingPath,
       [] { throw TransportError(TransportErrorKind::networkConnectionLost); }, true},
      {"note read refused", kNotePath,
       [] { throw HTTPFailure(403, std::string("EDIT_FORBIDDEN"), std::string("req-2")); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_.replies[kMeetingPath] = [] { return latestMeeting(); };
    env_.replies[kNotePath] = [] { return latestNote(); };
    // The stated return type lets the lambda serve as a json reply although its body ends by
    // throwing.
    env_.replies[c.failing] = [&c]() -> json {
      c.fail();
      return nullptr;
    };
    env_.statusLine.clear();
    env_.adopted.clear();
    // The counter is never reset between the cases, so each compares the difference.
    const int failuresBefore = env_.connectionFailures;
    EXPECT_FALSE(load(json{{"revision", 9}}));
    EXPECT_TRUE(env_.adopted.empty());
    EXPECT_EQ(env_.connectionFailures - failuresBefore, c.transport ? 1 : 0);
    ASSERT_EQ(env_.statusLine.size(), 1u);
    std::exception_ptr error;
    try {
      // Throws the same failure once more to get an exception_ptr, from which the expected text is
      // built with the formatter named in the check below.
      c.fail();
    } catch (...) {
      error = std::current_exception();
    }
    using Include = ConnectionFailure::IncludeHTTPMetadataInMessage;
    EXPECT_EQ(env_.statusLine[0],
              ConnectionFailure::describe(error, "最新の本文の表示", Include::yes).message);
    // rfind from position 0 tests for a prefix: the message has to begin with what was being
    // attempted.
    EXPECT_EQ(env_.statusLine[0].rfind("最新の本文の表示", 0), 0u);
  }

  // A meeting record of another workspace is a failed read too.
  env_.replies[kMeetingPath] = [] {
    json m = latestMeeting();
    // Checked on the meeting record before the note is requested, so a single request leaves, and
    // unlike a refusal it does put a message in the status line.
    m["workspace_id"] = "00000000-0000-4000-8000-0000000000ee";
    return m;
  };
  env_.statusLine.clear();
  env_.sent.clear();
  EXPECT_FALSE(load(json{{"revision", 9}}));
  EXPECT_EQ(env_.sent, std::vector<std::string>{kMeetingPath});
  EXPECT_EQ(env_.statusLine.size(), 1u);
}

TEST_F(LoadLatestTest, TrueOnlyOnceTheNewDocumentIsAdmittedForTheSameNote) {
  // The editor keeps its document: nothing was opened.
  env_.onAdopt = [] {};
  EXPECT_FALSE(load(json{{"revision", 9}}));
  EXPECT_EQ(env_.adopted.size(), 1u);
  EXPECT_TRUE(editor().admissionSessions.empty());

  // The new document never settles.
  env_.onAdopt = nullptr;
  editor().admits = false;
  EXPECT_FALSE(load(json{{"revision", 9}}));
  EXPECT_EQ(editor().admissionSessions.size(), 1u);

  // Opened, but as another kind: the wait's test no longer holds.
  binding_.bindNoteRewriteToCurrentChat();
  editor().admits = true;
  // A new document does appear, so the wait is entered and recorded as the second one. Its test
  // then finds ENHANCED where RAW was bound, and the result is false even though the editor
  // admits.
  env_.onAdopt = [this] {
    env_.kind = "ENHANCED";
    editor().document = Binding();
  };
  EXPECT_FALSE(load(json{{"revision", 9}}));
  EXPECT_EQ(editor().admissionSessions.size(), 2u);
}

}  // namespace note_rewrite_binding_test
}  // namespace norvale
