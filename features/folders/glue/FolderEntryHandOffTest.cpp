/*
 * Drives the settlement with the hand-off's steps over fake editor, chat pane and coordinator, and
 * checks its result, the commits and what the fakes were asked. A test first arranges the
 * `HandOff` fixture's fields, then `start()` builds the steps from them and runs the executor
 * until it is idle; `run()` also waits for the result. Two tables cover the editor's branches and
 * the chat's draft. The last three tests stop halfway, change something while the settlement
 * waits, and let it finish.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/async/ManualExecutor.h"
#include "base/async/TaskScope.h"
#include "features/chat/rules/ChatFolderEntryHandOff.h"
#include "features/chat/rules/ChatScope.h"
#include "features/chat/rules/FakeChatCoordinator.h"
#include "features/chat/rules/FakeChatHost.h"
#include "features/folders/glue/FolderEntryHandOff.h"
#include "features/folders/rules/FolderEntrySettlement.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/editor/host/FakeSummaryEditor.h"
#include "features/notes/editor/host/NoteDepartureEditor.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"

namespace norvale {
namespace folder_entry_hand_off_test {

using namespace std::chrono_literals;

// The one token the tests switch under. The expected lists of lent slots and prepared departures
// hold this very text, so a step that passed on another token would fail them.
constexpr char kOperation[] = "6f1c2a4e-0b7d-4c1e-9a3f-2d5e8b7c6a10";

// The editor's departure side: answers from its fields and records what it
// was asked.
class FakeDeparture final : public NoteDepartureEditor {
 public:
  // The defaults describe an editor that owns its receipt and acknowledges modality, but is not
  // read-only and has no receipt to give. A case changes just the field it is about.
  bool readOnlyReady = false;
  std::optional<RecoveryDepartureReceipt> receipt;
  bool ownsReceipt = true;
  bool acknowledged = true;
  std::vector<std::string> prepared;

  bool readOnlyReadyForNavigation() const override { return readOnlyReady; }
  Task<std::optional<RecoveryDepartureReceipt>> prepareRecoveryDeparture(
      std::string operation) override {
    // Recorded before the answer, so a departure that is refused afterwards still shows up in
    // `prepared`.
    prepared.push_back(operation);
    co_return receipt;
  }
  bool ownsRecoveryDeparture(const RecoveryDepartureReceipt& value) const override {
    // An empty `receipt` equals no value, so ownership is denied when nothing was handed out, even
    // with `ownsReceipt` left true.
    return ownsReceipt && receipt == value;
  }
  bool documentModalityAcknowledged() const override { return acknowledged; }
};

// One switch's world: an editor, a chat pane, the switch's currency, and
// what the settlement did.
struct HandOff {
  // The editor holds the addresses of two sibling members, and the closures made later capture
  // `this`, so a fixture has to stay where it was built.
  HandOff() {
    editor.summary = &summary;
    editor.departure = &departure;
  }

  // A note open in the editor, its session bound.
  void noteOpen() {
    // Binding gives the editor the session that `handOff()` copies. Together with `leavesNote` and
    // the editor itself, that makes up the three things the editor's settling requires.
    editor.bind(nlohmann::json::object(), false, false);
    leavesNote = true;
  }
  void chatShown() {
    // Pane and coordinator are made as a pair; a case resets one of them afterwards to get the
    // half-present states.
    pane = std::make_shared<FakeChatHost>(executor);
    chat = std::make_shared<FakeChatCoordinator>(ChatScope::mine(), ChatResume{},
                                                 ChatCoordinatorClosures{});
  }

  // Most fields are copied here, so they must be arranged before `start()`. `current` is read
  // again on each check, which lets a test withdraw the switch while it is running.
  FolderEntryHandOff handOff() {
    FolderEntryHandOff h;
    h.operation = kOperation;
    h.isCurrent = [this] { return current; };
    h.editor = [this]() -> NoteEditorHost* { return &editor; };
    h.leavesNote = leavesNote;
    h.snapshotEditor = &editor;
    // Without a binding the session stays empty, and the editor is passed over although
    // `leavesNote` is true.
    if (editor.binding()) h.session = editor.binding()->sessionID();
    h.recoveryDeparture = recoveryDeparture;
    // The hand-off gets a chat object even when pane and coordinator are both null. The editor's
    // cases run that way, and a switch with neither still enters.
    h.chat = std::make_shared<ChatFolderEntryHandOff>(
        pane, chat, [this] { return std::make_pair(pane, chat); });
    h.refuseSendIntent = refuseSendIntent;
    h.synchronizeDocumentModality = [this] { ++synchronized; };
    return h;
  }

  // Starts the settlement with the hand-off's steps; it runs until it waits.
  void start() {
    FolderEntrySettlement::Steps steps;
    steps.isCurrent = [this] { return current; };
    steps.commit = [this] { ++commits; };
    steps.preparation = FolderEntryHandOff::preparation(handOff());
    // The steps and the result go in as parameters, not captures: parameters live in the
    // coroutine's frame, whereas this temporary lambda and its captures would be gone after the
    // statement, before a suspended settlement resumes.
    scope.spawn([](FolderEntrySettlement::Steps steps, std::optional<bool>& result) -> Task<void> {
      result = co_await FolderEntrySettlement::run(std::move(steps));
    }(std::move(steps), result));
    // Returns with `result` still empty when a fake holds its answer back, which is the point
    // where a test can interfere.
    executor.runUntilIdle();
  }
  std::optional<bool> run() {
    start();
    // If the settlement does not finish within the limit, `result` is still empty, and an empty
    // optional equals neither expected true nor expected false, so a hang fails both kinds of
    // case.
    executor.runUntil([this] { return result.has_value(); }, 5s);
    return result;
  }

  ManualExecutor executor;
  TaskScope scope{executor};
  FakeNoteEditorHost editor;
  FakeSummaryEditor summary;
  FakeDeparture departure;
  std::shared_ptr<FakeChatHost> pane;
  std::shared_ptr<FakeChatCoordinator> chat;
  bool current = true;
  bool leavesNote = false;
  bool recoveryDeparture = true;
  bool refuseSendIntent = false;
  // A counter, not a flag, so that a second commit of one switch fails the test too.
  int commits = 0;
  int synchronized = 0;
  std::optional<bool> result;
};

// In each case at most one of the three lists is non-empty, and it tells the branch taken: a lent
// slot for a writable note, an inert request for a read-only one, a departure for an unconfirmed
// release.
TEST(FolderEntryHandOff, TheEditorGivesUpItsInputByTheBranchItsStateCalls) {
  struct Case {
    const char* name;
    std::function<void(HandOff&)> arrange;
    bool entered;
    std::vector<std::string> acquired;  // summary slots lent
    std::vector<bool> inhibitions;      // inert requests
    std::vector<std::string> departures;
  };
  const std::vector<Case> cases = {
      {"no note to leave", [](HandOff& t) { t.leavesNote = false; }, true, {}, {}, {}},
      {"a note screen without a bound session",
       [](HandOff& t) { t.leavesNote = true; },
       true,
       {},
       {},
       {}},
      {"a writable note settles its input and lends its summary slot",
       [](HandOff& t) { t.noteOpen(); },
       true,
       {kOperation},
       {},
       {}},
      {"a writable note whose page refuses to settle its input",
       [](HandOff& t) {
         t.noteOpen();
         // The failure comes from settling the input, the step before the slot, so the expected
         // `acquired` is empty.
         t.summary.prepare.fail(
             std::make_exception_ptr(SummaryInputFailure(SummaryInputFailure::Kind::blocked)));
       },
       false,
       {},
       {},
       {}},
      {"a writable note that no longer owns the input it settled",
       [](HandOff& t) {
         t.noteOpen();
         // Ownership is looked at between settling the input and asking for the slot: nothing is
         // acquired here either.
         t.summary.ownsInput = false;
       },
       false,
       {},
       {},
       {}},
      {"a writable note whose summary slot is refused",
       [](HandOff& t) {
         t.noteOpen();
         // The slot is asked for and then refused. The token is therefore in `acquired` although
         // the switch does not enter.
         t.summary.admission.reset();
       },
       false,
       {kOperation},
       {},
       {}},
      {"a read-only note goes inert",
       [](HandOff& t) {
         t.noteOpen();
         t.departure.readOnlyReady = true;
         t.editor.inputInhibited = true;
       },
       true,
       {},
       {true},
       {}},
      {"a read-only note whose page does not confirm it is inert",
       [](HandOff& t) {
         t.noteOpen();
         t.departure.readOnlyReady = true;
         // The request to go inert is still recorded, so this refusal comes after asking, not
         // instead of it.
         t.summary.confirmInhibition = false;
       },
       false,
       {},
       {true},
       {}},
      {"a read-only note whose inertness the page no longer acknowledges",
       [](HandOff& t) {
         t.noteOpen();
         t.departure.readOnlyReady = true;
         t.editor.inputInhibited = true;
         // The one difference from the read-only case that enters, so the acknowledgement alone
         // decides the refusal.
         t.departure.acknowledged = false;
       },
       false,
       {},
       {true},
       {}},
      {"an unconfirmed input release leaves through the recovery departure",
       [](HandOff& t) {
         t.noteOpen();
         t.editor.departureAcknowledged = true;
         t.editor.releaseCommit = true;
         t.departure.receipt = RecoveryDepartureReceipt{"s", "hold-1", 4};
       },
       true,
       {},
       {},
       {kOperation}},
      {"a recovery departure the editor does not own",
       [](HandOff& t) {
         t.noteOpen();
         t.editor.departureAcknowledged = true;
         t.editor.releaseCommit = true;
         t.departure.receipt = RecoveryDepartureReceipt{"s", "hold-1", 4};
         // The receipt arrives but is disowned. `acquired` stays empty: the switch ends there and
         // does not fall back to settling the note as a writable one.
         t.departure.ownsReceipt = false;
       },
       false,
       {},
       {},
       {kOperation}},
      {"without the recovery departure the same note settles as a writable one",
       [](HandOff& t) {
         t.noteOpen();
         t.editor.departureAcknowledged = true;
         t.editor.releaseCommit = true;
         t.departure.receipt = RecoveryDepartureReceipt{"s", "hold-1", 4};
         // The editor's state is that of the recovery case above. With this flag off no departure
         // is prepared and the token goes to the summary slot instead.
         t.recoveryDeparture = false;
       },
       true,
       {kOperation},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture for each case, because the recorded lists and counters only grow.
    HandOff t;
    c.arrange(t);
    // A failed assertion here leaves the whole test, so the cases after it do not run.
    ASSERT_EQ(t.run(), std::optional<bool>(c.entered));
    EXPECT_EQ(t.commits, c.entered ? 1 : 0);
    EXPECT_EQ(t.summary.acquired, c.acquired);
    EXPECT_EQ(t.summary.inhibitions, c.inhibitions);
    EXPECT_EQ(t.departure.prepared, c.departures);
    // Whatever was lent comes back, and the documents' modality is
    // recomputed once on every path.
    EXPECT_EQ(t.summary.summaryOperation(), std::nullopt);
    EXPECT_EQ(t.synchronized, 1);
  }
}

// No note is left in these cases, so the editor has no say and the result depends on the chat
// alone.
TEST(FolderEntryHandOff, TheChatPaneHandsOverItsDraftOnlyUnderTheConversationItWasAskedIn) {
  struct Case {
    const char* name;
    std::function<void(HandOff&)> arrange;
    bool entered;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"the draft is kept", [](HandOff&) {}, true, "下書き"},
      {"a draft of another conversation",
       [](HandOff& t) {
         // The text is the usual one and just the number differs: the typing test below has its
         // answer accepted under 1, and this one carries 2.
         t.pane->receipt = ChatNavigationReceipt{"下書き", 2};
       },
       false, ""},
      {"no answer from the page", [](HandOff& t) { t.pane->receipt.reset(); }, false, ""},
      {"a chat that cannot be left", [](HandOff& t) { t.chat->leavable = false; }, false, ""},
      {"a pane without its coordinator", [](HandOff& t) { t.chat.reset(); }, false, ""},
      {"a coordinator without its pane", [](HandOff& t) { t.pane.reset(); }, false, ""},
      {"a send of unknown outcome, where that keeps the switch out",
       [](HandOff& t) {
         t.refuseSendIntent = true;
         // The last case has the same intent without `refuseSendIntent` and enters with its draft,
         // so the intent by itself does not hold the switch back.
         t.chat->kept.sendIntent = ChatSendIntent{"k", "w", "{}", "key"};
       },
       false, ""},
      {"a page that never started has nothing to hand over",
       [](HandOff& t) {
         // The missing answer refuses the switch when the page is ready. Here it enters, which
         // shows that a page not ready is not waited for, and the draft stays empty.
         t.pane->ready = false;
         t.pane->receipt.reset();
       },
       true, ""},
      {"a send of unknown outcome, elsewhere",
       [](HandOff& t) {
         t.chat->kept.sendIntent = ChatSendIntent{"k", "w", "{}", "key"};
       },
       true, "下書き"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandOff t;
    t.chatShown();
    // Second owners of the fakes: `arrange` may reset the fixture's own pointers, and the checks
    // below still read the draft and the calls.
    std::shared_ptr<FakeChatHost> pane = t.pane;
    std::shared_ptr<FakeChatCoordinator> chat = t.chat;
    c.arrange(t);
    ASSERT_EQ(t.run(), std::optional<bool>(c.entered));
    EXPECT_EQ(t.commits, c.entered ? 1 : 0);
    EXPECT_EQ(chat->kept.draft, c.kept);
    // The barrier the pane was asked for is released on every path.
    if (t.pane && t.chat && t.pane->ready) {
      // The condition keeps `front()` away from a pane that may have recorded no call. Cases
      // refused for the chat's own state do pass it, so the pane is asked in those as well.
      EXPECT_EQ(pane->calls.front(), "prepareNavigation");
      EXPECT_EQ(pane->barrier, std::nullopt);
    }
  }
}

TEST(FolderEntryHandOff, ADraftTypedWhileThePageAnswersIsNotTheOneKept) {
  HandOff t;
  t.chatShown();
  t.pane->answer = FakeChatHost::Answer::late;
  t.start();
  // The answer is still outstanding, so this lands between question and answer. The coordinator's
  // draft is left empty and does not match the answer's text, hence the refusal.
  t.chat->typed();
  t.executor.runUntil([&t] { return t.result.has_value(); }, 5s);
  EXPECT_EQ(t.result, std::optional<bool>(false));
  EXPECT_EQ(t.commits, 0);
  EXPECT_EQ(t.chat->kept.draft, "");
}

// Typing just before the switch: the page posts the last keystrokes as it
// answers, and that very text is the draft kept, not a change behind the
// barrier's back.
TEST(FolderEntryHandOff, TheKeystrokesThePagePostsAsItAnswersAreTheDraftKept) {
  for (const bool sameText : {true, false}) {
    SCOPED_TRACE(sameText ? "the posted text is the answer" : "another text was posted");
    HandOff t;
    t.chatShown();
    t.pane->answer = FakeChatHost::Answer::late;
    t.pane->receipt = ChatNavigationReceipt{"予算の件", 1};
    t.start();
    // The draft is set before `typed()` reports it. When it equals the answer's text the change is
    // accepted; with the other text the same report refuses the switch.
    t.chat->kept.draft = sameText ? "予算の件" : "別の件";
    t.chat->typed();
    t.executor.runUntil([&t] { return t.result.has_value(); }, 5s);
    EXPECT_EQ(t.result, std::optional<bool>(sameText));
    EXPECT_EQ(t.commits, sameText ? 1 : 0);
    if (sameText) EXPECT_EQ(t.chat->kept.draft, "予算の件");
  }
}

TEST(FolderEntryHandOff, ASwitchThatStopsBeingCurrentWhileTheEditorSettlesGivesEverythingBack) {
  HandOff t;
  t.noteOpen();
  t.summary.prepare.suspend();
  t.start();
  // Proves the settlement is really waiting inside the editor's step; otherwise withdrawing the
  // switch next would test nothing.
  ASSERT_EQ(t.summary.prepare.suspended(), 1u);
  t.current = false;
  // The input settles successfully under the right token, so the lost currency is the only reason
  // left for the refusal.
  t.summary.prepare.resolveForTesting(SummaryInputReceipt{kOperation, "s", "RAW", 1, 1, 1, true});
  t.executor.runUntil([&t] { return t.result.has_value(); }, 5s);
  EXPECT_EQ(t.result, std::optional<bool>(false));
  EXPECT_EQ(t.commits, 0);
  EXPECT_TRUE(t.summary.acquired.empty()) << "no slot is taken for a switch no longer wanted";
  EXPECT_EQ(t.synchronized, 1);
}

}  // namespace folder_entry_hand_off_test
}  // namespace norvale
