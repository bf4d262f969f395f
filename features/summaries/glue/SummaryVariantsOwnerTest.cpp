/*
 * Drives a real SummaryVariantsOwner through reads of a note's summary variants and switches
 * between them, against a scripted HTTP service and a scripted editor. The fixture constructor
 * launches the app, opens kMeeting and installs the request handler; a test then sets the answers,
 * calls read or choose, and checks the recorded requests, the menu state and the note's status.
 * Work is queued on the harness executor, so results are checked only after settle has run it. The
 * switch tests read first, because a choice carries the owner's current revision along with the
 * variant's id and version.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/AppHarnessForTesting.h"
#include "app/composition/AppSummaryVariantsEnvironment.h"
#include "features/notes/document/rules/NoteDocumentTesting.h"
#include "features/notes/editor/host/FakeNoteEditorHost.h"
#include "features/notes/editor/host/FakeSummaryEditor.h"
#include "features/notes/editor/rules/SummaryInputFailure.h"
#include "features/recording/coordinator/FakeAudioFlowCaptureForTesting.h"
#include "features/recording/coordinator/FakeRecordingAdmissionForTesting.h"
#include "features/recording/coordinator/NativeAudioFlowCoordinator.h"
#include "features/recording/direct-stt/DirectSttFakesForTesting.h"
#include "features/shell/host/ShellHost.h"
#include "features/summaries/glue/SummaryVariantsOwner.h"
#include "platform/panes/WKDocumentModality.h"
#include "platform/web/FakeWebView.h"

namespace norvale {
namespace summary_variants_owner_test {

using json = nlohmann::json;

constexpr char kMeeting[] = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr char kStandard[] = "a0140000-0000-4000-8000-000000000001";
constexpr char kWeekly[] = "a0140000-0000-4000-8000-0000000000c1";
constexpr char kOther[] = "9b2d3c4e-1111-4222-8333-444455556666";

FakeHTTPTransport::Reply reply(int status, const json& body) {
  FakeHTTPTransport::Reply answer;
  answer.status = status;
  answer.headers = HTTPHeaders{{"Content-Type", "application/json"}};
  answer.body = body.dump();
  return answer;
}

// Tests index the items by position: 0 is kStandard at revision 1 and active, 1 is kWeekly at
// revision 2. The spaces around the second name matter to the check that labels are not trimmed.
json variantsReply() {
  return {
      {"items",
       {{{"template_id", kStandard}, {"template_revision", 1}, {"name", "標準"}, {"saved", true}},
        {{"template_id", kWeekly}, {"template_revision", 2}, {"name", " 週次 "}, {"saved", true}}}},
      {"active_template_id", kStandard},
      {"has_input", true},
      {"has_transcript", false}};
}

// One request as the fake service saw it.
struct Seen {
  std::string method;
  std::string path;
  std::string body;
  std::string key;
};

// A launched fixture application on the note screen of kMeeting with a
// scripted editor hand-off; the real variants owner reads from a scripted
// service whose answers each test sets.
class SummaryVariantsOwnerTest : public ::testing::Test {
 public:
  SummaryVariantsOwnerTest() {
    harness_.useFixtureEnvironment();
    harness_.launch();
    harness_.loadPage();
    // The owner reads whichever note is open, so tests that need another note or other rights
    // replace this value before they read.
    noteStateOf(app()).open = OpenNote::read(meetingForTesting(kMeeting, AppHarness::kWorkspace));
    app().setShellScreen(ShellScreen::note);
    app().publishShell(false);
    harness_.acceptPushes();
    auto editor = std::make_unique<FakeNoteEditorHost>();
    editor->summary = &summaryEditor_;
    app().windows().editor = std::move(editor);
    // The 5 and 2 are the note revision and order version that a switch started from the summary
    // must send as its expectations.
    summaryEditor_.prepare.answer(SummaryInputReceipt{"", "session-1", "ENHANCED", 5, 2, 0, true});
    harness_.http.setHandler([this](const HTTPRequest& request) {
      // Keeps the path from "/v1/" on, so the checks do not depend on the host; substr would throw
      // for a URL without that part.
      Seen seen{request.method, request.url.substr(request.url.find("/v1/")), request.body,
                request.headers.get("Idempotency-Key").value_or("")};
      // Recorded before routing, so a request that ends in the 404 below still counts in tests
      // that expect no traffic.
      seen_.push_back(seen);
      const std::string base = std::string("/v1/meetings/") + kMeeting;
      // Both notes share one variants answer, while the document and the select route exist for
      // kMeeting alone.
      if (seen.path == base + "/summary-variants" ||
          seen.path == std::string("/v1/meetings/") + kOther + "/summary-variants")
        return variants_;
      if (seen.path == base + "/notes/ENHANCED") return document_;
      if (seen.path == base + "/summary-variants/select") return select_;
      return reply(404, {{"code", "NOT_FOUND"}});
    });
    // Held through a shared pointer so that a test can drop the owner while its task is still
    // queued.
    owner_ = std::make_shared<SummaryVariantsOwner>(
        makeAppSummaryVariantsEnvironment(app(), app().owners()), nullptr);
  }

  AppDelegate& app() { return *harness_.delegate; }

  void settle() {
    // One pass is not enough: an answered page call or an accepted push can queue more work, which
    // the next round runs. The fixed count also ends the loop if work keeps arriving.
    for (int round = 0; round < 20; ++round) {
      harness_.executor.runUntilIdle();
      answerModality();
      harness_.acceptPushes();
    }
  }
  // The shell page confirms every modality change.
  void answerModality() {
    FakeWebView* view = harness_.kit.shellView();
    // The scan starts over after each answer, because answering and running the executor may
    // change the pending list and make the index stale. It ends with a pass that finds no modality
    // call, or at once without a shell view.
    for (bool found = true; view && found;) {
      found = false;
      const auto& calls = view->pendingPageCalls();
      for (std::size_t index = 0; index < calls.size(); ++index) {
        if (calls[index].call.body.find("norvaleDocumentModality") != std::string::npos) {
          view->answerPageCallForTesting(index, true);
          harness_.executor.runUntilIdle();
          found = true;
          break;
        }
      }
    }
  }

  void read() {
    owner_->refreshSummaryVariants(false);
    settle();
  }
  void choose(const std::string& id, std::int64_t version) {
    // The revision is taken at the moment of the choice, so the payload matches the menu as it
    // stands after the last settle.
    owner_->chooseSummaryVariant(
        SelectNoteSummaryTemplatePayload{owner_->revisionForTesting(), id, version});
    settle();
  }
  std::vector<Seen> selects() const {
    // Collected afresh from seen_ on each call, in sending order, so index 0 is the first select
    // since seen_ was last cleared.
    std::vector<Seen> found;
    for (const Seen& seen : seen_)
      if (seen.path.ends_with("/summary-variants/select")) found.push_back(seen);
    return found;
  }
  bool loaded() const {
    // Looks for the entry that a reload of the summary leaves in the flow log. Entries stay there,
    // so a test that checks several cases clears the log between them.
    return harness_.flows->count(std::string("load ") + kMeeting + " ENHANCED") > 0;
  }

  AppHarness harness_;
  FakeSummaryEditor summaryEditor_;
  std::shared_ptr<SummaryVariantsOwner> owner_;
  std::vector<Seen> seen_;
  // The handler looks at these replies when a request arrives, so assigning one in mid-test
  // changes the next answer.
  FakeHTTPTransport::Reply variants_ = reply(200, variantsReply());
  // Revision 9 and order version 4 differ from the editor receipt's 5 and 2, so a select body
  // shows which source supplied its numbers.
  FakeHTTPTransport::Reply document_ = reply(200, {{"meeting_id", kMeeting},
                                                   {"kind", "ENHANCED"},
                                                   {"revision", 9},
                                                   {"order_version", 4},
                                                   {"blocks", json::array()}});
  FakeHTTPTransport::Reply select_ = reply(200, {{"note_revision", 6}});
};

TEST_F(SummaryVariantsOwnerTest, AReadKeepsTheVariantsOrSaysWhyItCouldNot) {
  struct Case {
    const char* name;
    FakeHTTPTransport::Reply answer;
    bool kept;
    std::string error;
  };
  json unsavedActive = variantsReply();
  // The reply stays well formed, but its active id now names an item that is not saved, and the
  // whole read must fail for that.
  unsavedActive["items"][1]["saved"] = false;
  unsavedActive["active_template_id"] = kWeekly;
  const std::vector<Case> cases = {
      {"a good reply", reply(200, variantsReply()), true, ""},
      {"the active variant is not saved", reply(200, unsavedActive), false,
       SummaryVariantsMenu::kReadFailed},
      {"refused by the service", reply(403, {{"code", "READ_FORBIDDEN"}}), false,
       std::string(SummaryVariantsMenu::kReadFailed) + "（確認コード: READ_FORBIDDEN / HTTP 403）"},
  };
  // The cases share one owner and their order matters: the first leaves two variants behind, so
  // the later ones also prove that a failed read drops what was kept before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    variants_ = c.answer;
    const std::int64_t before = owner_->revisionForTesting();
    owner_->refreshSummaryVariants(true);
    settle();
    EXPECT_EQ(owner_->variantsForTesting().has_value(), c.kept);
    EXPECT_EQ(owner_->errorForTesting(), c.error);
    // One rise for the replacement, one for the read's end.
    EXPECT_EQ(owner_->revisionForTesting(), before + 2);
    // The menu must agree with the owner's own state: two items and an empty message after
    // success, no items and the error text after failure.
    const json slot = owner_->summaryMenuState(json::object())["summaryMenu"];
    EXPECT_EQ(slot["loading"], false);
    EXPECT_EQ(slot["items"].size(), c.kept ? 2u : 0u);
    EXPECT_EQ(slot["message"], c.error);
  }
  // A name is shown untrimmed, as text.
  variants_ = reply(200, variantsReply());
  read();
  EXPECT_EQ(owner_->summaryMenuState(json::object())["summaryMenu"]["items"][1]["label"], " 週次 ");
}

// The read's task holds the owner weakly: an owner gone before the task
// runs sends nothing and touches nothing of itself (ASan sees any use).
TEST_F(SummaryVariantsOwnerTest, AReadWhoseOwnerIsGoneSendsNothing) {
  // The refresh only queues its task; the owner is dropped before settle gives that task a chance
  // to run.
  owner_->refreshSummaryVariants(true);
  owner_.reset();
  settle();
  for (const Seen& seen : seen_)
    EXPECT_FALSE(seen.path.ends_with("/summary-variants")) << seen.path;
}

TEST_F(SummaryVariantsOwnerTest, ANoteWithoutTheRightsIsNeverRead) {
  json meeting = meetingForTesting(kMeeting, AppHarness::kWorkspace);
  // Without raw_read no request goes out at all, and the menu message stays empty rather than
  // reporting a failed read.
  meeting["effective_access"]["raw_read"] = false;
  noteStateOf(app()).open = OpenNote::read(meeting);
  read();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(owner_->summaryMenuState(json::object())["summaryMenu"]["message"], "");
}

// The meeting id goes into the path only as a canonical id: another text
// (here one that would climb to another endpoint) sends nothing.
TEST_F(SummaryVariantsOwnerTest, AMeetingIDThatIsNoCanonicalIDSendsNothing) {
  // The first id is kMeeting in upper case: the same UUID value, refused because its text is not
  // canonical.
  for (const char* id : {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", "../../v1/admin"}) {
    SCOPED_TRACE(id);
    seen_.clear();
    noteStateOf(app()).open = OpenNote::read(meetingForTesting(id, AppHarness::kWorkspace));
    read();
    // The streamed front() is evaluated only when the check fails, which means that seen_ has an
    // element.
    EXPECT_TRUE(seen_.empty()) << seen_.front().path;
  }
}

TEST_F(SummaryVariantsOwnerTest, SwitchingFromTheSummaryUsesTheEditorsRevisionsAndReloads) {
  // With the summary on screen, the editor's receipt supplies the revisions, so no request for the
  // ENHANCED document may appear.
  noteStateOf(app()).setKind(NoteKind::enhanced);
  read();
  choose(kWeekly, 2);
  ASSERT_EQ(selects().size(), 1u);
  EXPECT_EQ(json::parse(selects()[0].body), (json{{"template_id", kWeekly},
                                                  {"expected_note_revision", 5},
                                                  {"expected_order_version", 2}}));
  ASSERT_EQ(summaryEditor_.acquired.size(), 1u);
  EXPECT_EQ(selects()[0].key, summaryEditor_.acquired[0]) << "the operation is the key";
  for (const Seen& seen : seen_) EXPECT_FALSE(seen.path.ends_with("/notes/ENHANCED"));
  EXPECT_TRUE(loaded());
  EXPECT_FALSE(owner_->summaryVariantSwitchPending());
  // A finished switch must leave no summary operation open: the recording state's flag is down and
  // each operation acquired from the editor has been released.
  EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
  EXPECT_EQ(summaryEditor_.released, summaryEditor_.acquired);
}

TEST_F(SummaryVariantsOwnerTest, SwitchingFromTheMemoReadsTheSummaryDocumentFirst) {
  struct Case {
    const char* name;
    json document;
    bool selected;
  };
  const json good = {{"meeting_id", kMeeting},
                     {"kind", "ENHANCED"},
                     {"revision", 9},
                     {"order_version", 4},
                     {"blocks", json::array()}};
  // Each bad document differs from the good one in a single field, so a refusal can only come from
  // that field.
  json raw = good;
  raw["kind"] = "RAW";
  json fractional = good;
  fractional["revision"] = 9.5;
  const std::vector<Case> cases = {
      {"the summary document", good, true},
      {"the memo instead", raw, false},
      {"a fractional revision", fractional, false},
  };
  // One above the document's revision 9, which the select names as the revision it expects.
  select_ = reply(200, {{"note_revision", 10}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests, flow log, note kind and status are all reset, or a select, a load or a failure
    // text from the case before could satisfy the checks of this one.
    seen_.clear();
    harness_.flows->calls.clear();
    noteStateOf(app()).setKind(NoteKind::raw);
    noteStateOf(app()).setStatus("");
    document_ = reply(200, c.document);
    read();
    choose(kWeekly, 2);
    // An assertion rather than an expectation, because the lines below index the first select.
    ASSERT_EQ(selects().size(), c.selected ? 1u : 0u);
    if (c.selected) {
      EXPECT_EQ(json::parse(selects()[0].body)["expected_note_revision"], 9);
      EXPECT_EQ(json::parse(selects()[0].body)["expected_order_version"], 4);
      EXPECT_TRUE(loaded());
    } else {
      // A document that fails its check stops the switch before the select is sent. Nothing can
      // have changed on the service, so no switch stays pending and the summary is not reloaded.
      EXPECT_EQ(noteStateOf(app()).status(), NoteSummaryVariantSwitch::kSwitchFailed);
      EXPECT_FALSE(owner_->summaryVariantSwitchPending()) << "nothing was sent";
      EXPECT_FALSE(loaded());
    }
    EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
  }
}

TEST_F(SummaryVariantsOwnerTest, ASelectThatMayHaveLandedIsReplayedUnchanged) {
  noteStateOf(app()).setKind(NoteKind::enhanced);
  read();
  // A 503 leaves open whether the service applied the select, so the switch has to stay pending
  // instead of being forgotten.
  select_ = reply(503, {{"code", "UNAVAILABLE"}});
  choose(kWeekly, 2);
  ASSERT_EQ(selects().size(), 1u);
  EXPECT_TRUE(owner_->summaryVariantSwitchPending());
  // Only the beginning is compared, since more text may follow the general failure message.
  EXPECT_TRUE(noteStateOf(app()).status().starts_with(NoteSummaryVariantSwitch::kSwitchFailed));
  EXPECT_FALSE(loaded());

  // Only the pending variant can be chosen; the other one is not offered.
  read();
  const json items = owner_->summaryMenuState(json::object())["summaryMenu"]["items"];
  EXPECT_EQ(items[0]["enabled"], false);
  // Calls the owner directly although the menu item is disabled, to show that the owner itself
  // turns the choice down; the count of selects stays at one.
  choose(kStandard, 1);
  EXPECT_EQ(selects().size(), 1u);

  // The same variant again: the identical request, even though the editor
  // now reports other revisions; its answer settles the switch.
  summaryEditor_.prepare.answer(SummaryInputReceipt{"", "session-1", "ENHANCED", 7, 3, 0, true});
  select_ = reply(200, {{"note_revision", 5}});
  choose(kWeekly, 2);
  ASSERT_EQ(selects().size(), 2u);
  // A rebuilt body would carry the new receipt's 7 and 3; the repeated one must still carry 5 and
  // 2. With the key unchanged as well, the service can recognise both requests as one operation.
  EXPECT_EQ(selects()[1].body, selects()[0].body);
  EXPECT_EQ(selects()[1].key, selects()[0].key);
  EXPECT_FALSE(owner_->summaryVariantSwitchPending());
  EXPECT_TRUE(loaded());
}

TEST_F(SummaryVariantsOwnerTest, AnUnsettledSwitchStaysWithItsNote) {
  noteStateOf(app()).setKind(NoteKind::enhanced);
  read();
  select_ = reply(503, {{"code", "UNAVAILABLE"}});
  choose(kWeekly, 2);
  ASSERT_TRUE(owner_->summaryVariantSwitchPending());
  // Another note opens: its menu offers its own variants again.
  noteStateOf(app()).open = OpenNote::read(meetingForTesting(kOther, AppHarness::kWorkspace));
  noteStateOf(app()).requestGeneration += 1;
  read();
  // The answer concerns the open note: the switch of kMeeting was never settled, yet it must not
  // count as pending for kOther.
  EXPECT_FALSE(owner_->summaryVariantSwitchPending());
  const json items = owner_->summaryMenuState(json::object())["summaryMenu"]["items"];
  ASSERT_EQ(items.size(), 2u);
  // Item 0 is kStandard, the variant that an unsettled switch to kWeekly disables in its own
  // note's menu.
  EXPECT_EQ(items[0]["enabled"], true);
}

TEST_F(SummaryVariantsOwnerTest, ARefusedSelectStartsAfreshNextTime) {
  noteStateOf(app()).setKind(NoteKind::enhanced);
  read();
  // Unlike a 503, a 409 says that the select was not applied, so nothing stays pending.
  select_ = reply(409, {{"code", "NOTE_REVISION_CONFLICT"}});
  choose(kWeekly, 2);
  EXPECT_FALSE(owner_->summaryVariantSwitchPending());
  select_ = reply(200, {{"note_revision", 6}});
  read();
  choose(kWeekly, 2);
  ASSERT_EQ(selects().size(), 2u);
  // The second attempt is a new operation; under the old key it could be taken for a repeat of the
  // refused one.
  EXPECT_NE(selects()[1].key, selects()[0].key);
}

TEST_F(SummaryVariantsOwnerTest, AnInputThatCannotBeHandedOverIsExplained) {
  using Kind = SummaryInputFailure::Kind;
  noteStateOf(app()).setKind(NoteKind::enhanced);
  for (Kind kind : {Kind::composing, Kind::blocked, Kind::changed, Kind::timedOut}) {
    SCOPED_TRACE(static_cast<int>(kind));
    // The editor's hand-off fails before any select can be built, so the list of selects stays
    // empty across all four kinds even though seen_ is not cleared.
    summaryEditor_.prepare.fail(std::make_exception_ptr(SummaryInputFailure(kind)));
    read();
    choose(kWeekly, 2);
    EXPECT_EQ(noteStateOf(app()).status(),
              NoteSummaryVariantSwitch::inputFailureMessage(SummaryInputFailure(kind).code()));
    EXPECT_TRUE(selects().empty());
    // The failure path must also close the summary operation, or the recording state would go on
    // showing one.
    EXPECT_FALSE(harness_.flows->recordingStateAnswer.endSummaryOperation);
  }
}

// The note's recording coordinator learns from each variants read whether
// a transcript and a saved summary exist; a failed read withdraws a saved
// summary only while the coordinator knew of none.
TEST_F(SummaryVariantsOwnerTest, AReadTellsTheRecordingCoordinatorWhatExists) {
  FakeDirectSttAPIForTesting api;
  testing::FakeAudioFlowCapture capture;
  auto makeFlow = [&](std::optional<bool> saved) {
    NativeAudioFlowCoordinator::Environment environment;
    // The deleter does nothing because the fake lives on the test's stack; the capture is likewise
    // passed as a plain pointer. Both are declared before the coordinators and must outlive them.
    environment.api = std::shared_ptr<AudioFlowAPI>(&api, [](AudioFlowAPI*) {});
    environment.meetingID = kMeeting;
    environment.workspaceID = AppHarness::kWorkspace;
    environment.admission = std::make_shared<testing::FakeRecordingAdmission>();
    environment.nowNS = [] { return std::uint64_t{1}; };
    environment.leaseNowNS = [] { return std::uint64_t{1}; };
    environment.nowDate = [] { return 1000.0; };
    environment.spoolNow = [] { return 1000.0; };
    environment.capture = &capture;
    environment.executor = &harness_.executor;
    // An empty optional means that the coordinator does not yet know whether a saved summary
    // exists, which is different from a known false.
    environment.initialSavedSummaryAvailable = saved;
    return std::make_shared<NativeAudioFlowCoordinator>(std::move(environment));
  };
  json transcribed = variantsReply();
  transcribed["has_transcript"] = true;
  json noneActive = variantsReply();
  noneActive["active_template_id"] = nullptr;
  struct Case {
    const char* name;
    std::optional<bool> known;
    FakeHTTPTransport::Reply answer;
    bool transcript;
    std::optional<bool> saved;
  };
  // A successful read decides by itself: known true becomes false when no variant is active. A 503
  // turns an unknown into false but leaves a known true alone.
  const std::vector<Case> cases = {
      {"a transcript and the standard summary", std::nullopt, reply(200, transcribed), true, true},
      {"no summary chosen yet", true, reply(200, noneActive), false, false},
      {"a failed read, nothing known", std::nullopt, reply(503, {{"code", "UNAVAILABLE"}}), false,
       false},
      {"a failed read, a summary known", true, reply(503, {{"code", "UNAVAILABLE"}}), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before the refresh, so that it is in place when the read ends and reports its
    // result.
    harness_.flows->coordinator = makeFlow(c.known);
    variants_ = c.answer;
    owner_->refreshSummaryVariants(true);
    settle();
    EXPECT_EQ(harness_.flows->coordinator->summaryTranscriptAvailable(), c.transcript);
    EXPECT_EQ(harness_.flows->coordinator->savedSummaryAvailable(), c.saved);
    // Shut down and dropped in every round, so that no coordinator is left holding the stack fakes
    // when the test returns.
    harness_.flows->coordinator->invalidate();
    harness_.flows->coordinator.reset();
  }
}

}  // namespace summary_variants_owner_test
}  // namespace norvale
